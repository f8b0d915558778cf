// The entity decoder over the bytes of one IFC file. This is its index-holding core: the
// express-id index of any of the three forms, the grid-axis cache shared with the index, the
// decoder's own styled-item cell and its execution owner. Decoding is added on top of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "tessik/core/decoder/caches.hpp"
#include "tessik/core/entity_index.hpp"
#include "tessik/core/execution_owner.hpp"

namespace tessik::core::decoder {

class EntityDecoder {
public:
    // No index yet (built on first need), a fresh grid-axis cache, a new execution owner.
    explicit EntityDecoder(std::string_view bytes);
    // With the map moved into a shared block and installed as the index.
    static EntityDecoder with_index(std::string_view bytes, EntityIndexMap map);
    // With a shared map installed as the index, without copying it.
    static EntityDecoder with_arc_index(std::string_view bytes,
                                        std::shared_ptr<const EntityIndexMap> map);

    EntityDecoder(EntityDecoder&&) noexcept = default;
    EntityDecoder& operator=(EntityDecoder&&) noexcept = default;

    std::string_view bytes() const { return bytes_; }

    // Builds the hash-map index from a scan of the DATA section when there is no index (the
    // last record of an id wins) and writes the scan report lines; otherwise does nothing.
    void build_index();
    const std::optional<EntityIndexStore>& index() const { return index_; }
    // The record span of an id in the installed index; none without an index.
    std::optional<EntitySpan> lookup(std::uint32_t id) const;

    // Install an index (never null); each bumps the owner's generation and moves the cache
    // revision, and the columnar and dense forms also install the grid-axis cache that they carry.
    void set_entity_index(std::shared_ptr<const EntityIndexMap> map);
    void set_columnar_index(std::shared_ptr<const ColumnarEntityIndex> index);
    void set_dense_index(std::shared_ptr<const DenseEntityIndex> index);
    void set_grid_axis_index(std::shared_ptr<GridAxisIndex> grid_axes);

    const std::shared_ptr<GridAxisIndex>& grid_axis_index() const { return grid_axis_index_; }
    // The styled-item cell in use: the one carried by a columnar index, else the decoder's own.
    const StyledItemCell& styled_item_cell() const;

    // Withdraws the claim that cached decodes hold for other users of the caches.
    void revoke_cache_authority();

    ExecutionOwner& execution_owner() { return execution_owner_; }
    const ExecutionOwner& execution_owner() const { return execution_owner_; }

private:
    void install_grid_axes(std::shared_ptr<GridAxisIndex> grid_axes);

    std::string_view bytes_;
    std::optional<EntityIndexStore> index_;
    std::shared_ptr<GridAxisIndex> grid_axis_index_;
    StyledItemCell styled_item_index_;
    ExecutionOwner execution_owner_;
};

} // namespace tessik::core::decoder

namespace tessik::core {
using decoder::EntityDecoder;
} // namespace tessik::core
