// 3D curve sampling over plain values: circles, conic arcs, lines, trimmed polylines, arcs in
// space, indexed poly-curves and composite joins.
#include "profiles/curves_3d.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace c3 = tessik::geometry::profiles::curves_3d;
namespace c2 = tessik::geometry::profiles::curves_2d;
namespace tc = tessik::geometry::trimmed_curve;
using tessik::geometry::Vec3d;
using Q = tessik::geometry::tessellation::TessellationQuality;

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;

// A tolerance of 0.0 is allowed and demands equal coordinates.
void expect_near(Vec3d a, Vec3d b, double tol, const char* what = "") {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

TEST(Circle3D, ClosedPolylineWithSegmentsByQuality) {
    const Q qualities[] = {Q::Lowest, Q::Low, Q::Medium, Q::High, Q::Highest};
    // Each count is one more than the segments, 6, 12, 24, 48 and 96, because the first point is
    // repeated at the end.
    const std::size_t points[] = {7, 13, 25, 49, 97};
    // The axes are swapped round so that a mix-up of frame and world axes shows: the first point
    // is the centre plus 2 along (0, 1, 0), which is (1, 4, 3).
    const c3::ConicFrame frame{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto pts = c3::circle_points(frame, 2.0, qualities[i]);
        ASSERT_EQ(pts.size(), points[i]) << i;
        // The comparison is exact, so the closing point has to be the first one again; evaluating
        // the sine at 2 pi in doubles would miss it by rounding.
        EXPECT_EQ(pts.front(), pts.back());
        expect_near(pts.front(), {1, 4, 3}, 1e-15);
        for (const Vec3d& p : pts) EXPECT_NEAR(length(p - frame.centre), 2.0, 1e-12);
    }
    // A negative radius is used as read: the circle starts opposite the x axis.
    expect_near(c3::circle_points({}, -1.0, Q::Medium).front(), {-1, 0, 0}, 0.0);
}

TEST(ConicArc3D, TrimmedEllipsesAndCircles) {
    // The expected points below rely on the default frame lying at the origin along the world x
    // and y axes.
    const c3::ConicFrame frame{};
    // No trims: a full ellipse, its chord-height count 141 clamped to 128.
    const auto full = c3::trimmed_conic_span(std::nullopt, std::nullopt, tc::Sense::Neither);
    const auto ellipse =
        c3::conic_arc_points(frame, 2, 1, full.start, full.start + full.sweep, 1.0, Q::Medium);
    ASSERT_EQ(ellipse.size(), 129u);
    // Index 32 of 128 segments is a quarter turn, which is the end of the minor axis.
    expect_near(ellipse[32], {0, 1, 0}, 1e-12);
    // Opposing sense: the end 2 pi loses a turn, the sweep is 0, three equal points.
    const auto none = c3::trimmed_conic_span(std::nullopt, std::nullopt, tc::Sense::Oppose);
    const auto flat =
        c3::conic_arc_points(frame, 2, 1, none.start, none.start + none.sweep, 1.0, Q::Medium);
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0], flat[2]);
    expect_near(flat[0], {2, 0, 0}, 0.0);
    // A trim point on the minor axis is at a quarter turn whatever the semi-axes.
    EXPECT_NEAR(c3::conic_point_angle({0, 1, 0}, frame, 2, 1), PI / 2, 1e-15);
    // Only the centre is given and the axes keep their defaults. The offset (0, 3, 0) is measured
    // from that centre, so the point's own x of 5 does not tilt the angle.
    EXPECT_NEAR(c3::conic_point_angle({5, 3, 0}, {{5, 0, 0}}, 9, 3), PI / 2, 1e-15);
    // 0 to 90 degrees on a radius of 0.1 m at Medium: 9 points.
    const auto quarter = c3::trimmed_conic_span(0 * DEG, 90 * DEG, tc::Sense::Agree);
    EXPECT_EQ(c3::conic_arc_points(frame, 0.1, 0.1, quarter.start, quarter.start + quarter.sweep,
                                   1.0, Q::Medium)
                  .size(),
              9u);
}

