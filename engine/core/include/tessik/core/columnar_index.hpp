// The sorted-column form of the entity index: ascending unique ids with their 32-bit start and
// length columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tessik/core/decoder/caches.hpp"
#include "tessik/core/entity_span.hpp"

namespace tessik::core {

namespace columnar_index {

// Ascending unique ids with their start and length columns: 12 bytes per record. Limited to
// records that lie below 4 GiB; callers check that before choosing it.
class ColumnarEntityIndex {
public:
    // Copies the columns, then continues as `from_owned_columns`.
    static std::expected<ColumnarEntityIndex, ColumnLengthMismatch>
    from_columns(std::span<const std::uint32_t> ids, std::span<const std::uint32_t> starts,
                 std::span<const std::uint32_t> lengths);
    // Adopts strictly ascending columns as they are; sorts others through `from_unsorted`.
    static std::expected<ColumnarEntityIndex, ColumnLengthMismatch>
    from_owned_columns(std::vector<std::uint32_t> ids, std::vector<std::uint32_t> starts,
                       std::vector<std::uint32_t> lengths);
    // Ids in any order, repeats allowed: the entry that came last in the input wins. The three
    // vectors must have equal lengths (the caller builds them together).
    static ColumnarEntityIndex from_unsorted(std::vector<std::uint32_t> ids,
                                             std::vector<std::uint32_t> starts,
                                             std::vector<std::uint32_t> lengths);

    std::optional<EntitySpan> lookup(std::uint32_t id) const;

    std::size_t size() const { return ids_.size(); }
    const std::vector<std::uint32_t>& ids() const { return ids_; }
    const std::vector<std::uint32_t>& starts() const { return starts_; }
    const std::vector<std::uint32_t>& lengths() const { return lengths_; }
    // Bytes held by the three columns.
    std::size_t column_bytes() const;

    // The grid-axis cache every decoder on this index shares.
    const std::shared_ptr<decoder::GridAxisIndex>& grid_axes() const { return grid_axes_; }
    // The styled-item index every decoder on this index shares; filled by the decoder.
    const decoder::StyledItemCell& styled_items() const { return styled_items_; }

private:
    ColumnarEntityIndex(std::vector<std::uint32_t> ids, std::vector<std::uint32_t> starts,
                        std::vector<std::uint32_t> lengths);

    std::vector<std::uint32_t> ids_;
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> lengths_;
    std::shared_ptr<decoder::GridAxisIndex> grid_axes_;
    decoder::StyledItemCell styled_items_;
};

} // namespace columnar_index

using columnar_index::ColumnarEntityIndex;

} // namespace tessik::core
