// Colours of output meshes: the RGBA value every mesh carries, the default colour of an element
// by its IFC type, and the readers that take colours out of the file's presentation records
// (surface styles, fill area styles, the styles of materials). Every reader decodes through the
// run's decoder and never fails: a record that cannot be read, has the wrong type or lacks an
// attribute gives no colour, and the caller falls back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/generated/schema.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::processing {

// Red, green, blue, alpha, each 0..1; compared component by component and exactly.
using Rgba = std::array<float, 4>;

// The style of one styled geometry item (or of a surface or fill style read for one).
struct GeometryStyleInfo {
    std::optional<std::string> name;
    Rgba colour{};
    bool operator==(const GeometryStyleInfo&) const = default;
};

// Geometry item express id to its style.
using GeometryStyles = core::IdMap<GeometryStyleInfo>;
// Material express id to its representations, styled item id to colour, object to material.
using MaterialRepresentations = core::IdMap<std::vector<std::uint32_t>>;
using StyledItemColours = core::IdMap<Rgba>;
using ElementMaterials = core::IdMap<std::uint32_t>;
// Object express id to the colours its materials show, in material order.
using ElementMaterialColours = core::IdMap<std::vector<Rgba>>;

namespace style {

// The colour of the type itself (a subtype gets the fallback 0.8, 0.8, 0.8, 1.0).
Rgba default_color_for_type(const core::IfcType& type);

// An IfcColourRgb as (red, green, blue, 1); a component that is absent or not a number is 0.8.
std::optional<Rgba> read_colour_rgb(std::uint32_t id, core::EntityDecoder& decoder);

// The colour of an IfcSurfaceStyle: its first shading or rendering with a readable surface
// colour, with the transparency as alpha and a rendering's diffuse factor applied.
std::optional<Rgba> extract_surface_style_colors(std::uint32_t id, core::EntityDecoder& decoder);
// The name (trimmed; "unnamed" and "<unnamed>" count as none) and colour of a surface style.
std::optional<GeometryStyleInfo> extract_surface_style_info(std::uint32_t id,
                                                            core::EntityDecoder& decoder);
// The first surface style of a styled item, looking into presentation style assignments
// (IFC2X3) and at styles referenced directly (IFC4): its express id and information.
std::optional<std::pair<std::uint32_t, GeometryStyleInfo>>
surface_style_from_styled_item(const core::DecodedEntity& styled_item,
                               core::EntityDecoder& decoder);

// The fill area style of a styled item whose Item is an IfcAnnotationFillArea.
std::optional<GeometryStyleInfo> fill_style_from_styled_item(const core::DecodedEntity& styled_item,
                                                             core::EntityDecoder& decoder);
// An IfcFillAreaStyle with a colour: its name and colour.
std::optional<GeometryStyleInfo> fill_info(const core::DecodedEntity& entity,
                                           core::EntityDecoder& decoder);
// The first complete IfcColourRgb among a fill area style's FillStyles, opaque.
std::optional<Rgba> extract_color_from_fill_area_style(const core::DecodedEntity& fill_area_style,
                                                       core::EntityDecoder& decoder);

// Material express id to the colours of the styled items of its representations; only
// materials with at least one colour have an entry.
core::IdMap<std::vector<Rgba>>
build_material_style_index(const MaterialRepresentations& material_representations,
                           const StyledItemColours& styled_item_colours,
                           core::EntityDecoder& decoder);
// The materials a material definition stands for (layer sets, constituent sets, profile sets,
// their usages and lists), in order; callers start at depth 0, and past depth 3 there are none.
std::vector<std::uint32_t>
resolve_material_ids_inner(std::uint32_t id, core::EntityDecoder& decoder, std::uint32_t depth);
// Object express id to the colours of its materials, in material order.
ElementMaterialColours
build_element_material_colors(const MaterialRepresentations& material_representations,
                              const StyledItemColours& styled_item_colours,
                              const ElementMaterials& element_materials,
                              core::EntityDecoder& decoder);

namespace detail {
// Attribute `i` is a bare entity reference: its id.
std::optional<std::uint32_t> ref_at(const core::DecodedEntity& entity, std::size_t i);
// A style or layer name: the optional text rule of identity texts.
std::optional<std::string> name_at(const core::DecodedEntity& entity, std::size_t i);
// The Items (attribute 3) of a representation, when it decodes and lists any.
std::optional<std::vector<std::uint32_t>> representation_items(std::uint32_t representation,
                                                               core::EntityDecoder& decoder);
// The Representations (attribute 2) of a product definition shape, when it decodes and lists any.
std::optional<std::vector<std::uint32_t>> shape_representations(std::uint32_t shape,
                                                                core::EntityDecoder& decoder);
} // namespace detail

} // namespace style
} // namespace tessik::processing
