// Hashes for containers keyed by 32-bit express ids: a fast non-cryptographic mix, and the
// identity for the entity index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace tessik::core {

// The mix for maps of ids met in no particular order: the multiply spreads even dense, sequential
// ids over the whole word, and the fold brings its high bits down to where the bucket index is
// taken. For ids inserted and looked up mostly in rising order, see `SequentialIdHash`.
struct IdHash {
    std::size_t operator()(std::uint32_t id) const noexcept {
        std::uint64_t x = std::uint64_t{id} * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(x ^ (x >> 32));
    }
};

// The entity index hashes an id as itself. Ids mostly rise through a file, so consecutive ids land
// in consecutive buckets: building the index touches its buckets in order, and the lookups of one
// product, whose records have nearby ids, stay in cache. (A scattering hash makes every insert
// and lookup a cache miss; several times slower on a file of a few hundred thousand records.)
// Ids that share a bucket are spaced by the prime bucket count, so no 32-bit file can put more
// than 2^32 / buckets ids into one. Nothing iterates the index, so its order is free.
struct SequentialIdHash {
    std::size_t operator()(std::uint32_t id) const noexcept { return id; }
};

template <class V>
using IdMap = std::unordered_map<std::uint32_t, V, IdHash>;
using IdSet = std::unordered_set<std::uint32_t, IdHash>;

} // namespace tessik::core
