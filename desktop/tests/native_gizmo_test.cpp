// The view cube's pure parts: the face under a pointer for several camera angles, the matrix at
// the poles, the labels per language and the fit of a label into its cell.
#include "native_gizmo/gizmo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quovix::native_gizmo {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
// Left edge, top edge and side: the square covers x from 900 up to 976 and y from 500 up to 576.
constexpr Rect CUBE{900.0f, 500.0f, 76.0f};

// Angles are in radians and the pointer uses the same coordinates as the square. The face numbers
// are 0 front, 1 back, 2 right, 3 left, 4 top and 5 bottom, and an empty value means that no face
// is hit.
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
    // Comparing the optionals directly covers hits and misses with one check.
    EXPECT_EQ(face_at(CUBE, c.yaw, c.pitch, c.px, c.py), c.face);
}

// The centre of the square: 900 + 76 / 2 = 938 and 500 + 76 / 2 = 538.
constexpr float CX = 938.0f;
constexpr float CY = 538.0f;

// Yaw gives the side the eye is on as (cos, sin): -PI / 2 is (0, -1), the front, and 0 is (1, 0),
// the right. The corner case at 901, 501 lies inside the square yet misses the cube drawn in it,
// so testing the square alone would not do. The names become part of the test names, so they must
// be unique and use letters, digits and underscores.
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

TEST(GizmoMatrix, StaysFiniteStraightAboveAndBelow) {
    // At either pole the view direction is parallel to the vertical axis, so a cross product of
    // the two has no length and dividing by it would give NaN. The third pitch lies a few float
    // steps short of the pole, where that length is tiny but not zero.
    for (const float pitch : {PI / 2, -PI / 2, PI / 2 - 5e-7f}) {
        for (const float v : widget_matrix(0.3f, pitch)) EXPECT_TRUE(std::isfinite(v)) << pitch;
    }
}

TEST(GizmoMatrix, PutsTheOriginAtTheCentreInFrontOfTheEye) {
    const Mat4 m = widget_matrix(0.7f, 0.2f);
    // The origin's clip position is the matrix's last column; depth inside 0..1.
    EXPECT_NEAR(m[12] / m[15], 0.0f, 1e-6f);
    EXPECT_NEAR(m[13] / m[15], 0.0f, 1e-6f);
    // Checked apart from the ratios, because a negative depth over a negative w would also fall
    // inside 0..1 although the point is behind the eye.
    EXPECT_GT(m[15], 0.0f);
    EXPECT_GT(m[14] / m[15], 0.0f);
    EXPECT_LT(m[14] / m[15], 1.0f);
}

// The expected labels at index 0 and index 4, which is enough to tell the languages in the table
// apart.
struct LocaleCase {
    const char* code;
    std::string_view front;
    std::string_view top;
};

class GizmoLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(GizmoLocale, ChoosesTheFaceLabels) {
    // The locale is shared state, so the body sets it, reads it back through locale() and returns
    // it to English for the tests that follow.
    set_locale(GetParam().code);
    const auto& labels = face_labels(locale());
    EXPECT_EQ(labels[0], GetParam().front);
    EXPECT_EQ(labels[4], GetParam().top);
    set_locale("en");
}

// A code matches exactly or not at all: "deu", "d", the empty string and "DE" give the English
// labels, not the German ones. Chinese also shows English labels.
INSTANTIATE_TEST_SUITE_P(
    Table, GizmoLocale,
    ::testing::Values(LocaleCase{"de", "VORNE", "OBEN"}, LocaleCase{"zh", "FRONT", "TOP"},
                      LocaleCase{"deu", "FRONT", "TOP"}, LocaleCase{"d", "FRONT", "TOP"},
                      LocaleCase{"", "FRONT", "TOP"}, LocaleCase{"DE", "FRONT", "TOP"},
                      LocaleCase{"es", "FRENTE", "ARRIBA"}, LocaleCase{"ru", "ПЕРЕД", "ВЕРХ"},
                      LocaleCase{"fr", "AVANT", "HAUT"}, LocaleCase{"pt", "FRENTE", "TOPO"}));

