// The view cube's pure parts: the face under a pointer for several camera angles, the matrix at
// the poles, the labels per language and the fit of a label into its cell.
#include "viewer/native_gizmo/gizmo.hpp"

#include "system/gpu/commands.hpp"
#include "system/gpu/readback.hpp"
#include "../support/gpu_support.hpp"
#include "viewer/native_gizmo/gpu.hpp"
#include "viewer/native_gizmo/sheet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <cmath>
#include <numbers>
#include <vector>

namespace quovix::native_gizmo {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
// The square spans x 900 to 976 and y 500 to 576. The edge cases in the table are taken from these
// numbers, so moving or resizing it means recomputing them.
constexpr Rect CUBE{900.0f, 500.0f, 76.0f};

// One camera angle and one pointer position, with the expected answer. The face numbers are the
// ones used throughout: 0 front, 1 back, 2 right, 3 left, 4 top, 5 bottom. An empty face means the
// pointer hits nothing.
struct FaceCase {
    const char* name;
    float yaw;
    float pitch;
    float px;
    float py;
    std::optional<std::uint8_t> face;
};

class FaceAt : public ::testing::TestWithParam<FaceCase> {};

TEST_P(FaceAt, GivesTheFaceUnderThePointer) {
    const FaceCase& c = GetParam();
    EXPECT_EQ(face_at(CUBE, c.yaw, c.pitch, c.px, c.py), c.face);
}

// The middle of CUBE: 900 + 76 / 2 = 938 and 500 + 76 / 2 = 538.
constexpr float CX = 938.0f;
constexpr float CY = 538.0f;

// Yaw and pitch give the direction from the cube to the eye. Yaw -PI / 2 at pitch 0 puts the eye
// on the -Y side, where the front is, yaw 0 puts it on +X, the right, and pitch PI / 2 straight
// above. The names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FaceAt,
    ::testing::Values(FaceCase{"front", -PI / 2, 0.0f, CX, CY, 0},
                      FaceCase{"top_straight_down", -PI / 2, PI / 2, CX, CY, 4},
                      FaceCase{"bottom_straight_up", -PI / 2, -PI / 2, CX, CY, 5},
                      FaceCase{"back", PI / 2, 0.0f, CX, CY, 1},
                      FaceCase{"right", 0.0f, 0.0f, CX, CY, 2},
                      FaceCase{"left", PI, 0.0f, CX, CY, 3},
                      // From the front and a little above, the upper part of the cube is its top.
                      FaceCase{"top_seen_from_above_front", -PI / 2, 0.6f, CX, CY - 20.0f, 4},
                      FaceCase{"corner_outside_silhouette", -PI / 2, 0.0f, 901.0f, 501.0f,
                               std::nullopt},
                      FaceCase{"left_of_square", -PI / 2, 0.0f, 899.0f, CY, std::nullopt},
                      // The square's right and bottom edges are outside it.
                      FaceCase{"right_edge_excluded", -PI / 2, 0.0f, 976.0f, CY, std::nullopt},
                      FaceCase{"bottom_edge_excluded", -PI / 2, 0.0f, CX, 576.0f, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// At the poles the view direction is parallel to the vertical axis, so a camera basis built from a
// cross product of the two has length zero and normalising it gives NaN. The third pitch is a few
// float steps short of the pole, where that length is tiny but not zero.
TEST(GizmoMatrix, StaysFiniteStraightAboveAndBelow) {
    for (const float pitch : {PI / 2, -PI / 2, PI / 2 - 5e-7f}) {
        for (const float v : widget_matrix(0.3f, pitch)) EXPECT_TRUE(std::isfinite(v)) << pitch;
    }
}

TEST(GizmoMatrix, PutsTheOriginAtTheCentreInFrontOfTheEye) {
    // The angles are arbitrary. The camera orbits the origin, so the cube's centre must land in
    // the middle of the square from any of them.
    const Mat4 m = widget_matrix(0.7f, 0.2f);
    // The origin's clip position is the matrix's last column; depth inside 0..1.
    EXPECT_NEAR(m[12] / m[15], 0.0f, 1e-6f);
    EXPECT_NEAR(m[13] / m[15], 0.0f, 1e-6f);
    // A positive w means the origin is in front of the eye. The ratios around it would also look
    // right for a point mirrored behind the eye, so the sign is checked by itself.
    EXPECT_GT(m[15], 0.0f);
    EXPECT_GT(m[14] / m[15], 0.0f);
    EXPECT_LT(m[14] / m[15], 1.0f);
}

// A locale code with the words expected for face 0 and face 4, enough to tell the languages in the
// table apart from English.
struct LocaleCase {
    const char* code;
    std::string_view front;
    std::string_view top;
};

class GizmoLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(GizmoLocale, ChoosesTheFaceLabels) {
    // The locale is global state that outlives the test, so it goes through set_locale and is read
    // back with locale(), the same path the widget depends on.
    set_locale(GetParam().code);
    const auto& labels = face_labels(locale());
    EXPECT_EQ(labels[0], GetParam().front);
    EXPECT_EQ(labels[4], GetParam().top);
    // Put back to English so that later tests in the same process do not inherit this case's
    // language. The checks above are EXPECT, which do not return early, so a failed case still
    // gets here.
    set_locale("en");
}

// Codes match exactly: "deu", "d" and "DE" all fall back to the English words although they
// resemble "de". "zh" shows English words too, but it keeps a language value of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, GizmoLocale,
    ::testing::Values(LocaleCase{"de", "VORNE", "OBEN"}, LocaleCase{"zh", "FRONT", "TOP"},
                      LocaleCase{"deu", "FRONT", "TOP"}, LocaleCase{"d", "FRONT", "TOP"},
                      LocaleCase{"", "FRONT", "TOP"}, LocaleCase{"DE", "FRONT", "TOP"},
                      LocaleCase{"es", "FRENTE", "ARRIBA"}, LocaleCase{"ru", "ПЕРЕД", "ВЕРХ"},
                      LocaleCase{"fr", "AVANT", "HAUT"}, LocaleCase{"pt", "FRENTE", "TOPO"}));

// The index is the language value and 200 is far beyond the known ones, so face_labels must fall
// back instead of indexing past its table. The table cases above run under the name
// Table/GizmoLocale, so the shared name does not clash.
TEST(GizmoLocale, ValuesNeverStoredReadAsEnglish) {
    EXPECT_EQ(face_labels(CHINESE)[5], "BOTTOM");
    EXPECT_EQ(face_labels(200)[1], "BACK");
}

TEST(GizmoLabelFit, AWideLabelIsScaledToExactlySixtyTexels) {
    // Nine glyphs of 1500 units on an em of 2478 units at size 14: about 81.3 texels wide.
    const std::vector<float> advances(9, 1500.0f);
    // The natural width is 9 x 1500 x 14 / 2478 = 76.27 plus nine spacings of 0.56, together
    // 81.31. Scaling by 60 / 81.31 gives a size of about 10.33.
    const LabelFit fit = fit_label(advances, 2478.0f, LABEL_SIZE);
    EXPECT_FLOAT_EQ(fit.width, 60.0f);
    EXPECT_LT(fit.size, LABEL_SIZE);
    // The spacing shrinks with the size. That keeps the whole width proportional to the size, so
    // one division is enough to hit 60 exactly.
    EXPECT_FLOAT_EQ(fit.spacing, 0.04f * fit.size);
    // The width counts a spacing after the last glyph, which shows no ink, so half of it is added
    // back. Here the spacing is about 0.41 and the pen starts at about 2.21, leaving the same gap
    // on the right.
    EXPECT_NEAR(fit.pen_x, (64.0f + fit.spacing - 60.0f) / 2.0f, 1e-4f);
}

TEST(GizmoLabelFit, ANarrowLabelKeepsItsSizeAndIsCentred) {
    const std::vector<float> advances{1400.0f, 1300.0f, 1500.0f};
    const LabelFit fit = fit_label(advances, 2478.0f, LABEL_SIZE);
    // 4200 x 14 / 2478 = 23.73, and three spacings of 0.04 x 14 = 0.56 add 1.68, which gives
    // 25.41. That is below 60, so no scaling takes place.
    const float expected = (4200.0f * 14.0f / 2478.0f) + 3 * 0.56f;
    EXPECT_FLOAT_EQ(fit.size, LABEL_SIZE);
    EXPECT_NEAR(fit.width, expected, 1e-4f);
    // Centred without the spacing after the last glyph.
    EXPECT_NEAR(fit.pen_x + (fit.width - fit.spacing) / 2.0f, 32.0f, 1e-4f);
}

TEST(GizmoPlacement, RoundsSideAndMarginByTheScale) {
    // The arguments are the left, right and bottom edges of the area, then the scale. The cube
    // sits at the right: 1000 - 15 - 95 = 890 and 750 - 15 - 95 = 640. The triad sits at the left:
    // 200 + 15 = 215, on the same baseline.
    const Placement p = placement(200.0f, 1000.0f, 750.0f, 1.25f);
    // 76 x 1.25 = 95, 12 x 1.25 = 15.
    EXPECT_EQ(p.cube, (Rect{890.0f, 640.0f, 95.0f}));
    EXPECT_EQ(p.triad, (Rect{215.0f, 640.0f, 95.0f}));
}

TEST(GizmoGeometry, EachCubeFaceFacesOutwardAndCarriesItsKind) {
    const auto v = cube_vertices();
    // Outward normals indexed by face kind. The order must agree with the face numbers that
    // face_at returns and the labels use.
    constexpr std::array<std::array<float, 3>, 6> NORMALS{
        {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}}};
    // Twelve triangles, two for each of the six faces, stored as 36 separate vertices without an
    // index buffer.
    for (std::size_t t = 0; t < 12; ++t) {
        const auto& a = v[t * 3].position;
        const auto& b = v[t * 3 + 1].position;
        const auto& c = v[t * 3 + 2].position;
        const std::array<float, 3> e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const std::array<float, 3> e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product of the two edges points to the side from which the triangle appears
        // counter-clockwise.
        const std::array<float, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                     e1[0] * e2[1] - e1[1] * e2[0]};
        const auto face = v[t * 3].kind;
        // Stops the test before an unexpected kind could index past NORMALS.
        ASSERT_LT(face, 6u);
        // The labels read upright from outside, which puts the winding clockwise from there.
        const auto& want = NORMALS[face];
        // A negative dot product means the triangle is clockwise from outside. The pipeline treats
        // clockwise as front and culls the back, so a triangle wound the other way would disappear
        // when it should be seen.
        EXPECT_LT(n[0] * want[0] + n[1] * want[1] + n[2] * want[2], 0.0f) << "triangle " << t;
        // Every corner lies on the face's plane.
        for (int i = 0; i < 3; ++i) {
            const auto& p = v[t * 3 + i].position;
            // The faces lie at distance 1 from the origin, so the cube's edges are 2 long.
            EXPECT_FLOAT_EQ(p[0] * want[0] + p[1] * want[1] + p[2] * want[2], 1.0f);
        }
    }
}

