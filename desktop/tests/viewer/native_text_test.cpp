// The overlay's glyph atlas (built-in font metrics, shelf packing, caching, resets) and its CPU
// tessellation of shapes and text items into one vertex list.
#include "viewer/native_text/atlas.hpp"
#include "viewer/native_text/font.hpp"
#include "viewer/native_text/frame_records.hpp"
#include "viewer/native_text/gpu_atlas.hpp"
#include "viewer/native_text/renderer.hpp"

#include "system/gpu/readback.hpp"
#include "../support/gpu_support.hpp"
#include "viewer/native_text/overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace quovix::native_text;

// One recorded write: the rectangle in the atlas, the number of bytes handed over and the
// strongest coverage among them.
struct Upload {
    std::uint32_t x, y, width, height;
    std::size_t bytes;
    std::uint32_t peak;
};

// Takes the place of the GPU queue, so packing and caching can be tested without a device. The
// number of writes tells how many glyphs were really rasterised. Only figures derived from the
// bytes are kept, never the span itself.
class RecordingUpload : public GlyphUpload {
public:
    std::vector<Upload> writes;
    void write(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> bytes) override {
        // An empty span leaves the peak at 0. The explicit type on std::max is needed because the
        // running peak and the bytes differ in type.
        std::uint32_t peak = 0;
        for (const std::uint8_t b : bytes) peak = std::max<std::uint32_t>(peak, b);
        writes.push_back({x, y, width, height, bytes.size(), peak});
    }
};

// Each caller gets an atlas of its own, so no test sees glyphs cached by another. The atlas is
// moved out of the result rather than copied.
Atlas make_atlas() {
    auto atlas = Atlas::create();
    EXPECT_TRUE(atlas.has_value()) << atlas.error();
    return std::move(*atlas);
}

constexpr Rgba WHITE{1, 1, 1, 1};
constexpr Rgba RED{1, 0, 0, 1};
constexpr Rgba BLACK{0, 0, 0, 1};

TEST(NativeTextFont, MetricsOfTheBuiltInFont) {
    const Atlas atlas = make_atlas();
    const FontMetrics& m = atlas.metrics();
    // The two heights add up to 1984 + 494 = 2478 font units. The tests below divide by this sum,
    // because a pixel size covers the span from ascender to descender and not the em square.
    EXPECT_EQ(m.ascender, 1984);
    EXPECT_EQ(m.descender, -494);
    EXPECT_FALSE(m.has_kerning);
    ASSERT_EQ(m.axes.size(), 2u);
    EXPECT_EQ(m.axes[0].tag, "opsz");
    EXPECT_EQ(m.axes[0].minimum, 14);
    // The fallback is the value an axis takes when nothing sets it: weight 400 here, while the
    // overlay sets its own.
    EXPECT_EQ(m.axes[0].fallback, 14);
    EXPECT_EQ(m.axes[0].maximum, 32);
    EXPECT_EQ(m.axes[1].tag, "wght");
    EXPECT_EQ(m.axes[1].minimum, 100);
    EXPECT_EQ(m.axes[1].fallback, 400);
    EXPECT_EQ(m.axes[1].maximum, 900);
}

TEST(NativeTextFont, TheWeightAxisIsApplied) {
    // Heavier instances of the same outlines are wider: the overlay's 600 lies between.
    auto light = Atlas::from_bytes(font_bytes(), 400);
    auto overlay = Atlas::create();
    auto heavy = Atlas::from_bytes(font_bytes(), 900);
    ASSERT_TRUE(light && overlay && heavy);
    // Were the weight ignored, the three widths would be equal and both strict comparisons would
    // fail. The large size keeps the differences well above rounding.
    const float w400 = light->measure("Hamburgefonts", 100).width;
    const float w600 = overlay->measure("Hamburgefonts", 100).width;
    const float w900 = heavy->measure("Hamburgefonts", 100).width;
    EXPECT_LT(w400, w600);
    EXPECT_LT(w600, w900);
    // One recorder serves both atlases, since only the returned boxes matter here. The letter l is
    // a bare stem, so the width of its box shows the weight directly.
    RecordingUpload upload;
    const auto thin = light->glyph(upload, U'l', 100);
    const auto bold = heavy->glyph(upload, U'l', 100);
    ASSERT_TRUE(thin && bold);
    EXPECT_LT(thin->width, bold->width);
}

TEST(NativeTextFont, ForeignBytesDoNotParse) {
    static const unsigned char junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
    // The refusal comes back as a value with a fixed text, and no atlas is made.
    const auto atlas = Atlas::from_bytes(junk);
    ASSERT_FALSE(atlas.has_value());
    EXPECT_EQ(atlas.error(), "the overlay font does not parse");
}

TEST(NativeTextFont, KerningIsZeroForEveryPair) {
    const Atlas atlas = make_atlas();
    // The range covers printable ASCII from the space to the tilde: 95 characters, so 9025 ordered
    // pairs.
    for (char32_t a = 0x20; a < 0x7f; ++a)
        for (char32_t b = 0x20; b < 0x7f; ++b)
            ASSERT_EQ(atlas.kern(a, b, 24), 0.0f) << std::uint32_t(a) << ' ' << std::uint32_t(b);
    EXPECT_EQ(atlas.kern(U'Ä', U'T', 200), 0.0f);
    // U+10FFFF is a noncharacter, so this asks for a pair whose first half has no glyph to look
    // up.
    EXPECT_EQ(atlas.kern(0x10ffff, U'V', 12), 0.0f);
}