TEST(LineAndPolyline3D, ParametersAndTrims) {
    const auto line = c3::line_points({{1, 2, 3}, {0, 5, 0}}, 0.0, 1.0);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[1], (Vec3d{1, 7, 3}));

    const std::vector<Vec3d> five{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    struct Case {
        const char* name;
        std::optional<double> start, end;
        std::vector<Vec3d> expected;
    };
    // Trims are point indices with fractions, so 0.5 lies halfway between the first two points.
    // Values outside the range are clamped, an absent end means the last point, and an inverted
    // pair gives nothing instead of a reversed polyline.
    const Case cases[] = {
        {"middle part", 1.0, 3.0, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
        {"inverted", 3.0, 1.0, {}},
        {"beyond both ends", -2.0, 10.0, five},
        {"from a fraction",
         0.5,
         std::nullopt,
         {{0.5, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c3::polyline_points_trimmed(five, c.start, c.end), c.expected) << c.name;
    }
    const std::vector<Vec3d> one{{1, 1, 1}};
    // A single point comes back unchanged although the range has no length.
    EXPECT_EQ(c3::polyline_points_trimmed(one, 0.0, 0.0), one);

    const std::vector<Vec3d> three{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}};
    // Here the trims are fractions of the whole polyline, not point indices. Both legs are 4 long,
    // so 0.25 and 0.75 fall in the middle of each, and the corner between them is kept.
    EXPECT_EQ(c3::trim_polyline(three, 0.25, 0.75),
              (std::vector<Vec3d>{{2, 0, 0}, {4, 0, 0}, {4, 2, 0}}));
    // An empty range gives no points, not one point twice.
    EXPECT_TRUE(c3::trim_polyline(three, 0.5, 0.5).empty());
    EXPECT_EQ(c3::trim_polyline(three, -1.0, 2.0), three);
}

TEST(ThreePointArc3D, RunsThroughTheMiddlePointInItsPlane) {
    const auto arc = c3::approximate_arc_3pt_3d({1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, 4);
    ASSERT_EQ(arc.size(), 5u);
    for (const Vec3d& p : arc) EXPECT_NEAR(length(p), 1.0, 1e-12);
    expect_near(arc[2], {0, 1, 0}, 1e-12);
    // A tilted plane: the three points and every sample stay on the circle about (0, 0, 5).
    const auto tilted = c3::approximate_arc_3pt_3d({0, 1, 5}, {0, 0, 6}, {0, -1, 5}, 8);
    ASSERT_EQ(tilted.size(), 9u);
    for (const Vec3d& p : tilted) {
        EXPECT_NEAR(p.x, 0.0, 1e-12);
        EXPECT_NEAR(length(p - Vec3d{0, 0, 5}), 1.0, 1e-12);
    }
    expect_near(tilted[4], {0, 0, 6}, 1e-12);
    const auto straight = c3::approximate_arc_3pt_3d({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 8);
    // Points on one line have no circle, so the three inputs come back and the requested 8
    // segments are ignored.
    EXPECT_EQ(straight.size(), 3u);
}

TEST(IndexedPolyCurve3D, ArcCountsScaleBeyondThe2DClamp) {
    const std::vector<Vec3d> half{{0.001, 0, 0}, {0, 0.001, 0}, {-0.001, 0, 0}};
    const std::optional<std::vector<c2::IndexedSegment>> arc{{{true, {0, 1, 2}}}};
    const Q qualities[] = {Q::Lowest, Q::Low, Q::Medium, Q::High, Q::Highest};
    // The tiny radius leaves the count to the sweep, since a 0.5 mm chord height would be met by 2
    // segments over the half turn. High and Highest go on doubling past 16, where the 2D counts
    // stop.
    const std::size_t segments[] = {4, 8, 16, 32, 64};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(c3::indexed_poly_curve(half, arc, qualities[i], 1.0).size(), segments[i] + 1)
            << i;
    }
    // Repeats within 1e-9 are dropped, a step of 1e-9 is kept.
    const std::vector<Vec3d> pts{{0, 0, 0}, {0, 0, 5e-10}, {0, 0, 1.5e-9}};
    const std::optional<std::vector<c2::IndexedSegment>> line{{{false, {0, 1, 2}}}};
    // The second point is 5e-10 from the first and goes; the third is 1.5e-9 from the first and
    // stays.
    EXPECT_EQ(c3::indexed_poly_curve(pts, line, Q::Medium, 1.0).size(), 2u);
}

TEST(CompositeCurve3D, LaterMembersLoseTheirFirstPoint) {
    const std::vector<Vec3d> a{{0, 0, 0}, {1, 0, 0}};
    const std::vector<Vec3d> b{{2, 0, 0}, {3, 0, 0}};
    std::vector<Vec3d> out;
    c3::append_composite_member(out, a, true);
    c3::append_composite_member(out, b, true);
    // The first point of the second member goes without being compared: (2, 0, 0) is no repeat of
    // (1, 0, 0) and is still missing. The first member keeps all its points because the output was
    // empty.
    EXPECT_EQ(out, (std::vector<Vec3d>{{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}));
    c3::append_composite_member(out, b, false);
    // Reversal comes before the drop: b runs from (3, 0, 0) to (2, 0, 0), loses (3, 0, 0) and adds
    // one point. The other order would have added (3, 0, 0) again.
    EXPECT_EQ(out.back(), (Vec3d{2, 0, 0}));
    EXPECT_EQ(out.size(), 4u);
}

} // namespace