TEST(GizmoGeometry, TriadLettersSitBeyondTheBars) {
    const auto v = triad_vertices();
    // The first 108 vertices are three bars of 36 each, with kinds 6, 7 and 8 for the X, Y and Z
    // axes.
    for (std::size_t i = 0; i < 108; ++i) {
        // The result is unsigned, so a kind below 6 wraps to a huge number and the check on the
        // next line catches it before it is used as an index.
        const std::uint32_t axis = v[i].kind - 6;
        ASSERT_LT(axis, 3u);
        EXPECT_GE(v[i].position[axis], 0.0f);
        EXPECT_LE(v[i].position[axis], 1.4f);
    }
    // The last 18 vertices are three letters of two triangles each, with kinds 9, 10 and 11.
    for (std::size_t i = 108; i < 126; ++i) {
        const std::uint32_t axis = v[i].kind - 9;
        ASSERT_LT(axis, 3u);
        // The corners of a letter share one anchor on the axis, 0.3 beyond the end of the bar. The
        // quad gets its size from the offset, 11 to either side, so the letter does not turn with
        // the axis.
        EXPECT_FLOAT_EQ(v[i].position[axis], 1.7f);
        EXPECT_FLOAT_EQ(std::abs(v[i].offset[0]), 11.0f);
    }
}

} // namespace
} // namespace quovix::native_gizmo

