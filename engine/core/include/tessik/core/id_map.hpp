// Containers keyed by 32-bit express ids, with a fast non-cryptographic mix for their hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace tessik::core {

// The mix for maps of ids met in no particular order: the multiply spreads even dense, sequential
// ids over the whole word, and the fold brings its high bits down to where the bucket index is
// taken.
struct IdHash {
    std::size_t operator()(std::uint32_t id) const noexcept {
        std::uint64_t x = std::uint64_t{id} * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(x ^ (x >> 32));
    }
};

template <class V>
using IdMap = std::unordered_map<std::uint32_t, V, IdHash>;
using IdSet = std::unordered_set<std::uint32_t, IdHash>;

} // namespace tessik::core
