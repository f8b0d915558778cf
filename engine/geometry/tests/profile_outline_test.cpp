#include "profiles/outline.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace tessik::geometry;
using namespace tessik::geometry::profiles::outline;
using tessik::geometry::tessellation::TessellationQuality;

namespace {

constexpr double PI = std::numbers::pi;

TEST(ProfileOutline, PushArcWithZeroSegmentsGivesBothEnds) {
    std::vector<Vec2d> pts;
    push_arc(pts, 0, 0, 0, 2, 0, PI / 2);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_NEAR(pts[0].x, 2, 1e-12);
    EXPECT_NEAR(pts[1].y, 2, 1e-12);
    // A start equal to the list's last point is not repeated.
    push_arc(pts, 4, 0, 0, 2, PI / 2, PI);
    EXPECT_EQ(pts.size(), 6u);
}

TEST(ProfileOutline, PushArcWithEndBelowStartRunsClockwise) {
    std::vector<Vec2d> pts;
    push_arc(pts, 2, 0, 0, 1, PI / 2, 0);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_NEAR(pts.front().y, 1, 1e-12);
    EXPECT_NEAR(pts.back().x, 1, 1e-12);
    EXPECT_GT(pts[1].x, 0);
}

TEST(ProfileOutline, FilletRoundsOnlyCornersThatHoldTheArc) {
    const std::vector<Vec2d> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    struct Case {
        double radius;
        std::size_t points;
    } cases[] = {{6, 3 + 7}, {11, 4}, {1e-10, 4}, {10, 1 + 7}};
    for (const auto& c : cases) {
        const Corner corners[] = {{0, c.radius}};
        const auto out = fillet_outline(square, corners, 6);
        EXPECT_EQ(out.size(), c.points) << c.radius;
        if (c.points == 4)
            EXPECT_EQ(out.front(), (Vec2d{0, 0}));
        else
            for (const auto& p : out) {
                // Rounded points stay within the square and off its sharp corner.
                EXPECT_GE(p.x, -1e-12);
                EXPECT_GE(p.y, -1e-12);
                EXPECT_FALSE(p.x == 0 && p.y == 0);
            }
    }
}

TEST(ProfileOutline, FilletOfConcaveCornerBulgesInward) {
    // An L whose inner corner (index 2) is concave.
    const std::vector<Vec2d> l = {{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}};
    const Corner corners[] = {{3, 1}};
    const auto out = fillet_outline(l, corners, 6);
    ASSERT_EQ(out.size(), 5u + 7u);
    // The arc centre is at (3, 3): every arc point lies at distance 1 from it and outside the
    // sharp corner's quarter.
    for (std::size_t i = 3; i < 10; ++i) {
        EXPECT_NEAR(std::hypot(out[i].x - 3, out[i].y - 3), 1, 1e-12);
        EXPECT_LE(out[i].x, 3 + 1e-12);
        EXPECT_LE(out[i].y, 3 + 1e-12);
    }
}

TEST(ProfileOutline, RoundedRectangleCounts) {
    struct Case {
        double hx, hy, r;
        TessellationQuality q;
        std::size_t points;
    } cases[] = {
        {2, 1, 0, TessellationQuality::Medium, 4},  {2, 1, 0.5, TessellationQuality::Lowest, 12},
        {2, 1, 0.5, TessellationQuality::Low, 16},  {2, 1, 0.5, TessellationQuality::Medium, 28},
        {1, 1, 1, TessellationQuality::Medium, 24}, // the side points merge: a circle
        {2, 1, 1, TessellationQuality::Medium, 26}, // only the short sides merge
    };
    for (const auto& c : cases) {
        const auto ccw = rounded_rectangle_outline(c.hx, c.hy, c.r, true, c.q);
        EXPECT_EQ(ccw.size(), c.points) << c.hx << " " << c.hy << " " << c.r;
        auto cw = rounded_rectangle_outline(c.hx, c.hy, c.r, false, c.q);
        std::reverse(cw.begin(), cw.end());
        EXPECT_EQ(cw, ccw);
    }
}

TEST(ProfileOutline, ArcThroughThreePoints) {
    const auto straight = approximate_arc_3pt_3d({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 8);
    EXPECT_EQ(straight.size(), 3u);
    EXPECT_EQ(straight[1], (Vec3d{1, 1, 1}));

    const auto half = approximate_arc_3pt_3d({1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, 4);
    ASSERT_EQ(half.size(), 5u);
    for (const auto& p : half) EXPECT_NEAR(length(p), 1, 1e-12);
    EXPECT_NEAR(half[2].y, 1, 1e-12);
    EXPECT_NEAR(half[4].x, -1, 1e-12);

    // The long way round when the middle point lies on it.
    const auto major = approximate_arc_3pt_3d({1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, 6);
    ASSERT_EQ(major.size(), 7u);
    EXPECT_NEAR(major[2].y, -1, 1e-9); // a quarter of the 270 degree sweep below the x axis
}

TEST(ProfileOutline, TrimPolylineWindows) {
    const std::vector<Vec3d> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const auto mid = trim_polyline(line, 0.25, 0.75);
    ASSERT_EQ(mid.size(), 3u);
    EXPECT_EQ(mid[0], (Vec3d{0.5, 0, 0}));
    EXPECT_EQ(mid[1], (Vec3d{1, 0, 0}));
    EXPECT_EQ(mid[2], (Vec3d{1.5, 0, 0}));
    EXPECT_TRUE(trim_polyline(line, 0.5, 0.5).empty());
    EXPECT_EQ(trim_polyline(line, -1, 2), line);
    EXPECT_TRUE(trim_polyline(std::vector<Vec3d>{{0, 0, 0}}, 0, 1).empty());
}

} // namespace
