// Styled items: the styles of geometry items, the colours of styled items without an Item, and
// the merge of indexed colour dominants into the geometry styles.
#include "prepass.hpp"

namespace tessik::processing::prepass {

void collect_geometry_style_info(GeometryStyles& geometry_styles,
                                 const core::DecodedEntity& styled_item,
                                 core::EntityDecoder& decoder) {
    const auto item = style::detail::ref_at(styled_item, 0);
    if (!item || geometry_styles.contains(*item)) return;
    if (auto surface = style::surface_style_from_styled_item(styled_item, decoder)) {
        geometry_styles.emplace(*item, std::move(surface->second));
        return;
    }
    if (auto fill = style::fill_style_from_styled_item(styled_item, decoder))
        geometry_styles.emplace(*item, std::move(*fill));
}

void resolve_styled_items_into(std::span<const RecordSpan> styled_items,
                               core::EntityDecoder& decoder, bool defer,
                               StyledItemColours& styled_item_colours,
                               GeometryStyles& geometry_styles, std::vector<ByteSpan>& deferred) {
    for (const RecordSpan& span : styled_items) {
        auto styled_item = decoder.decode_at_with_id(span.id, span.start, span.end);
        if (!styled_item) {
            if (defer) deferred.emplace_back(span.start, span.end);
            continue;
        }
        if (!style::detail::ref_at(*styled_item, 0)) {
            // The style of a material (or of nothing): kept by the styled item's own id. Fill
            // styles need an Item, so only a surface style applies.
            if (auto surface = style::surface_style_from_styled_item(*styled_item, decoder))
                styled_item_colours.insert_or_assign(styled_item->id, surface->second.colour);
            continue;
        }
        if (defer)
            deferred.emplace_back(span.start, span.end);
        else
            collect_geometry_style_info(geometry_styles, *styled_item, decoder);
    }
}

GeometryStyles resolve_styled_item_spans(std::span<const ByteSpan> spans,
                                         core::EntityDecoder& decoder) {
    GeometryStyles styles;
    for (const auto& [start, end] : spans) {
        auto styled_item = decoder.decode_at(start, end);
        if (!styled_item || !style::detail::ref_at(*styled_item, 0)) continue;
        collect_geometry_style_info(styles, *styled_item, decoder);
    }
    return styles;
}

void merge_indexed_colours(GeometryStyles& geometry_styles,
                           const IndexedColourDominants& dominants) {
    for (const auto& [face_set, colour] : dominants)
        geometry_styles.try_emplace(face_set, GeometryStyleInfo{std::nullopt, colour});
}

} // namespace tessik::processing::prepass
