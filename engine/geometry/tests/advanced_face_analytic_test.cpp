// Curved advanced-face patches: the angular range a boundary covers (largest gap, wrap-around,
// full turns, the evenly sampled closed surface), segment counts by quality, the cylinder and
// revolution grids (closed seams, area, offsets), planar regions, and the face plan's reversal.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <tuple>
#include <vector>

#include "advanced_face/analytic_plan.hpp"
#include "advanced_face/plan.hpp"
#include "advanced_face/revolution.hpp"
#include "advanced_face/surfaces.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::advanced_face;
using analytic_plan::FaceTriangles;
using Q = tessellation::TessellationQuality;

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;

std::vector<double> degrees(std::initializer_list<double> values) {
    std::vector<double> out;
    for (double d : values) out.push_back(d * DEG);
    return out;
}

// The end angle is included: the 1e-9 slack keeps rounding in the running sum from dropping the
// last sample. every(10, 0, 350) therefore gives 36 angles, and every(10, 0, 340) gives 35.
std::vector<double> every(double step_deg, double from_deg, double to_deg) {
    std::vector<double> out;
    for (double d = from_deg; d <= to_deg + 1e-9; d += step_deg) out.push_back(d * DEG);
    return out;
}

// Adds half the cross product's length per triangle. The length has no sign, so flipped triangles
// add area just the same and overlapping ones count twice; winding has to be checked by other
// means.
double area(const FaceTriangles& t) {
    double sum = 0.0;
    for (std::size_t i = 0; i + 2 < t.indices.size(); i += 3) {
        const auto at = [&](std::uint32_t k) {
            return Vec3d{t.positions[3 * k], t.positions[3 * k + 1], t.positions[3 * k + 2]};
        };
        sum += 0.5 * length(cross(at(t.indices[i + 1]) - at(t.indices[i]),
                                  at(t.indices[i + 2]) - at(t.indices[i])));
    }
    return sum;
}

// Edges by position, counted with their direction; a closed strip leaves none unpaired except
// along its two rims.
std::size_t unpaired_edges(const FaceTriangles& t) {
    using P = std::tuple<float, float, float>;
    // A multiset, because the same directed edge may turn up more than once and each occurrence
    // needs a partner of its own. Positions are compared as exact floats, so vertices that differ
    // in the last bit do not match.
    std::multiset<std::pair<P, P>> edges;
    const auto at = [&](std::uint32_t k) {
        return P{t.positions[3 * k], t.positions[3 * k + 1], t.positions[3 * k + 2]};
    };
    for (std::size_t i = 0; i + 2 < t.indices.size(); i += 3)
        for (int e = 0; e < 3; ++e) {
            const P a = at(t.indices[i + e]), b = at(t.indices[i + (e + 1) % 3]);
            // Neighbours wound the same way run along their shared edge in opposite directions, so
            // the second one cancels the first. Neighbours with opposed winding leave both edges
            // in the set. Erasing by iterator removes a single occurrence, where erasing by key
            // would remove all equal ones.
            if (auto it = edges.find({b, a}); it != edges.end())
                edges.erase(it);
            else
                edges.insert({a, b});
        }
    return edges.size();
}

// The range is what remains of the circle once its largest gap is taken out. For 350 and 10
// degrees the gaps are 340 and 20, so the range starts at 350 and runs 20. With 36 samples 10
// apart all gaps are equal and the result is a full turn from 0; without the sample at 350 one gap
// is 20, which leaves 340.
TEST(AngularRange, LargestGapIsLeftOut) {
    struct Case {
        const char* name;
        std::vector<double> angles;
        double start_deg, length_deg;
    };
    const Case cases[] = {
        {"over zero the short way", degrees({350, 10}), 350, 20},
        {"half turn sampled every 10", every(10, 0, 180), 0, 180},
        {"quarter", every(10, 0, 90), 0, 90},
        {"equal gaps: the first counts", degrees({0, 180}), 180, 180},
        {"one angle", degrees({42}), 0, 360},
        {"no angle", {}, 0, 360},
        {"repeats collapse", degrees({30, 30, 30}), 0, 360},
        {"shorter than the tolerance", {0.0, 2 * PI - 1e-7}, 0, 360},
        // A closed surface sampled evenly around leaves no gap larger than its sampling step.
        {"closed, sampled every 10", every(10, 0, 350), 0, 360},
        {"closed, two rims sampled apart",
         [] {
             auto a = every(15, 0, 345);
             // The second rim is appended, so the angles arrive unsorted. Merged, they alternate
             // gaps of 7 and 8 degrees, and the largest gap, 8, must still read as sampling and
             // not as an opening.
             for (double d = 7; d < 360; d += 15) a.push_back(d * DEG);
             return a;
         }(),
         0, 360},
        {"350 degrees of a 36-step circle minus one step", every(10, 0, 340), 0, 340},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto angles = c.angles;
        const auto [start, length] = analytic_plan::angular_range(angles);
        EXPECT_NEAR(start, c.start_deg * DEG, 1e-9);
        EXPECT_NEAR(length, c.length_deg * DEG, 1e-9);
    }
}

