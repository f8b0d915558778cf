// 2D curve sampling over plain values: placements, full and trimmed conics, three-point arcs,
// indexed poly-curves and composite joins.
#include "profiles/curves_2d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace c2 = tessik::geometry::profiles::curves_2d;
using tessik::geometry::Vec2d;
using tessik::geometry::Vec3d;
using Q = tessik::geometry::tessellation::TessellationQuality;

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;
constexpr Q ALL_QUALITIES[] = {Q::Lowest, Q::Low, Q::Medium, Q::High, Q::Highest};

double radius_about(Vec2d p, Vec2d c) {
    return std::hypot(p.x - c.x, p.y - c.y);
}

TEST(ConicPlacement2D, RotationFromRefDirectionOrFrameAndHandedness) {
    struct Case {
        const char* name;
        Vec3d x_axis, y_axis;
        std::optional<Vec3d> ref;
        double rotation, y_sign;
    };
    const double r = 1.0 / std::sqrt(2.0);
    const Case cases[] = {
        {"identity", {1, 0, 0}, {0, 1, 0}, std::nullopt, 0.0, 1.0},
        {"ref (0, 1)", {0, 1, 0}, {-1, 0, 0}, Vec3d{0, 1, 0}, PI / 2, 1.0},
        {"ref with z is not used", {0, 1, 0}, {-1, 0, 0}, Vec3d{1, 1, 0.5}, PI / 2, 1.0},
        {"ref of zero length", {r, r, 0}, {-r, r, 0}, Vec3d{0, 0, 0}, PI / 4, 1.0},
        {"left-handed", {1, 0, 0}, {0, -1, 0}, std::nullopt, 0.0, -1.0},
    };
    for (const Case& c : cases) {
        const c2::Placement2D p = c2::placement_from_frame({3, 4, 9}, c.x_axis, c.y_axis, c.ref);
        EXPECT_EQ(p.origin_x, 3.0) << c.name;
        EXPECT_EQ(p.origin_y, 4.0) << c.name;
        EXPECT_NEAR(p.rotation, c.rotation, 1e-15) << c.name;
        EXPECT_EQ(p.y_sign, c.y_sign) << c.name;
    }
}

TEST(FullConic2D, PointCountsByQualityAndFirstPointOnTheXAxis) {
    const std::size_t expected[] = {8, 16, 36, 36, 36};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto pts = c2::full_conic_points(2.0, 2.0, {}, ALL_QUALITIES[i]);
        ASSERT_EQ(pts.size(), expected[i]) << i;
        EXPECT_EQ(pts.front(), (Vec2d{2.0, 0.0}));
        for (const Vec2d& p : pts) EXPECT_NEAR(radius_about(p, {}), 2.0, 1e-12);
        EXPECT_GT(radius_about(pts.back(), pts.front()), 0.1); // not closed explicitly
    }
    // An ellipse placed at (10, 0) turned a quarter: the major axis runs along y.
    const auto e = c2::full_conic_points(3.0, 1.0, {10, 0, PI / 2, -1.0}, Q::Medium);
    EXPECT_NEAR(e[0].x, 10.0, 1e-12);
    EXPECT_NEAR(e[0].y, 3.0, 1e-12);
    EXPECT_NEAR(e[9].x, 9.0, 1e-12); // quarter turn: (0, b) turned, y sign not applied
}