TEST(NativeTextAtlas, FirstGlyphGoesNextToTheWhiteBlock) {
    Atlas atlas = make_atlas();
    // The second round starts from a reset atlas and must place the glyph exactly where the first
    // did, with a new upload, because the reset also forgets the cached entry.
    for (int round = 0; round < 2; ++round) {
        RecordingUpload upload;
        const auto g = atlas.glyph(upload, U'H', 20);
        ASSERT_TRUE(g);
        // The white block fills the first four columns, so the slot starts at (4, 0). The bitmap
        // sits one texel inside it, at (5, 1), which keeps a border free around each glyph.
        EXPECT_EQ(g->x, 5u);
        EXPECT_EQ(g->y, 1u);
        EXPECT_GT(g->width, 0u);
        EXPECT_GT(g->height, 0u);
        // The slot is two texels wider and higher than the bitmap, one for each side. The shelf
        // never falls below 4, the height of the white block it shares.
        EXPECT_EQ(atlas.cursor_x(), 4 + g->width + 2);
        EXPECT_EQ(atlas.row_height(), std::max(4u, g->height + 2));
        ASSERT_EQ(upload.writes.size(), 1u);
        EXPECT_EQ(upload.writes[0].x, 5u);
        EXPECT_EQ(upload.writes[0].y, 1u);
        // The atlas holds a single coverage byte per texel, with no padding between the rows.
        EXPECT_EQ(upload.writes[0].bytes, std::size_t{g->width} * g->height);
        EXPECT_EQ(upload.writes[0].peak, 255u); // an H's stems cover whole pixels
        atlas.reset();
        EXPECT_EQ(atlas.cached_glyphs(), 0u);
        // The cursor goes back to 4 and not to 0. The white block is not uploaded again after a
        // reset, so its place must stay reserved.
        EXPECT_EQ(atlas.cursor_x(), 4u);
        EXPECT_EQ(atlas.white(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    }
}

TEST(NativeTextAtlas, GlyphBoxFollowsTheFontScale) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    const auto g = atlas.glyph(upload, U'H', 100);
    ASSERT_TRUE(g);
    const double k = 100.0 / (1984 + 494);
    // Cap height sits above the baseline: the box starts above it and ends on it.
    EXPECT_LT(g->offset[1], 0);
    // Offsets count from the baseline with y pointing down, so the top is negative and adding the
    // height leads back to about 0. The tolerance of one pixel covers the rounding of the box to
    // whole texels.
    EXPECT_NEAR(g->offset[1] + float(g->height), 0, 1);
    // One font unit is 100 / 2478 pixel here, so the ascender lies about 80.1 pixels above the
    // baseline and bounds the capital's top.
    EXPECT_LE(-g->offset[1], 1984 * k);
    EXPECT_NEAR(g->advance, atlas.measure("H", 100).width, 1e-4);
}

TEST(NativeTextAtlas, SpaceHasNoBitmapButAnAdvance) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    const auto g = atlas.glyph(upload, U' ', 16);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 0u);
    EXPECT_EQ(g->height, 0u);
    EXPECT_GT(g->advance, 0);
    // No slot is taken for an empty bitmap, yet the entry is cached, so the advance is worked out
    // once.
    EXPECT_EQ(atlas.cursor_x(), 4u);
    EXPECT_EQ(atlas.cached_glyphs(), 1u);
    EXPECT_TRUE(upload.writes.empty());

    std::vector<TextVertex> out;
    push_text(out, atlas, upload, {.text = "   ", .size = 16, .color = WHITE});
    // Spaces move the pen without adding quads; not even empty quads may reach the vertex list.
    EXPECT_TRUE(out.empty());
}

TEST(NativeTextAtlas, EachSizeIsItsOwnEntryAndRasterisedOnce) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    const auto a12 = atlas.glyph(upload, U'a', 12);
    const auto a13 = atlas.glyph(upload, U'a', 13);
    const auto again = atlas.glyph(upload, U'a', 12);
    ASSERT_TRUE(a12 && a13 && again);
    // The cache is keyed by character and pixel size together. The third request finds the first
    // entry, which is why three calls leave two entries and two writes.
    EXPECT_EQ(atlas.cached_glyphs(), 2u);
    EXPECT_EQ(upload.writes.size(), 2u);
    EXPECT_NE(a12->x, a13->x);
    EXPECT_EQ(*again, *a12);
}

// The sizes are slot sizes with the border already added. An empty slot marks a request that must
// be refused, and the row height is the one left after the last request.
struct PackCase {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> slots;
    std::uint32_t row_height;
};

class NativeTextPacker : public ::testing::TestWithParam<PackCase> {};

TEST_P(NativeTextPacker, Slots) {
    Atlas atlas = make_atlas();
    atlas.reset();
    const PackCase& c = GetParam();
    // The requests run on one atlas in order, so each result depends on those before it, refused
    // ones included.
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
        EXPECT_EQ(atlas.allocate(c.sizes[i].first, c.sizes[i].second), c.slots[i]) << i;
    EXPECT_EQ(atlas.row_height(), c.row_height);
}

using Slot = std::pair<std::uint32_t, std::uint32_t>;
// Packing starts at (4, 0) beside the white block. In new_shelf the second slot would reach 16 +
// 1010 = 1026, past 1024, so it starts a shelf at y = 14. In too_wide, 1025 fits nowhere, and 1024
// goes below the white block at y = 4. In no_room_below, 14 + 1020 passes the bottom, but 14 +
// 1010 = 1024 just fits. In shelf_then_full the row height of 0 shows that the refused request had
// already closed the old shelf.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeTextPacker,
    ::testing::Values(
        // Two 10 x 12 glyphs with their one-texel borders.
        PackCase{"two_glyphs", {{12, 14}, {12, 14}}, {Slot{4, 0}, Slot{16, 0}}, 14},
        PackCase{"new_shelf", {{12, 14}, {1010, 8}}, {Slot{4, 0}, Slot{0, 14}}, 8},
        PackCase{"exact_fit", {{1020, 4}}, {Slot{4, 0}}, 4},
        PackCase{"too_wide", {{1025, 1}, {1024, 1}}, {std::nullopt, Slot{0, 4}}, 1},
        PackCase{"no_room_below",
                 {{1020, 14}, {12, 1020}, {12, 1010}},
                 {Slot{4, 0}, std::nullopt, Slot{0, 14}},
                 1010},
        PackCase{"shelf_then_full", {{1020, 1000}, {10, 30}}, {Slot{4, 0}, std::nullopt}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeTextAtlas, FullAtlasIsResetAtTheNextFrame) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    std::size_t drawn = 0;
    char32_t missed = 0;
    // 200 is the largest pixel size, so the atlas fills after few characters. The loop stops as
    // soon as a glyph finds no room, which leaves that glyph in missed.
    for (char32_t c = 0x21; c < 0x250 && !atlas.full(); ++c) {
        if (atlas.glyph(upload, c, 200))
            ++drawn;
        else
            missed = c;
    }
    ASSERT_TRUE(atlas.full());
    EXPECT_GT(drawn, 10u);
    // The glyph that found no room is stored nowhere: asked again, it is tried again.
    const std::size_t cached = atlas.cached_glyphs();
    EXPECT_FALSE(atlas.glyph(upload, missed, 200).has_value());
    EXPECT_EQ(atlas.cached_glyphs(), cached);

    // A frame that draws nothing still resets a full atlas.
    const std::vector<TextVertex> none = build_frame(atlas, upload, 0, 0, {}, {}, {});
    // Size, scissor and lists are all empty, so the frame has nothing to draw. The reset must come
    // before that early return, or a full atlas would stay full.
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(atlas.full());
    EXPECT_EQ(atlas.cached_glyphs(), 0u);
    EXPECT_EQ(atlas.cursor_x(), 4u);
    // Both cursors are back at the start, so the next glyph goes beside the white block again.
    EXPECT_EQ(atlas.cursor_y(), 0u);
}

