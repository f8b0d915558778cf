// Hash containers keyed by 32-bit express ids, with a fast non-cryptographic mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace tessik::core {

struct IdHash {
    std::size_t operator()(std::uint32_t id) const noexcept {
        // Ids are dense and sequential; the multiply spreads them over the high bits that
        // the bucket index keeps.
        std::uint64_t x = std::uint64_t{id} * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(x ^ (x >> 32));
    }
};

template <class V>
using IdMap = std::unordered_map<std::uint32_t, V, IdHash>;
using IdSet = std::unordered_set<std::uint32_t, IdHash>;

} // namespace tessik::core