namespace quovix::native_gizmo {
namespace {

// A linear channel as its sRGB byte.
int srgb_byte(float linear) {
    // The standard sRGB curve: a straight segment near black and a power curve above it.
    const float s =
        linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    // Rounded, not truncated: a byte that went to linear float and back can come out just below
    // its value and would otherwise lose one.
    return static_cast<int>(std::lround(s * 255.0f));
}

// Alpha is left out, since it is not gamma encoded and the expected theme colours have three
// channels.
std::array<int, 3> srgb(const std::array<float, 4>& c) {
    return {srgb_byte(c[0]), srgb_byte(c[1]), srgb_byte(c[2])};
}

TEST(GizmoUniforms, DarkHoverFillAndTextAreTheThemesColours) {
    const Uniforms dark = uniforms(0.0f, 0.0f, 2.0f, 152.0f, 3, true);
    EXPECT_EQ(dark.hover, 3u);
    EXPECT_EQ(srgb(dark.hover_fill), (std::array<int, 3>{0x5B, 0x8C, 0xFF}));
    EXPECT_EQ(srgb(dark.text), (std::array<int, 3>{0xA8, 0xAE, 0xBB}));
    EXPECT_EQ(srgb(dark.fill), (std::array<int, 3>{0x1C, 0x1F, 0x26}));
    // Clip space is 2 units wide across the square, so one logical pixel is 2 x scale / side. With
    // scale 2 and side 152 that is 4 / 152, the same as 2 / 76 at scale 1: the letters keep their
    // proportion to the square.
    EXPECT_FLOAT_EQ(dark.pixel_to_clip[0], 2.0f * 2.0f / 152.0f);
    const Uniforms light = uniforms(0.0f, 0.0f, 1.0f, 76.0f, std::nullopt, false);
    EXPECT_EQ(light.hover, NO_HOVER);
    EXPECT_EQ(srgb(light.hover_fill), (std::array<int, 3>{0x1B, 0x11, 0xDA}));
    EXPECT_EQ(srgb(light.border), (std::array<int, 3>{0xE4, 0xE5, 0xE9}));
    // The axis colour does not depend on the theme, unlike the fill, border and text.
    EXPECT_EQ(light.axis_x, dark.axis_x);
    // Four columns and three rows of 64-texel cells make the 256 by 192 sheet. The shader needs
    // both counts to find a cell.
    EXPECT_EQ(light.sheet_columns, 4u);
    EXPECT_EQ(light.sheet_rows, 3u);
}

} // namespace
} // namespace quovix::native_gizmo

// ---- the label sheet ---------------------------------------------------------------------------

