/*
 * Turns the bytes of a PNG or JPEG image into packed RGBA pixels. decode_raster_image picks a
 * decoder from the leading bytes; decode_png and decode_jpeg own the library state and the buffers
 * and pass them to a helper that makes the calls which may long-jump. The helper fills raw samples
 * and a channel count, the caller destroys the library state on success and failure alike, and
 * expand_to_rgba then widens the samples. A failure reported by any of these steps ends as an
 * empty optional.
 */
#include "processors/texture/raster.hpp"

#include <cstring>
#include <limits>

#if TESSIK_HAVE_RASTER
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#endif

namespace tessik::geometry::processors::texture::raster {

namespace {

constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Rejecting zero also matters later: png_decode_into divides by the height.
bool side_ok(std::uint64_t side) {
    return side >= 1 && side <= MAX_SIDE;
}

// Grey, grey+alpha, RGB and RGBA samples to RGBA.
bool expand_to_rgba(const std::uint8_t* src, std::size_t pixels, int channels,
                    std::vector<std::uint8_t>& out) {
    // Reads pixels * channels samples in one run, so src must hold no row padding. A grey+alpha
    // pair 10, 200 becomes 10, 10, 10, 200; layouts without alpha get 255, fully opaque.
    out.resize(pixels * 4);
    std::uint8_t* dst = out.data();
    for (std::size_t i = 0; i < pixels; ++i, dst += 4) {
        switch (channels) {
        case 1:
            dst[0] = dst[1] = dst[2] = src[i];
            dst[3] = 255;
            break;
        case 2:
            dst[0] = dst[1] = dst[2] = src[2 * i];
            dst[3] = src[2 * i + 1];
            break;
        case 3:
            std::memcpy(dst, src + 3 * i, 3);
            dst[3] = 255;
            break;
        case 4:
            std::memcpy(dst, src + 4 * i, 4);
            break;
        default:
            return false;
        }
    }
    return true;
}

#if TESSIK_HAVE_RASTER

struct PngSource {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // pos never passes the end, so the subtraction cannot wrap, and comparing with the remainder
    // avoids an overflow in pos + length. png_error does not return, so the copy runs only when
    // enough bytes are left.
    if (length > src->bytes.size() - src->pos) png_error(png, "read past the end");
    std::memcpy(out, src->bytes.data() + src->pos, length);
    src->pos += length;
}

// Errors leave through the jump without a message; warnings are dropped.
[[noreturn]] void png_fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

// The decoder's long jumps pass no C++ frames with destructors: every owned object lives in
// the caller, which cleans up after the jump returns here.
bool png_decode_into(png_structp png, png_infop info, PngSource& src, RasterImage& image,
                     std::vector<std::uint8_t>& raw, std::vector<png_bytep>& rows, int& channels) {
    // The first call returns 0. A libpng error in a later call jumps back here with 1 and becomes
    // false, so this must stay ahead of the calls that can fail.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &src, png_read_bytes);
    png_set_chunk_malloc_max(png, PNG_MEMORY_LIMIT);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!side_ok(width) || !side_ok(height)) return false;
    const int colour = png_get_color_type(png, info);
    // These transforms bring the colour types to 8-bit samples: palette entries become RGB, 1-, 2-
    // and 4-bit greys are scaled up to 0..255, a tRNS chunk becomes an alpha channel and 16-bit
    // samples keep their high byte.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    // Interlaced images arrive in several passes; this must be requested before
    // png_read_update_info settles the row layout.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Asked again after the update because the transforms change the type: a palette image with a
    // tRNS chunk is RGB_ALPHA by now, so 4 channels.
    const int out_colour = png_get_color_type(png, info);
    switch (out_colour) {
    case PNG_COLOR_TYPE_GRAY:
        channels = 1;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        channels = 2;
        break;
    case PNG_COLOR_TYPE_RGB:
        channels = 3;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        channels = 4;
        break;
    default:
        return false;
    }
    const png_size_t row = png_get_rowbytes(png, info);
    // Dividing the limit by the height checks row * height without computing a product that could
    // overflow.
    if (row == 0 || row > std::size_t(std::numeric_limits<std::ptrdiff_t>::max()) / height)
        return false;
    if (png_get_bit_depth(png, info) != 8 || row < std::size_t(width) * channels) return false;
    raw.resize(row * height);
    rows.resize(height);
    // The row pointers point into raw, so raw must have its final size before this and must not be
    // resized until the image is read.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = raw.data() + std::size_t(y) * row;
    png_read_image(png, rows.data());
    // Compact the rows to tightly packed samples.
    const std::size_t packed = std::size_t(width) * channels;
    // Each row moves down to a lower address, so ascending order never overwrites a row still to
    // be moved. Source and destination can overlap, hence memmove. Row 0 is already in place.
    if (row != packed)
        for (png_uint_32 y = 1; y < height; ++y)
            std::memmove(raw.data() + y * packed, raw.data() + y * row, packed);
    image.width = width;
    image.height = height;
    return true;
}

std::optional<RasterImage> decode_png(std::span<const std::uint8_t> bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    // With these limits libpng rejects an oversized header itself while reading it, ahead of the
    // side_ok test.
    png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
    PngSource src{bytes, 0};
    RasterImage image;
    std::vector<std::uint8_t> raw;
    std::vector<png_bytep> rows;
    int channels = 0;
    const bool ok = png_decode_into(png, info, src, image, raw, rows, channels);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return std::nullopt;
    if (!expand_to_rgba(raw.data(), std::size_t(image.width) * image.height, channels,
                        image.pixels))
        return std::nullopt;
    return image;
}

// mgr must stay the first member: libjpeg only knows the jpeg_error_mgr pointer, and jpeg_fail
// casts it back to JpegError to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return to it, so control goes back to the setjmp in
// jpeg_decode_into.
void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_no_output(j_common_ptr) {}

bool jpeg_decode_into(jpeg_decompress_struct& jpeg, JpegError& err,
                      std::span<const std::uint8_t> bytes, RasterImage& image,
                      std::vector<std::uint8_t>& raw, int& channels) {
    // Set before jpeg_create_decompress, which can already report an error through jpeg_fail.
    if (setjmp(err.jump)) return false;
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&jpeg, TRUE) != JPEG_HEADER_OK) return false;
    if (!side_ok(jpeg.image_width) || !side_ok(jpeg.image_height)) return false;
    // libjpeg has no conversion from these four-channel spaces to RGB, so they are turned away
    // before decompression starts.
    if (jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK) return false;
    // The output space can only be chosen between reading the header and starting decompression.
    // Grey stays at one channel and is widened later by expand_to_rgba.
    jpeg.out_color_space = jpeg.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&jpeg);
    channels = jpeg.output_components;
    if (channels != 1 && channels != 3) return false;
    const std::size_t row = std::size_t(jpeg.output_width) * channels;
    raw.resize(row * jpeg.output_height);
    // jpeg_read_scanlines advances output_scanline, which both ends this loop and gives the next
    // row's offset in raw.
    while (jpeg.output_scanline < jpeg.output_height) {
        JSAMPROW line = raw.data() + std::size_t(jpeg.output_scanline) * row;
        if (jpeg_read_scanlines(&jpeg, &line, 1) != 1) return false;
    }
    jpeg_finish_decompress(&jpeg);
    image.width = jpeg.output_width;
    image.height = jpeg.output_height;
    return true;
}

