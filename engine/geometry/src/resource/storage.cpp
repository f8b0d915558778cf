#include "resource/storage.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace tessik::geometry::resource::storage {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// The largest byte size a list may take: the largest signed 64-bit value, or the platform's
// signed size where that is smaller, so that every admitted size can be allocated by a vector.
constexpr std::uint64_t MAX_BYTES = std::min<std::uint64_t>(
    std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::ptrdiff_t>::max());

} // namespace

ProgramStop size_overflow() {
    return stop(
        ProgramStop::refused({Dimension::Representation, U64_MAX, 0, RefusalReason::Overflow}));
}

ProgramStop allocation_failure() {
    return stop(ProgramStop::refused({Dimension::LiveBytes, 0, 0, RefusalReason::Allocation}));
}

std::expected<HeaderGrowth, ProgramStop> admit_headers(std::size_t length, std::size_t capacity,
                                                       std::size_t additional,
                                                       std::size_t element_size) {
    if (auto in_force = check_current()) return std::unexpected(std::move(*in_force));
    // Without a scope the list is not pre-grown: its own growth is left to it.
    if (!is_active()) return HeaderGrowth{};

    if (additional > std::numeric_limits<std::size_t>::max() - length)
        return std::unexpected(size_overflow());
    const std::uint64_t l = length;
    const std::uint64_t a = additional;
    const std::uint64_t e = element_size;
    const std::uint64_t n = l + a;
    if (e != 0 && n > MAX_BYTES / e) return std::unexpected(size_overflow());

    const bool grows = capacity < n;
    const Demand demand{grows ? n : a, grows ? l * e : 0, 0, 0, grows ? n * e : 0};
    auto reservation = charge(demand);
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    HeaderGrowth out{std::move(*reservation), std::nullopt};
    if (grows) out.capacity = static_cast<std::size_t>(n);
    return out;
}

} // namespace tessik::geometry::resource::storage
