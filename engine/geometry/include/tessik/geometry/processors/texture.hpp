// Textures that travel with textured sub-meshes: the attachment a mesh part carries, and the
// texture maps of triangulated face sets, indexed once per file by the face set they map.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/schema_gen.hpp"

namespace tessik::geometry::processors::texture {

// A decoded image: 4 bytes per pixel (red, green, blue, alpha) in the order the source gives them.
// The pixels are shared between the texture index, the attachments and the meshes that carry them.
struct MeshTexture {
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool repeat_s = true;
    bool repeat_t = true;
    // Pixel textures list their rows from the bottom of the picture up (the first pixel is the
    // lower-left one); decoded image files start at the top row.
    bool rows_bottom_up = false;
};

// An image named by URL: only referenced, never read. `url` is trimmed and never empty.
struct ImageReference {
    std::string url;
    bool repeat_s = true;
    bool repeat_t = true;
    bool operator==(const ImageReference&) const = default;
};

// Either a decoded texture shared by reference counting, or an image reference.
using TextureSource = std::variant<std::shared_ptr<const MeshTexture>, ImageReference>;

// What a textured part carries beside its texture coordinates: the texture to draw and the express
// id of the surface texture used.
struct TextureAttachment {
    TextureSource source;
    std::uint32_t texture_id = 0;
};

// One IfcIndexedTriangleTextureMap, resolved.
struct ResolvedTextureMap {
    // (u, v) pairs of the map's texture vertex list; never empty.
    std::vector<std::array<float, 2>> texture_coords;
    // TexCoordIndex as written (1-based); never empty when present.
    std::optional<std::vector<std::array<std::uint32_t, 3>>> coord_index;
    TextureSource source;
    // The surface texture used: the first reference in Maps.
    std::uint32_t texture_id = 0;

    TextureAttachment attachment() const { return TextureAttachment{source, texture_id}; }
};

// Face set express id -> its map (the first in file order).
using TextureIndex = std::unordered_map<std::uint32_t, ResolvedTextureMap>;
// Texture express id -> its source, or none once refused; lives for one index build.
using TextureCache = std::unordered_map<std::uint32_t, std::optional<TextureSource>>;

// Every texture map of the file, by face set; empty without the keyword. Never fails: an
// unusable map, texture or list leaves its face set untextured.
TextureIndex build_texture_index(std::string_view bytes, core::EntityDecoder& decoder);

// The face set id and the resolved map, or nothing when any part is unusable.
std::optional<std::pair<std::uint32_t, ResolvedTextureMap>>
resolve_triangle_texture_map(const core::DecodedEntity& map, core::EntityDecoder& decoder,
                             TextureCache& cache);

// The bytes of a binary literal; nothing for $, *, another value or a malformed literal.
std::optional<std::vector<std::uint8_t>> texture_binary(const core::AttributeValue& value);

} // namespace tessik::geometry::processors::texture
