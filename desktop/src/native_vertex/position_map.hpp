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
        slots_.assign(capacity, 0);
        keys_.reserve(max_keys);
        values_.reserve(max_keys);
    }

    // The value stored under `key`, or `value` stored under it now; true when it was new.
    std::pair<std::uint32_t, bool> find_or_insert(const PositionKey& key, std::uint32_t value) {
        std::size_t at = hash(key) & mask_;
        while (slots_[at] != 0) {
            const std::uint32_t entry = slots_[at] - 1;
            if (keys_[entry] == key) return {values_[entry], false};
            at = (at + 1) & mask_;
        }
        keys_.push_back(key);
        values_.push_back(value);
        slots_[at] = static_cast<std::uint32_t>(keys_.size());
        return {value, true};
    }

private:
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
    std::vector<std::uint32_t> slots_; // 0 empty, else 1 + entry
    std::vector<PositionKey> keys_;
    std::vector<std::uint32_t> values_;
};

} // namespace quovix::native_vertex