namespace quovix::native_gizmo {
namespace {

// Opened on first use and then shared by the tests below. If sheet_font fails, value() throws and
// the test that asked for the font fails.
native_text::Atlas& font() {
    static native_text::Atlas atlas = sheet_font().value();
    return atlas;
}

// The ink of one cell: its bounding box in cell texels and its total coverage.
struct Ink {
    // The box starts inside out so that the first inked texel sets all four sides. A blank cell
    // keeps these values and gives a negative width, so sum is what tells whether there is ink.
    int left = CELL;
    int right = -1;
    int top = CELL;
    int bottom = -1;
    long sum = 0;
    // Both bounds are inclusive, hence the + 1.
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// Cells run row by row, four to a row: cell 6 is column 2, row 1, so its origin is (128, 64). The
// resulting box is relative to that origin, which lets cells be compared with each other.
Ink ink_of(const std::vector<std::uint8_t>& sheet, int cell) {
    Ink ink;
    const int x0 = (cell % 4) * CELL;
    const int y0 = (cell / 4) * CELL;
    for (int y = 0; y < CELL; ++y)
        for (int x = 0; x < CELL; ++x) {
            const std::uint8_t v = sheet[std::size_t(y0 + y) * SHEET_WIDTH + std::size_t(x0 + x)];
            if (v == 0) continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            ink.sum += v;
        }
    return ink;
}

// Draws one text on an otherwise blank sheet, so that whatever is not zero afterwards came from
// this call alone.
std::vector<std::uint8_t> one_cell(int cell, std::string_view text, float size) {
    std::vector<std::uint8_t> sheet(std::size_t{SHEET_WIDTH} * SHEET_HEIGHT, 0);
    draw_cell(font(), sheet, cell, text, size);
    return sheet;
}

TEST(GizmoSheet, TheFontIsTheOverlaysAtTheLabelWeight) {
    const native_text::FontMetrics& m = font().metrics();
    // 1984 + 494 = 2478, the em height that the label fit tests pass as a number. Another font
    // would change both.
    EXPECT_EQ(m.ascender, 1984);
    EXPECT_EQ(m.descender, -494);
    // Bolder than the overlay: the same word covers more.
    auto overlay = native_text::Atlas::create().value();
    const auto bold = one_cell(0, "FRONT", LABEL_SIZE);
    std::vector<std::uint8_t> regular(bold.size(), 0);
    draw_cell(overlay, regular, 0, "FRONT", LABEL_SIZE);
    // The same word at the same size must cover at least a tenth more. A plain greater-than could
    // pass on rounding differences alone.
    EXPECT_GT(ink_of(bold, 0).sum, ink_of(regular, 0).sum * 11 / 10);
}

TEST(GizmoSheet, GermanFacesReadVorneAndChineseShowsTheEnglishWords) {
    const auto german = render_sheet(font(), GERMAN);
    const auto english = render_sheet(font(), ENGLISH);
    // Cell 0 of the German sheet is "VORNE" as drawn alone, not "FRONT".
    const auto vorne = one_cell(0, "VORNE", LABEL_SIZE);
    const auto front = one_cell(0, "FRONT", LABEL_SIZE);
    // Cell 0 starts at the sheet's first texel, so its rows need no offset. The cell is copied out
    // because the full sheets also hold the other cells, which the single drawings leave blank.
    auto cell0 = [](const std::vector<std::uint8_t>& sheet) {
        std::vector<std::uint8_t> out;
        for (int y = 0; y < CELL; ++y)
            for (int x = 0; x < CELL; ++x) out.push_back(sheet[std::size_t(y) * SHEET_WIDTH + x]);
        return out;
    };
    EXPECT_EQ(cell0(german), cell0(vorne));
    EXPECT_EQ(cell0(english), cell0(front));
    // Without this, the two comparisons above would also pass if both words were drawn as the same
    // blank cell.
    EXPECT_NE(cell0(vorne), cell0(front));
    EXPECT_EQ(render_sheet(font(), CHINESE), english);
    // The letters do not depend on the language.
    for (int cell = 6; cell < 9; ++cell)
        EXPECT_EQ(ink_of(german, cell).sum, ink_of(english, cell).sum);
}

TEST(GizmoSheet, EveryCellHoldsInkAndNothingLeavesItsCell) {
    // Relies on the language values being consecutive, with ENGLISH first and CHINESE last. A
    // language numbered after CHINESE is not covered until this bound changes.
    for (std::uint8_t language = ENGLISH; language <= CHINESE; ++language) {
        const auto sheet = render_sheet(font(), language);
        // Cells 0 to 5 are the face labels and 6 to 8 the axis letters, which have their own size.
        // The last three of the twelve cells are unused.
        for (int cell = 0; cell < 9; ++cell) {
            // Drawn alone, a cell's text leaves every other texel of the sheet at zero.
            const auto alone =
                one_cell(cell, cell_text(language, cell), cell < 6 ? LABEL_SIZE : LETTER_SIZE);
            long outside = 0;
            for (int y = 0; y < SHEET_HEIGHT; ++y)
                for (int x = 0; x < SHEET_WIDTH; ++x) {
                    // Integer division gives a texel's cell: x = 70 is in column 1, and y = 70 in
                    // row 1.
                    const bool inside = x / CELL == cell % 4 && y / CELL == cell / 4;
                    if (!inside) outside += alone[std::size_t(y) * SHEET_WIDTH + x];
                }
            // The language is a byte, which a stream would print as a character, so it is cast to
            // int for the message.
            EXPECT_EQ(outside, 0) << int(language) << " cell " << cell;
            EXPECT_GT(ink_of(sheet, cell).sum, 0) << int(language) << " cell " << cell;
        }
    }
}

TEST(GizmoSheet, AWideLabelIsScaledDownToTheCellAndANarrowOneKeepsItsSize) {
    // "IZQUIERDA" at 14 pixels is wider than 60 texels; "BAS" is not.
    std::vector<float> advances;
    // Advances are looked up per code point, so the UTF-8 text is decoded first. A label such as
    // "ПЕРЕД" has more bytes than letters.
    for (const char32_t c : native_text::decode_utf8("IZQUIERDA"))
        advances.push_back(float(font().advance_units(c)));
    ASSERT_GT(fit_label(advances, 2478.0f, LABEL_SIZE).size, 0.0f);
    // Makes sure the word really is too wide in this font. If it were not, the ink checks below
    // would say nothing about scaling.
    ASSERT_LT(fit_label(advances, 2478.0f, LABEL_SIZE).size, LABEL_SIZE);

    const Ink wide = ink_of(one_cell(3, "IZQUIERDA", LABEL_SIZE), 3);
    const Ink narrow = ink_of(one_cell(3, "BAS", LABEL_SIZE), 3);
    // Both centred on the cell's middle column.
    EXPECT_NEAR((wide.left + wide.right + 1) / 2.0, 32.0, 1.5);
    EXPECT_NEAR((narrow.left + narrow.right + 1) / 2.0, 32.0, 1.5);
    // The wide one fills the 60 texels (less its outer side bearings) and no more.
    EXPECT_GE(wide.left, 1);
    EXPECT_LE(wide.right, 62);
    EXPECT_GE(wide.width(), 56);
    // Scaled uniformly: its capitals are shorter than the narrow label's.
    EXPECT_LT(wide.height(), narrow.height());
}

} // namespace
} // namespace quovix::native_gizmo

// ---- the GPU objects and the widget pass
// ---------------------------------------------------------

namespace quovix::native_gizmo {
namespace {

namespace cmd = gpu::cmd;

// Flattens all submissions since the device was made, in order. FakeGizmo::draw returns just the
// commands of its own submission.
std::vector<cmd::Command> commands_of(const gpu::fake::Journal& journal) {
    std::vector<cmd::Command> out;
    for (const auto& submission : journal.submissions)
        for (const auto& buffer : submission)
            out.insert(out.end(), buffer.commands.begin(), buffer.commands.end());
    return out;
}

// Picks one kind of command out of the variant list and keeps the order, so a test can compare a
// whole sequence at once.
template <class T>
std::vector<T> all_of(const std::vector<cmd::Command>& commands) {
    std::vector<T> out;
    for (const auto& c : commands)
        if (const auto* t = std::get_if<T>(&c)) out.push_back(*t);
    return out;
}

// A gizmo on the recording fake device, with a 400 by 300 frame. The member order matters: gizmo
// is built from device and queue, so they must be declared before it.
struct FakeGizmo {
    gpu::Device device = gpu::test::fake_device();
    gpu::Queue queue = device.queue();
    gpu::TextureView target;
    gpu::TextureView depth;
    Gpu gizmo;

