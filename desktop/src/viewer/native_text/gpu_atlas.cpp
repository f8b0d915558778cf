/*
 * Creates the glyph atlas texture with its white block and copies rasterised glyph bitmaps into
 * it.
 */
#include "viewer/native_text/gpu_atlas.hpp"

#include <array>

namespace quovix::native_text {

gpu::Texture create_atlas_texture(gpu::Device& device, gpu::Queue& queue) {
    gpu::TextureDesc desc;
    desc.label = "text atlas";
    desc.size = {atlas_edge, atlas_edge, 1};
    desc.format = gpu::TextureFormat::r8_unorm;
    desc.usage = gpu::TextureUsage::texture_binding | gpu::TextureUsage::copy_dst;
    gpu::Texture texture = device.create_texture(desc);
    // Sixteen bytes are 4 rows of 4 one-byte texels; 255 reads as 1.0 in r8_unorm.
    std::array<std::byte, 16> white;
    white.fill(std::byte{255});
    queue.write_texture({.texture = texture, .mip_level = 0, .origin = {0, 0, 0}}, white,
                        {.offset = 0, .bytes_per_row = 4, .rows_per_image = 4}, {4, 4, 1});
    return texture;
}

void QueueGlyphUpload::write(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                             std::uint32_t height, std::span<const std::uint8_t> bytes) {
    // A glyph without pixels has nothing to copy.
    if (width == 0 || height == 0) return;
    // Rows are tightly packed, one byte per texel, so `bytes` has to hold width * height of them.
    queue_.write_texture(
        {.texture = texture_, .mip_level = 0, .origin = {x, y, 0}}, std::as_bytes(bytes),
        {.offset = 0, .bytes_per_row = width, .rows_per_image = height}, {width, height, 1});
}

} // namespace quovix::native_text
