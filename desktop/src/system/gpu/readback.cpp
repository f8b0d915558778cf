// Texture read-back through a map-read buffer, and PNG writing with libpng.
#include "system/gpu/readback.hpp"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace quovix::gpu {

// The index is computed in std::size_t, so y * width cannot wrap in 32 bits. For a width of 5 and
// 4-byte texels, texel (2, 3) starts at byte (3 * 5 + 2) * 4 = 68. Nothing checks the range here:
// the caller keeps x below width and y below height.
std::span<const std::byte> Image::texel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t size = texel_bytes();
    return std::span(bytes).subspan((std::size_t{y} * width + x) * size, size);
}

std::array<std::uint8_t, 4> Image::rgba8(std::uint32_t x, std::uint32_t y) const {
    const auto t = texel(x, y);
    const auto b = [&](std::size_t i) { return std::to_integer<std::uint8_t>(t[i]); };
    // An R8 texel has one byte, so this case must return before the code below reads bytes 1 to 3.
    if (format == TextureFormat::r8_unorm) return {b(0), 0, 0, 255};
    if (format == TextureFormat::bgra8_unorm || format == TextureFormat::bgra8_unorm_srgb)
        return {b(2), b(1), b(0), b(3)};
    return {b(0), b(1), b(2), b(3)};
}

std::uint32_t Image::word(std::uint32_t x, std::uint32_t y) const {
    std::uint32_t w = 0;
    // memcpy reads the word whatever the alignment of the bytes. A texel narrower than four bytes
    // leaves the rest of w zero, and a wider one gives its first four bytes.
    std::memcpy(&w, texel(x, y).data(), std::min<std::size_t>(4, texel_bytes()));
    return w;
}

std::expected<Image, std::string> read_texture(Device& device, Texture texture,
                                               std::uint32_t mip_level, std::uint32_t array_layer) {
    const std::optional<TextureDesc> desc = device.describe(texture);
    if (!desc) return std::unexpected("read_texture: the texture is not a live handle");
    Image image;
    image.format = desc->format;
    // Each mip level halves the side and stops at 1: a 5-wide texture is 2 wide at level 1 and 1
    // wide at levels 2 and 3.
    image.width = std::max(1u, desc->size.width >> mip_level);
    image.height = std::max(1u, desc->size.height >> mip_level);
    const std::uint32_t row = image.width * texel_size(desc->format);
    // The copy needs rows that start on the alignment, so the row size is rounded up. With an
    // alignment of 256, a row of 400 bytes takes 512 in the buffer.
    const std::uint32_t padded = (row + COPY_BYTES_PER_ROW_ALIGNMENT - 1) /
                                 COPY_BYTES_PER_ROW_ALIGNMENT * COPY_BYTES_PER_ROW_ALIGNMENT;

    // The scope opens before the buffer is created, so a validation error from the creation, the
    // encoding or the submission comes back as this function's error. It must be popped on the way
    // out, whatever happened.
    device.push_error_scope(ErrorFilter::validation);
    // check_buffer lets a map-read buffer also be a copy destination and nothing else, which is
    // just what this one needs.
    const Buffer buffer =
        device.create_buffer(BufferDesc{"gpu layer read-back", std::uint64_t{padded} * image.height,
                                        BufferUsage::map_read | BufferUsage::copy_dst, false});
    CommandEncoder encoder = device.create_command_encoder({"gpu layer read-back"});
    encoder.copy_texture_to_buffer(
        TexelCopyTextureInfo{texture, mip_level, Origin3d{0, 0, array_layer}},
        TexelCopyBufferInfo{buffer, TexelCopyBufferLayout{0, padded, image.height}},
        Extent3d{image.width, image.height, 1});
    device.queue().submit(encoder.finish());
    const auto error = device.pop_error_scope();
    if (error && *error) {
        device.destroy(buffer);
        return std::unexpected("read_texture: " + (*error)->message);
    }
    // This stays empty until the map callback has run. The poll below is repeated once if the
    // first did not deliver it, and an empty status then compares unequal to success and takes the
    // failure path.
    std::optional<MapStatus> status;
    device.map_async(buffer, MapMode::read, 0, std::uint64_t{padded} * image.height,
                     [&](MapStatus s) { status = s; });
    device.poll(true);
    if (!status) device.poll(true);
    if (status != MapStatus::success) {
        device.destroy(buffer);
        return std::unexpected(device.is_lost() ? "read_texture: the device is lost"
                                                : "read_texture: the buffer could not be mapped");
    }
    const std::span<const std::byte> data =
        device.mapped_range(buffer, 0, std::uint64_t{padded} * image.height);
    // The image holds tight rows, so each row is copied from a multiple of padded to a multiple of
    // row, which drops the padding.
    image.bytes.resize(std::size_t{row} * image.height);
    for (std::uint32_t y = 0; y < image.height && !data.empty(); ++y)
        std::memcpy(image.bytes.data() + std::size_t{y} * row,
                    data.data() + std::size_t{y} * padded, row);
    // data points into the mapped range, so the buffer is unmapped and destroyed only after the
    // rows are copied.
    device.unmap(buffer);
    device.destroy(buffer);
    return image;
}

std::expected<void, std::string> write_png(const std::filesystem::path& path, const Image& image) {
    const bool colour8 = image.format == TextureFormat::r8_unorm ||
                         image.format == TextureFormat::rgba8_unorm ||
                         image.format == TextureFormat::rgba8_unorm_srgb ||
                         image.format == TextureFormat::bgra8_unorm ||
                         image.format == TextureFormat::bgra8_unorm_srgb;
    if (!colour8 && image.format != TextureFormat::r32_uint)
        return std::unexpected("write_png: " + std::string(format_name(image.format)) +
                               " has no picture form");
    std::vector<std::uint8_t> rgba(std::size_t{image.width} * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::array<std::uint8_t, 4> p;
            if (colour8) {
                p = image.rgba8(x, y);
            } else {
                // Ids as colours: 0 black, others spread by a multiplicative hash.
                const std::uint32_t id = image.word(x, y);
                // The product wraps modulo 2^32 and its top three bytes become red, green and
                // blue. Id 1 gives 0x9E3779B1, the colour (158, 55, 121), and id 2 gives
                // 0x3C6EF362, the colour (60, 110, 243), so neighbouring ids look different. The
                // low byte is dropped, so two ids can share a colour.
                const std::uint32_t h = id * 2654435761u;
                p = id == 0 ? std::array<std::uint8_t, 4>{0, 0, 0, 255}
                            : std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(h >> 24),
                                                          static_cast<std::uint8_t>(h >> 16),
                                                          static_cast<std::uint8_t>(h >> 8), 255};
            }
            std::memcpy(&rgba[(std::size_t{y} * image.width + x) * 4], p.data(), 4);
        }

    // The file is opened after the format check and the conversion, so a refused format neither
    // creates nor truncates it.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return std::unexpected("write_png: cannot open " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        // libpng accepts null pointers here, so one call covers both a failed write struct and a
        // failed info struct.
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return std::unexpected("write_png: libpng could not start");
    }
    // libpng reports errors by jumping back here, so this must come before the first call that
    // writes. png, info, file and rgba are set up above and not reassigned afterwards, so they are
    // still good for the clean-up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return std::unexpected("write_png: libpng failed writing " + path.string());
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, &rgba[std::size_t{y} * image.width * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose flushes what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(file) != 0) return std::unexpected("write_png: cannot write " + path.string());
    return {};
}

} // namespace quovix::gpu