std::optional<RasterImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
    // Zeroed so that jpeg_destroy_decompress finds no memory manager and does nothing when
    // creation itself failed.
    jpeg_decompress_struct jpeg{};
    JpegError err{};
    // jpeg_std_error fills the whole handler table, so the three replacements have to follow it.
    jpeg.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    err.mgr.output_message = jpeg_no_output;
    RasterImage image;
    std::vector<std::uint8_t> raw;
    int channels = 0;
    const bool ok = jpeg_decode_into(jpeg, err, bytes, image, raw, channels);
    jpeg_destroy_decompress(&jpeg);
    if (!ok) return std::nullopt;
    if (!expand_to_rgba(raw.data(), std::size_t(image.width) * image.height, channels,
                        image.pixels))
        return std::nullopt;
    return image;
}

#endif

} // namespace

bool decoders_available() {
    return TESSIK_HAVE_RASTER != 0;
}

std::optional<RasterImage> decode_raster_image(std::span<const std::uint8_t> bytes) {
    std::optional<RasterImage> image;
    const bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), PNG_SIGNATURE, 8) == 0;
    const bool jpeg =
        !png && bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
#if TESSIK_HAVE_RASTER
    if (png)
        image = decode_png(bytes);
    else if (jpeg)
        image = decode_jpeg(bytes);
#else
    (void)png;
    (void)jpeg;
    (void)expand_to_rgba;
#endif
    // Callers can index pixels by width and height without checking the size again.
    if (image && image->pixels.size() != std::size_t(image->width) * image->height * 4)
        return std::nullopt;
    return image;
}

} // namespace tessik::geometry::processors::texture::raster