// Relative to the centre, the points have (u, v) of (2, 0), (0, 2) and (√2, √2), which is 0, 90
// and 45 degrees. Their differing z values must not affect the angle.
TEST(AngularRange, RevolutionExtentMeasuresFromUTowardsV) {
    // Points a quarter turn round an axis through (1, 1, 0) along z, with u = y and v = -x.
    const std::vector<Vec3d> points = {
        {1, 3, 0}, {-1, 1, 5}, {1 - std::sqrt(2.0), 1 + std::sqrt(2.0), 2}};
    const auto [start, length] =
        revolution::angular_extent(points, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0});
    EXPECT_NEAR(start, 0.0, 1e-12);
    EXPECT_NEAR(length, PI / 2, 1e-12);
}

TEST(SegmentCounts, FollowQualityWithinClamps) {
    struct Case {
        double arc, height, radius;
        Q quality;
        std::uint32_t angular, axial;
    };
    // Where no clamp applies, the angular count is the full-turn count times the arc's share of a
    // turn: 36 * 0.5 = 18 for the half-cylinder. Ten degrees at Medium would give 1 and is raised
    // to 6, while a full turn would give 36 and is cut to 32. A NaN height with a zero radius must
    // still yield one axial segment.
    const Case cases[] = {
        {PI, 2.0, 1.0, Q::Medium, 18, 1},       // the half-cylinder
        {PI / 2, 0.0, 1.0, Q::Lowest, 2, 1},    // round(9 * 0.25) = 2, the clamp's minimum
        {2 * PI, 100.0, 1.0, Q::Medium, 32, 8}, // both clamps' maxima
        {10 * DEG, 0.5, 1.0, Q::Medium, 6, 1},
        {2 * PI, 40.0, 1.0, Q::Highest, 128, 32},
        {2 * PI, std::nan(""), 0.0, Q::Medium, 32, 1},
    };
    for (const Case& c : cases) {
        const auto [angular, axial] =
            analytic_plan::cylinder_segments(c.arc, c.height, c.radius, c.quality);
        EXPECT_EQ(angular, c.angular) << c.arc << " " << tessellation::name(c.quality);
        EXPECT_EQ(axial, c.axial) << c.height << " " << tessellation::name(c.quality);
    }
    // Unlike the cylinder, a revolution keeps all 36 segments for a full turn at Medium. One
    // degree works out at 0.1 segments and is raised to the minimum of 4.
    EXPECT_EQ(analytic_plan::revolution_segments(2 * PI, Q::Medium), 36u);
    EXPECT_EQ(analytic_plan::revolution_segments(2 * PI, Q::Lowest), 9u);
    EXPECT_EQ(analytic_plan::revolution_segments(PI / 2, Q::Medium), 9u);
    EXPECT_EQ(analytic_plan::revolution_segments(1 * DEG, Q::Medium), 4u);
}

// Two rims of a unit cylinder of height `h`, sampled every `step` degrees.
std::vector<Vec3d> rims(double step, double h, double to_deg = 360.0) {
    // The end angle is left out here, so a full turn does not repeat its first point: a step of 10
    // gives 36 points per rim, the lower rim first.
    std::vector<Vec3d> out;
    for (double z : {0.0, h})
        for (double d = 0; d < to_deg - 1e-9; d += step)
            out.push_back({std::cos(d * DEG), std::sin(d * DEG), z});
    return out;
}

