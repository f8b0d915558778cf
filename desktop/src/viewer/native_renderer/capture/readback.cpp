// The viewport readback through a map-read buffer of "native capture readback".
#include "viewer/native_renderer/capture/readback.hpp"

#include <optional>

namespace quovix::native_renderer::capture {

// Every exit after the buffer is created destroys it, and the pixels are copied out before that,
// so the result owns its bytes.
std::expected<RgbImage, std::string> read_viewport_rgb(gpu::Device& device, gpu::Texture image,
                                                       const layout::Bounds& viewport) {
    if (viewport.width == 0 || viewport.height == 0)
        return std::unexpected(std::string(NO_DRAWABLE_AREA));
    const std::optional<gpu::TextureDesc> desc = device.describe(image);
    if (!desc) return std::unexpected(std::string(READBACK_FAILED));
    const bool bgra = desc->format == gpu::TextureFormat::bgra8_unorm ||
                      desc->format == gpu::TextureFormat::bgra8_unorm_srgb;
    // Rows are padded to 256 bytes: a width of 321 needs 1284 bytes and gets 1536, while 320 needs
    // exactly 1280.
    const std::uint32_t pitch = row_pitch(viewport.width);
    // Widened before multiplying, so a large viewport cannot wrap around 32 bits.
    const std::uint64_t size = std::uint64_t{pitch} * viewport.height;

    // A refused copy (a rectangle outside the image, no copy-source usage) is this readback's
    // failure, not an uncaptured error of the device.
    device.push_error_scope(gpu::ErrorFilter::validation);
    const gpu::Buffer buffer = device.create_buffer(
        gpu::BufferDesc{std::string(READBACK_LABEL), size,
                        gpu::BufferUsage::map_read | gpu::BufferUsage::copy_dst, false});
    gpu::CommandEncoder encoder = device.create_command_encoder({std::string(ENCODER_LABEL)});
    encoder.copy_texture_to_buffer(
        gpu::TexelCopyTextureInfo{image, 0, gpu::Origin3d{viewport.x, viewport.y, 0}},
        gpu::TexelCopyBufferInfo{buffer, gpu::TexelCopyBufferLayout{0, pitch, viewport.height}},
        gpu::Extent3d{viewport.width, viewport.height, 1});
    device.queue().submit(encoder.finish());
    const auto error = device.pop_error_scope();
    // Fails both when the scope yields no result and when it holds an error; mapping a buffer
    // whose copy was refused would give meaningless pixels.
    if (!error || *error) {
        device.destroy(buffer);
        return std::unexpected(std::string(READBACK_FAILED));
    }

    std::optional<gpu::MapStatus> status;
    device.map_async(buffer, gpu::MapMode::read, 0, size,
                     [&status](gpu::MapStatus s) { status = s; });
    device.poll(true);
    // The callback sets status during polling. If it is still empty after this second wait, it
    // compares unequal to success and counts as a failure.
    if (!status) device.poll(true);
    if (status != gpu::MapStatus::success) {
        device.destroy(buffer);
        return std::unexpected(std::string(READBACK_FAILED));
    }
    // Must run before unmap, which ends the validity of the mapped range.
    RgbImage rgb = repack_rgb(device.mapped_range(buffer, 0, size), viewport.width, viewport.height,
                              pitch, bgra);
    device.unmap(buffer);
    device.destroy(buffer);
    return rgb;
}

} // namespace quovix::native_renderer::capture