TEST(GizmoLocale, ValuesNeverStoredReadAsEnglish) {
    // face_labels takes a plain number, so it has to answer for values without labels of their
    // own, 200 included, instead of indexing past its table.
    EXPECT_EQ(face_labels(CHINESE)[5], "BOTTOM");
    EXPECT_EQ(face_labels(200)[1], "BACK");
}

TEST(GizmoLabelFit, AWideLabelIsScaledToExactlySixtyTexels) {
    // Nine glyphs of 1500 units on an em of 2478 units at size 14: about 81.3 texels wide.
    const std::vector<float> advances(9, 1500.0f);
    // Glyphs take 9 x 1500 x 14 / 2478 = 76.27 texels and nine spacings of 0.56 add 5.04, together
    // 81.31. Scaling by 60 / 81.31 brings the size from 14 to about 10.33 and the spacing to about
    // 0.41.
    const LabelFit fit = fit_label(advances, 2478.0f, LABEL_SIZE);
    EXPECT_FLOAT_EQ(fit.width, 60.0f);
    EXPECT_LT(fit.size, LABEL_SIZE);
    EXPECT_FLOAT_EQ(fit.spacing, 0.04f * fit.size);
    // The width counts a spacing after the last glyph that shows no ink. Adding it back centres
    // the visible part in the 64 texel cell: (64 + 0.41 - 60) / 2 is about 2.21.
    EXPECT_NEAR(fit.pen_x, (64.0f + fit.spacing - 60.0f) / 2.0f, 1e-4f);
}

TEST(GizmoLabelFit, ANarrowLabelKeepsItsSizeAndIsCentred) {
    const std::vector<float> advances{1400.0f, 1300.0f, 1500.0f};
    const LabelFit fit = fit_label(advances, 2478.0f, LABEL_SIZE);
    // 23.73 for the glyphs plus 1.68 for three spacings gives about 25.41, well under 60, so no
    // scaling applies and the pen starts near 19.58.
    const float expected = (4200.0f * 14.0f / 2478.0f) + 3 * 0.56f;
    EXPECT_FLOAT_EQ(fit.size, LABEL_SIZE);
    EXPECT_NEAR(fit.width, expected, 1e-4f);
    // Centred without the spacing after the last glyph.
    EXPECT_NEAR(fit.pen_x + (fit.width - fit.spacing) / 2.0f, 32.0f, 1e-4f);
}

TEST(GizmoPlacement, RoundsSideAndMarginByTheScale) {
    // The first two arguments are the left and right edges, not a position and a width. The cube
    // hangs from the right one, 1000 - 15 - 95 = 890, the triad from the left one, 200 + 15 = 215,
    // and both end 15 above the bottom, 750 - 15 - 95 = 640.
    const Placement p = placement(200.0f, 1000.0f, 750.0f, 1.25f);
    // 76 x 1.25 = 95, 12 x 1.25 = 15.
    EXPECT_EQ(p.cube, (Rect{890.0f, 640.0f, 95.0f}));
    EXPECT_EQ(p.triad, (Rect{215.0f, 640.0f, 95.0f}));
}

TEST(GizmoGeometry, EachCubeFaceFacesOutwardAndCarriesItsKind) {
    const auto v = cube_vertices();
    // Outward directions indexed by face kind, in the same order as the labels: the front looks
    // along -y and the top along +z.
    constexpr std::array<std::array<float, 3>, 6> NORMALS{
        {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}}};
    for (std::size_t t = 0; t < 12; ++t) {
        const auto& a = v[t * 3].position;
        const auto& b = v[t * 3 + 1].position;
        const auto& c = v[t * 3 + 2].position;
        const std::array<float, 3> e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const std::array<float, 3> e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product of two edges points to the side from which the corners run
        // anticlockwise. Its length does not matter here, because the check below reads the sign
        // alone.
        const std::array<float, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                     e1[0] * e2[1] - e1[1] * e2[0]};
        const auto face = v[t * 3].kind;
        // Fatal, because the kind is the index into the six normals.
        ASSERT_LT(face, 6u);
        // The labels read upright from outside, which puts the winding clockwise from there.
        const auto& want = NORMALS[face];
        EXPECT_LT(n[0] * want[0] + n[1] * want[1] + n[2] * want[2], 0.0f) << "triangle " << t;
        // Every corner lies on the face's plane.
        for (int i = 0; i < 3; ++i) {
            const auto& p = v[t * 3 + i].position;
            // The cube reaches from -1 to 1 on each axis, so a corner's distance along its own
            // face's normal is 1.
            EXPECT_FLOAT_EQ(p[0] * want[0] + p[1] * want[1] + p[2] * want[2], 1.0f);
        }
    }
}

