// The screen overlays the frame composes: projection into the viewport, the gizmo squares, and
// the text items and shapes in their order, places, sizes and colours.
#include "viewer/native_renderer/frame/frame_overlays.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quovix::native_renderer::frame {
namespace {

using native_text::Shape;

// 1400 x 900 with strips 48 / 32, tools 44 and rails of 44: the viewport is (44, 92) 1312 x 776.
layout::Layout app(float scale = 1.0f) {
    auto l = layout::Layout::for_window(1400, 900, 1.0, layout::PanelVisibility::initial(true));
    // Changed after the layout is built, so the viewport keeps its rectangle and only the sizes
    // that compose_overlays and gizmo_squares multiply by the scale move.
    l.scale = scale; // the same pixels, another scale factor
    return l;
}

// w = z: points at z <= 0 are behind the camera.
Mat4 perspective_like() {
    Mat4 m = IDENTITY_MAT4;
    // Matrices are stored by column: this is column 2, row 3, so w takes the point's z. The 1 that
    // identity has in the last element must go too, or w would be z + 1.
    m[2 * 4 + 3] = 1;
    m[3 * 4 + 3] = 0;
    // Both z and w scale with the point's z, so the depth is 0.5 on either side of the camera, and
    // only the sign of w tells front from behind.
    m[2 * 4 + 2] = 0.5f; // depth z / w = 0.5
    return m;
}

TEST(NativeFrameOverlays, PointsProjectIntoTheViewportUnlessBehindOrBeyond) {
    const auto l = app();
    // Clip space -1..1 spans the viewport: x = 44 + 1312 * 0.5 = 700, y = 92 + 776 * 0.5 = 480.
    EXPECT_EQ(project(IDENTITY_MAT4, {0, 0, 0.5f}, l), (Vec2f{700, 480}));
    // Clip y points up and pixel y down, so (1, 1) is the top right corner. This point and the
    // next also show that depths 0 and 1 themselves are still inside.
    EXPECT_EQ(project(IDENTITY_MAT4, {1, 1, 0}, l), (Vec2f{1356, 92}));
    EXPECT_EQ(project(IDENTITY_MAT4, {-1, -1, 1}, l), (Vec2f{44, 868}));
    EXPECT_EQ(project(IDENTITY_MAT4, {0, 0, 1.01f}, l), std::nullopt) << "beyond the far plane";
    EXPECT_EQ(project(IDENTITY_MAT4, {0, 0, -0.01f}, l), std::nullopt) << "before the near plane";
    const Mat4 m = perspective_like();
    EXPECT_TRUE(project(m, {0, 0, 2}, l));
    // Here w is 0, so the point must be refused before the division.
    EXPECT_EQ(project(m, {0, 0, 0}, l), std::nullopt);
    // z = -1 and w = -2 give a depth of 0.5, which the depth range alone would accept; the test on
    // w has to reject it.
    EXPECT_EQ(project(m, {0, 0, -2}, l), std::nullopt) << "behind the camera";
    EXPECT_EQ(project(IDENTITY_MAT4, {std::numeric_limits<float>::quiet_NaN(), 0, 0.5f}, l),
              std::nullopt)
        << "a point that is no number has no place";
}

TEST(NativeFrameOverlays, SrgbBytesBecomeLinearChannels) {
    EXPECT_EQ(srgb_to_linear(0), 0.0f);
    EXPECT_EQ(srgb_to_linear(255), 1.0f);
    EXPECT_FLOAT_EQ(srgb_to_linear(10), float(10 / 255.0 / 12.92)); // the linear toe
    // The blue byte 12 is just past the linear toe, which ends near byte 10.3, so the three
    // channels all go through the power curve: ((12 / 255 + 0.055) / 1.055) ^ 2.4 = 0.003677.
    const Rgba measure = srgb(0xE8, 0x59, 0x0C);
    EXPECT_NEAR(measure[0], 0.8069523572921753, 1e-6);
    EXPECT_NEAR(measure[1], 0.09989874064922333, 1e-6);
    EXPECT_NEAR(measure[2], 0.0036765069235116243, 1e-6);
    const Rgba pivot = srgb(91, 140, 255);
    EXPECT_NEAR(pivot[0], 0.10461649298667908, 1e-6);
    EXPECT_NEAR(pivot[1], 0.26225072145462036, 1e-6);
}

TEST(NativeFrameOverlays, TheGizmoSquaresSitInTheViewportsBottomCorners) {
    const auto one = gizmo_squares(app());
    // At scale 1 the side is 76 and the margin 12. The cube is on the right: x = 1356 - 12 - 76 =
    // 1268, y = 868 - 12 - 76 = 780. The triad starts at 44 + 12 = 56.
    EXPECT_EQ(one.cube, (Square{1268, 780, 76}));
    EXPECT_EQ(one.triad, (Square{56, 780, 76}));
    const auto big = gizmo_squares(app(1.5f)); // side 114, margin 18
    EXPECT_EQ(big.cube, (Square{1356 - 18 - 114, 868 - 18 - 114, 114}));
    EXPECT_EQ(big.triad, (Square{44 + 18, 868 - 18 - 114, 114}));
}

// One drag and the fill rectangle expected from it. The corners may come in either order; x and y
// are the smaller coordinates, w and h the positive extents.
struct MarqueeCase {
    Vec2f start, end;
    bool alternate;
    Rgba fill;
    float x, y, w, h;
};

TEST(NativeFrameOverlays, TheMarqueeIsBlueRightwardsGreenLeftwardsRedInItsAlternateMode) {
    // With a NaN start the comparison for "rightwards" is false, so the fill is green. The x falls
    // back to the end's 300 and the width is NaN, while y and h stay usable.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const MarqueeCase cases[] = {
        {{100, 100}, {300, 160}, false, {0.1f, 0.4f, 1.0f, 0.12f}, 100, 100, 200, 60},
        {{300, 160}, {100, 100}, false, {0.1f, 0.7f, 0.3f, 0.12f}, 100, 100, 200, 60},
        {{100, 160}, {300, 100}, true, {0.9f, 0.15f, 0.1f, 0.12f}, 100, 100, 200, 60},
        {{nan, 100}, {300, 160}, false, {0.1f, 0.7f, 0.3f, 0.12f}, 300, 100, nan, 60},
    };
    for (const auto& c : cases) {
        const auto shapes = marquee_shapes({c.start, c.end, c.alternate});
        // The fill comes first, then the top, bottom, left and right edges. The assertion stops
        // the test before the indexing below could run past the end.
        ASSERT_EQ(shapes.size(), 5u);
        EXPECT_EQ(shapes[0].color, c.fill);
        EXPECT_EQ(shapes[0].x, c.x);
        EXPECT_EQ(shapes[0].y, c.y);
        // NaN equals nothing, itself included, so a NaN width can't be compared, nor can the edges
        // built from it.
        if (!std::isnan(c.w)) {
            EXPECT_EQ(shapes[0].a, c.w);
            Rgba border = c.fill;
            border[3] = 0.9f;
            // Edges are thin filled rectangles 1.5 px thick, with the fill's hue at alpha 0.9. The
            // bottom and right ones start at y + h and x + w, just outside the fill: for the first
            // case the bottom edge is at y = 160.
            EXPECT_EQ(shapes[1], (Shape{Shape::Kind::rectangle, c.x, c.y, c.w, 1.5f, border}));
            EXPECT_EQ(shapes[2],
                      (Shape{Shape::Kind::rectangle, c.x, c.y + c.h, c.w, 1.5f, border}));
            EXPECT_EQ(shapes[3], (Shape{Shape::Kind::rectangle, c.x, c.y, 1.5f, c.h, border}));
            EXPECT_EQ(shapes[4],
                      (Shape{Shape::Kind::rectangle, c.x + c.w, c.y, 1.5f, c.h, border}));
        }
        EXPECT_EQ(shapes[0].b, c.h);
    }
}

