/*
 * Checks the narrow phase on one pair of meshes at a time, and the depth functions beneath it. The
 * pair tests build small meshes, derive boxes and triangle meshes from them, and compare the
 * resulting status, distance, point, bounds and depth floor. The depth tests call the functions
 * directly with boxes, points or triangles. Expected numbers follow from the coordinates in each
 * test, so moving a box means working its overlaps out again. An empty result means nothing to
 * report.
 */
#include <tessik/clash/depth.hpp>
#include <tessik/clash/narrow.hpp>

#include "test_meshes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessik::clash {
namespace {

using test::box_mesh;
using test::Mesh;

// Bounds and triangle meshes are rebuilt from the vertices on every run, so one pair can be tried
// under several modes with nothing cached in a TriMesh carried over.
struct Pair {
    Mesh a, b;
    std::optional<PairResult> run(std::uint8_t mode, double tol, double clear, bool touch) const {
        const TriMesh ma = a.tri_mesh(), mb = b.tri_mesh();
        return test_pair(a.box(), ma, b.box(), mb, mode, tol, clear, touch);
    }
};

// Both ends are inclusive, so a point on a face counts as inside. The negated test also rejects
// NaN coordinates, whose comparisons are false.
bool inside(const Vec3& p, const Vec3& lo, const Vec3& hi) {
    for (int i = 0; i < 3; ++i)
        if (!(lo[i] <= p[i] && p[i] <= hi[i])) return false;
    return true;
}

TEST(ClashPairTest, CubesOverlappingSlightlyAreHard) {
    // The overlaps are 0.1 on x, 0.9 on y and 0.8 on z. The least of them is the depth, reported
    // as a negative distance.
    const Pair p{box_mesh({0, 0, 0}, {1, 1, 1}), box_mesh({0.9, 0.1, 0.2}, {1.9, 1.1, 1.2})};
    const auto r = p.run(kModeHard, 0.001, 0, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->record.status, kStatusHard);
    EXPECT_EQ(r->record.distance_kind, kDistanceMesh);
    EXPECT_NEAR(r->record.distance, -0.1, 1e-12);
    ASSERT_TRUE(r->depth_floor);
    EXPECT_GT(*r->depth_floor, 0);
    EXPECT_LT(*r->depth_floor, 1e-5);
    // The point is the mean of the crossing pairs' centroid midpoints, found here by brute force.
    const TriMesh ma = p.a.tri_mesh(), mb = p.b.tri_mesh();
    Vec3 sum{0, 0, 0};
    int n = 0;
    for (std::size_t i = 0; i < ma.count(); ++i)
        for (std::size_t j = 0; j < mb.count(); ++j) {
            const auto s = ma.tri(i), o = mb.tri(j);
            if (!tri_tri_intersect(s[0], s[1], s[2], o[0], o[1], o[2])) continue;
            for (int a = 0; a < 3; ++a)
                sum[a] +=
                    ((s[0][a] + s[1][a] + s[2][a]) / 3 + (o[0][a] + o[1][a] + o[2][a]) / 3) / 2;
            ++n;
        }
    ASSERT_GT(n, 0);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(r->record.point[a], sum[a] / n, 1e-12);
    // The region common to both boxes. The record's bounds need only lie within it, so a tighter
    // box around the crossing passes too.
    const Vec3 lo{0.9, 0.1, 0.2}, hi{1, 1, 1};
    EXPECT_TRUE(inside(r->record.min, lo, hi));
    EXPECT_TRUE(inside(r->record.max, lo, hi));
}

TEST(ClashPairTest, SharedFaceIsATouchOnlyWithReportTouch) {
    const Pair p{box_mesh({0, 0, 0}, {1, 1, 1}), box_mesh({1, 0.2, 0.2}, {2, 0.8, 0.8})};
    const auto r = p.run(kModeHard, 0.001, 0, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->record.status, kStatusTouch);
    EXPECT_EQ(r->record.distance, 0.0);
    EXPECT_FALSE(r->depth_floor);
    EXPECT_FALSE(p.run(kModeHard, 0.001, 0, false));
}

TEST(ClashPairTest, ClearanceModeMeasuresTheGapHardModeIgnoresIt) {
    // The gap is 2 - 1 = 1 on x: above the tolerance of 0.5, so it is no touch, below the
    // clearance of 2 and above 0.9. The point sits halfway at x = 1.5 and the bounds span the gap.
    const Pair p{box_mesh({0, 0, 0}, {1, 1, 1}), box_mesh({2, 0, 0}, {3, 1, 1})};
    const auto r = p.run(kModeClearance, 0.5, 2, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->record.status, kStatusClearance);
    EXPECT_EQ(r->record.distance_kind, kDistanceMesh);
    EXPECT_DOUBLE_EQ(r->record.distance, 1.0);
    EXPECT_DOUBLE_EQ(r->record.point[0], 1.5);
    EXPECT_DOUBLE_EQ(r->record.min[0], 1.0);
    EXPECT_DOUBLE_EQ(r->record.max[0], 2.0);
    EXPECT_FALSE(r->depth_floor);
    EXPECT_FALSE(p.run(kModeHard, 0.5, 2, true));
    // Farther than the clearance: nothing in either mode.
    EXPECT_FALSE(p.run(kModeClearance, 0.5, 0.9, true));
}

TEST(ClashPairTest, SmallCubeInsideALargeOneIsBuried) {
    // The small cube is at least 3 away from every wall, so no triangles cross and only
    // containment can reveal the clash. The small cube supplies point and bounds whichever mesh
    // comes first.
    const Pair p{box_mesh({0, 0, 0}, {10, 10, 10}), box_mesh({4, 5, 6}, {5, 6, 7})};
    for (bool swap : {false, true}) {
        const Pair q = swap ? Pair{p.b, p.a} : p;
        const auto r = q.run(kModeHard, 0.001, 0, false);
        ASSERT_TRUE(r) << swap;
        EXPECT_EQ(r->record.status, kStatusHard);
        EXPECT_EQ(r->record.point, (Vec3{4.5, 5.5, 6.5}));
        EXPECT_EQ(r->record.min, (Vec3{4, 5, 6}));
        EXPECT_EQ(r->record.max, (Vec3{5, 6, 7}));
        EXPECT_TRUE(r->depth_floor);
    }
}

TEST(ClashPairTest, CubeInAHollowShellIsNotBuried) {
    // The cube is within the shell's outer box but in its cavity, sharing no volume with the
    // solid. What counts is the distance to the cavity walls at 2 and 8: min(4 - 2, 8 - 5) = 2 for
    // the cube 4..5, and 2.5 - 2 = 0.5 for the other.
    const Mesh shell = test::hollow_shell({0, 0, 0}, {10, 10, 10}, {2, 2, 2}, {8, 8, 8});
    struct Case {
        const char* name;
        Vec3 lo, hi;
        std::uint8_t mode;
        double tol, clear;
        bool touch;
        int status; // -1: nothing
        double distance;
    };
    // A gap within the tolerance is a touch that keeps its measured distance, here 0.5 against
    // 0.6. With touches off the same pair gives nothing.
    const Case cases[] = {
        {"far from every wall, hard", {4, 4, 4}, {5, 5, 5}, kModeHard, 0.01, 0, true, -1, 0},
        {"within the clearance", {4, 4, 4}, {5, 5, 5}, kModeClearance, 0.01, 3, true, 1, 2},
        {"within the tolerance", {2.5, 4, 4}, {3.5, 5, 5}, kModeHard, 0.6, 0, true, 2, 0.5},
        {"within the tolerance, no touches",
         {2.5, 4, 4},
         {3.5, 5, 5},
         kModeHard,
         0.6,
         0,
         false,
         -1,
         0},
    };
    for (const auto& c : cases) {
        const Pair p{box_mesh(c.lo, c.hi), shell};
        const auto r = p.run(c.mode, c.tol, c.clear, c.touch);
        if (c.status < 0) {
            EXPECT_FALSE(r) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->record.status, c.status) << c.name;
        EXPECT_NEAR(r->record.distance, c.distance, 1e-12) << c.name;
    }
}

TEST(ClashPairTest, ColumnEmbeddedInASlabTakesTheOrientedBoxDepth) {
    // The column enters the slab by 0.3 - 0.2 = 0.1 on z but overlaps it by 1 on x and y, so z
    // gives the depth and the direction for the noise floor.
    const Pair p{box_mesh({0, 0, 0}, {10, 10, 0.3}), box_mesh({4, 4, 0.2}, {5, 5, 3.2})};
    const auto r = p.run(kModeHard, 0.001, 0, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->record.status, kStatusHard);
    EXPECT_EQ(r->record.distance_kind, kDistanceMesh);
    EXPECT_NEAR(r->record.distance, -0.1, 1e-12);
    ASSERT_TRUE(r->depth_floor);
    EXPECT_DOUBLE_EQ(*r->depth_floor, direction_noise({0, 0, 1}, p.a.box(), p.b.box()));
}

TEST(ClashPairTest, DuctThroughAWallTakesTheSmallerDepth) {
    // Through along y: the oriented-box depth (1.3 along y) exceeds the box estimate (0.3).
    const Pair p{box_mesh({0, 0, 0}, {10, 0.3, 3}), box_mesh({4, -1, 1}, {4.5, 1.3, 1.5})};
    // Pushing the duct out along y takes 1.3 either way, less than 4.5 on x or 1.5 on z, so that
    // is the oriented depth. The boxes overlap by only 0.3 on y, so the estimate is taken, and the
    // distance kind and floor go with it.
    const auto pen = box_penetration(p.a.tri_mesh(), p.b.tri_mesh());
    ASSERT_TRUE(pen);
    EXPECT_TRUE(pen->through);
    EXPECT_NEAR(pen->mtd, 1.3, 1e-12);
    const auto r = p.run(kModeHard, 0.001, 0, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->record.status, kStatusHard);
    EXPECT_EQ(r->record.distance_kind, kDistanceEstimate);
    EXPECT_NEAR(r->record.distance, -0.3, 1e-12);
    EXPECT_DOUBLE_EQ(*r->depth_floor, estimate_floor(p.a.box(), p.b.box()));
    // A short duct whose oriented depth is the smaller: it is taken, with the axis noise.
    const Pair q{box_mesh({0, 0, 0}, {10, 3, 3}), box_mesh({4, -0.2, 1}, {4.5, 3.2, 1.5})};
    const auto s = q.run(kModeHard, 0.001, 0, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->record.distance_kind, kDistanceEstimate);
    EXPECT_NEAR(s->record.distance, -0.5, 1e-12);
}

TEST(ClashPairTest, NonBoxMeshesCrossingTakeTheBoxEstimate) {
    Mesh a = test::prism_mesh(1);
    Mesh b = test::prism_mesh(1);
    // Positions are flat x, y, z triples, so a step of 3 moves x alone. The bounds then overlap by
    // 0.5 on x and 1 on y and z, which makes the estimate -0.5.
    for (std::size_t k = 0; k < b.positions.size(); k += 3) b.positions[k] += 0.5;
    const auto r = Pair{a, b}.run(kModeHard, 0.001, 0, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->record.status, kStatusHard);
    EXPECT_EQ(r->record.distance_kind, kDistanceEstimate);
    EXPECT_DOUBLE_EQ(r->record.distance, signed_gap(a.box(), b.box()));
    EXPECT_DOUBLE_EQ(*r->depth_floor, estimate_floor(a.box(), b.box()));
}

TEST(ClashDepth, TinyEstimateNearAThousandIsUnderTheFloor) {
    const Aabb a{{1000, 1000, 1000}, {1001, 1001, 1001}};
    const Aabb b{{1000.5, 1000.5, 1000.5}, {1001.5, 1001.5, 1001.5}};
    // Two edges of 1 plus the largest coordinate, 1001.5, scaled by 2^-22: 1003.5 / 4194304 is
    // about 2.39e-4.
    const double floor = estimate_floor(a, b);
    EXPECT_NEAR(floor, 0x1p-22 * (1 + 1 + 1001.5), 1e-12);
    EXPECT_GT(floor, 2.3e-4);
    EXPECT_LT(floor, 2.5e-4);
    // A depth of 1e-5 is below the floor, so it becomes a touch at distance 0, or nothing with
    // touches off. The 1e-3 further down is above the floor and stays a hard clash.
    const auto touch =
        depth_clash_result(std::nullopt, std::nullopt, a, b, true, 1e-5, {1, 2, 3}, a);
    ASSERT_TRUE(touch);
    EXPECT_EQ(touch->record.status, kStatusTouch);
    EXPECT_EQ(touch->record.distance, 0.0);
    EXPECT_FALSE(touch->depth_floor);
    EXPECT_FALSE(depth_clash_result(std::nullopt, std::nullopt, a, b, false, 1e-5, {}, a));
    const auto hard = depth_clash_result(std::nullopt, std::nullopt, a, b, false, 1e-3, {}, a);
    ASSERT_TRUE(hard);
    EXPECT_EQ(hard->record.distance, -1e-3);
    EXPECT_EQ(hard->record.distance_kind, kDistanceEstimate);
    EXPECT_EQ(*hard->depth_floor, floor);
}

TEST(ClashDepth, EstimateFloorTakesTheAxisOfLeastOverlap) {
    // Overlaps 3 on x, 2 on y, 1 on z; z coordinates are the largest, so the axis shows.
    const Aabb a{{0, 0, 500}, {4, 4, 504}};
    const Aabb b{{1, 2, 503}, {5, 6, 507}};
    const double v = 0x1p-22 * 8;
    EXPECT_DOUBLE_EQ(estimate_floor(a, b), v + 0x1p-22 * 507);
    const Aabb c{{1, 3.5, 501}, {5, 7.5, 505}}; // y overlap 0.5 is now the least
    EXPECT_DOUBLE_EQ(estimate_floor(a, c), v + 0x1p-22 * 7.5);
    // Overlap is 4 on both y and z. The expected value adds 4, the largest y coordinate, and not
    // 504, so y wins the tie.
    const Aabb d{{10, 0, 500}, {11, 4, 504}}; // separated on x, least of y and z taken
    EXPECT_DOUBLE_EQ(estimate_floor(a, d), 0x1p-22 * 8 + 0x1p-22 * 4);
}

TEST(ClashDepth, PointOnTheSurfaceIsNeverClear) {
    const Mesh cube = box_mesh({0, 0, 0}, {1, 1, 1});
    const TriMesh m = cube.tri_mesh();
    const auto [clear, d] = surface_clearance(m, {0.5, 0.5, 1}, cube.box(), cube.box());
    EXPECT_FALSE(clear);
    EXPECT_EQ(d, 0.0);
    EXPECT_TRUE(clearly_inside(m, {0.5, 0.5, 0.5}, cube.box(), cube.box()));
    EXPECT_FALSE(clearly_inside(m, {0.5, 0.5, 1.5}, cube.box(), cube.box()));
}

TEST(ClashDepth, SolidOnTheOuterSurfaceWithItsCentroidOutsideIsNotBuried) {
    // A box that fills a shell's cavity exactly: every vertex lies on the shell's surface and the
    // centroid sits in the cavity, outside the shell's solid.
    const Mesh outer = test::hollow_shell({0, 0, 0}, {10, 10, 10}, {2, 2, 2}, {8, 8, 8});
    const Mesh inner = box_mesh({2, 2, 2}, {8, 8, 8});
    EXPECT_FALSE(
        contained_solid_is_buried(inner.tri_mesh(), outer.tri_mesh(), inner.box(), outer.box()));
    const Mesh solid = box_mesh({0, 0, 0}, {10, 10, 10});
    EXPECT_TRUE(
        contained_solid_is_buried(inner.tri_mesh(), solid.tri_mesh(), inner.box(), solid.box()));
    // An empty mesh is not buried, even though the box passed with it lies well inside the solid.
    EXPECT_FALSE(
        contained_solid_is_buried(TriMesh({}, {}), solid.tri_mesh(), inner.box(), solid.box()));
}

TEST(ClashTriangles, TouchingWithinTheSlackDoesNotCross) {
    struct Case {
        const char* name;
        double dip; // how far triangle Q reaches below P's plane z = 100
        bool cross;
    };
    // Near coordinate 100 the slack is on the scale of 100 * 2^-22, about 2.4e-5. Half of that
    // still counts as touching, while 0.01 is some 400 times as much.
    const Case cases[] = {
        {"touching", 0, false},
        {"dipping less than the slack", 100 * 0x1p-22 * 0.5, false},
        {"dipping well past the slack", 0.01, true},
    };
    const Vec3 p0{99, 99, 100}, p1{102, 99, 100}, p2{99, 102, 100};
    for (const auto& c : cases) {
        // Only q0 can reach P's plane. Its x and y, 100 and 100, fall inside P, whose long edge is
        // x + y = 201, so the dip alone decides.
        const Vec3 q0{100, 100, 100 - c.dip}, q1{100.5, 100, 101}, q2{100, 100.5, 101};
        EXPECT_EQ(tri_tri_intersect(p0, p1, p2, q0, q1, q2), c.cross) << c.name;
    }
    // A zero-area triangle crosses nothing.
    EXPECT_FALSE(
        tri_tri_intersect({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 1, -1}, {1, 0, 1}, {1, 1, 0}));
}

TEST(ClashBoxGap, SignedGapCases) {
    const Aabb a{{0, 0, 0}, {1, 1, 1}};
    struct Case {
        Aabb b;
        double gap;
    };
    // Gaps on several axes combine to the straight-line distance. Without a gap the least overlap
    // counts, negated: the last box overlaps by 0.25 on x, 0.5 on y and 1 on z, giving -0.25.
    const Case cases[] = {
        {{{4, 0, 0}, {5, 1, 1}}, 3},
        {{{4, 5, 0}, {5, 6, 1}}, 5}, // 3-4-5
        {{{1, 0, 0}, {2, 1, 1}}, 0},
        {{{0.75, 0.5, -1}, {2, 2, 3}}, -0.25},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(signed_gap(a, c.b), c.gap);
        EXPECT_DOUBLE_EQ(signed_gap(c.b, a), c.gap);
    }
}

} // namespace
} // namespace tessik::clash
