/*
 * Packs index lists into 16-bit or 32-bit buffer bytes and keeps running totals of what the choice
 * saves. needs_wide picks one width for a whole batch, encode turns each list into bytes at that
 * width, and record adds the batch to the atomic counters that stats reports. The width passed to
 * encode and record must be the one needs_wide gave for the same lists.
 */
#include "viewer/native_index/native_index.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/env.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace quovix::native_index {

static_assert(std::endian::native == std::endian::little,
              "index buffers are written in host order, which must be little-endian");

// Updated with relaxed atomics: no count is lost, but a reader may see one counter moved on before
// another.
std::atomic<std::uint64_t> U16_BUFFERS{0};
std::atomic<std::uint64_t> U32_BUFFERS{0};
std::atomic<std::uint64_t> ENCODED{0};
std::atomic<std::uint64_t> EQUIVALENT{0};

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_index";
constexpr std::string_view NARROW_OVERFLOW = "u16 format must cover every referenced vertex";
constexpr std::uint32_t NARROW_MAX = 0xFFFF;

// -1: the process's switch; 0 / 1: a test's answer.
std::atomic<int> FORCE_U32_OVERRIDE{-1};

// 6 becomes 8, while 8 stays 8.
std::uint64_t round_up_to_4(std::uint64_t bytes) {
    return (bytes + 3) / 4 * 4;
}

} // namespace

std::vector<std::uint8_t> encode(std::span<const std::uint32_t> indices, bool wide) {
    if (wide) {
        std::vector<std::uint8_t> bytes(4 * indices.size());
        // The check keeps memcpy from being given the null pointer that an empty span or vector
        // may hold.
        if (!indices.empty()) std::memcpy(bytes.data(), indices.data(), bytes.size());
        return bytes;
    }
    // Zero-filled, so the padding after an odd count is defined: 3 indices take 6 bytes, rounded
    // up to 8, and the last two stay zero.
    std::vector<std::uint8_t> bytes(round_up_to_4(2 * std::uint64_t(indices.size())), 0);
    bool overflow = false;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        std::uint32_t index = indices[i];
        if (index > NARROW_MAX) {
            // The caller chose the width from these very indices, so this is its mistake. Vertex
            // 0 keeps the draw inside the buffer; the triangle is lost, not the process.
            overflow = true;
            index = 0;
        }
        const auto narrow = static_cast<std::uint16_t>(index);
        std::memcpy(bytes.data() + 2 * i, &narrow, 2);
    }
    // Reported once per call, however many indices were out of range.
    if (overflow) logging::error(LOG_TARGET, NARROW_OVERFLOW);
    return bytes;
}

// The limit is inclusive: 65535 still fits, 65536 in a single list makes the whole batch wide.
// Without the switch, a batch with no indices is narrow.
bool needs_wide(std::span<const std::span<const std::uint32_t>> lists) {
    if (native_renderer::force_u32_indices()) return true;
    return std::any_of(lists.begin(), lists.end(), [](std::span<const std::uint32_t> list) {
        return std::any_of(list.begin(), list.end(),
                           [](std::uint32_t index) { return index > NARROW_MAX; });
    });
}

void record(std::span<const std::span<const std::uint32_t>> lists, bool wide) {
    for (const std::span<const std::uint32_t>& list : lists) {
        if (list.empty()) continue;
        const std::uint64_t count = list.size();
        (wide ? U32_BUFFERS : U16_BUFFERS).fetch_add(1, std::memory_order_relaxed);
        // Counts the padded size that encode produces: 3 narrow indices add 8 here and 12 to
        // EQUIVALENT, a saving of 4.
        ENCODED.fetch_add(round_up_to_4((wide ? 4 : 2) * count), std::memory_order_relaxed);
        EQUIVALENT.fetch_add(4 * count, std::memory_order_relaxed);
    }
}

nlohmann::json stats() {
    const std::uint64_t encoded = ENCODED.load(std::memory_order_relaxed);
    const std::uint64_t equivalent = EQUIVALENT.load(std::memory_order_relaxed);
    nlohmann::json out = nlohmann::json::object();
    out["encodedBytes"] = encoded;
    // record raises ENCODED before EQUIVALENT, so a read between the two can find encoded ahead;
    // the unsigned difference would then wrap to a huge number.
    out["savedBytes"] = equivalent > encoded ? equivalent - encoded : std::uint64_t{0};
    out["scope"] = "initial uploads over process lifetime; excludes residency reloads";
    out["u16Buffers"] = U16_BUFFERS.load(std::memory_order_relaxed);
    out["u32Buffers"] = U32_BUFFERS.load(std::memory_order_relaxed);
    out["u32EquivalentBytes"] = equivalent;
    return out;
}

namespace testing {

void force_u32(std::optional<bool> on) {
    FORCE_U32_OVERRIDE.store(on ? int(*on) : -1, std::memory_order_relaxed);
}

} // namespace testing

} // namespace quovix::native_index

namespace quovix::native_renderer {

bool force_u32_indices() {
    static EnvCell cell;
    // A test's override is looked at first, so while one is set the environment has no say.
    const int forced = native_index::FORCE_U32_OVERRIDE.load(std::memory_order_relaxed);
    if (forced >= 0) return forced == 1;
    return env_is(cell, "QUOVIX_NATIVE_D22_U32_INDICES", "1");
}

} // namespace quovix::native_renderer
