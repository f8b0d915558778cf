// Colours of output meshes: the RGBA value every mesh carries and the default colour of an
// element by its IFC type, used when neither a style nor a material gives one.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "tessik/core/generated/schema.hpp"

namespace tessik::processing {

// Red, green, blue, alpha, each 0..1; compared component by component and exactly.
using Rgba = std::array<float, 4>;

// The style of one styled geometry item.
struct GeometryStyleInfo {
    std::optional<std::string> name;
    std::optional<Rgba> colour;
    bool operator==(const GeometryStyleInfo&) const = default;
};

namespace style {

// The colour of the type itself (a subtype gets the fallback 0.8, 0.8, 0.8, 1.0).
Rgba default_color_for_type(const core::IfcType& type);

} // namespace style
} // namespace tessik::processing
