#include "tessik/core/decoder.hpp"

#include "tessik/core/parser/scan_report.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace tessik::core::decoder {

EntityDecoder::EntityDecoder(std::string_view bytes)
    : bytes_(bytes), grid_axis_index_(std::make_shared<GridAxisIndex>()) {}

EntityDecoder EntityDecoder::with_index(std::string_view bytes, EntityIndexMap map) {
    return with_arc_index(bytes, std::make_shared<const EntityIndexMap>(std::move(map)));
}

EntityDecoder EntityDecoder::with_arc_index(std::string_view bytes,
                                            std::shared_ptr<const EntityIndexMap> map) {
    EntityDecoder decoder(bytes);
    decoder.index_.emplace(std::move(map));
    return decoder;
}

void EntityDecoder::build_index() {
    if (index_) return;
    EntityIndexMap map;
    map.reserve(bytes_.size() / 50);
    parser::EntityScanner scanner(bytes_);
    while (auto e = scanner.next_entity()) map[e->id] = EntitySpan{e->start, e->end};
    parser::report_scan_diagnostics(scanner.oversized_starts().size(),
                                    !scanner.malformed_starts().empty());
    index_.emplace(std::make_shared<const EntityIndexMap>(std::move(map)));
}

std::optional<EntitySpan> EntityDecoder::lookup(std::uint32_t id) const {
    return index_ ? index_->lookup(id) : std::nullopt;
}

void EntityDecoder::revoke_cache_authority() {
    execution_owner_.cache_changed();
}

void EntityDecoder::install_grid_axes(std::shared_ptr<GridAxisIndex> grid_axes) {
    execution_owner_.changed();
    revoke_cache_authority();
    grid_axis_index_ = std::move(grid_axes);
}

void EntityDecoder::set_grid_axis_index(std::shared_ptr<GridAxisIndex> grid_axes) {
    install_grid_axes(std::move(grid_axes));
}

void EntityDecoder::set_entity_index(std::shared_ptr<const EntityIndexMap> map) {
    execution_owner_.changed();
    revoke_cache_authority();
    index_.emplace(std::move(map));
}

void EntityDecoder::set_columnar_index(std::shared_ptr<const ColumnarEntityIndex> index) {
    execution_owner_.changed();
    install_grid_axes(index->grid_axes());
    index_.emplace(std::move(index));
}

void EntityDecoder::set_dense_index(std::shared_ptr<const DenseEntityIndex> index) {
    execution_owner_.changed();
    install_grid_axes(index->grid_axes());
    index_.emplace(std::move(index));
}

const StyledItemCell& EntityDecoder::styled_item_cell() const {
    if (index_) {
        if (const ColumnarEntityIndex* columnar = index_->columnar())
            return columnar->styled_items();
    }
    return styled_item_index_;
}

} // namespace tessik::core::decoder
