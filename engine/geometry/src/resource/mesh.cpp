#include "resource/mesh.hpp"

#include <algorithm>
#include <limits>

#include "resource/storage.hpp"

namespace tessik::geometry::resource::mesh {

namespace {
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t MAX_POSITIONS = 3ull << 32;
} // namespace

std::expected<std::pair<Mesh, Reservation>, ProgramStop> clone_mesh(const Mesh& mesh) {
    const std::uint64_t p = mesh.positions.size();
    const std::uint64_t m = mesh.normals.size();
    const std::uint64_t i = mesh.indices.size();
    const std::uint64_t t = mesh.plane_tags ? mesh.plane_tags->size() : 0;
    if (p >= MAX_POSITIONS) return std::unexpected(storage::size_overflow());
    // p < 3 * 2^32, so the element sum only overflows through m or i.
    std::uint64_t elements = p;
    if (m > U64_MAX - elements) return std::unexpected(storage::size_overflow());
    elements += m;
    if (i > U64_MAX - elements) return std::unexpected(storage::size_overflow());
    elements += i;
    if (elements > U64_MAX / 4 || t > U64_MAX / 32)
        return std::unexpected(storage::size_overflow());
    const std::uint64_t element_bytes = 4 * elements;
    if (32 * t > U64_MAX - element_bytes) return std::unexpected(storage::size_overflow());
    const std::uint64_t bytes = element_bytes + 32 * t;

    auto reservation = charge(Demand{bytes / 4, bytes, bytes, 0, bytes});
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    // Copy construction allocates exactly each buffer's length.
    Mesh copy = mesh;
    return std::pair<Mesh, Reservation>{std::move(copy), std::move(*reservation)};
}

} // namespace tessik::geometry::resource::mesh

namespace tessik::geometry::resource::mesh {

namespace {

// 2^61 values of four bytes: the most a normals or indices buffer may hold.
constexpr std::uint64_t MAX_VALUES = 1ull << 61;

// What one of the target's buffers takes to hold `added` more values.
struct BufferGrowth {
    std::uint64_t length = 0;
    // The capacity to grow to; 0 when the buffer has the room.
    std::uint64_t capacity = 0;
};

template <class T>
BufferGrowth growth_of(const std::vector<T>& buffer, std::uint64_t added) {
    const std::uint64_t length = buffer.size();
    const std::uint64_t merged = length + added;
    const std::uint64_t capacity = buffer.capacity();
    if (merged <= capacity) return {length, 0};
    // Doubling keeps a part merged from many items from copying its values once per item; it
    // never goes past the largest buffer a merge may leave.
    const std::uint64_t doubled = capacity <= MAX_VALUES / 2 ? 2 * capacity : 0;
    return {length, std::max(merged, std::min(doubled, MAX_VALUES))};
}

bool add_to(std::uint64_t& sum, std::uint64_t value) {
    if (value > U64_MAX - sum) return false;
    sum += value;
    return true;
}

// The buffer's values in storage of the growth's capacity; false when it cannot be obtained.
template <class T>
bool regrow(const std::vector<T>& buffer, const BufferGrowth& growth,
            std::optional<std::vector<T>>& out) {
    if (growth.capacity == 0) return true;
    if (growth.capacity > buffer.max_size()) return false;
    bool failed = false;
    out = replacement(buffer, static_cast<std::size_t>(growth.capacity) - buffer.size(), &failed);
    return !failed;
}

} // namespace

std::expected<Reservation, ProgramStop> merge_mesh(Mesh& target, const Mesh& source) {
    if (source.positions.empty()) return charge(Demand{});
    const std::uint64_t pt = target.positions.size();
    const std::uint64_t ps = source.positions.size();
    const std::uint64_t ms = source.normals.size();
    const std::uint64_t is = source.indices.size();
    if (pt >= MAX_POSITIONS || ps >= MAX_POSITIONS - pt)
        return std::unexpected(storage::size_overflow());
    if (ms >= MAX_VALUES - std::min<std::uint64_t>(target.normals.size(), MAX_VALUES) ||
        is >= MAX_VALUES - std::min<std::uint64_t>(target.indices.size(), MAX_VALUES))
        return std::unexpected(storage::size_overflow());

    const BufferGrowth growths[3] = {growth_of(target.positions, ps), growth_of(target.normals, ms),
                                     growth_of(target.indices, is)};
    // Each value is below 2^61, so four times it fits; the sums are checked.
    std::uint64_t added = 0;
    bool fits = add_to(added, 4 * ps) && add_to(added, 4 * ms) && add_to(added, 4 * is);
    std::uint64_t copied = 0;
    std::uint64_t live = 0;
    for (const BufferGrowth& g : growths)
        if (g.capacity != 0)
            fits = fits && add_to(copied, 4 * g.length) && add_to(live, 4 * g.capacity);
    std::uint64_t copy_bytes = copied;
    fits = fits && add_to(copy_bytes, added);
    std::uint64_t work = copy_bytes / 4;
    fits = fits && add_to(work, is);
    if (!fits) return std::unexpected(storage::size_overflow());

    auto reservation = charge(Demand{work, copy_bytes, added, 0, live});
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    if (is != 0) {
        const std::uint64_t top = *std::max_element(source.indices.begin(), source.indices.end());
        if (top + pt / 3 > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(storage::size_overflow());
    }
    // The grown buffers are built before the target is touched, so a failure leaves it whole.
    std::optional<std::vector<float>> positions;
    std::optional<std::vector<float>> normals;
    std::optional<std::vector<std::uint32_t>> indices;
    if (!regrow(target.positions, growths[0], positions) ||
        !regrow(target.normals, growths[1], normals) ||
        !regrow(target.indices, growths[2], indices)) {
        reservation->release();
        return std::unexpected(storage::allocation_failure());
    }
    if (positions) target.positions = std::move(*positions);
    if (normals) target.normals = std::move(*normals);
    if (indices) target.indices = std::move(*indices);
    target.merge(source);
    return std::move(*reservation);
}

} // namespace tessik::geometry::resource::mesh
