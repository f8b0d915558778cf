// The walking body's closest-point helpers.
#include "viewer/native_walk/closest_points.hpp"

#include <gtest/gtest.h>

namespace {

using quovix::native_walk::closest_triangle;
using quovix::native_walk::segment_segment;
using quovix::native_walk::segment_triangle;
using quovix::native_walk::Vec3f;

// Compares each axis on its own, so a failure names both the case and the component.
void expect_near(const Vec3f& a, const Vec3f& b, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-5f) << what << " [" << i << "]";
}

// A right triangle in the plane z = 0 whose long side lies on x + y = 2, which keeps the expected
// points easy to work out by hand.
const Vec3f A{0, 0, 0}, B{2, 0, 0}, C{0, 2, 0};

TEST(NativeWalk, TheClosestPointOfATriangleByRegion) {
    struct Case {
        const char* name;
        Vec3f p;
        Vec3f closest;
    };
    // Covers the inside, the three corners and the three edges. Beside bc, (2, 2, 0) drops at a
    // right angle onto x + y = 2 and lands on (1, 1, 0).
    const std::vector<Case> cases{
        {"above the inside", {0.5f, 0.5f, 3}, {0.5f, 0.5f, 0}},
        {"beyond a", {-1, -1, 1}, A},
        {"beyond b", {3, -1, 0}, B},
        {"beyond c", {-1, 3, 0}, C},
        {"beside ab", {1, -1, 0}, {1, 0, 0}},
        {"beside ac", {-1, 1, 2}, {0, 1, 0}},
        {"beside bc", {2, 2, 0}, {1, 1, 0}},
        {"on the triangle", {0.25f, 1, 0}, {0.25f, 1, 0}},
    };
    for (const Case& c : cases) expect_near(closest_triangle(c.p, A, B, C), c.closest, c.name);
    // A degenerate triangle (all corners on one point) answers its first corner.
    expect_near(closest_triangle({5, 5, 5}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}), {1, 1, 1},
                "degenerate");
}

TEST(NativeWalk, TheNearestPairOfASegmentAndATriangle) {
    struct Case {
        const char* name;
        Vec3f p0, p1;
        // In the order of the returned pair: the point on the segment first, then the one on the
        // triangle.
        Vec3f on_segment, on_triangle;
    };
    // In the parallel case every point of the segment is 1 away, so the tie is pinned to the
    // start, p0.
    const std::vector<Case> cases{
        {"piercing", {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}},
        {"above, vertical", {0.5f, 0.5f, 1}, {0.5f, 0.5f, 3}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, 0}},
        {"parallel above", {0.2f, 0.2f, 1}, {0.8f, 0.2f, 1}, {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}},
        {"crossing beside an edge", {1, -1, -1}, {1, -1, 1}, {1, -1, 0}, {1, 0, 0}},
        {"the far end is nearer",
         {5, 5, 5},
         {0.5f, 0.5f, 0.5f},
         {0.5f, 0.5f, 0.5f},
         {0.5f, 0.5f, 0}},
        {"a point segment", {0.5f, 0.5f, 2}, {0.5f, 0.5f, 2}, {0.5f, 0.5f, 2}, {0.5f, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        const auto [s, t] = segment_triangle(c.p0, c.p1, A, B, C);
        expect_near(s, c.on_segment, c.name);
        expect_near(t, c.on_triangle, c.name);
    }
    // Segments: crossing, parallel, and degenerate ones.
    const auto [x0, x1] = segment_segment({0, -1, 1}, {0, 1, 1}, {-1, 0, 0}, {1, 0, 0});
    expect_near(x0, {0, 0, 1}, "crossing");
    expect_near(x1, {0, 0, 0}, "crossing");
    // All pairs along parallel segments are equally near; the expected answer is the two starting
    // points.
    const auto [q0, q1] = segment_segment({0, 0, 1}, {1, 0, 1}, {0, 0, 0}, {1, 0, 0});
    expect_near(q0, {0, 0, 1}, "parallel");
    expect_near(q1, {0, 0, 0}, "parallel");
    // The first segment has no length. Its x of 3 lies past the other's end, so the parameter is
    // clamped to (1, 0, 0).
    const auto [d0, d1] = segment_segment({3, 0, 0}, {3, 0, 0}, {0, 0, 0}, {1, 0, 0});
    expect_near(d0, {3, 0, 0}, "a point against a segment");
    expect_near(d1, {1, 0, 0}, "a point against a segment");
}

} // namespace