    // The locale is set before Gpu::create because creation already renders and uploads the sheet
    // in the current language. A language left over from another test would change the upload
    // counts.
    FakeGizmo()
        : gizmo([&] {
              set_locale("en");
              return Gpu::create(device, queue, gpu::TextureFormat::bgra8_unorm_srgb).value();
          }()) {
        target = device.create_view(
            device.create_texture({.label = "frame",
                                   .size = {400, 300, 1},
                                   .format = gpu::TextureFormat::bgra8_unorm_srgb,
                                   .usage = gpu::TextureUsage::render_attachment}));
        depth = device.create_view(
            device.create_texture({.label = "depth",
                                   .size = {400, 300, 1},
                                   .format = gpu::TextureFormat::depth32_float,
                                   .usage = gpu::TextureUsage::render_attachment}));
    }
    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(device); }

    std::vector<cmd::Command> draw(std::optional<std::uint8_t> hover, bool dark, bool triad) {
        const std::size_t before = journal().submissions.size();
        gpu::CommandEncoder encoder = device.create_command_encoder();
        // The squares are the placement at scale 1 in this frame: 400 - 12 - 76 = 312 and 300 - 12
        // - 76 = 212, with the triad at the left margin of 12.
        gizmo.draw(queue, encoder, target, depth, {312, 212, 76}, {12, 212, 76}, 1.0f, -0.5f, 0.3f,
                   hover, dark, triad);
        queue.submit(encoder.finish());
        // The gizmo records into the caller's encoder and must not submit by itself. The one new
        // submission is the line above, which is why the last entry of the journal holds this
        // draw's commands.
        EXPECT_EQ(journal().submissions.size(), before + 1);
        std::vector<cmd::Command> out;
        for (const auto& b : journal().submissions.back())
            out.insert(out.end(), b.commands.begin(), b.commands.end());
        return out;
    }
};

TEST(GizmoGpu, MakesTheSheetBuffersAndPipelineItDrawsWith) {
    FakeGizmo t;
    const auto& j = t.journal();
    const auto* sheet = j.texture("gizmo label sheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->desc.size, (gpu::Extent3d{256, 192, 1}));
    EXPECT_EQ(sheet->desc.format, gpu::TextureFormat::r8_unorm);
    EXPECT_EQ(sheet->desc.usage, gpu::TextureUsage::texture_binding | gpu::TextureUsage::copy_dst);
    // The sheet written whole, once.
    ASSERT_EQ(j.texture_writes.size(), 1u);
    EXPECT_EQ(j.texture_writes[0].destination.texture.id, sheet->id);
    // One byte per texel in r8_unorm, so a row of 256 texels is 256 bytes.
    EXPECT_EQ(j.texture_writes[0].layout.bytes_per_row, 256u);
    EXPECT_EQ(j.texture_writes[0].layout.rows_per_image, 192u);
    EXPECT_EQ(j.texture_writes[0].bytes, 256u * 192u);

    ASSERT_NE(j.buffer("gizmo uniforms"), nullptr);
    EXPECT_EQ(j.buffer("gizmo uniforms")->desc.size, 208u);
    EXPECT_EQ(j.buffer("gizmo uniforms")->desc.usage,
              gpu::BufferUsage::uniform | gpu::BufferUsage::copy_dst);
    ASSERT_NE(j.buffer("gizmo cube"), nullptr);
    ASSERT_NE(j.buffer("gizmo triad"), nullptr);
    // The static vertices are the pure geometry, byte for byte.
    const auto cube = cube_vertices();
    const auto triad = triad_vertices();
    const auto cube_bytes =
        gpu::fake::buffer_contents(t.device, gpu::Buffer{j.buffer("gizmo cube")->id});
    const auto triad_bytes =
        gpu::fake::buffer_contents(t.device, gpu::Buffer{j.buffer("gizmo triad")->id});
    // The sizes are asserted first because memcmp reads the full length from both sides.
    ASSERT_EQ(cube_bytes.size(), sizeof(cube));
    ASSERT_EQ(triad_bytes.size(), sizeof(triad));
    EXPECT_EQ(std::memcmp(cube_bytes.data(), cube.data(), sizeof(cube)), 0);
    EXPECT_EQ(std::memcmp(triad_bytes.data(), triad.data(), sizeof(triad)), 0);

    const auto* sampler = j.sampler("gizmo sampler");
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->desc.mag_filter, gpu::FilterMode::linear);
    EXPECT_EQ(sampler->desc.min_filter, gpu::FilterMode::linear);
    // Clamping keeps linear filtering at the edge of the sheet from blending in texels of the
    // opposite edge.
    EXPECT_EQ(sampler->desc.address_mode_u, gpu::AddressMode::clamp_to_edge);
    EXPECT_EQ(sampler->desc.address_mode_v, gpu::AddressMode::clamp_to_edge);
    ASSERT_NE(j.bind_group_layout("gizmo bind layout"), nullptr);
    EXPECT_EQ(j.bind_group_layout("gizmo bind layout")->desc.entries.size(), 3u);
    ASSERT_NE(j.bind_group("gizmo bind group"), nullptr);
    ASSERT_NE(j.pipeline_layout("gizmo pipeline layout"), nullptr);

    const auto* pipeline = j.render_pipeline("gizmo pipeline");
    ASSERT_NE(pipeline, nullptr);
    const gpu::RenderPipelineDesc& p = pipeline->desc;
    EXPECT_EQ(p.vertex.entry_point, "vs");
    ASSERT_EQ(p.vertex.buffers.size(), 1u);
    // The attributes fill the stride without gaps: 12 bytes, then 8 from 12, 8 from 20 and 4 from
    // 28, which ends at 32. The shader reads by these offsets, so a change to the vertex struct
    // has to be repeated here.
    EXPECT_EQ(p.vertex.buffers[0].array_stride, 32u);
    EXPECT_EQ(p.vertex.buffers[0].attributes,
              (std::vector<gpu::VertexAttribute>{{gpu::VertexFormat::float32x3, 0, 0},
                                                 {gpu::VertexFormat::float32x2, 12, 1},
                                                 {gpu::VertexFormat::float32x2, 20, 2},
                                                 {gpu::VertexFormat::uint32, 28, 3}}));
    ASSERT_TRUE(p.depth_stencil);
    // A pipeline can only be used in a pass whose depth attachment has the same format, so the
    // caller's depth view must be depth32_float.
    EXPECT_EQ(p.depth_stencil->format, gpu::TextureFormat::depth32_float);
    EXPECT_TRUE(p.depth_stencil->depth_write_enabled);
    EXPECT_EQ(p.depth_stencil->depth_compare, gpu::CompareFunction::less);
    EXPECT_EQ(p.multisample.count, 1u);
    EXPECT_EQ(p.primitive.topology, gpu::PrimitiveTopology::triangle_list);
    // Clockwise is front, to match the winding of the cube's triangles. Together with back-face
    // culling this hides the far faces, which the translucent fill would otherwise let through.
    EXPECT_EQ(p.primitive.front_face, gpu::FrontFace::cw);
    EXPECT_EQ(p.primitive.cull_mode, gpu::CullMode::back);
    ASSERT_TRUE(p.fragment);
    EXPECT_EQ(p.fragment->entry_point, "fs");
    ASSERT_EQ(p.fragment->targets.size(), 1u);
    EXPECT_EQ(p.fragment->targets[0].format, gpu::TextureFormat::bgra8_unorm_srgb);
    EXPECT_EQ(p.fragment->targets[0].blend, gpu::BlendState::alpha_blending());
    EXPECT_EQ(p.fragment->targets[0].write_mask, gpu::ColorWrites(gpu::ColorWrite::all));
}

TEST(GizmoGpu, DrawsTheCubeThenTheTriadInTheirSquaresOverTheFrame) {
    FakeGizmo t;
    const auto commands = t.draw(2, true, true);
    const auto passes = all_of<cmd::BeginRenderPass>(commands);
    ASSERT_EQ(passes.size(), 1u);
    const gpu::RenderPassDesc& pass = passes[0].desc;
    EXPECT_EQ(pass.label, "gizmo pass");
    ASSERT_EQ(pass.color_attachments.size(), 1u);
    EXPECT_EQ(pass.color_attachments[0].view, t.target);
    // Load keeps the frame already drawn beneath the widget; a clear would wipe it.
    EXPECT_EQ(pass.color_attachments[0].load_op, gpu::LoadOp::load);
    EXPECT_EQ(pass.color_attachments[0].store_op, gpu::StoreOp::store);
    ASSERT_TRUE(pass.depth_stencil_attachment);
    EXPECT_EQ(pass.depth_stencil_attachment->view, t.depth);
    // The scene's depth is discarded so that it cannot hide the widget. 1.0 is the farthest value,
    // so with the less comparison the first fragment at a pixel passes.
    EXPECT_EQ(pass.depth_stencil_attachment->depth_load_op, gpu::LoadOp::clear);
    EXPECT_EQ(pass.depth_stencil_attachment->depth_clear_value, 1.0f);
    // The viewport maps clip space onto each square, so one matrix and one uniform buffer serve
    // both the cube and the triad.
    EXPECT_EQ(all_of<cmd::SetViewport>(commands),
              (std::vector<cmd::SetViewport>{{312, 212, 76, 76, 0, 1}, {12, 212, 76, 76, 0, 1}}));
    EXPECT_EQ(all_of<cmd::SetScissorRect>(commands),
              (std::vector<cmd::SetScissorRect>{{312, 212, 76, 76}, {12, 212, 76, 76}}));
    // 36 vertices for the cube, then 108 + 18 = 126 for the triad.
    EXPECT_EQ(all_of<cmd::Draw>(commands), (std::vector<cmd::Draw>{{36, 1, 0, 0}, {126, 1, 0, 0}}));
    const auto buffers = all_of<cmd::SetVertexBuffer>(commands);
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0].buffer.id, t.journal().buffer("gizmo cube")->id);
    EXPECT_EQ(buffers[1].buffer.id, t.journal().buffer("gizmo triad")->id);

