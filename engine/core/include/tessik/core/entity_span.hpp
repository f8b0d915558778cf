// Byte spans of records and the error of the index column builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "tessik/core/id_map.hpp"

namespace tessik::core {

// A record's byte span: bytes[start, end). 64-bit so that a start near 4 GiB plus its length
// cannot wrap.
struct EntitySpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const EntitySpan&) const = default;
};

// The index hashes an id as itself. Ids mostly rise through a file, so consecutive ids land in
// consecutive buckets: building the index touches its buckets in order, and the lookups of one
// product, whose records have nearby ids, stay in cache. (A scattering hash makes every insert
// and lookup a cache miss; several times slower on a file of a few hundred thousand records.)
// Ids that share a bucket are spaced by the prime bucket count, so no 32-bit file can put more
// than 2^32 / buckets ids into one. Nothing iterates the index, so its order is free.
struct SequentialIdHash {
    std::size_t operator()(std::uint32_t id) const noexcept { return id; }
};

using EntityIndexMap = std::unordered_map<std::uint32_t, EntitySpan, SequentialIdHash>;

// The column builders' error: the lengths of the three columns given.
struct ColumnLengthMismatch {
    std::size_t ids = 0;
    std::size_t starts = 0;
    std::size_t lengths = 0;
    bool operator==(const ColumnLengthMismatch&) const = default;
    // "ColumnLengthMismatch { ids: 3, starts: 3, lengths: 2 }"
    std::string debug() const;
};

} // namespace tessik::core
