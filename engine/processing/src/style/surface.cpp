// Colours and names of surface styles, and the surface style of a styled item.
#include <algorithm>

#include "job.hpp"
#include "style.hpp"
#include "tessik/core/parser/lexical.hpp"

namespace tessik::processing::style {

using V = core::generated::schema::Variant;

namespace detail {

// Only a bare reference counts; a number, a typed value, a list or a missing attribute gives none.
// Callers rely on this to tell a colour record from a factor in the same attribute. The count is
// checked first because get(i) is dereferenced.
std::optional<std::uint32_t> ref_at(const core::DecodedEntity& entity, std::size_t i) {
    if (entity.attribute_count() <= i) return std::nullopt;
    if (const auto* ref = entity.get(i)->get_if<core::AttributeValue::EntityRef>()) return ref->id;
    return std::nullopt;
}

std::optional<std::string> name_at(const core::DecodedEntity& entity, std::size_t i) {
    return job::optional_text(entity.get(i));
}

std::optional<std::vector<std::uint32_t>> representation_items(std::uint32_t representation,
                                                               core::EntityDecoder& decoder) {
    auto entity = decoder.decode_by_id(representation);
    if (!entity) return std::nullopt;
    return entity->get_refs(3);
}

std::optional<std::vector<std::uint32_t>> shape_representations(std::uint32_t shape,
                                                                core::EntityDecoder& decoder) {
    auto entity = decoder.decode_by_id(shape);
    if (!entity) return std::nullopt;
    return entity->get_refs(2);
}

} // namespace detail

std::optional<Rgba> read_colour_rgb(std::uint32_t id, core::EntityDecoder& decoder) {
    auto colour = decoder.decode_by_id(id);
    if (!colour || colour->ifc_type.variant() != V::IfcColourRgb) return std::nullopt;
    // A missing component does not reject the colour: red 0.2 and blue 0.4 without a green give
    // (0.2, 0.8, 0.4).
    const auto component = [&](std::size_t i) {
        const auto value = colour->get_float(i);
        return value ? static_cast<float>(*value) : 0.8f;
    };
    return Rgba{component(1), component(2), component(3), 1.0f};
}

std::optional<Rgba> extract_surface_style_colors(std::uint32_t id, core::EntityDecoder& decoder) {
    auto surface = decoder.decode_by_id(id);
    if (!surface || surface->ifc_type.variant() != V::IfcSurfaceStyle) return std::nullopt;
    const auto styles = surface->get_refs(2);
    if (!styles) return std::nullopt;
    for (const std::uint32_t s : *styles) {
        auto shading = decoder.decode_by_id(s);
        if (!shading) continue;
        const V kind = shading->ifc_type.variant();
        // Other parts of a surface style, such as textures, are passed over. The first shading or
        // rendering with a readable colour decides, and later ones are not merged in.
        if (kind != V::IfcSurfaceStyleRendering && kind != V::IfcSurfaceStyleShading) continue;
        const auto surface_colour = detail::ref_at(*shading, 0);
        if (!surface_colour) continue;
        auto rgb = read_colour_rgb(*surface_colour, decoder);
        if (!rgb) continue;
        float alpha = 1.0f;
        // Transparency is the reverse of alpha: 0.25 gives 0.75, values outside 0..1 are clamped,
        // and without a number the style is opaque.
        if (const auto t = shading->get_float(1))
            alpha = std::min(1.0f, std::max(0.0f, 1.0f - static_cast<float>(*t)));
        // Attribute 2 is looked at for renderings only. A factor of 0.5 turns (0.8, 0.6, 0.4) into
        // (0.4, 0.3, 0.2); alpha is not scaled.
        if (kind == V::IfcSurfaceStyleRendering && !detail::ref_at(*shading, 2)) {
            // A diffuse colour given as a factor scales the surface colour; one given as a
            // colour record is a colour of its own and leaves the surface colour alone.
            if (const auto f = shading->get_float(2)) {
                const float factor = std::min(1.0f, std::max(0.0f, static_cast<float>(*f)));
                for (std::size_t c = 0; c < 3; ++c) (*rgb)[c] *= factor;
            }
        }
        (*rgb)[3] = alpha;
        return rgb;
    }
    return std::nullopt;
}

std::optional<GeometryStyleInfo> extract_surface_style_info(std::uint32_t id,
                                                            core::EntityDecoder& decoder) {
    // The type is not tested here: extract_surface_style_colors below rejects a record that is not
    // a surface style, so its name is read but dropped.
    auto surface = decoder.decode_by_id(id);
    if (!surface) return std::nullopt;
    std::optional<std::string> name = detail::name_at(*surface, 0);
    // Exporters write these placeholders where the author gave no name.
    using core::parser::equals_ignoring_ascii_case;
    if (name && (equals_ignoring_ascii_case(*name, "unnamed") ||
                 equals_ignoring_ascii_case(*name, "<unnamed>")))
        name.reset();
    const auto colour = extract_surface_style_colors(id, decoder);
    // A name alone is not enough; without a colour the caller moves on to its next style.
    if (!colour) return std::nullopt;
    return GeometryStyleInfo{std::move(name), *colour};
}

std::optional<std::pair<std::uint32_t, GeometryStyleInfo>>
surface_style_from_styled_item(const core::DecodedEntity& styled_item,
                               core::EntityDecoder& decoder) {
    const auto styles = styled_item.get_refs(1);
    if (!styles) return std::nullopt;
    for (const std::uint32_t s : *styles) {
        auto style = decoder.decode_by_id(s);
        if (!style) continue;
        // Assignments are recognised by a list of references in attribute 0, not by type. When no
        // entry gives a colour, the record itself is still tried as a surface style.
        if (const auto entries = style->get_refs(0)) {
            // The id returned is that of the surface style, not of the assignment around it,
            // because resolve_geometry_finishes hands it on to extract_surface_style_specular,
            // which accepts only a surface style.
            for (const std::uint32_t e : *entries)
                if (auto info = extract_surface_style_info(e, decoder))
                    return std::pair{e, std::move(*info)};
        }
        if (auto info = extract_surface_style_info(s, decoder))
            return std::pair{s, std::move(*info)};
    }
    return std::nullopt;
}

} // namespace tessik::processing::style
