#include "profile_cap.hpp"
#include "profile_generic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace tessik::geometry;

namespace {

// The unit square 0-1-2-3, counter-clockwise.
const std::vector<double> SQUARE = {0, 0, 1, 0, 1, 1, 0, 1};
const std::vector<std::vector<std::size_t>> SQUARE_RING = {{0, 1, 2, 3}};

TEST(ProfileCap, TriangulatesRingsOrRefusesShortOnes) {
    const std::vector<Vec2d> triangle = {{0, 0}, {1, 0}, {0, 1}};
    const auto t = profile_generic::triangulate_rings(triangle, {});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->indices.size(), 3u);
    const std::vector<Vec2d> two = {{0, 0}, {1, 0}};
    const auto bad = profile_generic::triangulate_rings(two, {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Invalid profile: Profile must have at least 3 vertices");
    // A square with a square hole: 8 + 2 - 2 triangles, points outer first.
    const std::vector<Vec2d> outer = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const std::vector<std::vector<Vec2d>> holes = {{{1, 1}, {1, 3}, {3, 3}, {3, 1}}};
    const auto ring = profile_generic::triangulate_rings(outer, holes);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->points.size(), 8u);
    EXPECT_EQ(ring->indices.size(), 3u * 8);
    // One point the least step off the line: a sliver of area, still triangulated.
    const std::vector<Vec2d> sliver = {{0, 0}, {1, 0}, {2, std::nextafter(0.0, 1.0)}, {3, 0}};
    const auto thin = profile_generic::triangulate_rings(sliver, {});
    ASSERT_TRUE(thin) << thin.error().message();
    EXPECT_FALSE(thin->indices.empty());
    const std::vector<double> nan_ring = {0, 0, std::numeric_limits<double>::quiet_NaN(), 0, 0, 1};
    std::vector<Vec2d> nan_pts = {{0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {0, 1}};
    const auto refused = profile_generic::triangulate_rings(nan_pts, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<Error::TriangulationFailed>());
}

// A ring of n points on a circle of radius r about (cx, cy), counter-clockwise.
std::vector<Vec2d> circle(std::size_t n, double r, double cx = 0, double cy = 0) {
    std::vector<Vec2d> ring;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return ring;
}

TEST(ProfileCap, EveryFailedTriangulationSaysItsCause) {
    struct Case {
        const char* name;
        std::vector<Vec2d> outer;
        std::vector<std::vector<Vec2d>> holes;
        const char* message;
    };
    std::vector<Case> cases;
    {
        // A thousand-point circle with one point pulled across to the far side.
        auto ring = circle(1000, 10);
        ring[250] = {0, -12};
        cases.push_back({"edges that cross",
                         ring,
                         {},
                         "Triangulation failed: polygon ring intersects itself: two edges cross"});
    }
    {
        std::vector<Vec2d> ring;
        for (std::size_t i = 0; i < 1000; ++i)
            ring.push_back(std::array<Vec2d, 4>{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}[i % 4]);
        cases.push_back({"a thousand references to four points",
                         ring,
                         {},
                         "Triangulation failed: polygon ring intersects itself: it runs along its "
                         "own edges more than once"});
    }
    {
        // The hole's ring crosses itself, so no vertex of it can be bridged to without crossing.
        std::vector<Vec2d> bow = {{-2, -2}, {2, 2}, {2, -2}, {-2, 2}};
        cases.push_back({"a hole that crosses itself",
                         circle(1000, 10),
                         {bow},
                         "Triangulation failed: polygon hole cannot be joined to the outer ring "
                         "without crossing an edge"});
    }
    // Distinct points on one line, in any order and repeated: the ring encloses nothing.
    const char* const COLLINEAR =
        "Triangulation failed: polygon ring is degenerate (collinear points)";
    cases.push_back({"collinear points", {{0, 0}, {1, 1}, {3, 3}, {2, 2}, {1, 1}}, {}, COLLINEAR});
    cases.push_back({"collinear points around a hole",
                     {{0, 0}, {9, 0}, {4, 0}},
                     {{{1, 1}, {2, 1}, {2, 2}}},
                     COLLINEAR});
    // Two distinct points keep the triangulator's own cause.
    cases.push_back({"two distinct points",
                     {{0, 0}, {2, 1}, {0, 0}, {2, 1}},
                     {},
                     "Triangulation failed: polygon ring has too few distinct points"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = profile_generic::triangulate_rings(c.outer, c.holes);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is<Error::TriangulationFailed>());
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(result.error().message().find("Unknown"), std::string::npos);
    }
}

TEST(ProfileCap, CompleteCapDemandsExactCover) {
    struct Case {
        const char* name;
        std::vector<std::size_t> triangles;
        bool complete;
    } cases[] = {
        {"two triangles", {0, 1, 2, 0, 2, 3}, true},
        {"clockwise triangle", {0, 2, 1, 0, 2, 3}, false},
        {"missing half", {0, 1, 2}, false},
        {"ring edge used twice", {0, 1, 2, 0, 1, 2, 0, 2, 3}, false},
        {"not triples", {0, 1, 2, 0}, false},
        {"index outside", {0, 1, 7}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cap::complete_cap(c.triangles, SQUARE_RING, SQUARE), c.complete) << c.name;
    // An inner edge walked twice the same way: a fan over a point inside, one triangle doubled.
    const std::vector<double> fan = {0, 0, 2, 0, 2, 2, 0, 2, 1, 1};
    const std::vector<std::vector<std::size_t>> ring = {{0, 1, 2, 3}};
    const std::vector<std::size_t> good = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    EXPECT_TRUE(cap::complete_cap(good, ring, fan));
    const std::vector<std::size_t> doubled = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 1, 2, 4};
    EXPECT_FALSE(cap::complete_cap(doubled, ring, fan));
    EXPECT_TRUE(cap::complete_cap({}, {}, fan));
}

TEST(ProfileCap, UnrepresentableFaceGrades) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::size_t> one = {0, 1, 2};
    EXPECT_EQ(cap::unrepresentable_face(SQUARE, one), 0);
    EXPECT_EQ(cap::unrepresentable_face(std::vector<double>{0, 0, nan, 0, 0, 1}, one), 2);
    EXPECT_EQ(cap::unrepresentable_face(SQUARE, std::vector<std::size_t>{0, 2, 1}), 2);
    EXPECT_EQ(cap::unrepresentable_face(SQUARE, std::vector<std::size_t>{0, 1}), 2);
    EXPECT_EQ(cap::unrepresentable_face(std::vector<double>{0, 0, 1e39, 0, 0, 1}, one), 2);
    // A sliver whose apex lies 1e-9 off its base: counter-clockwise in f64, flat in f32.
    const std::vector<double> sliver = {0, 0, 2, 2, 1, 1 + 1e-9};
    EXPECT_EQ(cap::unrepresentable_face(sliver, one), 1);
}

TEST(ProfileCap, ContainsByEvenOddCrossing) {
    const std::vector<std::size_t> ring = {0, 1, 2, 3};
    struct Case {
        double x, y;
        bool inside;
    } cases[] = {{0.5, 0.5, true},
                 {1.5, 0.5, false},
                 {-0.1, 0.5, false},
                 {0.5, 1.5, false},
                 // Points on the vertical edges: the left edge toggles along with the right
                 // one, the right edge not at all, so both count as outside.
                 {0, 0.5, false},
                 {1, 0.5, false},
                 {0.5, 0, true}};
    for (const auto& c : cases)
        EXPECT_EQ(cap::contains(ring, SQUARE, c.x, c.y), c.inside) << c.x << "," << c.y;
}

TEST(ProfileCap, RecoveryLeavesHealthyAndHoleFreeCapsAlone) {
    const std::vector<std::size_t> half = {0, 1, 2};
    const std::vector<std::size_t> no_holes;
    EXPECT_FALSE(cap::recover_missing_boundaries(SQUARE, no_holes, half));
    // Square with a square hole, triangulated completely.
    const std::vector<Vec2d> outer = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const std::vector<std::vector<Vec2d>> holes = {{{1, 1}, {1, 3}, {3, 3}, {3, 1}}};
    const auto t = profile_generic::triangulate_rings(outer, holes);
    ASSERT_TRUE(t);
    std::vector<double> coords;
    for (const auto& p : t->points) coords.insert(coords.end(), {p.x, p.y});
    const std::vector<std::size_t> starts = {4};
    EXPECT_FALSE(cap::recover_missing_boundaries(coords, starts, t->indices));
    // Incomplete but representable in f32: the trigger does not fire.
    const std::vector<std::size_t> partial(t->indices.begin(), t->indices.begin() + 9);
    EXPECT_FALSE(cap::recover_missing_boundaries(coords, starts, partial));
}

// A 4 x 4 square at (1000, 1000) whose bottom edge bends down by 1e-10 at M (point 1), which f32
// cannot hold, with a 2 x 2 clockwise hole: 9 ring vertices, one hole, 9 triangles.
const double EPS = 1e-10;
const std::vector<double> BENT = {1000, 1000, 1002, 1000 - EPS, 1004, 1000, 1004, 1004, 1000,
                                  1004, 1001, 1001, 1001,       1003, 1003, 1003, 1003, 1001};
const std::vector<std::size_t> BENT_HOLES = {5};
const std::vector<std::size_t> BENT_CAP = {0, 1, 5, 1, 8, 5, 1, 2, 8, 2, 3, 8, 3, 7,
                                           8, 3, 4, 7, 4, 6, 7, 4, 0, 5, 4, 5, 6};

// What the fake triangulators below were handed, and how often they ran.
std::vector<std::array<double, 2>> seen_points;
std::vector<cap::Segment> seen_segments;
int calls = 0;

template <int Variant>
std::optional<cap::PslgTriangulation> fake(std::span<const std::array<double, 2>> points,
                                           std::span<const cap::Segment> segments) {
    ++calls;
    seen_points.assign(points.begin(), points.end());
    seen_segments.assign(segments.begin(), segments.end());
    cap::PslgTriangulation out{seen_points, BENT_CAP};
    // Plus one triangle inside the hole, which the recovery drops by its centroid.
    out.triangles.insert(out.triangles.end(), {5, 8, 7});
    if (Variant == 1) out.points.front()[0] += 1;
    if (Variant == 2) out.triangles.resize(out.triangles.size() - 6);
    if (Variant == 3) std::swap(out.triangles[1], out.triangles[2]);
    return out;
}

TEST(ProfileCap, RecoveryRebuildsAFlippingIncompleteCapOnlyWhenProvablyExact) {
    // The ear-clipping result: only the sliver A-M-B, which flips once rounded to f32.
    const std::vector<std::size_t> sliver = {0, 1, 2};
    ASSERT_EQ(cap::unrepresentable_face(BENT, sliver), 1);
    calls = 0;
    const auto rebuilt = cap::recover_missing_boundaries_with(BENT, BENT_HOLES, sliver, &fake<0>);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, BENT_CAP);
    EXPECT_EQ(calls, 1);
    // Every ring edge is a constraint; the sliver's vertices are suspect, so it adds none.
    EXPECT_EQ(seen_points.size(), 9u);
    EXPECT_EQ(seen_segments.size(), 9u);
    EXPECT_NE(std::find(seen_segments.begin(), seen_segments.end(), cap::Segment{5, 6}),
              seen_segments.end());
    EXPECT_NE(std::find(seen_segments.begin(), seen_segments.end(), cap::Segment{4, 0}),
              seen_segments.end());

