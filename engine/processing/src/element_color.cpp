/*
 * Resolves colours by finding a styled item and reading its colour from the style map. The product
 * shape, representation map and single item entries all end in one recursive search, which goes
 * down through mapped items and takes a predicate for "styled", so it needs no style map itself.
 * When no style is reached, a part falls back to the element's material colours and then to the
 * given fallback. The caller's alternation counter is the only state carried from one part to the
 * next.
 */
#include "element_color.hpp"

#include <algorithm>

namespace tessik::processing {

using V = core::generated::schema::Variant;
using style::detail::ref_at;

namespace element {

namespace {

// The Items of the representation a representation map maps, when the map reads.
std::optional<std::vector<std::uint32_t>> mapped_items(const core::DecodedEntity& map,
                                                       core::EntityDecoder& decoder) {
    // An IfcRepresentationMap holds its origin at 0 and the mapped representation at 1, so a
    // shorter record has nothing to follow.
    if (map.attribute_count() < 2) return std::nullopt;
    const auto representation_id = ref_at(map, 1);
    if (!representation_id) return std::nullopt;
    return style::detail::representation_items(*representation_id, decoder);
}

std::optional<std::uint32_t> first_source(std::span<const std::uint32_t> items,
                                          const HasStyle& has_style, core::EntityDecoder& decoder) {
    // Items are tried in list order, each from depth 0 with its own visited map, so an earlier
    // item uses up none of a later one's levels.
    for (const std::uint32_t item : items) {
        core::IdMap<std::uint32_t> visited;
        if (auto found = find_geometry_item_style_source_at(item, has_style, decoder, 0, visited))
            return found;
    }
    return std::nullopt;
}

bool has_style_in(const GeometryStyles& styles, std::uint32_t id) {
    return styles.contains(id);
}

} // namespace

std::optional<std::uint32_t>
find_geometry_item_style_source_at(std::uint32_t item, const HasStyle& has_style,
                                   core::EntityDecoder& decoder, std::uint32_t depth,
                                   core::IdMap<std::uint32_t>& visited) {
    // The style test comes before the depth limit, so an item at depth 32 can still match by
    // itself but is not opened.
    if (has_style(item)) return item;
    if (depth > MAX_STYLE_DEPTH) return std::nullopt;
    // An item entered again at the same or a greater depth has nothing new to give; at a
    // shallower one it has more levels left and is searched again.
    if (auto seen = visited.find(item); seen != visited.end()) {
        // For an item first entered at depth 5, a second entry at 5 or 7 stops here, while one at
        // 3 lowers the record and searches again. A map that leads back to itself returns at a
        // greater depth and so ends here.
        if (seen->second <= depth) return std::nullopt;
        seen->second = depth;
    } else {
        visited.emplace(item, depth);
    }
    auto entity = decoder.decode_by_id(item);
    // Only mapped items lead further down; an unstyled item of another type ends its branch.
    if (!entity || entity->ifc_type.variant() != V::IfcMappedItem) return std::nullopt;
    const auto source = ref_at(*entity, 0);
    if (!source) return std::nullopt;
    auto map = decoder.decode_by_id(*source);
    if (!map) return std::nullopt;
    const auto items = mapped_items(*map, decoder);
    if (!items) return std::nullopt;
    for (const std::uint32_t inner : *items)
        if (auto found =
                find_geometry_item_style_source_at(inner, has_style, decoder, depth + 1, visited))
            return found;
    return std::nullopt;
}

std::optional<std::uint32_t> product_shape_style_source(std::uint32_t shape,
                                                        const HasStyle& has_style,
                                                        core::EntityDecoder& decoder) {
    const auto representations = style::detail::shape_representations(shape, decoder);
    if (!representations) return std::nullopt;
    for (const std::uint32_t r : *representations) {
        const auto items = style::detail::representation_items(r, decoder);
        // A representation whose items cannot be read is passed over, so a later one can still
        // supply the style.
        if (!items) continue;
        if (auto found = first_source(*items, has_style, decoder)) return found;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> representation_map_style_source(std::uint32_t map,
                                                             const HasStyle& has_style,
                                                             core::EntityDecoder& decoder) {
    auto entity = decoder.decode_by_id(map);
    if (!entity) return std::nullopt;
    const auto items = mapped_items(*entity, decoder);
    if (!items) return std::nullopt;
    return first_source(*items, has_style, decoder);
}

std::optional<Rgba> find_geometry_item_color(std::uint32_t item, const GeometryStyles& styles,
                                             core::EntityDecoder& decoder) {
    // HasStyle keeps just a pointer to the callable, so the lambda is a named local that lives
    // through the search.
    const auto test = [&](std::uint32_t id) { return has_style_in(styles, id); };
    core::IdMap<std::uint32_t> visited;
    const auto found = find_geometry_item_style_source_at(item, test, decoder, 0, visited);
    if (!found) return std::nullopt;
    // The lookup cannot miss, because the search returns only ids that passed the test on this
    // same map.
    return styles.at(*found).colour;
}

std::optional<Rgba> resolve_color_for_representation_map(std::uint32_t map,
                                                         const GeometryStyles& styles,
                                                         core::EntityDecoder& decoder) {
    const auto test = [&](std::uint32_t id) { return has_style_in(styles, id); };
    const auto found = representation_map_style_source(map, test, decoder);
    if (!found) return std::nullopt;
    return styles.at(*found).colour;
}

std::optional<Rgba> element_colour_of(std::span<const Rgba> material_colours) {
    if (material_colours.empty()) return std::nullopt;
    // Alphas 0.3 and 1.0 give the second colour; 0.3 and 0.5 have no opaque one and give the
    // first.
    const auto opaque = std::find_if(material_colours.begin(), material_colours.end(),
                                     [](const Rgba& c) { return c[3] >= 0.95f; });
    return opaque != material_colours.end() ? *opaque : material_colours.front();
}

core::IdMap<Rgba> element_colours_by_express_id(const ElementMaterialColours& material_colours) {
    core::IdMap<Rgba> colours;
    colours.reserve(material_colours.size());
    // An object with an empty list gets no entry, so a lookup must allow for its absence.
    for (const auto& [object, list] : material_colours)
        if (auto colour = element_colour_of(list)) colours.emplace(object, *colour);
    return colours;
}

} // namespace element

namespace presentation_source {

// Settles the colour first and the name afterwards, because a generated name depends on the alpha
// of the final colour, whichever source it came from.
std::pair<Rgba, std::optional<std::string>>
color(const core::IfcType& element_type, std::uint32_t item, const Rgba& fallback,
      std::optional<std::span<const Rgba>> material_colours, std::uint32_t& alternation,
      const GeometryStyles& styles, core::EntityDecoder& decoder, bool want_name) {
    Rgba colour = fallback;
    bool named_by_style = false;
    std::optional<std::string> name;
    if (auto own = styles.find(item); own != styles.end()) {
        colour = own->second.colour;
        // Only the item's own style can give a name; a style reached through mapped items gives
        // its colour alone.
        if (want_name && own->second.name) {
            name = own->second.name;
            named_by_style = true;
        }
    } else if (auto reached = element::find_geometry_item_color(item, styles, decoder)) {
        colour = *reached;
    } else if (material_colours) {
        // Unstyled parts take the element's materials in turn, translucent then opaque, so a
        // window of glass and frame materials shows both.
        const bool odd = (alternation++ % 2) == 1;
        const auto& list = *material_colours;
        if (!list.empty()) {
            const auto match = std::find_if(list.begin(), list.end(), [&](const Rgba& c) {
                return odd ? c[3] >= 0.95f : c[3] < 0.95f;
            });
            // When the list has no colour of the wanted kind, its first one serves, so an element
            // with a single material gives that colour to each unstyled part.
            colour = match != list.end() ? *match : list.front();
        }
    }
    if (!want_name || named_by_style) return {colour, std::move(name)};
    const V kind = element_type.variant();
    if (kind != V::IfcDoor && kind != V::IfcWindow) return {colour, std::nullopt};
    std::string part = kind == V::IfcDoor ? "Door" : "Window";
    // This limit is lower than the 0.95 used to pick materials: a part with alpha 0.8 counts as
    // translucent there but is named as a frame here. The item id keeps the frame names of
    // different items apart, while glass parts share one name.
    if (colour[3] <= 0.65f)
        part += "_Glass";
    else
        part += "_Frame_" + std::to_string(item);
    return {colour, std::move(part)};
}

} // namespace presentation_source
} // namespace tessik::processing