TEST(NativeFrameOverlays, TextsAndShapesComeInTheirOrderWithTheirSizesAndColours) {
    OverlayInputs in;
    // The theme decides the grid label colour and the pivot colour checked below.
    in.dark = false;
    native_text::TextItem label;
    label.text = "Wall";
    in.labels = {label};
    // "far" has depth 2, beyond the far plane, so it yields no text and the next group follows "A"
    // directly.
    in.grid_labels = {{"A", {0, 0, 0.5f}}, {"far", {0, 0, 2}}};
    // Stored y up: (x, y, z) is drawn at (x, -z, y).
    in.markup_texts = {{"note", {0.5f, 0.25f, 0}, {1, 0, 0, 1}, "l"},
                       {"plain", {0, 0.5f, 0}, {0, 1, 0, 1}, "m"},
                       {"hidden", {0, 3, 0}, {0, 0, 1, 1}, "s"}};
    in.measurement_texts = {{"1.20 m", {0, 0, 0.5f}}};
    in.pivot = Point3{0, 0, 0.5f};
    in.marquee = Marquee{{10, 10}, {20, 20}, false};
    in.markup_shapes = {Shape{Shape::Kind::disc, 1, 2, 3, 0, {1, 1, 1, 1}}};
    // Handle positions are already pixels and aren't projected; the second value is the axis,
    // which picks red, green or blue.
    in.clip_handles = {{{5, 5}, 0}, {{6, 6}, 1}, {{7, 7}, 2}};
    const auto out = compose_overlays(in, app(2.0f));

    // One label, one of two grid labels, two of three markup texts and one measurement. "hidden"
    // at (0, 3, 0) is drawn at (0, 0, 3), beyond the far plane.
    ASSERT_EQ(out.texts.size(), 5u);
    EXPECT_EQ(out.texts[0].text, "Wall");
    EXPECT_EQ(out.texts[1].text, "A");
    EXPECT_EQ(out.texts[1].color, srgb(0x1F, 0x29, 0x38));
    EXPECT_EQ(out.texts[1].size, 24);
    EXPECT_FALSE(out.texts[1].boxed);
    EXPECT_EQ(out.texts[2].text, "note");
    // (0.5, 0.25, 0) is drawn at (0.5, 0, 0.25): x is three quarters across and y halfway down.
    // Without the axis swap it would land higher up.
    EXPECT_EQ(out.texts[2].position, (Vec2f{44 + 1312 * 0.75f, 92 + 776 * 0.5f}));
    EXPECT_EQ(out.texts[2].size, 44) << "\"l\" is 22 px at scale 1";
    EXPECT_EQ(out.texts[2].box_color, (Rgba{1, 1, 1, 0.9f}));
    EXPECT_EQ(out.texts[3].text, "plain");
    EXPECT_EQ(out.texts[3].size, 32);
    EXPECT_EQ(out.texts[4].text, "1.20 m");
    // The anchor doesn't grow with the scale, unlike the padding and the radius, which are in
    // pixels.
    EXPECT_EQ(out.texts[4].anchor, (Vec2f{0.5f, 1.3f}));
    EXPECT_EQ(out.texts[4].padding, (Vec2f{12, 2}));
    EXPECT_EQ(out.texts[4].corner_radius, 8);

    // Indices 0 to 3 are the pivot, 4 to 8 the marquee, 9 the markup shape and 10 to 12 the clip
    // handles. The order matters to the indexed checks below.
    ASSERT_EQ(out.shapes.size(), 4u + 5 + 1 + 3);
    EXPECT_EQ(out.shapes[0], (Shape{Shape::Kind::ring, 700, 480, 16, 14, {1, 1, 1, 0.8f}}));
    EXPECT_EQ(out.shapes[3].kind, Shape::Kind::disc);
    EXPECT_EQ(out.shapes[3].a, 3);
    // A linear value: the blue byte 218 becomes 0.7011, where a full byte would give 1.
    EXPECT_NEAR(out.shapes[3].color[2], 0.7011020183563232, 1e-6) << "the light theme's pivot";
    EXPECT_EQ(out.shapes[9], in.markup_shapes[0]);
    EXPECT_EQ(out.shapes[10].color, (Rgba{0.9f, 0.2f, 0.15f, 0.9f}));
    EXPECT_EQ(out.shapes[11].color, (Rgba{0.15f, 0.7f, 0.2f, 0.9f}));
    EXPECT_EQ(out.shapes[12], (Shape{Shape::Kind::disc, 7, 7, 12, 0, {0.15f, 0.4f, 1.0f, 0.9f}}));
}

TEST(NativeFrameOverlays, NothingToShowComposesNothingAndAPivotBehindTheCameraIsLeftOut) {
    OverlayInputs in;
    // For the pivot w is -1 and the depth still 0.5, so it is dropped for lying behind the camera
    // and not for its depth. All its shapes go together, leaving no stray ring or disc.
    in.view_projection = perspective_like();
    in.pivot = Point3{0, 0, -1};
    in.measurement_texts = {{"behind", {0, 0, -3}}};
    const auto out = compose_overlays(in, app());
    EXPECT_TRUE(out.texts.empty());
    EXPECT_TRUE(out.shapes.empty());
}

} // namespace
} // namespace quovix::native_renderer::frame