    // The frame's uniforms: this view, the hovered face, the dark colours.
    const auto bytes =
        gpu::fake::buffer_contents(t.device, gpu::Buffer{t.journal().buffer("gizmo uniforms")->id});
    Uniforms written;
    ASSERT_EQ(bytes.size(), sizeof(written));
    std::memcpy(&written, bytes.data(), sizeof(written));
    // The order differs from draw, which takes the scale before yaw and pitch. The side is the
    // cube square's 76 pixels.
    const Uniforms want = uniforms(-0.5f, 0.3f, 1.0f, 76.0f, 2, true);
    EXPECT_EQ(std::memcmp(&written, &want, sizeof(want)), 0);
}

TEST(GizmoGpu, WithoutTheTriadOnlyTheCubeIsDrawnAndNoHoverIsAllBits) {
    FakeGizmo t;
    const auto commands = t.draw(std::nullopt, false, false);
    EXPECT_EQ(all_of<cmd::Draw>(commands), (std::vector<cmd::Draw>{{36, 1, 0, 0}}));
    const auto bytes =
        gpu::fake::buffer_contents(t.device, gpu::Buffer{t.journal().buffer("gizmo uniforms")->id});
    Uniforms written;
    std::memcpy(&written, bytes.data(), sizeof(written));
    EXPECT_EQ(written.hover, 0xFFFFFFFFu);
    // The fill depends on the theme alone, so the other arguments may be anything.
    EXPECT_EQ(written.fill, uniforms(0, 0, 1, 76, std::nullopt, false).fill);
}

