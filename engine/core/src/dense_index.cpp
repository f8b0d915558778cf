/*
 * Keeps entity spans in arrays addressed directly by id, with one presence bit per id, so a lookup
 * needs no search. Both factories check their input, let empty_for decide whether the ids are
 * dense enough, and then fill the arrays through put. A refusal is an empty optional.
 */
#include "tessik/core/dense_index.hpp"

#include <algorithm>
#include <cstdint>

#include "index_columns.hpp"

namespace tessik::core {

namespace dense_index {

std::optional<DenseEntityIndex> DenseEntityIndex::empty_for(std::uint64_t max_id,
                                                            std::size_t entries) {
    // Rounds max_id + 1 bits up to whole words: 63 needs one word and 64 needs two. The 64-bit
    // type keeps the sums from wrapping at the largest id.
    const std::uint64_t words = (max_id + 64) / 64;
    // Eight bytes for each possible id and each presence word may not exceed twelve per entry.
    // With max_id 127 that is 8 * (128 + 2) = 1040, so 87 entries (1044) are accepted and 86
    // (1032) refused.
    if (8 * (max_id + 1 + words) > 12 * std::uint64_t{entries}) return std::nullopt;
    DenseEntityIndex out;
    out.starts_.assign(static_cast<std::size_t>(max_id + 1), 0);
    out.lengths_.assign(static_cast<std::size_t>(max_id + 1), 0);
    out.present_.assign(static_cast<std::size_t>(words), 0);
    out.grid_axes_ = std::make_shared<decoder::GridAxisIndex>();
    return out;
}

void DenseEntityIndex::put(std::uint32_t id, std::uint32_t start, std::uint32_t length) {
    // Nothing is checked here: id must not exceed the max_id given to empty_for.
    starts_[id] = start;
    lengths_[id] = length;
    present_[id / 64] |= std::uint64_t{1} << (id % 64);
}

std::optional<DenseEntityIndex>
DenseEntityIndex::try_from_columns(std::span<const std::uint32_t> ids,
                                   std::span<const std::uint32_t> starts,
                                   std::span<const std::uint32_t> lengths) {
    const std::size_t n = ids.size();
    // Strict order rules out duplicates and makes the last id the largest, which sizes the arrays
    // below.
    if (n == 0 || starts.size() != n || lengths.size() != n ||
        !index_columns::strictly_ascending(ids))
        return std::nullopt;
    auto out = empty_for(ids[n - 1], n);
    if (out)
        for (std::size_t i = 0; i < n; ++i) out->put(ids[i], starts[i], lengths[i]);
    return out;
}

std::optional<DenseEntityIndex> DenseEntityIndex::try_from_map(const EntityIndexMap& map) {
    if (map.empty()) return std::nullopt;
    std::uint64_t max_id = 0;
    for (const auto& [id, span] : map) {
        // The order of start and end is tested before the subtraction, which would otherwise wrap.
        if (span.start > UINT32_MAX || span.end < span.start || span.end - span.start > UINT32_MAX)
            return std::nullopt;
        max_id = std::max<std::uint64_t>(max_id, id);
    }
    auto out = empty_for(max_id, map.size());
    if (out)
        for (const auto& [id, span] : map)
            out->put(id, static_cast<std::uint32_t>(span.start),
                     static_cast<std::uint32_t>(span.end - span.start));
    return out;
}

std::optional<EntitySpan> DenseEntityIndex::lookup(std::uint32_t id) const {
    if (id >= starts_.size()) return std::nullopt;
    // The bit is needed because an unfilled slot also reads as start 0 and length 0.
    if (!((present_[id / 64] >> (id % 64)) & 1)) return std::nullopt;
    // Widened first, so start plus length can pass 32 bits without wrapping.
    const std::uint64_t start = starts_[id];
    return EntitySpan{start, start + lengths_[id]};
}

} // namespace dense_index

} // namespace tessik::core
