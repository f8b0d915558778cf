// The output of a type's representation maps: textured parts, each a mesh with its texture
// coordinates and the texture they index, in the order the maps produce them.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "tessik/core/resource_stop.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/processors/texture.hpp"

namespace tessik::geometry::router {

struct TexturedPart {
    Mesh mesh;
    // Two values per vertex; empty when the part has no texture.
    std::vector<float> texture_coords;
    std::optional<processors::texture::TextureAttachment> texture;
};

using TypeParts = std::vector<TexturedPart>;

// Makes room for one more part, charged to the thread's current account as list growth
// (`resource::storage::reserve_headers`); a refusal leaves the parts as they were.
std::expected<void, core::ProgramStop> admit_textured_part(TypeParts& parts);

} // namespace tessik::geometry::router