TEST(NativeTextAtlas, MeasureOfEmptyTextHasTheSizeMetrics) {
    const Atlas atlas = make_atlas();
    const LineMeasure m = atlas.measure("", 30);
    const double k = 30.0 / 2478;
    EXPECT_EQ(m.width, 0);
    // At size 30 the ascent is 1984 * 30 / 2478, about 24.02, and the descent about 5.98. Together
    // they give the size back.
    EXPECT_NEAR(m.ascent, 1984 * k, 1e-4);
    EXPECT_NEAR(m.descent, 494 * k, 1e-4);
    EXPECT_NEAR(m.ascent + m.descent, 30, 1e-4);
    // Widths simply add up because no pair is kerned.
    EXPECT_NEAR(atlas.measure("ab", 30).width,
                atlas.measure("a", 30).width + atlas.measure("b", 30).width, 1e-4);
    // The atlas is not touched.
    EXPECT_EQ(atlas.cached_glyphs(), 0u);
}

TEST(NativeTextUtf8, Decoding) {
    // The four characters take one, two, three and four bytes, one for each length that UTF-8 has.
    EXPECT_EQ(decode_utf8("a\xc3\xa4\xe2\x82\xac\xf0\x9f\x99\x82"),
              (std::vector<char32_t>{U'a', 0xe4, 0x20ac, 0x1f642}));
    // A lead byte with nothing after it gives one replacement character; the decoder must not read
    // past the end.
    EXPECT_EQ(decode_utf8("\xc3"), (std::vector<char32_t>{0xfffd}));
    // C0 AF is an overlong form of the slash. Each of its bytes gives a replacement character of
    // its own, and decoding goes on with the next byte, so the exclamation mark survives.
    EXPECT_EQ(decode_utf8("\xc0\xaf!"), (std::vector<char32_t>{0xfffd, 0xfffd, U'!'}));
    // These three bytes would encode the surrogate D800, which UTF-8 forbids; again there is one
    // replacement for each byte.
    EXPECT_EQ(decode_utf8("\xed\xa0\x80"), (std::vector<char32_t>{0xfffd, 0xfffd, 0xfffd}));
    // The literal is split because a hexadecimal escape takes every hex digit that follows, so the
    // letter a would become part of it.
    EXPECT_EQ(decode_utf8("\xff"
                          "a"),
              (std::vector<char32_t>{0xfffd, U'a'}));
}

struct SizeCase {
    float size;
    std::uint16_t pixels;
};
class NativeTextSize : public ::testing::TestWithParam<SizeCase> {};
TEST_P(NativeTextSize, RoundedAndClamped) {
    EXPECT_EQ(pixel_size(GetParam().size), GetParam().pixels);
}
// Sizes are rounded to the nearest pixel, halves upwards, and held to 4 to 200. NaN needs a rule
// of its own, because it compares false with both limits and converting it to an integer is
// undefined; it becomes 4. Infinity becomes 200.
INSTANTIATE_TEST_SUITE_P(Cases, NativeTextSize,
                         ::testing::Values(SizeCase{3.4f, 4}, SizeCase{250, 200},
                                           SizeCase{12.5f, 13}, SizeCase{12.49f, 12},
                                           SizeCase{-30, 4}, SizeCase{200.4f, 200},
                                           SizeCase{std::numeric_limits<float>::quiet_NaN(), 4},
                                           SizeCase{std::numeric_limits<float>::infinity(), 200}));

TEST(NativeTextLayout, SizesAreDrawnAtTheClampedPixelSize) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    // Only the first element names its type, which is enough for the list to be deduced as pairs.
    for (const auto [size, pixels] : {std::pair{3.4f, 4}, {250.0f, 200}, {12.5f, 13}}) {
        const Rect4 b = item_bounds({.text = "x", .size = size}, atlas);
        // One line is 1.25 x the pixel size high, plus the one-pixel margin on each side.
        EXPECT_FLOAT_EQ(b[3], float(pixels) * 1.25f + 2) << size;
        std::vector<TextVertex> out;
        push_text(out, atlas, upload, {.text = "x", .size = size, .color = WHITE});
        // A glyph is two triangles, so six vertices. Vertices 0 and 2 are opposite corners, and
        // their distance in x is the width of the quad.
        ASSERT_EQ(out.size(), 6u);
        // The glyph was cached by push_text(), so this returns the very entry the quad was made
        // from.
        const auto g = atlas.glyph(upload, U'x', std::uint16_t(pixels));
        ASSERT_TRUE(g);
        EXPECT_FLOAT_EQ(out[2].position[0] - out[0].position[0], float(g->width)) << size;
    }
}

// Stands in for the font when a block is measured: round widths that ignore the pixel size let the
// bounds be worked out by hand and compared exactly.
float fixed_width(std::string_view line, std::uint16_t) {
    return line == "wide" ? 30.0f : line == "mid" ? 20.0f : line.empty() ? 0.0f : 10.0f;
}

