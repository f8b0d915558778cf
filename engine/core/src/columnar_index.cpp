/*
 * Holds record spans as three parallel columns of id, start and length, sorted by strictly
 * ascending id, and finds a span by binary search. The factories refuse columns of unequal length,
 * then take sorted input as it is and rebuild the rest without duplicates. The lookup relies on
 * that order and does not test it.
 */
#include "tessik/core/columnar_index.hpp"

#include <algorithm>
#include <numeric>

#include "index_columns.hpp"

namespace tessik::core {

namespace columnar_index {

ColumnarEntityIndex::ColumnarEntityIndex(std::vector<std::uint32_t> ids,
                                         std::vector<std::uint32_t> starts,
                                         std::vector<std::uint32_t> lengths)
    : ids_(std::move(ids)), starts_(std::move(starts)), lengths_(std::move(lengths)),
      grid_axes_(std::make_shared<decoder::GridAxisIndex>()) {}

std::expected<ColumnarEntityIndex, ColumnLengthMismatch>
ColumnarEntityIndex::from_columns(std::span<const std::uint32_t> ids,
                                  std::span<const std::uint32_t> starts,
                                  std::span<const std::uint32_t> lengths) {
    return from_owned_columns(index_columns::copy_of(ids), index_columns::copy_of(starts),
                              index_columns::copy_of(lengths));
}

std::expected<ColumnarEntityIndex, ColumnLengthMismatch>
ColumnarEntityIndex::from_owned_columns(std::vector<std::uint32_t> ids,
                                        std::vector<std::uint32_t> starts,
                                        std::vector<std::uint32_t> lengths) {
    if (ids.size() != starts.size() || ids.size() != lengths.size())
        return std::unexpected(ColumnLengthMismatch{ids.size(), starts.size(), lengths.size()});
    // Strictly ascending ids are both sorted and free of duplicates, so the columns can be moved
    // in without a rebuild.
    if (index_columns::strictly_ascending(ids))
        return ColumnarEntityIndex(std::move(ids), std::move(starts), std::move(lengths));
    return from_unsorted(std::move(ids), std::move(starts), std::move(lengths));
}

// Sorts positions instead of the columns, then copies through them, so that an id keeps its own
// start and length. Of equal ids the last in the input wins: ids {7, 3, 7} with starts {10, 20,
// 30} give the order {1, 0, 2}, then ids {3, 7} and starts {20, 30}.
ColumnarEntityIndex ColumnarEntityIndex::from_unsorted(std::vector<std::uint32_t> ids,
                                                       std::vector<std::uint32_t> starts,
                                                       std::vector<std::uint32_t> lengths) {
    const auto n = static_cast<std::uint32_t>(ids.size());
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // (id, position) is a total order, so the unstable sort gives one result.
    std::sort(order.begin(), order.end(), [&ids](std::uint32_t a, std::uint32_t b) {
        return ids[a] != ids[b] ? ids[a] < ids[b] : a < b;
    });
    std::vector<std::uint32_t> out_ids, out_starts, out_lengths;
    out_ids.reserve(n);
    out_starts.reserve(n);
    out_lengths.reserve(n);
    for (std::uint32_t p : order) {
        if (!out_ids.empty() && out_ids.back() == ids[p]) {
            out_starts.back() = starts[p];
            out_lengths.back() = lengths[p];
        } else {
            out_ids.push_back(ids[p]);
            out_starts.push_back(starts[p]);
            out_lengths.push_back(lengths[p]);
        }
    }
    // Dropped duplicates leave spare room, which column_bytes would count because it goes by
    // capacity.
    out_ids.shrink_to_fit();
    out_starts.shrink_to_fit();
    out_lengths.shrink_to_fit();
    return ColumnarEntityIndex(std::move(out_ids), std::move(out_starts), std::move(out_lengths));
}

std::optional<EntitySpan> ColumnarEntityIndex::lookup(std::uint32_t id) const {
    std::size_t size = ids_.size();
    if (size == 0) return std::nullopt;
    const std::uint32_t* keys = ids_.data();
    std::size_t base = 0;
    // Branch-free halving: the compiler turns the select into a conditional move.
    while (size > 1) {
        // With keys {2, 5, 9} and id 5, size 3 moves base to 1, size 2 compares 9 and leaves it
        // there, and size 1 ends the loop.
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        base = keys[mid] <= id ? mid : base;
        size -= half;
    }
    // An id below the first key leaves base at 0 and one in a gap leaves it at the key before, so
    // only this test tells a hit.
    if (keys[base] != id) return std::nullopt;
    // Widened before the addition, so that a start near the 32-bit limit plus its length cannot
    // wrap.
    const std::uint64_t start = starts_[base];
    return EntitySpan{start, start + lengths_[base]};
}

std::size_t ColumnarEntityIndex::column_bytes() const {
    return (ids_.capacity() + starts_.capacity() + lengths_.capacity()) * sizeof(std::uint32_t);
}

} // namespace columnar_index

} // namespace tessik::core