    // Points moved, a triangle short, a clockwise triangle: the ear-clipping cap stands.
    EXPECT_FALSE(cap::recover_missing_boundaries_with(BENT, BENT_HOLES, sliver, &fake<1>));
    EXPECT_FALSE(cap::recover_missing_boundaries_with(BENT, BENT_HOLES, sliver, &fake<2>));
    EXPECT_FALSE(cap::recover_missing_boundaries_with(BENT, BENT_HOLES, sliver, &fake<3>));
    // The constrained Delaunay triangulation rebuilds the whole cap: nine triangles (five outer
    // and four hole vertices) that all stay counter-clockwise in f32.
    const auto real = cap::recover_missing_boundaries(BENT, BENT_HOLES, sliver);
    ASSERT_TRUE(real);
    EXPECT_EQ(real->size(), 27u);
    EXPECT_EQ(cap::unrepresentable_face(BENT, *real), 0);

    // No trigger, no triangulation: a complete cap, and a representable incomplete one.
    calls = 0;
    EXPECT_FALSE(cap::recover_missing_boundaries_with(BENT, BENT_HOLES, BENT_CAP, &fake<0>));
    const std::vector<std::size_t> healthy = {0, 1, 5};
    EXPECT_FALSE(cap::recover_missing_boundaries_with(BENT, BENT_HOLES, healthy, &fake<0>));
    EXPECT_EQ(calls, 0);