struct BoundsCase {
    const char* name;
    TextItem item;
    Rect4 bounds;
};
class NativeTextBounds : public ::testing::TestWithParam<BoundsCase> {};
TEST_P(NativeTextBounds, Block) {
    EXPECT_EQ(item_bounds(GetParam().item, fixed_width), GetParam().bounds);
}
// The block is the widest line by 20 pixels a line, plus the padding on both sides, and then a
// margin of 1, or 2 with a halo. For bottom_centre, 30 x 20 anchored at (100, 50) starts at (85,
// 30), and the margin gives {84, 29, 32, 22}. For centre_rounds_half_away the width is 11, so the
// left edge is at -5.5, rounds to -6 and becomes -7. Empty text still counts as one line, and a
// trailing break opens a second one.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeTextBounds,
    ::testing::Values(
        // Size 16: line height 20.
        BoundsCase{"empty_text", {.text = "", .size = 16, .padding = {3, 2}}, {-1, -1, 8, 26}},
        BoundsCase{"trailing_break", {.text = "a\n", .size = 16}, {-1, -1, 12, 42}},
        BoundsCase{"bottom_centre",
                   {.text = "wide", .position = {100, 50}, .anchor = {0.5f, 1}, .size = 16},
                   {84, 29, 32, 22}},
        BoundsCase{"centre_rounds_half_away",
                   {.text = "a",
                    .position = {0, 0},
                    .anchor = {0.5f, 0.5f},
                    .size = 16,
                    .padding = {0.5f, 0}},
                   {-7, -11, 13, 22}},
        BoundsCase{"halo_grows_two",
                   {.text = "wide", .position = {10, 10}, .size = 16, .halo = BLACK},
                   {8, 8, 34, 24}},
        BoundsCase{"widest_line",
                   {.text = "a\nwide\nmid", .position = {0, 0}, .size = 16, .padding = {4, 1}},
                   {-1, -1, 40, 64}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeTextLayout, NanWidthsAreIgnored) {
    // The NaN comes first on purpose: a running std::max(NaN, 10) compares false and would keep
    // the NaN. The result has to be the 10 of the second line, plus 2 for the margins.
    const LineWidth nan_first = [](std::string_view line, std::uint16_t) {
        return line == "x" ? std::numeric_limits<float>::quiet_NaN() : 10.0f;
    };
    EXPECT_EQ(item_bounds({.text = "x\ny", .size = 16}, nan_first), (Rect4{-1, -1, 12, 42}));
}

TEST(NativeTextLayout, EmptyTextWithBackgroundDrawsOnlyTheBox) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    std::vector<TextVertex> out;
    push_text(out, atlas, upload,
              {.text = "",
               .position = {10, 20},
               .size = 16,
               .color = WHITE,
               .padding = {3, 2},
               .background = RED});
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].position, (Vec2f{10, 20}));
    EXPECT_EQ(out[2].position, (Vec2f{16, 44})); // 2 x 3 wide, 20 + 2 x 2 high
    for (const TextVertex& v : out) {
        EXPECT_EQ(v.color, RED);
        // The point (2, 2) is the middle of the 4 x 4 white block. Sampling there gives full
        // coverage, so a plain box can share the texture and the pipeline with the glyphs.
        EXPECT_EQ(v.uv, (Vec2f{2.0f / 1024, 2.0f / 1024}));
    }
}

TEST(NativeTextLayout, LinesAreCentredInTheBlock) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    // Three one-glyph lines of different advances.
    const std::string lines[] = {"i", "W", "n"};
    std::vector<float> widths;
    float largest = 0;
    // The widths are measured from the real font, so the expected pen positions below follow it
    // without fixed numbers.
    for (const auto& l : lines) {
        widths.push_back(atlas.measure(l, 20).width);
        largest = std::max(largest, widths.back());
    }
    std::vector<TextVertex> out;
    push_text(
        out, atlas, upload,
        {.text = "i\nW\nn", .position = {100, 100}, .size = 20, .color = WHITE, .padding = {5, 0}});
    ASSERT_EQ(out.size(), 18u);
    std::size_t quad = 0;
    for (std::size_t i = 0; i < 3; ++i, ++quad) {
        const auto g = atlas.glyph(upload, char32_t(lines[i][0]), 20);
        ASSERT_TRUE(g);
        // The block is as wide as its widest line plus the padding. A shorter line moves in by
        // half of what it lacks, so the widest one starts exactly at 105.
        const float pen = 100 + 5 + (largest - widths[i]) * 0.5f;
        // Rounding comes last, after the glyph's offset is added, so the quad starts on a whole
        // pixel even when the pen does not.
        EXPECT_EQ(out[quad * 6].position[0], std::round(pen + g->offset[0])) << lines[i];
    }
}

TEST(NativeTextLayout, HaloDrawsEightCopiesFirst) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    std::vector<TextVertex> plain;
    push_text(plain, atlas, upload, {.text = "Ab", .size = 14, .color = WHITE});
    std::vector<TextVertex> out;
    push_text(out, atlas, upload, {.text = "Ab", .size = 14, .color = WHITE, .halo = BLACK});
    // Eight halo copies and the text itself make nine times the vertices of the plain item.
    ASSERT_EQ(out.size(), 9 * plain.size());
    // This counts vertices, not glyphs: the two letters give 12.
    const std::size_t glyphs = plain.size();
    // The eight neighbours row by row, without the centre, since (0, 0) is the place of the text
    // itself.
    const Vec2f offsets[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (std::size_t copy = 0; copy < 8; ++copy)
        for (std::size_t v = 0; v < glyphs; ++v) {
            const TextVertex& h = out[copy * glyphs + v];
            EXPECT_EQ(h.color, BLACK);
            // A halo copy uses the same bitmap as the glyph and differs only in colour and place,
            // so it costs vertices but no room in the atlas.
            EXPECT_EQ(h.uv, plain[v].uv);
            EXPECT_EQ(h.position[0], plain[v].position[0] + offsets[copy][0]);
            EXPECT_EQ(h.position[1], plain[v].position[1] + offsets[copy][1]);
        }
    // The text comes last in the list and so covers the copies beneath it.
    for (std::size_t v = 0; v < glyphs; ++v) EXPECT_EQ(out[8 * glyphs + v], plain[v]);
}

TEST(NativeTextLayout, GlyphQuadsMapTexelsToPixels) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    std::vector<TextVertex> out;
    // A fractional position is chosen so that the check for whole pixels below has something to
    // prove.
    push_text(out, atlas, upload, {.text = "H", .position = {0.3f, 0.2f}, .size = 20});
    ASSERT_EQ(out.size(), 6u);
    const auto g = atlas.glyph(upload, U'H', 20);
    ASSERT_TRUE(g);
    EXPECT_EQ(out[0].uv, (Vec2f{float(g->x) / 1024, float(g->y) / 1024}));
    // The texture coordinates run from the first texel's outer edge to the last one's. With a quad
    // of the same size on whole pixels, each texel falls on one pixel.
    EXPECT_EQ(out[2].uv, (Vec2f{float(g->x + g->width) / 1024, float(g->y + g->height) / 1024}));
    for (const TextVertex& v : out) {
        EXPECT_EQ(v.position[0], std::round(v.position[0]));
        EXPECT_EQ(v.position[1], std::round(v.position[1]));
    }
    // Baseline: half leading (25 - 20) / 2 plus the ascent.
    const float baseline = 2.5f + 20.0f * 1984 / 2478;
    EXPECT_EQ(out[0].position[1], std::round(baseline + g->offset[1]));
}

