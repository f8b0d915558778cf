// Colours of fill area styles, which style annotation fill areas only.
#include "style.hpp"

namespace tessik::processing::style {

using V = core::generated::schema::Variant;

namespace {

// More style entries than any exporter writes for one fill: such a record is not a style list.
constexpr std::size_t MAX_FILL_STYLES = 64;

} // namespace

std::optional<Rgba> extract_color_from_fill_area_style(const core::DecodedEntity& fill_area_style,
                                                       core::EntityDecoder& decoder) {
    const auto fills = fill_area_style.get_refs(1);
    if (!fills) return std::nullopt;
    for (const std::uint32_t f : *fills) {
        auto fill = decoder.decode_by_id(f);
        // The components sit at attributes 1 to 3, so at least four attributes are needed. A fill
        // of another type is passed over and the search goes on.
        if (!fill || fill->ifc_type.variant() != V::IfcColourRgb || fill->attribute_count() < 4)
            continue;
        const auto r = fill->get_float(1), g = fill->get_float(2), b = fill->get_float(3);
        // Stricter than read_colour_rgb, which puts 0.8 for a missing component: a colour with red
        // and green but no blue is skipped and the next fill is tried.
        if (!r || !g || !b) continue;
        return Rgba{static_cast<float>(*r), static_cast<float>(*g), static_cast<float>(*b), 1.0f};
    }
    return std::nullopt;
}

std::optional<GeometryStyleInfo> fill_info(const core::DecodedEntity& entity,
                                           core::EntityDecoder& decoder) {
    if (entity.ifc_type.variant() != V::IfcFillAreaStyle) return std::nullopt;
    const auto colour = extract_color_from_fill_area_style(entity, decoder);
    // A fill style with a name but no colour counts as none, so the caller's loop moves on to its
    // next style.
    if (!colour) return std::nullopt;
    return GeometryStyleInfo{detail::name_at(entity, 0), *colour};
}

std::optional<GeometryStyleInfo> fill_style_from_styled_item(const core::DecodedEntity& styled_item,
                                                             core::EntityDecoder& decoder) {
    const auto item = detail::ref_at(styled_item, 0);
    if (!item) return std::nullopt;
    auto target = decoder.decode_by_id(*item);
    // The styled geometry decides before any style is read: a fill style attached to something
    // other than an annotation fill area gives no colour.
    if (!target || target->ifc_type.variant() != V::IfcAnnotationFillArea) return std::nullopt;
    const auto styles = styled_item.get_refs(1);
    // A list of 64 entries is still searched; one of 65 gives no colour at all.
    if (!styles || styles->size() > MAX_FILL_STYLES) return std::nullopt;
    for (const std::uint32_t s : *styles) {
        auto style = decoder.decode_by_id(s);
        if (!style) continue;
        if (decoder.record_is(s, "IFCPRESENTATIONSTYLEASSIGNMENT")) {
            const auto entries = style->get_refs(0);
            if (!entries) continue;
            // An oversized assignment ends the search for the whole styled item, including styles
            // listed after it, while an assignment without a readable list is merely skipped.
            if (entries->size() > MAX_FILL_STYLES) return std::nullopt;
            for (const std::uint32_t e : *entries) {
                auto entry = decoder.decode_by_id(e);
                if (!entry) continue;
                if (auto info = fill_info(*entry, decoder)) return info;
            }
            // The assignment itself is not a fill style, so it is not tried as one once its
            // entries are used up.
            continue;
        }
        if (auto info = fill_info(*style, decoder)) return info;
    }
    return std::nullopt;
}

} // namespace tessik::processing::style