TEST(CylinderPatch, FullTurnClosesItsSeamWithTheRightArea) {
    const double h = 3.0;
    for (double step : {10.0, 12.0, 15.0}) {
        SCOPED_TRACE(step);
        const auto boundary = rims(step, h);
        const auto plan = surfaces::cylinder_patch(placement::Matrix::identity(), 1.0, boundary,
                                                   Q::Medium, {0, 0, 0});
        ASSERT_TRUE(plan.has_value());
        // Exact equality on purpose: a closed boundary must yield the full-turn constant itself,
        // not a sum of sampled steps that merely comes close.
        EXPECT_EQ(plan->arc_length, analytic_plan::TWO_PI);
        EXPECT_EQ(plan->z_min, 0.0);
        EXPECT_EQ(plan->z_extent, h);
        const FaceTriangles t = plan->evaluate();
        // The extra angular column repeats the seam's vertices, so the two sides of the seam share
        // positions but not indices.
        EXPECT_EQ(t.positions.size(),
                  3u * (plan->axial_segments + 1) * (plan->angular_segments + 1));
        // Flat facets lie inside the true cylinder, so the area comes out slightly small: about
        // 0.16 percent for 32 segments, well within the half percent allowed.
        EXPECT_NEAR(area(t), 2 * PI * h, 0.005 * 2 * PI * h);
        // Only the two rims stay open.
        EXPECT_EQ(unpaired_edges(t), 2u * plan->angular_segments);
    }
}

TEST(CylinderPatch, HalfCylinderInItsPlacementAndOffset) {
    // The cylinder's axis along world x through (0, 5, 0); boundary a half turn.
    placement::Matrix m;
    // Each column holds the world direction of one local axis, and column 3 holds the translation.
    m.at(0, 0) = 0, m.at(1, 0) = 1, m.at(2, 0) = 0; // local x -> world y
    m.at(0, 1) = 0, m.at(1, 1) = 0, m.at(2, 1) = 1; // local y -> world z
    m.at(0, 2) = 1, m.at(1, 2) = 0, m.at(2, 2) = 0; // local z -> world x
    m.at(1, 3) = 5;
    std::vector<Vec3d> boundary;
    for (double d = 0; d <= 180; d += 10)
        for (double x : {0.0, 2.0})
            boundary.push_back({x, 5 + std::cos(d * DEG), std::sin(d * DEG)});
    // The last argument is subtracted from the output positions. Taking away (0, 5, 0) puts the
    // axis back on world x, which is why the radius can be checked below with a plain hypot of y
    // and z.
    const auto plan = surfaces::cylinder_patch(m, 1.0, boundary, Q::Medium, {0, 5, 0});
    ASSERT_TRUE(plan.has_value());
    EXPECT_NEAR(plan->arc_start, 0.0, 1e-12);
    EXPECT_NEAR(plan->arc_length, PI, 1e-12);
    EXPECT_EQ(plan->angular_segments, 18u);
    EXPECT_EQ(plan->axial_segments, 1u);
    const FaceTriangles t = plan->evaluate();
    // 18 angular by 1 axial quads, with two triangles of three indices each.
    EXPECT_EQ(t.indices.size(), 6u * 18);
    for (std::size_t i = 0; i < t.positions.size(); i += 3) {
        EXPECT_GE(t.positions[i], -1e-6); // x within [0, 2]
        EXPECT_LE(t.positions[i], 2 + 1e-6);
        EXPECT_GE(t.positions[i + 2], -1e-6); // the upper half: z >= 0
        EXPECT_NEAR(std::hypot(t.positions[i + 1], t.positions[i + 2]), 1.0, 1e-6);
    }
    EXPECT_NEAR(area(t), PI * 2.0, 0.01 * PI * 2.0);
    // With no boundary points there is no extent to measure, so no plan is returned.
    EXPECT_FALSE(surfaces::cylinder_patch(m, 1.0, {}, Q::Medium, {}).has_value());
}

