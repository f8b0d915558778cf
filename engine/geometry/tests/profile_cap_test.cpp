#include "tessik/geometry/profile_cap.hpp"
#include "tessik/geometry/profile_generic.hpp"

#include <gtest/gtest.h>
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
    const std::vector<double> nan_ring = {0, 0, std::numeric_limits<double>::quiet_NaN(), 0, 0, 1};
    std::vector<Vec2d> nan_pts = {{0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {0, 1}};
    const auto refused = profile_generic::triangulate_rings(nan_pts, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<Error::TriangulationFailed>());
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

} // namespace
