// Textures that travel with textured sub-meshes. This header holds the attachment a mesh part
// carries; resolving texture maps and decoding images build on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tessik::geometry::processors::texture {

// A decoded image: 4 bytes per pixel (red, green, blue, alpha) in the order the source gives them.
// The pixels are shared between the texture index, the attachments and the meshes that carry them.
struct MeshTexture {
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool repeat_s = true;
    bool repeat_t = true;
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

} // namespace tessik::geometry::processors::texture