TEST(FullConic2D, MissingCircleRadiusIsRefused) {
    const auto missing = c2::circle_radius(std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Geometry processing error: Circle missing Radius");
    EXPECT_EQ(c2::circle_radius(-1.5).value(), -1.5);
}

TEST(ThreePointArc, RunsThroughTheMiddlePointOrFallsBackToTheInput) {
    const auto arc = c2::approximate_arc_3pt({0, 0}, {1, 1}, {2, 0}, 4);
    ASSERT_EQ(arc.size(), 5u);
    for (const Vec2d& p : arc) EXPECT_NEAR(radius_about(p, {1, 0}), 1.0, 1e-12);
    EXPECT_NEAR(arc[2].x, 1.0, 1e-12);
    EXPECT_NEAR(arc[2].y, 1.0, 1e-12);
    EXPECT_NEAR(arc.back().x, 2.0, 1e-12);

    // Clockwise and the long way round: from (1, 0) through (0, -1) to (0, 1).
    const auto long_way = c2::approximate_arc_3pt({1, 0}, {0, -1}, {0, 1}, 6);
    ASSERT_EQ(long_way.size(), 7u);
    EXPECT_NEAR(long_way[2].x, 0.0, 1e-12);
    EXPECT_NEAR(long_way[2].y, -1.0, 1e-12);
    EXPECT_NEAR(long_way[4].x, -1.0, 1e-12);

    struct Flat {
        const char* name;
        Vec2d mid;
    };
    for (const Flat f :
         {Flat{"collinear", {1, 1e-9}}, Flat{"radius above 100 chords", {1, 0.001}}}) {
        const auto pts = c2::approximate_arc_3pt({0, 0}, f.mid, {2, 0}, 8);
        ASSERT_EQ(pts.size(), 3u) << f.name;
        EXPECT_EQ(pts[1], f.mid) << f.name;
    }
}

TEST(TrimmedConic2D, ChordHeightCountsByRadiusAndQuality) {
    struct Case {
        double radius;
        Q quality;
        std::size_t points;
    };
    // A quarter turn in a model in metres.
    const Case cases[] = {
        {0.1, Q::Medium, 9}, {1.0, Q::Medium, 26}, {10.0, Q::Medium, 80}, {100.0, Q::Medium, 129},
        {1.0, Q::Low, 14},   {1.0, Q::Lowest, 7},  {1.0, Q::Highest, 26}, {1e-4, Q::Lowest, 3},
    };
    for (const Case& c : cases) {
        const auto pts =
            c2::trimmed_conic_points({}, c.radius, c.radius, 0.0, 90 * DEG, false, 1.0, c.quality);
        ASSERT_EQ(pts.size(), c.points) << c.radius << " " << static_cast<int>(c.quality);
        EXPECT_NEAR(pts.back().x, 0.0, 1e-12);
        EXPECT_NEAR(pts.back().y, c.radius, 1e-12);
        const double sagitta = c.radius * (1.0 - std::cos(90 * DEG / double(pts.size() - 1) / 2));
        if (c.quality >= Q::Medium && c.radius > 5e-4 && pts.size() < 129) {
            EXPECT_LE(sagitta, 5e-4 + 1e-12);
        }
    }
    // The chord height is judged in metres: 1000 units of a millimetre model are 1 m.
    EXPECT_EQ(c2::conic_segment_count(90 * DEG, 1000.0, 1000.0, 0.001, Q::Medium), 25u);
    // A NaN second semi-axis is ignored.
    EXPECT_EQ(c2::conic_segment_count(90 * DEG, 1.0, std::nan(""), 1.0, Q::Medium), 25u);
}

TEST(TrimmedConic2D, DirectionSweepAndYAxisSign) {
    // Equal trims sweep 0: two segments, three equal points.
    const auto zero = c2::trimmed_conic_points({}, 1.0, 1.0, 0.3, 0.3, false, 1.0, Q::Medium);
    ASSERT_EQ(zero.size(), 3u);
    EXPECT_EQ(zero[0], zero[2]);

    // Trim1 30 degrees and Trim2 absent: from 30 degrees to a full turn.
    const c2::TrimSelect absent = c2::TrimAbsent{};
    const double start = c2::trim_angle(c2::TrimParameter{30.0}, {}, 1, 1, DEG, true);
    const double end = c2::trim_angle(absent, {}, 1, 1, DEG, false);
    const auto rest = c2::trimmed_conic_points({}, 1.0, 1.0, start, end, false, 1.0, Q::Medium);
    EXPECT_NEAR(std::atan2(rest.front().y, rest.front().x), 30 * DEG, 1e-12);
    EXPECT_NEAR(rest.back().x, 1.0, 1e-12);
    EXPECT_NEAR(rest.back().y, 0.0, 1e-12);

    // Reversed from 0 to 90 degrees: clockwise through 270 degrees.
    const auto rev = c2::trimmed_conic_points({}, 1.0, 1.0, 0.0, 90 * DEG, true, 1.0, Q::Medium);
    EXPECT_LT(rev[1].y, 0.0);
    double min_x = 1.0;
    for (const Vec2d& p : rev) min_x = std::min(min_x, p.x);
    EXPECT_LT(min_x, -0.999);
    EXPECT_NEAR(rev.back().y, 1.0, 1e-12);

    // A left-handed placement mirrors the arc: 0 to 90 degrees ends at (0, -r).
    const auto mirrored =
        c2::trimmed_conic_points({5, 0, 0, -1.0}, 2.0, 2.0, 0.0, 90 * DEG, false, 1.0, Q::Medium);
    EXPECT_NEAR(mirrored.back().x, 5.0, 1e-12);
    EXPECT_NEAR(mirrored.back().y, -2.0, 1e-12);
}

TEST(TrimmedConic2D, TrimSelectChoiceAndPointAngles) {
    const Vec2d point{0.0, 4.0};
    EXPECT_TRUE(
        std::holds_alternative<c2::TrimParameter>(c2::choose_trim_select(90.0, point, false)));
    const auto cart = c2::choose_trim_select(90.0, point, true);
    ASSERT_TRUE(std::holds_alternative<c2::TrimCartesian>(cart));
    EXPECT_TRUE(std::holds_alternative<c2::TrimCartesian>(
        c2::choose_trim_select(std::nullopt, point, false)));
    EXPECT_TRUE(std::holds_alternative<c2::TrimAbsent>(
        c2::choose_trim_select(std::nullopt, std::nullopt, true)));

    EXPECT_NEAR(c2::trim_angle(c2::TrimParameter{90.0}, {}, 1, 1, DEG, true), PI / 2, 1e-15);
    // A point on the minor axis of an ellipse is at a quarter turn whatever the semi-axes; the
    // placement's turn and mirror are undone first.
    EXPECT_NEAR(c2::trim_angle(cart, {}, 7.0, 4.0, DEG, true), PI / 2, 1e-15);
    const c2::Placement2D turned{1, 1, PI / 2, -1.0};
    EXPECT_NEAR(c2::trim_angle(c2::TrimCartesian{5.0, 1.0}, turned, 7.0, 4.0, DEG, true), PI / 2,
                1e-12);
}

TEST(IndexedPolyCurve2D, IndexEntriesAndSegmentsAssemble) {
    struct Entry {
        double value;
        std::optional<std::uint32_t> index;
    };
    const Entry entries[] = {{1.0, 0u},
                             {3.0, 2u},
                             {0.0, std::nullopt},
                             {2.5, std::nullopt},
                             {-1.0, std::nullopt},
                             {std::nan(""), std::nullopt},
                             {std::numeric_limits<double>::infinity(), std::nullopt}};
    for (const Entry& e : entries) EXPECT_EQ(c2::index_entry(e.value), e.index) << e.value;

    const std::vector<Vec2d> pts{{0, 0}, {1, 0}, {1, 0}, {1, 1}};
    using Segs = std::optional<std::vector<c2::IndexedSegment>>;
    EXPECT_EQ(c2::indexed_poly_curve(pts, std::nullopt, Q::Medium, 1.0).size(), 4u);
    EXPECT_TRUE(c2::indexed_poly_curve(pts, Segs{std::vector<c2::IndexedSegment>{}}, Q::Medium, 1.0)
                    .empty());
    const Segs line{{{false, {0, 1, 1, 3}}}};
    EXPECT_EQ(c2::indexed_poly_curve(pts, line, Q::Medium, 1.0),
              (std::vector<Vec2d>{{0, 0}, {1, 0}, {1, 1}}));
    // Index 4 is one past the end: skipped where it is used; the arc naming it contributes nothing.
    const Segs out_of_range{{{false, {0, 4, 3}}, {true, {0, 1, 4}}}};
    EXPECT_EQ(c2::indexed_poly_curve(pts, out_of_range, Q::Medium, 1.0),
              (std::vector<Vec2d>{{0, 0}, {1, 1}}));
    // An arc with two indices is a line.
    const Segs short_arc{{{true, {0, 3}}}};
    EXPECT_EQ(c2::indexed_poly_curve(pts, short_arc, Q::Medium, 1.0).size(), 2u);
}

TEST(IndexedPolyCurve2D, ArcSegmentCountsByQuality) {
    // A half circle of radius 1 mm in a model in metres: 16 segments from the sweep alone.
    const std::vector<Vec2d> half{{0.001, 0}, {0, 0.001}, {-0.001, 0}};
    const std::optional<std::vector<c2::IndexedSegment>> arc{{{true, {0, 1, 2}}}};
    const std::size_t expected[] = {4, 8, 16, 16, 16};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto pts = c2::indexed_poly_curve(half, arc, ALL_QUALITIES[i], 1.0);
        ASSERT_EQ(pts.size(), expected[i] + 1) << i;
        for (const Vec2d& p : pts) EXPECT_NEAR(radius_about(p, {}), 0.001, 1e-12);
        EXPECT_NEAR(pts[expected[i] / 2].y, 0.001, 1e-12);
    }
    // A 45 degree arc of radius 5.2 m gets 5 chords by its sweep; the chord-height rule raises it
    // to the clamp, so the chords stay within 0.5 mm of the arc where the unit is known.
    const std::vector<Vec2d> flat{{1000, 0}, {1400, 2000}, {1000, 4000}};
    const std::optional<std::vector<c2::IndexedSegment>> flat_arc{{{true, {0, 1, 2}}}};
    EXPECT_EQ(c2::indexed_poly_curve(flat, flat_arc, Q::Medium, 0.0).size(), 6u);
    EXPECT_EQ(c2::indexed_poly_curve(flat, flat_arc, Q::Medium, 0.001).size(), 17u);
    EXPECT_EQ(c2::indexed_poly_curve(flat, flat_arc, Q::Low, 0.001).size(), 16u);
}

TEST(CompositeCurve2D, JoinsDropExactRepeatsAfterReversal) {
    const std::vector<Vec2d> a{{0, 0}, {1, 0}};
    const std::vector<Vec2d> b{{1, 0}, {1, 1}};
    struct Case {
        const char* name;
        bool second_same_sense;
        std::vector<Vec2d> expected;
    };
    const Case cases[] = {
        {"meeting", true, {{0, 0}, {1, 0}, {1, 1}}},
        {"second reversed", false, {{0, 0}, {1, 0}, {1, 1}, {1, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<Vec2d> out;
        c2::append_composite_member(out, a, true);
        c2::append_composite_member(out, b, c.second_same_sense);
        EXPECT_EQ(out, c.expected) << c.name;
    }
    // Repeats inside a member go too; NaN never equals.
    std::vector<Vec2d> out;
    const double nan = std::nan("");
    const std::vector<Vec2d> m{{0, 0}, {0, 0}, {nan, 0}, {nan, 0}};
    c2::append_composite_member(out, m, true);
    EXPECT_EQ(out.size(), 3u);
}

} // namespace