    // The rebuild gives up when a hole starts at a vertex outside the outer ring.
    std::vector<double> outside = BENT;
    for (std::size_t i = 10; i < outside.size(); i += 2) outside[i] += 1000;
    EXPECT_FALSE(cap::recover_missing_boundaries_with(outside, BENT_HOLES, sliver, &fake<0>));
    // A trusted ear-clipping triangle on a dropped repeat of a point: give up.
    std::vector<double> repeated = BENT;
    repeated.insert(repeated.begin() + 10, {1000, 1004});
    const std::vector<std::size_t> starts = {6};
    const std::vector<std::size_t> on_repeat = {0, 1, 2, 2, 3, 9, 3, 8, 9, 3, 4,
                                                8, 5, 7, 8, 4, 0, 6, 4, 6, 7};
    ASSERT_EQ(cap::unrepresentable_face(repeated, on_repeat), 1);
    calls = 0;
    EXPECT_FALSE(cap::recover_missing_boundaries_with(repeated, starts, on_repeat, &fake<0>));
    EXPECT_EQ(calls, 0);
}

TEST(ProfileCap, SimpleDomainRefusesTouchingAndFoldingRings) {
    const std::vector<std::vector<std::size_t>> square = {{0, 1, 2, 3}};
    EXPECT_TRUE(cap::simple_domain(square, SQUARE));
    const std::vector<std::vector<std::size_t>> bow_tie = {{0, 1, 3, 2}};
    EXPECT_FALSE(cap::simple_domain(bow_tie, SQUARE));
    // A ring that runs out along an edge and back over it.
    const std::vector<double> fold = {0, 0, 2, 0, 1, 0, 1, 1};
    EXPECT_FALSE(cap::simple_domain(std::vector<std::vector<std::size_t>>{{0, 1, 2, 3}}, fold));
    // A hole touching the outer ring.
    const std::vector<double> touching = {0, 0, 4, 0, 4, 4, 0, 4, 0, 2, 1, 3, 1, 1};
    EXPECT_FALSE(cap::simple_domain(std::vector<std::vector<std::size_t>>{{0, 1, 2, 3}, {4, 5, 6}},
                                    touching));
}

} // namespace