TEST(RevolutionPatch, RotatesTheProfileThroughTheArc) {
    analytic_plan::RevolutionPlan plan;
    // A vertical segment at distance 2 from the z axis, at profile angle 90 degrees.
    plan.profile = {{0, 2, 0}, {0, 2, 1}};
    // The profile's own angle is taken off before the arc is applied. Without that, the first ring
    // would stay at y = 2 instead of turning to x = 2.
    plan.profile_angle = PI / 2;
    plan.arc_start = 0;
    plan.arc_length = PI / 2;
    plan.segments = 9;
    plan.offset = {0, 0, 1};
    const FaceTriangles t = plan.evaluate();
    // Two profile points on each of 9 + 1 rings. Vertices are stored ring by ring, so the last
    // ring starts at vertex 9 * 2 = 18.
    ASSERT_EQ(t.positions.size(), 3u * 2 * 10);
    // The first ring lies along u (x), the last along v (y), both shifted down by the offset.
    EXPECT_NEAR(t.positions[0], 2.0, 1e-6);
    EXPECT_NEAR(t.positions[1], 0.0, 1e-6);
    EXPECT_NEAR(t.positions[2], -1.0, 1e-6);
    EXPECT_NEAR(t.positions[3 * 18], 0.0, 1e-6);
    EXPECT_NEAR(t.positions[3 * 18 + 1], 2.0, 1e-6);
    EXPECT_EQ(t.indices.size(), 6u * 9);

    plan.arc_length = analytic_plan::TWO_PI;
    plan.segments = 36;
    const FaceTriangles full = plan.evaluate();
    // Both ends of the profile trace an open circle of 36 edges; the seam between the last and
    // first rings must cancel.
    EXPECT_EQ(unpaired_edges(full), 2u * 36);
    EXPECT_NEAR(area(full), 2 * PI * 2.0, 0.005 * 2 * PI * 2.0);

    // A single profile point spans no strip, so the result has no triangles.
    plan.profile.resize(1);
    EXPECT_TRUE(plan.evaluate().indices.empty());
}

// The corners run counter-clockwise seen from +z, and the default offset is zero.
plan::PlanarPlan square(double x0, double size, std::array<double, 3> offset = {}) {
    return {{{x0, 0, 0}, {x0 + size, 0, 0}, {x0 + size, size, 0}, {x0, size, 0}}, {}, offset};
}

TEST(FacePlanEvaluation, PlanarRegionsConcatenateAndFailTogether) {
    plan::FacePlan two{plan::PlanarRegions{{square(0, 1), square(5, 1, {1, 0, 0})}}, false,
                       std::nullopt};
    auto t = std::move(two).evaluate();
    ASSERT_TRUE(t.has_value()) << t.error().message();
    ASSERT_EQ(t->positions.size(), 3u * 8);
    EXPECT_EQ(t->positions[3 * 4], 4.0f); // (5 - 1): the second region's own offset
    ASSERT_EQ(t->indices.size(), 12u);
    // The second region's indices must be shifted past the first region's four vertices;
    // unshifted, they would draw the first square again.
    for (std::size_t i = 6; i < 12; ++i) EXPECT_GE(t->indices[i], 4u);

    auto broken = square(5, 1);
    // One NaN corner must fail the whole plan, although the first region is valid, so callers do
    // not receive a face with a region missing.
    broken.outer[1].x = std::nan("");
    plan::FacePlan failing{plan::PlanarRegions{{square(0, 1), broken}}, false, std::nullopt};
    EXPECT_FALSE(std::move(failing).evaluate().has_value());
}

// Reversal turns triangle (0, 1, 2) into (2, 1, 0), which flips the winding while the middle index
// and the vertex positions stay as they were.
TEST(FacePlanEvaluation, ReversedSwapsFirstAndThirdIndex) {
    analytic_plan::CylinderPlan cylinder;
    cylinder.radius = 1;
    cylinder.arc_length = PI;
    cylinder.z_extent = 1;
    cylinder.angular_segments = 4;
    const auto plain = plan::FacePlan{cylinder, false, std::nullopt}.evaluate();
    const auto turned = plan::FacePlan{cylinder, true, std::nullopt}.evaluate();
    ASSERT_TRUE(plain && turned);
    EXPECT_EQ(plain->positions, turned->positions);
    ASSERT_EQ(plain->indices.size(), turned->indices.size());
    for (std::size_t i = 0; i < plain->indices.size(); i += 3) {
        EXPECT_EQ(turned->indices[i], plain->indices[i + 2]);
        EXPECT_EQ(turned->indices[i + 1], plain->indices[i + 1]);
        EXPECT_EQ(turned->indices[i + 2], plain->indices[i]);
    }
    // An empty face evaluates successfully to an empty mesh, even when reversed, and so differs
    // from a failed evaluation, which holds no value.
    const auto empty = plan::FacePlan{plan::EmptyFace{}, true, std::nullopt}.evaluate();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->positions.empty() && empty->indices.empty());
}

} // namespace
