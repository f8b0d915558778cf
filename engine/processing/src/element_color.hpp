// Colour resolution for elements and their parts: walking from an element, representation map
// or item down to the styled representation item whose style applies (at most 32 levels of
// mapped items down, which bounds the walk on deeply nested maps), the colour an element takes
// from its materials, and the colour and name assigned to each part of an element.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "style.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/generated/schema.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::processing {

// A borrowed predicate on an express id: whether the id counts as styled. The callable must
// outlive the test.
class HasStyle {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, HasStyle>) HasStyle(const F& f)
        : object_(&f), call_([](const void* o, std::uint32_t id) {
              return static_cast<bool>((*static_cast<const F*>(o))(id));
          }) {}
    bool operator()(std::uint32_t id) const { return call_(object_, id); }

private:
    const void* object_;
    bool (*call_)(const void*, std::uint32_t);
};

namespace element {

// The deepest mapped-item level searched below the starting item.
inline constexpr std::uint32_t MAX_STYLE_DEPTH = 31;

// The styled item reached from `item` at depth `depth`, through mapped items; `visited` holds the
// smallest depth at which each item was entered.
std::optional<std::uint32_t>
find_geometry_item_style_source_at(std::uint32_t item, const HasStyle& has_style,
                                   core::EntityDecoder& decoder, std::uint32_t depth,
                                   core::IdMap<std::uint32_t>& visited);
// The first style source of any representation of an IfcProductDefinitionShape.
std::optional<std::uint32_t> product_shape_style_source(std::uint32_t shape,
                                                        const HasStyle& has_style,
                                                        core::EntityDecoder& decoder);
// The first style source of an IfcRepresentationMap's mapped representation.
std::optional<std::uint32_t> representation_map_style_source(std::uint32_t map,
                                                             const HasStyle& has_style,
                                                             core::EntityDecoder& decoder);
// The style colour found from an item, or from a representation map.
std::optional<Rgba> find_geometry_item_color(std::uint32_t item, const GeometryStyles& styles,
                                             core::EntityDecoder& decoder);
std::optional<Rgba> resolve_color_for_representation_map(std::uint32_t map,
                                                         const GeometryStyles& styles,
                                                         core::EntityDecoder& decoder);

// The element colour of a list of material colours: the first nearly opaque (alpha at least
// 0.95), else the first; none for an empty list.
std::optional<Rgba> element_colour_of(std::span<const Rgba> material_colours);
// That colour for every object with material colours.
core::IdMap<Rgba> element_colours_by_express_id(const ElementMaterialColours& material_colours);

} // namespace element

namespace presentation_source {

// The colour of one part (item) of an element and, with `want_name`, its name: the item's own
// style, a style reached through mapped items, or else the element's material colours in turn
// (alternating translucent and opaque, counted by `alternation`, which the caller keeps per
// element starting at 0), or the fallback. Door and window parts without a style name are
// named "<Door|Window>_Glass" when translucent, else "<Door|Window>_Frame_<item>".
std::pair<Rgba, std::optional<std::string>>
color(const core::IfcType& element_type, std::uint32_t item, const Rgba& fallback,
      std::optional<std::span<const Rgba>> material_colours, std::uint32_t& alternation,
      const GeometryStyles& styles, core::EntityDecoder& decoder, bool want_name);

} // namespace presentation_source
} // namespace tessik::processing