TEST(NativeTextShapes, ZeroLengthLineIsDegenerate) {
    std::vector<TextVertex> out;
    // The line has no direction, and dividing by its length of 0 would give NaN.
    push_shape(out, {Shape::Line{.width = 3, .from = {10, 10}, .to = {10, 10}, .color = RED}});
    ASSERT_EQ(out.size(), 6u);
    // NaN is equal to nothing, so this comparison also proves that the positions are finite.
    for (const TextVertex& v : out) EXPECT_EQ(v.position, (Vec2f{10, 10}));
}

TEST(NativeTextShapes, LineIsWidenedAcrossItsDirection) {
    std::vector<TextVertex> out;
    push_shape(out, {Shape::Line{.width = 4, .from = {0, 0}, .to = {10, 0}, .color = RED}});
    ASSERT_EQ(out.size(), 6u);
    // Half the width, 2 pixels, is added on each side at right angles to the line. The ends are
    // not lengthened: x stays at 0 and 10.
    EXPECT_EQ(out[0].position, (Vec2f{0, 2}));
    EXPECT_EQ(out[1].position, (Vec2f{10, 2}));
    EXPECT_EQ(out[2].position, (Vec2f{10, -2}));
    EXPECT_EQ(out[5].position, (Vec2f{0, -2}));
}

TEST(NativeTextShapes, RingWithInnerBeyondOuterHasOnlyFringes) {
    std::vector<TextVertex> out;
    push_shape(out,
               {Shape::Ring{.centre = {50, 50}, .radius = 10, .inner_radius = 15, .color = RED}});
    // The ring has 32 segments of 18 vertices: 6 for the body, 6 for the outer fringe and 6 for
    // the inner one.
    ASSERT_EQ(out.size(), 576u);
    // The inner radius of 15 is held to the outer 10, so the body keeps its vertices but has no
    // area, and the layout of the list stays the same.
    for (std::size_t k = 0; k < 32; ++k)
        for (std::size_t v = 0; v < 6; ++v) {
            const Vec2f p = out[k * 18 + v].position;
            EXPECT_NEAR(std::hypot(p[0] - 50, p[1] - 50), 10, 1e-4); // body band of width 0
        }
    // Fringes reach 0.75 px out and in, fading to alpha 0.
    EXPECT_NEAR(std::hypot(out[7].position[0] - 50, out[7].position[1] - 50), 10.75, 1e-4);
    EXPECT_EQ(out[7].color[3], 0);
    // The inner fringe starts from the held radius: 10 - 0.75 = 9.25, not 15 - 0.75.
    EXPECT_NEAR(std::hypot(out[13].position[0] - 50, out[13].position[1] - 50), 9.25, 1e-4);
    EXPECT_EQ(out[13].color[3], 0);
}

TEST(NativeTextShapes, NegativeRingDrawsNothing) {
    std::vector<TextVertex> out;
    push_shape(out, {Shape::Ring{.radius = -1, .color = RED}});
    // NaN compares false with everything, so a test for a radius below zero alone would let this
    // one through.
    push_shape(out, {Shape::Ring{.radius = std::numeric_limits<float>::quiet_NaN()}});
    EXPECT_TRUE(out.empty());
}