TEST(GizmoGpu, ASquareOutsideTheTargetIsLeftOut) {
    FakeGizmo t;
    gpu::CommandEncoder encoder = t.device.create_command_encoder();
    // The cube's square covers x -40 to 36 and the triad's x 12 to 88, both from y -20. Each still
    // overlaps the frame in part, yet it is dropped whole and not cut, because a scissor rectangle
    // has to lie within the target.
    t.gizmo.draw(t.queue, encoder, t.target, t.depth, {-40, -20, 76}, {12, -20, 76}, 1.0f, 0, 0,
                 std::nullopt, true, true);
    t.queue.submit(encoder.finish());
    const auto commands = commands_of(t.journal());
    EXPECT_TRUE(all_of<cmd::Draw>(commands).empty());
    // The pass is still recorded, only with no draws in it.
    EXPECT_EQ(all_of<cmd::BeginRenderPass>(commands).size(), 1u);
}

TEST(GizmoGpu, ALanguageChangeRerendersTheSheetAtTheNextDrawOnly) {
    FakeGizmo t;
    // Creation has already uploaded the English sheet, so the count of texture writes starts at 1.
    EXPECT_EQ(t.gizmo.uploaded_language(), ENGLISH);
    (void)t.draw(std::nullopt, true, true);
    EXPECT_EQ(t.journal().texture_writes.size(), 1u) << "the same language uploads nothing";
    set_locale("de");
    EXPECT_EQ(t.journal().texture_writes.size(), 1u) << "the sheet follows lazily";
    (void)t.draw(std::nullopt, true, true);
    // The draw compares the current language with the uploaded one and renders again only when
    // they differ. set_locale itself touches no GPU object.
    EXPECT_EQ(t.journal().texture_writes.size(), 2u);
    EXPECT_EQ(t.gizmo.uploaded_language(), GERMAN);
    (void)t.draw(std::nullopt, true, true);
    EXPECT_EQ(t.journal().texture_writes.size(), 2u);
    // Chinese has its own language value, though it shows the English words.
    set_locale("zh");
    (void)t.draw(std::nullopt, true, true);
    EXPECT_EQ(t.gizmo.uploaded_language(), CHINESE);
    set_locale("en");
}

// ---- on lavapipe
// ---------------------------------------------------------------------------------

using Rgba = std::array<std::uint8_t, 4>;

// Compares red, green and blue within an inclusive tolerance and ignores alpha.
bool near(const Rgba& got, std::array<int, 3> want, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(got[i]) - want[i]) > tolerance) return false;
    return true;
}

