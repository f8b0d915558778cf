// A map from a position's exact bit pattern (three f32 bit patterns, so +0.0 and -0.0 differ and
// a NaN equals only itself) to a u32, for the de-duplication of the vertex encoders. Open
// addressing over a table sized once for the most keys the caller will insert: no rehashing,
// no node per key. The encoders' own; not for other modules.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace quovix::native_vertex {

using PositionKey = std::array<std::uint32_t, 3>;

inline PositionKey position_key(const std::array<float, 3>& p) {
    return {std::bit_cast<std::uint32_t>(p[0]), std::bit_cast<std::uint32_t>(p[1]),
            std::bit_cast<std::uint32_t>(p[2])};
}

class PositionMap {
public:
    // Room for `max_keys` distinct keys (a later insertion beyond them is a caller's error).
    explicit PositionMap(std::size_t max_keys) {
        std::size_t capacity = 16;
        while (capacity < 2 * max_keys) capacity *= 2;
        mask_ = capacity - 1;
        entries_.resize(capacity);
        used_.assign(capacity, 0);
    }

    // The value stored under `key`, or `value` stored under it now; true when it was new.
    std::pair<std::uint32_t, bool> find_or_insert(const PositionKey& key, std::uint32_t value) {
        std::size_t at = hash(key) & mask_;
        while (used_[at] != 0) {
            const Entry& entry = entries_[at];
            if (entry.x == key[0] && entry.y == key[1] && entry.z == key[2]) {
                return {entry.value, false};
            }
            at = (at + 1) & mask_;
        }
        used_[at] = 1;
        entries_[at] = {key[0], key[1], key[2], value};
        return {value, true};
    }

private:
    // Key and value side by side: a lookup touches one cache line of entries.
    struct Entry {
        std::uint32_t x, y, z, value;
    };

    // A multiply-xorshift mix of the 96 key bits: fast, and spreads the low bits that nearby
    // coordinates share.
    static std::uint64_t hash(const PositionKey& key) {
        std::uint64_t h = ((std::uint64_t(key[0]) << 32) | key[1]) * 0x9E3779B97F4A7C15ull;
        h ^= (std::uint64_t(key[2]) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return h;
    }

    std::size_t mask_ = 0;
    std::vector<Entry> entries_;
    std::vector<std::uint8_t> used_; // a byte per entry: small enough to stay in cache
};

} // namespace quovix::native_vertex
