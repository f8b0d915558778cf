// Embedded images decode to RGBA or to nothing, and texture maps resolve, share decoded textures
// and drop whatever part is unusable. Test images are encoded here with the same libraries.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "processors/texture/raster.hpp"
#include "tessik/geometry/processors/texture.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry::processors::texture;
using Bytes = std::vector<std::uint8_t>;

// Write callback for libpng: the io pointer is the Bytes that encode_png registers, so every chunk
// lands at the end of its output.
void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Memory output has nothing to flush, but the callback must exist: given a null one, libpng falls
// back to a default that treats the io pointer as a FILE.
void flush(png_structp) {}

// Rows of `width` samples of the given layout.
Bytes encode_png(std::uint32_t width, std::uint32_t height, int colour, int depth,
                 const Bytes& samples, const std::vector<png_color>& palette = {},
                 const Bytes& alpha = {}) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so a failed encoding frees both structs and
    // yields an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append, flush);
    png_set_IHDR(png, info, width, height, depth, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency have to be set before png_write_info, which writes them out ahead
    // of the pixel data. The alpha list may be shorter than the palette; entries beyond it are
    // opaque.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!alpha.empty()) png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
    png_write_info(png, info);
    // Taking the row size from the data makes packed layouts work without computing bits: two rows
    // of 2-bit grey in 2 bytes give 1 byte each, 4x4 RGB in 48 bytes gives 12. Height must be
    // non-zero and divide the sample count evenly.
    const std::size_t row = samples.size() / height;
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(samples.data() + y * row));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE space,
                  const Bytes& samples) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_compress, which already reports
    // through it. The standard one exits the process on a fatal error, so unlike encode_png this
    // function has no empty result for failure.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = space;
    // The defaults depend on in_color_space, so that is set first. Setting the stored colour space
    // comes after them, since they would overwrite it; it equals the input space, so samples are
    // not converted.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, space);
    jpeg_start_compress(&c, TRUE);
    const std::size_t row = std::size_t(width) * components;
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW line = const_cast<JSAMPROW>(samples.data() + c.next_scanline * row);
        jpeg_write_scanlines(&c, &line, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The buffer is allocated by the library with malloc and its final address and size are known
    // only after jpeg_finish_compress. Destroying the compressor does not release it, hence the
    // copy and the free here.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

TEST(RasterDecoding, FormatsAndLayouts) {
    if (!raster::decoders_available()) GTEST_SKIP() << "no image decoders in this build";
    // Three inputs with a plausible start only: a PNG signature with no chunks, a JPEG start
    // marker followed by junk, and a GIF header, a format that is not accepted.
    const Bytes signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_FALSE(raster::decode_raster_image(signature));
    EXPECT_FALSE(raster::decode_raster_image(Bytes{0xFF, 0xD8, 0xFF, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(raster::decode_raster_image(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}));

    // 16-bit RGBA: one pixel, strip to the high bytes.
    const auto deep = raster::decode_raster_image(encode_png(
        1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->pixels, (Bytes{0x12, 0x56, 0x9A, 0xDE}));

    // A palette with transparency: the palette's alpha.
    const auto indexed = raster::decode_raster_image(encode_png(
        2, 1, PNG_COLOR_TYPE_PALETTE, 8, Bytes{0, 1}, {{10, 20, 30}, {40, 50, 60}}, Bytes{128}));
    ASSERT_TRUE(indexed);
    // The one alpha value belongs to palette entry 0; entry 1 has none and comes out as 255.
    EXPECT_EQ(indexed->pixels, (Bytes{10, 20, 30, 128, 40, 50, 60, 255}));

    // Grey of 2 bits per sample, two rows.
    const auto low =
        raster::decode_raster_image(encode_png(1, 2, PNG_COLOR_TYPE_GRAY, 2, Bytes{0xC0, 0x40}));
    ASSERT_TRUE(low);
    // The sample sits in the top two bits of each byte: 0xC0 holds 3, which widens to 255, and
    // 0x40 holds 1, which widens to 85.
    EXPECT_EQ(low->pixels, (Bytes{255, 255, 255, 255, 85, 85, 85, 255}));
    EXPECT_EQ(low->height, 2u);

    // The width limit is inclusive: 16385 is refused, 16384 still decodes.
    const auto wide = encode_png(16385, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(16385, 7));
    EXPECT_FALSE(raster::decode_raster_image(wide));
    EXPECT_TRUE(
        raster::decode_raster_image(encode_png(16384, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(16384, 7))));

    // JPEG is lossy, so the grey levels are not compared with 0 and 255, only that the channels
    // agree and alpha is opaque.
    const auto grey =
        raster::decode_raster_image(encode_jpeg(2, 1, 1, JCS_GRAYSCALE, Bytes{0, 255}));
    ASSERT_TRUE(grey);
    ASSERT_EQ(grey->pixels.size(), 8u);
    EXPECT_EQ(grey->pixels[3], 255);
    EXPECT_EQ(grey->pixels[7], 255);
    EXPECT_EQ(grey->pixels[0], grey->pixels[1]);
    const auto cmyk = encode_jpeg(2, 2, 4, JCS_CMYK, Bytes(16, 100));
    // Shows that the encoder did produce a file, so the refusal below is due to the CMYK data and
    // not to empty input.
    ASSERT_FALSE(cmyk.empty());
    EXPECT_FALSE(raster::decode_raster_image(cmyk));
    // Images cut before their last data are refused, not read past their end (the closing
    // 12-byte IEND chunk is not needed).
    const auto png = encode_png(4, 4, PNG_COLOR_TYPE_RGB, 8, Bytes(48, 9));
    for (std::size_t n = 8; n + 12 < png.size(); n += 7)
        EXPECT_FALSE(raster::decode_raster_image(std::span(png.data(), n))) << n;
}

// Binary literal of the STEP text format: the leading digit counts unused bits, 0 here because
// whole bytes are written, then two hex digits per byte, high half first. Bytes 0x89, 0x50 become
// "08950" in quotes.
std::string hex_literal(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "\"0";
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out + "\"";
}

// Wraps data records in a minimal file. `text` must stay declared before `decoder`, because
// members are initialised in declaration order and the decoder is built from the text.
struct Model {
    std::string text;
    tessik::core::EntityDecoder decoder;
    explicit Model(const std::string& records)
        : text("ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n" + records +
               "ENDSEC;\nEND-ISO-10303-21;\n"),
          decoder(text) {}
};

// The third pair mixes a typed value and an integer, which must read as 0.5 and 1 like plain
// reals.
const char* TEX_VERTICES =
    "#3=IFCTEXTUREVERTEXLIST(((0.,0.),(1.,0.),(IFCPARAMETERVALUE(0.5),1)));\n";

TEST(TextureMaps, IndexResolvesAndDropsMaps) {
    Model plain("#1=IFCWALL('g',$,$,$,$,$,$,$);\n");
    EXPECT_TRUE(build_texture_index(plain.text, plain.decoder).empty());
    // Only face sets #100 and #102 keep a map. #10 has a lower-case keyword and wins over #11, the
    // later map for #100. Dropped are #12 (blank image address), #14 (three pixels for 2x2), #15
    // (empty index list) and #16 (null texture).
    Model m(std::string(TEX_VERTICES) +
            "#1=IFCIMAGETEXTURE(.F.,$,'DIFFUSE',$,$,'  a.png ');\n"
            "#2=IFCIMAGETEXTURE(.T.,.T.,'DIFFUSE',$,$,'   ');\n"
            "#4=IFCPIXELTEXTURE(.T.,.U.,'DIFFUSE',$,$,2,2,1,(\"010\",\"020\",\"030\",\"040\"));\n"
            "#5=IFCPIXELTEXTURE(.T.,.T.,'DIFFUSE',$,$,2,2,1,(\"010\",\"020\",\"030\"));\n"
            "#10=ifcindexedtriangletexturemap((#1),#100,#3,$);\n"
            "#11=IFCINDEXEDTRIANGLETEXTUREMAP((#4),#100,#3,((1,2,3)));\n"
            "#12=IFCINDEXEDTRIANGLETEXTUREMAP((#2),#101,#3,$);\n"
            "#13=IFCINDEXEDTRIANGLETEXTUREMAP((#4),#102,#3,((1,2,3),(3,2.,1)));\n"
            "#14=IFCINDEXEDTRIANGLETEXTUREMAP((#5),#103,#3,$);\n"
            "#15=IFCINDEXEDTRIANGLETEXTUREMAP((#4),#104,#3,());\n"
            "#16=IFCINDEXEDTRIANGLETEXTUREMAP(($),#105,#3,$);\n");
    const auto index = build_texture_index(m.text, m.decoder);
    ASSERT_EQ(index.size(), 2u);
    const auto& first = index.at(100);
    EXPECT_FALSE(first.coord_index);
    const auto* url = std::get_if<ImageReference>(&first.source);
    ASSERT_NE(url, nullptr);
    // The address loses its surrounding blanks, .F. gives false, and the omitted second repeat
    // flag defaults to true.
    EXPECT_EQ(*url, (ImageReference{"a.png", false, true}));
    EXPECT_EQ(first.texture_coords, (std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {0.5f, 1}}));
    const auto& pixel = index.at(102);
    ASSERT_TRUE(pixel.coord_index);
    // The real 2. in the second triple is accepted as index 2.
    EXPECT_EQ(*pixel.coord_index,
              (std::vector<std::array<std::uint32_t, 3>>{{1, 2, 3}, {3, 2, 1}}));
    const auto* tex = std::get_if<std::shared_ptr<const MeshTexture>>(&pixel.source);
    ASSERT_TRUE(tex && *tex);
    // Each one-component pixel such as "010" is a 0 digit plus byte 0x10, so 16 is repeated over
    // red, green and blue with alpha 255.
    EXPECT_EQ(*(*tex)->pixels,
              (Bytes{16, 16, 16, 255, 32, 32, 32, 255, 48, 48, 48, 255, 64, 64, 64, 255}));
    // The flag was given as .U., and unknown counts as repeating.
    EXPECT_TRUE((*tex)->repeat_t);
    // The first pixel of a pixel texture is its lower-left one: a reader that draws it must
    // know the rows run upwards.
    EXPECT_TRUE((*tex)->rows_bottom_up);
    EXPECT_EQ((*tex)->width, 2u);
    EXPECT_EQ((*tex)->height, 2u);
    EXPECT_EQ(pixel.attachment().texture_id, 4u);
}

TEST(TextureMaps, BlobTextureIsDecodedOnceAndShared) {
    if (!raster::decoders_available()) GTEST_SKIP() << "no image decoders in this build";
    const auto png = encode_png(2, 1, PNG_COLOR_TYPE_RGB, 8, Bytes{1, 2, 3, 4, 5, 6});
    // #1 holds a valid PNG used by two maps. #2 holds only the bytes FF D8 FF 00, which do not
    // decode, so the map for #102 is dropped.
    Model m(std::string(TEX_VERTICES) + "#1=IFCBLOBTEXTURE(.T.,.FALSE.,'DIFFUSE',$,$,'PNG'," +
            hex_literal(png) +
            ");\n#2=IFCBLOBTEXTURE(.T.,.T.,'DIFFUSE',$,$,'PNG',\"0FFD8FF00\");\n"
            "#10=IFCINDEXEDTRIANGLETEXTUREMAP((#1),#100,#3,$);\n"
            "#11=IFCINDEXEDTRIANGLETEXTUREMAP((#1),#101,#3,$);\n"
            "#12=IFCINDEXEDTRIANGLETEXTUREMAP((#2),#102,#3,$);\n");
    const auto index = build_texture_index(m.text, m.decoder);
    ASSERT_EQ(index.size(), 2u);
    // The attachments are kept in locals because get_if returns pointers into them.
    const auto a = index.at(100).attachment(), b = index.at(101).attachment();
    const auto* ta = std::get_if<std::shared_ptr<const MeshTexture>>(&a.source);
    const auto* tb = std::get_if<std::shared_ptr<const MeshTexture>>(&b.source);
    ASSERT_TRUE(ta && tb && *ta && *tb);
    // Equal addresses, not just equal pixels: both maps hold the same decoded texture.
    EXPECT_EQ(ta->get(), tb->get());
    EXPECT_EQ(*(*ta)->pixels, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
    EXPECT_FALSE((*ta)->repeat_t);
    // Decoded image files have their top row first, unlike the pixel texture in the test above.
    EXPECT_FALSE((*ta)->rows_bottom_up);
}

} // namespace
