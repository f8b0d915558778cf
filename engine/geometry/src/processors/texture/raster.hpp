// Images embedded in IFC files (blob textures) decoded to 8-bit RGBA. PNG and JPEG are recognised
// by their leading bytes; the decoders are the platform's, behind this one seam, and a build
// without them (WebAssembly) decodes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessik::geometry::processors::texture::raster {

inline constexpr std::uint32_t MAX_SIDE = 16384;
inline constexpr std::size_t PNG_MEMORY_LIMIT = 67108864;

struct RasterImage {
    // width * height * 4 bytes: red, green, blue, alpha, rows in decoder order.
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Nothing for any image that cannot be taken (unknown format, decoder error, a side outside
// 1..16384, an unsupported pixel layout).
std::optional<RasterImage> decode_raster_image(std::span<const std::uint8_t> bytes);

// Whether this build has the decoders.
bool decoders_available();

} // namespace tessik::geometry::processors::texture::raster