TEST(GizmoGpu, DrawsTheHoveredFrontInItsFillWithWhiteTextOnLavapipe) {
    gpu::test::Lavapipe gpu_;
    // Lavapipe is Mesa's software Vulkan driver. On a machine without it the test is skipped with
    // the reason and does not count as failed.
    if (const std::string why = gpu_.open(); !why.empty()) GTEST_SKIP() << why;
    gpu::Device& device = gpu_.device;
    gpu::Queue queue = device.queue();
    constexpr std::uint32_t W = 200;
    constexpr std::uint32_t H = 180;
    // copy_src is needed so that the finished frame can be read back.
    const gpu::Texture target = device.create_texture(
        {.label = "target",
         .size = {W, H, 1},
         .format = gpu::TextureFormat::rgba8_unorm_srgb,
         .usage = gpu::TextureUsage::render_attachment | gpu::TextureUsage::copy_src});
    const gpu::TextureView view = device.create_view(target);
    const gpu::TextureView depth =
        device.create_view(device.create_texture({.label = "depth",
                                                  .size = {W, H, 1},
                                                  .format = gpu::TextureFormat::depth32_float,
                                                  .usage = gpu::TextureUsage::render_attachment}));
    set_locale("en");
    auto gizmo = Gpu::create(device, queue, gpu::TextureFormat::rgba8_unorm_srgb);
    ASSERT_TRUE(gizmo) << gizmo.error();

    constexpr float PI = std::numbers::pi_v<float>;
    // Scale 2: the cube's square is 152 pixels.
    const Rect cube{24, 14, 152};
    // Renders one complete frame and reads it back. By default the camera looks straight at the
    // front, so that face alone is visible.
    auto frame = [&](std::optional<std::uint8_t> hover, float yaw = -std::numbers::pi_v<float> / 2,
                     float pitch = 0.0f) {
        gpu::CommandEncoder encoder = device.create_command_encoder();
        {
            // The widget's own pass loads the target, so a separate pass first fills it with
            // opaque black. It must end before draw begins the next one, as an encoder can have
            // just one pass open.
            gpu::RenderPassDesc clear;
            clear.label = "clear";
            clear.color_attachments.push_back({.view = view, .clear_value = {0, 0, 0, 1}});
            gpu::RenderPassEncoder pass = encoder.begin_render_pass(clear);
            pass.end();
        }
        // The triad is switched off, so its square is only a placeholder.
        gizmo->draw(queue, encoder, view, depth, cube, {0, 0, 10}, 2.0f, yaw, pitch, hover, true,
                    false);
        queue.submit(encoder.finish());
        return gpu::read_texture(device, target).value();
    };
    const float cx = cube.x + cube.size / 2;
    const float cy = cube.y + cube.size / 2;
    // Above the label, inside the border: the face's body.
    const auto body_at = [&](const gpu::Image& image) {
        // With the centre at (100, 90) this is pixel (100, 65).
        return image.rgba8(std::uint32_t(cx), std::uint32_t(cy - 25));
    };
    // The brightest pixel of the label's band.
    const auto brightest_ink = [&](const gpu::Image& image) {
        // Glyph edges are blended with the fill, so a fixed pixel could hit a half-covered one.
        // The brightest pixel of the band comes closest to the pure text colour in the dark theme.
        Rgba best{0, 0, 0, 0};
        for (std::uint32_t y = std::uint32_t(cy - 8); y < std::uint32_t(cy + 8); ++y)
            for (std::uint32_t x = std::uint32_t(cx - 30); x < std::uint32_t(cx + 30); ++x) {
                const Rgba p = image.rgba8(x, y);
                if (p[0] + p[1] + p[2] > best[0] + best[1] + best[2]) best = p;
            }
        return best;
    };

    const gpu::Image hovered = frame(0);
    EXPECT_TRUE(near(body_at(hovered), {0x5B, 0x8C, 0xFF}, 2))
        << int(body_at(hovered)[0]) << " " << int(body_at(hovered)[1]) << " "
        << int(body_at(hovered)[2]);
    const Rgba white = brightest_ink(hovered);
    EXPECT_TRUE(near(white, {255, 255, 255}, 8))
        << int(white[0]) << " " << int(white[1]) << " " << int(white[2]);

    const gpu::Image plain = frame(std::nullopt);
    // #1C1F26 at 0.94 over black.
    const Rgba fill = body_at(plain);
    // Blending on an sRGB target happens in linear light: 0x1C is about 0.0116, times 0.94 is
    // 0.0109, which encodes to 27 or 0x1B.
    EXPECT_TRUE(near(fill, {0x1B, 0x1E, 0x25}, 3))
        << int(fill[0]) << " " << int(fill[1]) << " " << int(fill[2]);
    const Rgba text = brightest_ink(plain);
    EXPECT_TRUE(near(text, {0xA8, 0xAE, 0xBB}, 8))
        << int(text[0]) << " " << int(text[1]) << " " << int(text[2]);
    // Outside the cube's silhouette the frame stays as it was.
    EXPECT_EQ(plain.rgba8(std::uint32_t(cube.x + 2), std::uint32_t(cube.y + 2)),
              (Rgba{0, 0, 0, 255}));
    // Where face_at names the front, the frame shows the cube.
    std::size_t front = 0;
    std::size_t shown = 0;
    // Pixels are tested at their centres, hence the 0.5, because that is where the rasteriser
    // decides coverage too.
    for (std::uint32_t y = std::uint32_t(cube.y); y < std::uint32_t(cube.y + cube.size); ++y)
        for (std::uint32_t x = std::uint32_t(cube.x); x < std::uint32_t(cube.x + cube.size); ++x)
            if (face_at(cube, -PI / 2, 0.0f, float(x) + 0.5f, float(y) + 0.5f) == 0) {
                ++front;
                if (plain.rgba8(x, y) != Rgba{0, 0, 0, 255}) ++shown;
            }
    // Guards the next check, which would also hold if face_at never named the front and both
    // counts were zero.
    EXPECT_GT(front, 1000u);
    EXPECT_EQ(shown, front);
    // Seen from the front, right and above, the back face is hidden: hovering it changes no
    // pixel (its fill does not show through the translucent faces in front).
    const gpu::Image side = frame(std::nullopt, -0.75f, 0.55f);
    // From this angle the eye is towards +X, -Y and +Z. The back face's normal is +Y, so it points
    // away and is culled.
    const gpu::Image back_hovered = frame(1, -0.75f, 0.55f);
    std::size_t changed = 0;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            changed += side.rgba8(x, y) != back_hovered.rgba8(x, y);
    EXPECT_EQ(changed, 0u);
    // Pixel (70, 90) lies on the front face. This shows that hovering has an effect at this angle,
    // without which the zero above would prove nothing.
    EXPECT_NE(frame(0, -0.75f, 0.55f).rgba8(std::uint32_t(cx - 30), std::uint32_t(cy)),
              side.rgba8(std::uint32_t(cx - 30), std::uint32_t(cy)))
        << "the visible front does change";
    // Neither the validation messages nor the device's uncaptured errors may hold anything after
    // all the frames. The text after << is evaluated only on failure, so front() is not called on
    // an empty list.
    EXPECT_TRUE(gpu_.messages->texts.empty()) << gpu_.messages->texts.front();
    EXPECT_TRUE(gpu_.sink.uncaptured.empty()) << gpu_.sink.uncaptured.front().message;
}

} // namespace
} // namespace quovix::native_gizmo