TEST(GizmoGeometry, TriadLettersSitBeyondTheBars) {
    const auto v = triad_vertices();
    for (std::size_t i = 0; i < 108; ++i) {
        // Bars use kinds 6 to 8 for x, y and z. The subtraction is unsigned, so a kind below 6
        // wraps to a huge number and fails the same range check as one that is too large.
        const std::uint32_t axis = v[i].kind - 6;
        ASSERT_LT(axis, 3u);
        EXPECT_GE(v[i].position[axis], 0.0f);
        EXPECT_LE(v[i].position[axis], 1.4f);
    }
    for (std::size_t i = 108; i < 126; ++i) {
        const std::uint32_t axis = v[i].kind - 9;
        ASSERT_LT(axis, 3u);
        // A letter's corners share one anchor point at 1.7 along the axis, 0.3 past the furthest a
        // bar may reach. The quad gets its width from the offsets, 11 to either side, and not from
        // the position.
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
    // The standard sRGB curve: a straight line near black and a power above it. For example
    // 0.0031308 x 12.92 x 255 is about 10.3 and gives byte 10, while 1.0 gives 255. Rounding to
    // the nearest byte absorbs the float error of the conversion to linear.
    const float s =
        linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<int>(std::lround(s * 255.0f));
}

// Alpha is left out, since it does not go through the curve.
std::array<int, 3> srgb(const std::array<float, 4>& c) {
    return {srgb_byte(c[0]), srgb_byte(c[1]), srgb_byte(c[2])};
}

TEST(GizmoUniforms, DarkHoverFillAndTextAreTheThemesColours) {
    const Uniforms dark = uniforms(0.0f, 0.0f, 2.0f, 152.0f, 3, true);
    EXPECT_EQ(dark.hover, 3u);
    EXPECT_EQ(srgb(dark.hover_fill), (std::array<int, 3>{0x5B, 0x8C, 0xFF}));
    EXPECT_EQ(srgb(dark.text), (std::array<int, 3>{0xA8, 0xAE, 0xBB}));
    EXPECT_EQ(srgb(dark.fill), (std::array<int, 3>{0x1C, 0x1F, 0x26}));
    // Clip space is 2 units wide over a side of 152 pixels, and at scale 2 one unscaled pixel
    // covers two of them: 2 x 2 / 152, about 0.026.
    EXPECT_FLOAT_EQ(dark.pixel_to_clip[0], 2.0f * 2.0f / 152.0f);
    const Uniforms light = uniforms(0.0f, 0.0f, 1.0f, 76.0f, std::nullopt, false);
    // No hovered face is passed on as a marker value, because the uniform is a plain number that
    // cannot be empty.
    EXPECT_EQ(light.hover, NO_HOVER);
    EXPECT_EQ(srgb(light.hover_fill), (std::array<int, 3>{0x1B, 0x11, 0xDA}));
    EXPECT_EQ(srgb(light.border), (std::array<int, 3>{0xE4, 0xE5, 0xE9}));
    // The axis colours do not follow the theme.
    EXPECT_EQ(light.axis_x, dark.axis_x);
    EXPECT_EQ(light.sheet_columns, 4u);
    EXPECT_EQ(light.sheet_rows, 3u);
}

} // namespace
} // namespace quovix::native_gizmo
