// The direct-addressed form of the entity index, for id sets without large gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tessik/core/decoder/caches.hpp"
#include "tessik/core/entity_index_map.hpp"
#include "tessik/core/entity_span.hpp"

namespace tessik::core {

namespace dense_index {

// Direct lookup: start/length arrays addressed by express id, plus a presence bitset. It pays
// off only for dense ids, so it is built only if it costs no more memory than the columns.
class DenseEntityIndex {
public:
    // Declines when the columns are empty, differ in length, are not strictly ascending, or are
    // too sparse: 8 * (max_id + 1 + words) must not exceed 12 * n.
    static std::optional<DenseEntityIndex> try_from_columns(std::span<const std::uint32_t> ids,
                                                            std::span<const std::uint32_t> starts,
                                                            std::span<const std::uint32_t> lengths);
    // The same index as a hashed map holds, under the same density rule; declines as well when
    // a start or a length does not fit in 32 bits. A dense table takes a third of a hashed
    // one's memory for the ids of a typical file.
    static std::optional<DenseEntityIndex> try_from_map(const EntityIndexMap& map);

    std::optional<EntitySpan> lookup(std::uint32_t id) const;

    const std::vector<std::uint32_t>& starts() const { return starts_; }
    const std::vector<std::uint32_t>& lengths() const { return lengths_; }
    const std::vector<std::uint64_t>& present() const { return present_; }
    const std::shared_ptr<decoder::GridAxisIndex>& grid_axes() const { return grid_axes_; }

private:
    DenseEntityIndex() = default;
    // A table with room for ids up to `max_id` and nothing in it, unless `entries` ids are too
    // few for that range: 8 * (max_id + 1 + words) must not exceed 12 * entries.
    static std::optional<DenseEntityIndex> empty_for(std::uint64_t max_id, std::size_t entries);
    void put(std::uint32_t id, std::uint32_t start, std::uint32_t length);

    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> lengths_;
    std::vector<std::uint64_t> present_;
    std::shared_ptr<decoder::GridAxisIndex> grid_axes_;
};

} // namespace dense_index

using dense_index::DenseEntityIndex;

} // namespace tessik::core
