/*
 * Finds the metallic and roughness values of a mesh by tracing it back to the styled geometry item
 * it came from. ModelFinishes::from_spans reads the styled items once into a map from item to
 * finish and, if that map has entries, also collects the items' colours. finish_for_mesh then
 * looks for the source through the mesh's geometry item first, and otherwise through the object's
 * representations, where the mesh colour has to match. The decoder, both maps and the cache of
 * sources per object live in the model and are shared by its calls.
 */
#include "finish_join.hpp"

#include <algorithm>
#include <cmath>

#include "element_color.hpp"
#include "prepass.hpp"
#include "tessik/core/parser/lexical.hpp"

namespace tessik::processing {

using V = core::generated::schema::Variant;
using style::detail::ref_at;

namespace style {

namespace {

// The constant comes first in std::max on purpose: the comparison with a NaN is false, so a NaN
// gives 0 instead of passing through.
float unit(float v) {
    return std::min(1.0f, std::max(0.0f, v));
}

// A number directly, or inside typed values.
std::optional<float> number_of(const core::AttributeValue& value) {
    const auto v = value.as_float();
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

// The roughness a SpecularHighlight gives: an exponent, or a roughness when typed
// IFCSPECULARROUGHNESS.
std::optional<float> highlight_roughness(const core::AttributeValue& highlight) {
    bool is_roughness = false;
    const core::AttributeValue* inner = &highlight;
    if (const auto* typed = highlight.get_if<core::AttributeValue::Typed>()) {
        is_roughness =
            core::parser::equals_ignoring_ascii_case(typed->name, "IFCSPECULARROUGHNESS");
        // Points into the caller's value, so nothing is copied and the value must outlive this
        // function's use of it.
        inner = typed->value.get();
    } else if (!highlight.is<core::AttributeValue::Integer>() &&
               !highlight.is<core::AttributeValue::Float>()) {
        return std::nullopt;
    }
    const auto v = number_of(*inner);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    // A typed roughness is only clamped, so 1.5 becomes 1. Any other number, also one typed under
    // a different name, is taken as an exponent: 0 gives sqrt(2/2) = 1, 98 gives sqrt(2/100),
    // about 0.14, and a negative one counts as 0.
    if (is_roughness) return unit(*v);
    // The Phong exponent of a highlight to the roughness of a microfacet model.
    return std::min(1.0f, std::sqrt(2.0f / (std::max(*v, 0.0f) + 2.0f)));
}

bool is_metal_method(const core::DecodedEntity& rendering) {
    if (rendering.attribute_count() < 9) return false;
    const core::AttributeValue* method = rendering.get(8);
    // The method may be wrapped in a typed value; one layer is taken off before the enumeration is
    // compared, exactly and in upper case.
    if (const auto* typed = method->get_if<core::AttributeValue::Typed>())
        method = typed->value.get();
    const auto* e = method->get_if<core::AttributeValue::Enum>();
    return e != nullptr && (e->text == "METAL" || e->text == "MIRROR");
}

} // namespace

std::optional<SpecularMaterial> extract_surface_style_specular(std::uint32_t id,
                                                               core::EntityDecoder& decoder) {
    auto surface = decoder.decode_by_id(id);
    if (!surface || surface->ifc_type.variant() != V::IfcSurfaceStyle) return std::nullopt;
    const auto styles = surface->get_refs(2);
    if (!styles) return std::nullopt;
    for (const std::uint32_t s : *styles) {
        auto rendering = decoder.decode_by_id(s);
        if (!rendering || rendering->ifc_type.variant() != V::IfcSurfaceStyleRendering) continue;
        bool metal = is_metal_method(*rendering);
        std::optional<float> level;
        // Attribute 6 is either a reference to a colour or a plain factor. A reference that gives
        // no finite colour leaves the level empty, and the factor branch is not tried for it.
        if (const auto specular = ref_at(*rendering, 6)) {
            if (const auto rgb = read_colour_rgb(*specular, decoder);
                rgb && std::isfinite((*rgb)[0]) && std::isfinite((*rgb)[1]) &&
                std::isfinite((*rgb)[2])) {
                const auto [r, g, b, a] = *rgb;
                // Weighted luminance of the specular colour. For (0.9, 0.6, 0.2) it is about 0.63;
                // the spread of 0.7 is above 0.08, so the style also counts as metal, and without
                // a highlight its roughness becomes about 0.37.
                level = unit(0.2126f * r + 0.7152f * g + 0.0722f * b);
                // A tinted specular colour is how metals are written.
                if (std::max({r, g, b}) - std::min({r, g, b}) > 0.08f) metal = true;
            }
        } else if (const core::AttributeValue* factor = rendering->get(6)) {
            // A factor carries no tint, so on this path only the reflectance method can make the
            // style a metal.
            if (const auto v = number_of(*factor); v && std::isfinite(*v)) level = unit(*v);
        }
        std::optional<float> roughness;
        if (rendering->attribute_count() >= 8) roughness = highlight_roughness(*rendering->get(7));
        // Metallic is 1 or left unset; 0 is not written, so the absence of a hint stays distinct
        // from a statement.
        const std::optional<float> metallic = metal ? std::optional<float>(1.0f) : std::nullopt;
        // An explicit highlight wins over the roughness derived from the level. Without one, a
        // level of 0.7 gives a roughness of 0.3.
        if (level) return SpecularMaterial{metallic, roughness ? roughness : unit(1.0f - *level)};
        // A rendering that tells nothing about the finish does not end the search; the next one in
        // the list is tried.
        if (metal || roughness) return SpecularMaterial{metallic, roughness};
    }
    return std::nullopt;
}

GeometryFinishes resolve_geometry_finishes(std::span<const RecordSpan> styled_items,
                                           core::EntityDecoder& decoder) {
    GeometryFinishes finishes;
    // Items whose first usable style was a fill. They get no finish, yet must be remembered so
    // that a later styled item cannot give them one.
    core::IdSet filled;
    for (const RecordSpan& span : styled_items) {
        auto styled_item = decoder.decode_at_with_id(span.id, span.start, span.end);
        if (!styled_item) continue;
        const auto item = ref_at(*styled_item, 0);
        // The first styled item with a usable style decides for a geometry item. One that gave
        // neither a surface nor a fill style leaves the item open to later records.
        if (!item || finishes.contains(*item) || filled.contains(*item)) continue;
        if (auto surface = surface_style_from_styled_item(*styled_item, decoder)) {
            // A surface style without finish data still gets an entry, with both values unset,
            // which keeps later styled items from replacing it.
            finishes.emplace(*item, extract_surface_style_specular(surface->first, decoder)
                                        .value_or(SpecularMaterial{}));
        } else if (fill_style_from_styled_item(*styled_item, decoder)) {
            filled.insert(*item);
        }
    }
    return finishes;
}

std::optional<SpecularMaterial>
join_finish(std::uint32_t express_id, std::optional<std::uint32_t> source_item,
            const Rgba& mesh_colour, const StyleColourLookup& colour_of,
            const GeometryFinishes& finishes,
            core::IdMap<std::vector<std::uint32_t>>& style_sources, core::EntityDecoder& decoder) {
    if (finishes.empty()) return std::nullopt;
    const auto styled = [&](std::uint32_t id) { return colour_of(id).has_value(); };
    const auto finish_of = [&](std::uint32_t id) -> std::optional<SpecularMaterial> {
        if (auto it = finishes.find(id); it != finishes.end()) return it->second;
        return std::nullopt;
    };
    if (source_item) {
        core::IdMap<std::uint32_t> visited;
        // Once a source is found its answer is final, even when it has no finish; the colour match
        // below is only for meshes whose item leads to no styled source.
        if (auto found = element::find_geometry_item_style_source_at(*source_item, styled, decoder,
                                                                     0, visited))
            return finish_of(*found);
    }
    // The list of sources is kept per object, empty lists included, so an object with many meshes
    // is walked once. It depends on which ids have a colour, so one cache must stay with one
    // colour lookup.
    auto sources = style_sources.find(express_id);
    if (sources == style_sources.end()) {
        std::vector<std::uint32_t> list;
        if (auto entity = decoder.decode_by_id(express_id)) {
            // Attribute 6 holds a list of representation maps on a type product but a single shape
            // reference on other products, so the two are read differently.
            if (entity->ifc_type.is_subtype_of(core::IfcType(V::IfcTypeProduct))) {
                if (const auto maps = entity->get_refs(6))
                    for (const std::uint32_t m : *maps)
                        if (auto s = element::representation_map_style_source(m, styled, decoder))
                            list.push_back(*s);
            } else if (entity->attribute_count() >= 7) {
                if (const auto shape = ref_at(*entity, 6))
                    if (auto s = element::product_shape_style_source(*shape, styled, decoder))
                        list.push_back(*s);
            }
        }
        sources = style_sources.emplace(express_id, std::move(list)).first;
    }
    // The colours are compared exactly, so the mesh must carry the very floats the style gave. The
    // first source with that colour decides, whether or not it has a finish.
    for (const std::uint32_t c : sources->second)
        if (const auto colour = colour_of(c); colour && *colour == mesh_colour) return finish_of(c);
    return std::nullopt;
}

} // namespace style

ModelFinishes ModelFinishes::from_spans(std::span<const RecordSpan> styled_items,
                                        core::EntityDecoder decoder) {
    ModelFinishes model(std::move(decoder));
    // The decoder parameter has been moved from by now, so everything from here on must use the
    // model's own.
    model.finishes_ = style::resolve_geometry_finishes(styled_items, model.decoder_);
    // Without any finish every answer is none, and the styles are never asked for.
    if (!model.finishes_.empty()) {
        // The resolver fills several outputs at once; of these only the styles are kept, for the
        // colour lookup of finish_for_mesh.
        StyledItemColours unused_colours;
        std::vector<ByteSpan> unused_deferred;
        prepass::resolve_styled_items_into(styled_items, model.decoder_, false, unused_colours,
                                           model.styles_, unused_deferred);
    }
    return model;
}

// Not const, because the first call for an object may add its sources to style_sources_, which
// later meshes of the same object reuse.
std::optional<SpecularMaterial> ModelFinishes::finish_for_mesh(const MeshData& mesh) {
    const style::StyleColourLookup colour_of = [this](std::uint32_t id) -> std::optional<Rgba> {
        if (auto it = styles_.find(id); it != styles_.end()) return it->second.colour;
        return std::nullopt;
    };
    return style::join_finish(mesh.express_id, mesh.geometry_item, mesh.color, colour_of, finishes_,
                              style_sources_, decoder_);
}

} // namespace tessik::processing