struct RoundedCase {
    const char* name;
    Shape shape;
    std::size_t vertices;
};
class NativeTextRounded : public ::testing::TestWithParam<RoundedCase> {};
TEST_P(NativeTextRounded, VertexCounts) {
    std::vector<TextVertex> out;
    push_shape(out, GetParam().shape);
    EXPECT_EQ(out.size(), GetParam().vertices);
    // Solid shapes take all their vertices from the middle of the white block, the fading fringes
    // included; the fading is done by the vertex alpha.
    for (const TextVertex& v : out) EXPECT_EQ(v.uv, (Vec2f{2.0f / 1024, 2.0f / 1024}));
}
// The dot's 180 vertices are 20 steps round the outline with 9 each: a solid triangle and a fringe
// quad. At a radius of 0.4 the rounding is dropped and a plain six-vertex rectangle is left.
INSTANTIATE_TEST_SUITE_P(Cases, NativeTextRounded,
                         ::testing::Values(RoundedCase{"rect", {Shape::Rect{{1, 2, 3, 4}, RED}}, 6},
                                           RoundedCase{"dot", {Shape::Dot{{5, 5}, 3, RED}}, 180},
                                           RoundedCase{
                                               "tiny_dot", {Shape::Dot{{5, 5}, 0.4f, RED}}, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NativeTextShapes, RoundedCornersStayInsideTheRect) {
    std::vector<TextVertex> out;
    // A radius of 8 does not fit a height of 6, so it is cut to 3. Uncut, the corner arcs would
    // bulge past the top and bottom edges.
    push_rounded_rect(out, {10, 10, 40, 6}, {2, 2, 2, 2}, RED, 8);
    ASSERT_EQ(out.size(), 180u);
    // The radius is held to half the height: the solid fan stays within the rectangle.
    for (std::size_t i = 0; i < 20; ++i)
        for (std::size_t v = 0; v < 3; ++v) {
            // In each group of nine the first three vertices are the solid triangle and the other
            // six the fringe, so only the first three have to stay inside at full alpha.
            const Vec2f p = out[i * 9 + v].position;
            EXPECT_GE(p[1], 10 - 1e-4);
            EXPECT_LE(p[1], 16 + 1e-4);
            EXPECT_EQ(out[i * 9 + v].color[3], 1);
        }
    EXPECT_EQ(out[4].color[3], 0); // the fringe's outer vertex
}

struct MillimetreCase {
    double metres;
    const char* text;
};
class NativeTextMillimetres : public ::testing::TestWithParam<MillimetreCase> {};
TEST_P(NativeTextMillimetres, Text) {
    EXPECT_EQ(format_millimetres(GetParam().metres), GetParam().text);
}
// The value is rounded to one decimal before the thousands are grouped: 0.99999 m is 999.99 mm,
// which becomes 1000.0 and so gets its comma. -0.00004 m rounds to zero and must lose its sign, so
// that no "-0.0 mm" is shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeTextMillimetres,
    ::testing::Values(MillimetreCase{1.2345, "1,234.5 mm"}, MillimetreCase{0, "0.0 mm"},
                      MillimetreCase{-0.01, "-10.0 mm"}, MillimetreCase{0.00004, "0.0 mm"},
                      MillimetreCase{-0.00004, "0.0 mm"}, MillimetreCase{1000, "1,000,000.0 mm"},
                      MillimetreCase{0.99999, "1,000.0 mm"}, MillimetreCase{0.12345, "123.5 mm"},
                      MillimetreCase{-1234.5678, "-1,234,567.8 mm"}));

TEST(NativeTextFrame, CapacityGrowsByPowersOfTwoAndNeverShrinks) {
    // Doubling from 16,384 reaches 32,768 as the first size that holds 20,000 vertices. At 32
    // bytes each this is the 1,048,576 bytes checked next.
    EXPECT_EQ(grown_capacity(initial_vertex_capacity, 20'000), 32'768u);
    EXPECT_EQ(grown_capacity(initial_vertex_capacity, 20'000) * sizeof(TextVertex), 1'048'576u);
    EXPECT_EQ(grown_capacity(initial_vertex_capacity, 16'384), 16'384u);
    // The current capacity is the lower bound, so a small frame after a large one does not cause a
    // new buffer.
    EXPECT_EQ(grown_capacity(32'768, 6), 32'768u);
    EXPECT_EQ(grown_capacity(initial_vertex_capacity, 3'000'000), 4'194'304u);
}

TEST(NativeTextFrame, CrowdedFrameIsCutAtThreeMillionVertices) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    // A million rectangles of 6 vertices would be 6,000,000, twice the limit.
    std::vector<Shape> shapes(1'000'000, Shape{Shape::Rect{{0, 0, 1, 1}, RED}});
    // The last rectangle is marked by its colour, so the end of the list shows which shapes were
    // dropped.
    shapes.back() = Shape{Shape::Rect{{7, 7, 1, 1}, WHITE}};
    const auto out = build_frame(atlas, upload, 100, 100, {0, 0, 100, 100}, shapes, {});
    // The cut falls after 500,000 whole rectangles, so no triangle is left incomplete.
    ASSERT_EQ(out.size(), 3'000'000u);
    EXPECT_EQ(out.back().color, RED); // the last shapes are the ones left out
}

struct EarlyCase {
    const char* name;
    std::uint32_t width, height;
    ScissorRect scissor;
    // Switches the texts as well as the shapes, so false means a frame with both lists empty.
    bool shapes;
};
class NativeTextEarly : public ::testing::TestWithParam<EarlyCase> {};
TEST_P(NativeTextEarly, DrawsNothing) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    const EarlyCase& c = GetParam();
    std::vector<Shape> shapes;
    if (c.shapes) shapes.push_back({Shape::Rect{{0, 0, 5, 5}, RED}});
    std::vector<TextItem> texts;
    if (c.shapes) texts.push_back({.text = "A", .size = 12, .color = WHITE});
    EXPECT_TRUE(build_frame(atlas, upload, c.width, c.height, c.scissor, shapes, texts).empty());
    // The text A would need a bitmap, so an empty record proves that the frame is given up before
    // any glyph is rasterised.
    EXPECT_TRUE(upload.writes.empty());
}
// Each row takes away one condition for drawing and leaves the others met, so every early exit is
// tested by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeTextEarly,
    ::testing::Values(EarlyCase{"zero_width", 0, 10, {0, 0, 10, 10}, true},
                      EarlyCase{"zero_height", 10, 0, {0, 0, 10, 10}, true},
                      EarlyCase{"empty_lists", 10, 10, {0, 0, 10, 10}, false},
                      EarlyCase{"empty_scissor_width", 10, 10, {0, 0, 0, 10}, true},
                      EarlyCase{"empty_scissor_height", 10, 10, {0, 0, 10, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeTextFrame, ShapesComeBeforeTexts) {
    Atlas atlas = make_atlas();
    RecordingUpload upload;
    const std::vector<Shape> shapes{{Shape::Rect{{0, 0, 5, 5}, RED}}};
    const std::vector<TextItem> texts{{.text = "A", .size = 12, .color = WHITE}};
    const auto out = build_frame(atlas, upload, 64, 64, {0, 0, 64, 64}, shapes, texts);
    // Six vertices for the rectangle and six for the one glyph. There is no depth test in the
    // overlay, so the order in the list alone puts texts on top of shapes.
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[0].color, RED);
    EXPECT_EQ(out[6].color, WHITE);
    EXPECT_EQ(upload.writes.size(), 1u);
}

TEST(NativeTextGpu, AtlasTextureWithItsWhiteBlockAndGlyphWrites) {
    quovix::gpu::Device device = quovix::gpu::test::fake_device();
    quovix::gpu::Queue queue = device.queue();
    const quovix::gpu::Texture texture = create_atlas_texture(device, queue);
    const auto* journal = quovix::gpu::fake::journal(device);
    ASSERT_NE(journal, nullptr);
    const auto* made = journal->texture("text atlas");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->desc.size, (quovix::gpu::Extent3d{1024, 1024, 1}));
    EXPECT_EQ(made->desc.format, quovix::gpu::TextureFormat::r8_unorm);
    EXPECT_EQ(made->desc.mip_level_count, 1u);
    EXPECT_EQ(made->desc.usage,
              quovix::gpu::TextureUsage::texture_binding | quovix::gpu::TextureUsage::copy_dst);
    // Creating the texture uploads the white block at once. Shapes sample it, so it has to be
    // there before the first frame, even one without a glyph.
    ASSERT_EQ(journal->texture_writes.size(), 1u);
    const auto& white = journal->texture_writes[0];
    EXPECT_EQ(white.destination.origin, (quovix::gpu::Origin3d{0, 0, 0}));
    EXPECT_EQ(white.size, (quovix::gpu::Extent3d{4, 4, 1}));
    EXPECT_EQ(white.layout.bytes_per_row, 4u);
    // Sixteen texels of one byte each; the rows are four bytes apart with nothing between them.
    EXPECT_EQ(white.bytes, 16u);

    Atlas atlas = make_atlas();
    // The adapter that turns the atlas's writes into queue writes. The atlas itself does not know
    // the texture, so both have to agree on the white block's place and the 1024 side.
    QueueGlyphUpload upload(queue, texture);
    const auto g = atlas.glyph(upload, U'Q', 24);
    ASSERT_TRUE(g);
    ASSERT_TRUE(atlas.glyph(upload, U' ', 24)); // no bitmap, no write
    ASSERT_TRUE(atlas.glyph(upload, U'Q', 24)); // cached, no write
    // Three requests add a single write to that of the white block.
    ASSERT_EQ(journal->texture_writes.size(), 2u);
    const auto& glyph = journal->texture_writes[1];
    EXPECT_EQ(glyph.destination.texture, texture);
    // The same place as in the recorded upload above: the slot at (4, 0) plus the border of one
    // texel.
    EXPECT_EQ(glyph.destination.origin, (quovix::gpu::Origin3d{5, 1, 0}));
    EXPECT_EQ(glyph.size, (quovix::gpu::Extent3d{g->width, g->height, 1}));
    EXPECT_EQ(glyph.layout.bytes_per_row, g->width);
    EXPECT_EQ(glyph.layout.rows_per_image, g->height);
    EXPECT_EQ(glyph.bytes, std::size_t{g->width} * g->height);
}

TEST(NativeTextFrameRecords, ItemsAndShapesOfTheFrame) {
    namespace frame = quovix::native_renderer::native_text;
    // The frame's record always carries a box colour and says with a flag whether it counts. The
    // overlay's item has an optional background instead, and from_frame() turns one form into the
    // other.
    const frame::TextItem boxed{.text = "L1",
                                .anchor = {0.5f, 1},
                                .color = WHITE,
                                .padding = {4, 2},
                                .boxed = true,
                                .box_color = RED,
                                .position = {30, 40},
                                .size = 13,
                                .corner_radius = 3};
    const TextItem item = from_frame(boxed);
    EXPECT_EQ(item.text, "L1");
    EXPECT_EQ(item.position, (Vec2f{30, 40}));
    EXPECT_EQ(item.anchor, (Vec2f{0.5f, 1}));
    EXPECT_EQ(item.padding, (Vec2f{4, 2}));
    EXPECT_EQ(item.background, RED);
    EXPECT_FALSE(item.halo);
    EXPECT_EQ(item.radius, 3);
    frame::TextItem bare = boxed;
    bare.boxed = false;
    bare.halo = RED;
    // The box colour is still set in this copy; the flag alone must be enough to leave the
    // background out.
    EXPECT_FALSE(from_frame(bare).background);
    EXPECT_EQ(from_frame(bare).halo, RED);

    using Kind = frame::Shape::Kind;
    // The four numbers mean different things by kind: position and size for a rectangle, centre
    // and radius with an unused 0 for a disc, centre, outer and inner radius for a ring.
    const std::vector<frame::Shape> shapes{{Kind::rectangle, 1, 2, 3, 4, RED},
                                           {Kind::disc, 5, 6, 7, 0, RED},
                                           {Kind::ring, 8, 9, 10, 6, RED}};
    const std::vector<Shape> out = from_frame(std::span<const frame::Shape>(shapes));
    ASSERT_EQ(out.size(), 3u);
    // std::get throws when the shape holds another alternative, so a kind that is mapped wrongly
    // fails the test here.
    const auto& rect = std::get<Shape::Rect>(out[0].value);
    EXPECT_EQ(rect.rect, (Rect4{1, 2, 3, 4}));
    const auto& dot = std::get<Shape::Dot>(out[1].value);
    EXPECT_EQ(dot.centre, (Vec2f{5, 6}));
    EXPECT_EQ(dot.radius, 7);
    const auto& ring = std::get<Shape::Ring>(out[2].value);
    EXPECT_EQ(ring.radius, 10);
    EXPECT_EQ(ring.inner_radius, 6);
}

namespace gpu = quovix::gpu;

// A fake device with a 64 x 48 target to draw into. The queue is taken from the device, so the
// device has to be declared first.
struct FakeTarget {
    gpu::Device device = gpu::test::fake_device();
    gpu::Queue queue = device.queue();
    gpu::TextureView view;
    FakeTarget() {
        gpu::TextureDesc desc;
        desc.label = "target";
        desc.size = {64, 48, 1};
        desc.format = gpu::TextureFormat::bgra8_unorm;
        desc.usage = gpu::TextureUsage::render_attachment;
        view = device.create_view(device.create_texture(desc));
    }
    // The commands of one flush, submitted.
    std::vector<gpu::cmd::Command> flush(Renderer& r, ScissorRect scissor,
                                         std::span<const Shape> shapes,
                                         std::span<const TextItem> texts = {}) {
        gpu::CommandEncoder encoder = device.create_command_encoder();
        // This only records into the encoder; nothing reaches the journal until the finished
        // buffer is submitted.
        r.flush(queue, encoder, view, 64, 48, scissor, shapes, texts);
        queue.submit(encoder.finish());
        const auto* journal = gpu::fake::journal(device);
        // A frame that draws nothing may leave no commands behind, so an empty result here means
        // that no pass was recorded.
        if (journal->submissions.empty() || journal->submissions.back().empty()) return {};
        return journal->submissions.back().back().commands;
    }
};

TEST(NativeTextRenderer, ObjectsOfTheOverlay) {
    FakeTarget t;
    gpu::test::Sink sink;
    // The sink is attached before the renderer is created, so errors from making the pipeline and
    // the buffers are caught too.
    sink.attach(t.device);
    auto r = Renderer::create(t.device, t.queue, gpu::TextureFormat::bgra8_unorm);
    ASSERT_TRUE(r) << r.error();
    const std::vector<Shape> dot{{Shape::Dot{{10, 10}, 4, RED}}};
    const std::vector<TextItem> label{{.text = "Wall", .size = 14, .color = WHITE}};
    // A dot and a label together take both paths, the white block and the glyph upload, before the
    // errors are looked at.
    EXPECT_FALSE(t.flush(*r, {0, 0, 64, 48}, dot, label).empty());
    t.device.poll(true);
    EXPECT_TRUE(sink.uncaptured.empty()) << sink.uncaptured.front().message;
    const auto* journal = gpu::fake::journal(t.device);
    const auto* pipeline = journal->render_pipeline("text pipeline");
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->desc.vertex.entry_point, "vs");
    ASSERT_EQ(pipeline->desc.vertex.buffers.size(), 1u);
    // A vertex is eight floats: two for the position, two for the texture coordinates and four for
    // the colour.
    EXPECT_EQ(pipeline->desc.vertex.buffers[0].array_stride, 32u);
    ASSERT_TRUE(pipeline->desc.fragment);
    EXPECT_EQ(pipeline->desc.fragment->entry_point, "fs");
    EXPECT_EQ(pipeline->desc.fragment->targets[0].blend, gpu::BlendState::alpha_blending());
    EXPECT_FALSE(pipeline->desc.depth_stencil);
    ASSERT_NE(journal->buffer("text frame"), nullptr);
    EXPECT_EQ(journal->buffer("text frame")->desc.size, 16u);
    ASSERT_NE(journal->buffer("text vertices"), nullptr);
    // The first buffer holds 16,384 vertices of 32 bytes each.
    EXPECT_EQ(journal->buffer("text vertices")->desc.size, 524'288u);
    EXPECT_NE(journal->bind_group("text bind group"), nullptr);
    EXPECT_NE(journal->pipeline_layout("text pipeline layout"), nullptr);
    EXPECT_EQ(r->vertex_capacity(), 16'384u);
}

TEST(NativeTextRenderer, OnePassOneDrawAndTheBufferGrows) {
    FakeTarget t;
    auto r = Renderer::create(t.device, t.queue, gpu::TextureFormat::bgra8_unorm);
    ASSERT_TRUE(r);
    // Just over 20,000 vertices: 3,334 rectangles of 6.
    std::vector<Shape> shapes(20'000 / 6 + 1, Shape{Shape::Rect{{0, 0, 2, 2}, RED}});
    // The 3,334 rectangles give 20,004 vertices, more than the first 16,384, so this flush has to
    // replace the buffer before it draws.
    const auto commands = t.flush(*r, {4, 5, 30, 20}, shapes);
    EXPECT_EQ(r->vertex_capacity(), 32'768u);
    const auto* journal = gpu::fake::journal(t.device);
    std::size_t vertex_buffers = 0, released = 0;
    for (const auto& b : journal->buffers)
        if (b.label() == "text vertices") {
            ++vertex_buffers;
            // The flag counts as 0 or 1, so the sum is the number of released buffers.
            released += b.destroyed;
        }
    EXPECT_EQ(vertex_buffers, 2u);
    EXPECT_EQ(released, 1u) << "the outgrown buffer is released";
    EXPECT_FALSE(journal->buffers.back().destroyed);
    EXPECT_EQ(journal->buffers.back().desc.size, 1'048'576u);
    std::size_t passes = 0, draws = 0;
    for (const auto& c : commands) {
        if (const auto* begin = std::get_if<gpu::cmd::BeginRenderPass>(&c)) {
            ++passes;
            EXPECT_EQ(begin->desc.label, "text pass");
            // The overlay is drawn over a finished picture, so the pass must load what is there;
            // clearing would wipe the scene.
            EXPECT_EQ(begin->desc.color_attachments[0].load_op, gpu::LoadOp::load);
        }
        if (const auto* draw = std::get_if<gpu::cmd::Draw>(&c)) {
            ++draws;
            // All the shapes go out in a single draw, because they share one pipeline, one texture
            // and one vertex list.
            EXPECT_EQ(draw->vertex_count, shapes.size() * 6);
        }
        if (const auto* scissor = std::get_if<gpu::cmd::SetScissorRect>(&c))
            EXPECT_EQ(*scissor, (gpu::cmd::SetScissorRect{4, 5, 30, 20}));
    }
    EXPECT_EQ(passes, 1u);
    EXPECT_EQ(draws, 1u);

    // A smaller frame keeps the larger buffer; an empty one records no pass.
    const std::vector<Shape> one{{Shape::Rect{{0, 0, 2, 2}, RED}}};
    // One rectangle needs 6 vertices, far fewer than the buffer holds.
    t.flush(*r, {0, 0, 64, 48}, one);
    EXPECT_EQ(r->vertex_capacity(), 32'768u);
    EXPECT_TRUE(t.flush(*r, {0, 0, 0, 48}, one).empty());
}

TEST(NativeTextRenderer, DrawsOnLavapipe) {
    gpu::test::Lavapipe gpu_;
    // Without the software Vulkan driver the test is skipped and says why; that is not counted as
    // a failure.
    if (const std::string why = gpu_.open(); !why.empty()) GTEST_SKIP() << why;
    gpu::Device& device = gpu_.device;
    gpu::Queue queue = device.queue();
    gpu::TextureDesc desc;
    desc.label = "target";
    desc.size = {64, 48, 1};
    desc.format = gpu::TextureFormat::rgba8_unorm;
    // copy_src is needed only for reading the picture back at the end.
    desc.usage = gpu::TextureUsage::render_attachment | gpu::TextureUsage::copy_src;
    const gpu::Texture target = device.create_texture(desc);
    const gpu::TextureView view = device.create_view(target);
    auto r = Renderer::create(device, queue, gpu::TextureFormat::rgba8_unorm);
    ASSERT_TRUE(r) << r.error();

    gpu::CommandEncoder encoder = device.create_command_encoder();
    {
        // The overlay's pass loads the target and never clears it, so the target gets a known
        // opaque black first. This pass has to end before flush() opens its own on the same
        // encoder.
        gpu::RenderPassDesc clear;
        clear.label = "clear";
        clear.color_attachments.push_back({.view = view, .clear_value = {0, 0, 0, 1}});
        gpu::RenderPassEncoder pass = encoder.begin_render_pass(clear);
        pass.end();
    }
    // The second rectangle lies outside the scissor.
    const std::vector<Shape> shapes{{Shape::Rect{{4, 4, 20, 10}, RED}},
                                    {Shape::Rect{{50, 36, 10, 10}, RED}}};
    const std::vector<TextItem> texts{
        {.text = "H", .position = {30, 4}, .size = 30, .color = WHITE}};
    // The scissor ends at x = 48, and the second rectangle starts at 50, so none of it may show.
    r->flush(queue, encoder, view, 64, 48, {0, 0, 48, 48}, shapes, texts);
    queue.submit(encoder.finish());
    auto image = gpu::read_texture(device, target);
    ASSERT_TRUE(image) << image.error();
    // (10, 8) lies inside the first rectangle, which covers 4 to 24 across and 4 to 14 down. (2,
    // 2) lies outside both, and (55, 40) inside the second one, which the scissor removes.
    EXPECT_EQ(image->rgba8(10, 8), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(image->rgba8(2, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(image->rgba8(55, 40), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    // The H's stems cover whole pixels in white.
    std::size_t white = 0;
    // The columns stop at 48, where the scissor ends, and they begin past the first rectangle's
    // right edge at 24.
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 28; x < 48; ++x)
            if (image->rgba8(x, y) == std::array<std::uint8_t, 4>{255, 255, 255, 255}) ++white;
    // Only pixels of pure white are counted, so blended edges add nothing; blurred or half-covered
    // stems would leave too few.
    EXPECT_GT(white, 20u);
    // A picture that looks right is not enough: the driver's messages and the device's uncaptured
    // errors must both be empty.
    EXPECT_TRUE(gpu_.messages->texts.empty()) << gpu_.messages->texts.front();
    EXPECT_TRUE(gpu_.sink.uncaptured.empty()) << gpu_.sink.uncaptured.front().message;
}

} // namespace
