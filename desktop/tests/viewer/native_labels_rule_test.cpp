// Where viewport labels may show: the placement rule a label builder offers its candidates to,
// and the screen anchor a label's element gives it (none behind the camera).
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/labels/native_labels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quovix::native_renderer::native_labels {
namespace {

Layout layout(Rect area, float margin = 6.0f) {
    return Layout{{}, area, 0.0f, margin};
}

TEST(LabelPlacement, TheAreaIncludesItsRightAndBottomEdges) {
    struct Case {
        const char* what;
        Rect rect;
        bool accepted;
    };
    const Rect area{100, 50, 400, 300}; // x 100..500, y 50..350
    const std::vector<Case> cases = {
        {"ending on the right edge", {450, 100, 50, 20}, true},
        {"ending on the bottom edge", {120, 330, 50, 20}, true},
        {"in the top left corner", {100, 50, 50, 20}, true},
        {"one pixel past the right edge", {451, 100, 50, 20}, false},
        {"one pixel past the bottom edge", {120, 331, 50, 20}, false},
        {"left of the area", {99, 100, 50, 20}, false},
        {"above the area", {120, 49, 50, 20}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l = layout(area);
        EXPECT_EQ(l.accept(c.rect), c.accepted);
        EXPECT_EQ(l.accepted.size(), c.accepted ? 1u : 0u);
    }
}

TEST(LabelPlacement, LabelsKeepTheMarginBetweenThem) {
    const Rect area{0, 0, 1000, 1000};
    const Rect first{400, 400, 50, 20}; // x 400..450, y 400..420
    struct Case {
        const char* what;
        Rect second;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"margin to the right", {456, 400, 50, 20}, true},
        {"a pixel closer on the right", {455, 400, 50, 20}, false},
        {"margin to the left", {344, 400, 50, 20}, true},
        {"a pixel closer on the left", {345, 400, 50, 20}, false},
        {"margin below", {400, 426, 50, 20}, true},
        {"a pixel closer below", {400, 425, 50, 20}, false},
        {"margin above", {400, 374, 50, 20}, true},
        {"a pixel closer above", {400, 375, 50, 20}, false},
        {"diagonally within the margin on both axes", {453, 423, 50, 20}, false},
        {"diagonally near on one axis only", {453, 426, 50, 20}, true},
        {"on top of it", {410, 405, 20, 10}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l = layout(area);
        ASSERT_TRUE(l.accept(first));
        EXPECT_EQ(l.accept(c.second), c.accepted);
        EXPECT_EQ(l.accepted.size(), c.accepted ? 2u : 1u);
        EXPECT_EQ(l.covered, c.accepted ? 2000.0f : 1000.0f);
    }
    // The margin is the layout's: with 12 pixels, 6 apart is too close.
    Layout wide = layout(area, 12.0f);
    ASSERT_TRUE(wide.accept(first));
    EXPECT_FALSE(wide.accept({456, 400, 50, 20}));
    EXPECT_TRUE(wide.accept({462, 400, 50, 20}));
}

TEST(LabelPlacement, LabelsCoverAtMostATwentiethOfTheView) {
    // 1000 x 1000: at most 50,000 square pixels of labels.
    Layout l = layout({0, 0, 1000, 1000});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(l.accept({float(i * 200), 0, 100, 100}));
    EXPECT_EQ(l.covered, 40000.0f);
    // 40,000 + 10,100 would pass the total although it overlaps nothing.
    EXPECT_FALSE(l.accept({0, 500, 101, 100}));
    EXPECT_EQ(l.covered, 40000.0f);
    // Reaching exactly 50,000 is allowed...
    EXPECT_TRUE(l.accept({0, 500, 100, 100}));
    EXPECT_EQ(l.covered, 50000.0f);
    // ...and nothing more, however small.
    EXPECT_FALSE(l.accept({500, 500, 1, 1}));
    EXPECT_EQ(l.accepted.size(), 5u);
    EXPECT_EQ(l.covered, 50000.0f);
}

TEST(LabelPlacement, EmptyAndNonFiniteLabelsAreRefusedWithoutCountingThem) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Rect area{0, 0, 1000, 1000};
    for (const Rect& r : {Rect{10, 10, 0, 20}, Rect{10, 10, 20, 0}, Rect{10, 10, -5, 20},
                          Rect{nan, 10, 20, 20}, Rect{10, nan, 20, 20}, Rect{10, 10, nan, 20},
                          Rect{10, 10, 20, nan}, Rect{10, 10, inf, 20}, Rect{-inf, 10, 20, 20}}) {
        SCOPED_TRACE(::testing::Message()
                     << r.x << " " << r.y << " " << r.width << " " << r.height);
        Layout l = layout(area);
        ASSERT_TRUE(l.accept({600, 600, 10, 10}));
        EXPECT_FALSE(l.accept(r));
        EXPECT_EQ(l.covered, 100.0f);
        EXPECT_EQ(l.accepted.size(), 1u);
    }
}

TEST(LabelPlacement, TheFirstOfTwoOverlappingLabelsWins) {
    Layout l = layout({0, 0, 1000, 1000});
    EXPECT_TRUE(l.accept({100, 100, 80, 20}));
    EXPECT_FALSE(l.accept({120, 105, 80, 20}));
    EXPECT_TRUE(l.accept({300, 100, 80, 20}));
    EXPECT_EQ(l.accepted, (std::vector<Rect>{{100, 100, 80, 20}, {300, 100, 80, 20}}));
    EXPECT_EQ(l.covered, 3200.0f);
}

// A perspective camera at (10, 0, 0) looking at the origin along -x, in a 400 x 300 viewport at
// (50, 20).
struct View {
    Mat4 view_proj;
    Rect viewport{50, 20, 400, 300};
};
View perspective_view() {
    camera::Camera c;
    c.distance = 10.0f;
    c.fov_y = 1.0f;
    return {c.view_projection(400.0f / 300.0f)};
}

TEST(LabelAnchor, AnElementBehindTheCameraHasNoLabel) {
    const View v = perspective_view();
    // The target projects to the viewport's centre.
    auto centre = anchor_pixel(v.view_proj, {0, 0, 0}, v.viewport);
    ASSERT_TRUE(centre);
    EXPECT_NEAR((*centre)[0], 250.0f, 1e-3f);
    EXPECT_NEAR((*centre)[1], 170.0f, 1e-3f);
    // Up in the scene is up on the screen (smaller y).
    auto above = anchor_pixel(v.view_proj, {0, 0, 1}, v.viewport);
    ASSERT_TRUE(above);
    EXPECT_LT((*above)[1], 170.0f);
    // Behind the eye, at the eye, and mirrored through it: no anchor.
    EXPECT_FALSE(anchor_pixel(v.view_proj, {20, 0, 0}, v.viewport));
    EXPECT_FALSE(anchor_pixel(v.view_proj, {10, 0, 0}, v.viewport));
    EXPECT_FALSE(anchor_pixel(v.view_proj, {11, 0.5f, 0.5f}, v.viewport));
    // Nearer than the near plane: outside the depth range.
    EXPECT_FALSE(anchor_pixel(v.view_proj, {9.995f, 0, 0}, v.viewport));
    // In front but beside the view.
    EXPECT_FALSE(anchor_pixel(v.view_proj, {0, 50, 0}, v.viewport));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(anchor_pixel(v.view_proj, {nan, 0, 0}, v.viewport));
}

TEST(LabelAnchor, TheViewportsEdgesCountAsInside) {
    // A plain orthographic-style matrix: clip = (x, y, 0.5, 1), so pixels follow x and y.
    const Mat4 flat = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 1};
    const Rect viewport{50, 20, 400, 300};
    auto corner = anchor_pixel(flat, {-1, 1, 0}, viewport);
    ASSERT_TRUE(corner);
    EXPECT_EQ(*corner, (std::array<float, 2>{50, 20}));
    corner = anchor_pixel(flat, {1, -1, 0}, viewport);
    ASSERT_TRUE(corner);
    EXPECT_EQ(*corner, (std::array<float, 2>{450, 320}));
    EXPECT_FALSE(anchor_pixel(flat, {1.01f, 0, 0}, viewport));
    EXPECT_FALSE(anchor_pixel(flat, {0, -1.01f, 0}, viewport));
}

} // namespace
} // namespace quovix::native_renderer::native_labels
