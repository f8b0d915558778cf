// Seam conformity: restoring welded points, snapping, inserting seam vertices into ring edges and
// re-fanning split raw triangles.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "consolidate_fixtures.hpp"

namespace {

using namespace tessik::test::consolidation;
namespace c = tessik::geometry::csg::consolidate;
namespace cf = c::conform;
using c::ring_ops::Ring;
using P2 = c::ring_ops::Point2d;

TEST(SeamConformRing, Table) {
    const Ring narrow = {{0, 0}, {6e-4, 0}, {6e-4, 1}, {0, 1}};
    struct Case {
        const char* name;
        std::vector<P2> targets;
        std::size_t size_after;
    };
    const Case cases[] = {
        {"5e-5 off an edge, 3e-4 from its ends", {{3e-4, 5e-5}}, 5},
        {"2e-4 off the edge", {{3e-4, 2e-4}}, 4},
        {"within 1e-4 of an edge end", {{5e-5, 0}}, 4},
        {"two within 1e-4 of each other along an edge", {{6e-4, 0.5}, {6e-4, 0.50005}}, 5},
        {"two far apart on one edge", {{6e-4, 0.25}, {6e-4, 0.75}}, 6},
    };
    for (const Case& k : cases) {
        Ring ring = narrow;
        EXPECT_EQ(cf::conform_ring(ring, k.targets), k.size_after > 4) << k.name;
        EXPECT_EQ(ring.size(), k.size_after) << k.name;
    }
    // Insertions come in order along the edge and take the target's own position.
    Ring ring = narrow;
    const std::vector<P2> targets = {{6e-4, 0.75}, {6e-4, 0.25}};
    cf::conform_ring(ring, targets);
    EXPECT_EQ(ring, (Ring{{0, 0}, {6e-4, 0}, {6e-4, 0.25}, {6e-4, 0.75}, {6e-4, 1}, {0, 1}}));
}

TEST(SeamSnap, NearVertexMovesUnlessCrowdedOrUnchangedInSinglePrecision) {
    const Ring square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const P3 x{1, 0, 0}, y{0, 1, 0};
    {
        Ring ring = square;
        const std::vector<P2> t = {{5e-5, 5e-5}};
        EXPECT_TRUE(cf::snap::snap_near_duplicates(ring, t, {0, 0, 0}, x, y));
        EXPECT_EQ(ring[0], (P2{5e-5, 5e-5}));
    }
    {
        Ring ring = {{0, 0}, {1e-4, 0}, {1, 0}, {1, 1}, {0, 1}};
        const Ring before = ring;
        const std::vector<P2> t = {{5e-5, 5e-5}};
        EXPECT_FALSE(cf::snap::snap_near_duplicates(ring, t, {0, 0, 0}, x, y)) << "crowded";
        EXPECT_EQ(ring, before);
    }
    {
        // Near 1000 an f32 step is 6.1e-5: both positions narrow to the same point.
        Ring ring = square;
        const std::vector<P2> t = {{2e-5, 2e-5}};
        EXPECT_FALSE(cf::snap::snap_near_duplicates(ring, t, {1000, 1000, 0}, x, y));
        EXPECT_EQ(ring, square);
    }
}

// The nearest target wins, the first listed on a tie, a target equal to the vertex or beyond
// 1e-4 in either coordinate is passed over, and a NaN target is near nothing: the same whether
// the targets are few or so many that they are searched in x order (far ones padded in).
TEST(SeamSnap, NearestTargetWithFewOrManyTargets) {
    const P3 x{1, 0, 0}, y{0, 1, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The unit square with three more vertices on each side: enough vertices that many targets
    // are sorted first.
    Ring square;
    for (const auto& [from, step] : {std::pair<P2, P2>{{0, 0}, {0.25, 0}},
                                     {{1, 0}, {0, 0.25}},
                                     {{1, 1}, {-0.25, 0}},
                                     {{0, 1}, {0, -0.25}}})
        for (int k = 0; k < 4; ++k)
            square.push_back({from[0] + k * step[0], from[1] + k * step[1]});
    const struct {
        std::vector<P2> targets;
        P2 moved_to;
    } cases[] = {
        {{{9e-5, 0}, {4e-5, 3e-5}, {-2e-5, 1e-5}}, {-2e-5, 1e-5}},
        {{{6e-5, 0}, {3e-5, 4e-5}, {-4e-5, 3e-5}}, {3e-5, 4e-5}},
        {{{0, 0}, {1.01e-4, 0}, {nan, 0}, {0, nan}, {9.9e-5, -9.9e-5}}, {9.9e-5, -9.9e-5}},
        {{{-1e-4, 1e-4}}, {-1e-4, 1e-4}},
    };
    for (const auto& c : cases)
        for (const bool many : {false, true}) {
            std::vector<P2> targets;
            if (many)
                for (int k = 0; k < 40; ++k) targets.push_back({-20.0 + k, 7.5});
            targets.insert(targets.end() - (many ? 20 : 0), c.targets.begin(), c.targets.end());
            Ring ring = square;
            EXPECT_TRUE(cf::snap::snap_near_duplicates(ring, targets, {0, 0, 0}, x, y)) << many;
            EXPECT_EQ(ring[0], c.moved_to) << many;
            EXPECT_EQ(Ring(ring.begin() + 1, ring.end()), Ring(square.begin() + 1, square.end()))
                << many;
        }
    // Nothing within reach, or only the vertex itself.
    for (const bool many : {false, true}) {
        std::vector<P2> targets = {{0, 0}, {2e-4, 0}, {0, -1.5e-4}};
        if (many)
            for (int k = 0; k < 40; ++k) targets.push_back({0.625, -20.0 + k});
        Ring ring = square;
        EXPECT_FALSE(cf::snap::snap_near_duplicates(ring, targets, {0, 0, 0}, x, y)) << many;
    }
}

// A plan of z = 0 whose one region lost (5 + 2e-4, 2e-4) to a weld onto (5, 0), and a wall plan
// of y-ish orientation whose raw triangle keeps that point.
std::vector<cf::PlanBucket> welded_pair(P3* dropped_world) {
    cf::PlanBucket floor;
    floor.set_frame({0, 0, 1}, {0, 0, 0});
    floor.bucket_index = 0;
    c::ring_ops::regions::CleanShape shape;
    shape.outer = {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}};
    const P2 dropped{5 + 2e-4, 2e-4};
    shape.outer_welds = {{{5, 0}, dropped, false}};
    floor.regions.push_back(cf::PlanRegion::from_shapes(std::move(shape)));
    *dropped_world = floor.lift(dropped);
    cf::PlanBucket wall;
    wall.set_frame({0, -1, 0}, *dropped_world);
    wall.bucket_index = 1;
    const P3 d = *dropped_world;
    wall.raw.push_back({d, P3{d[0], d[1], d[2] - 1}, P3{d[0] + 1, d[1], d[2] - 1}});
    std::vector<cf::PlanBucket> plans;
    plans.push_back(std::move(floor));
    plans.push_back(std::move(wall));
    return plans;
}

TEST(SeamConformPlans, WeldedAwayPointIsRestoredNextToItsKeptPoint) {
    P3 d{};
    auto plans = welded_pair(&d);
    const auto seams = cf::build_seam_map(plans);
    ASSERT_EQ(seams.at(cf::seam_key(d)).plan_count, 1u);
    EXPECT_TRUE(cf::conform_plans(plans, seams));
    const auto& region = plans[0].regions[0];
    EXPECT_TRUE(region.changed);
    ASSERT_EQ(region.working_outer.size(), 6u);
    EXPECT_EQ(region.working_outer[1], (P2{5, 0}));
    const P2 restored = region.working_outer[2];
    const P2 expected = plans[0].project(d);
    EXPECT_EQ(restored, expected);
    // The planned ring is untouched, and a reset brings the working copy back.
    EXPECT_EQ(region.outer.size(), 5u);
    plans[0].reset_for_retry();
    EXPECT_EQ(plans[0].regions[0].working_outer, plans[0].regions[0].outer);
    EXPECT_FALSE(plans[0].regions[0].changed);
}

TEST(SeamConformPlans, SeamVertexOffThePlaneIsIgnored) {
    P3 d{};
    auto plans = welded_pair(&d);
    // Move the wall's triangle 2e-5 above the floor plane.
    for (auto& p : plans[1].raw[0]) p[2] += 2e-5;
    const auto seams = cf::build_seam_map(plans);
    cf::conform_plans(plans, seams);
    EXPECT_EQ(plans[0].regions[0].working_outer.size(), 5u);
    EXPECT_FALSE(plans[0].regions[0].changed);
}

double winding_z(const cf::Triangle3& t) {
    return (t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]);
}

TEST(SeamConformRaw, OwnVerticesSplitRawTrianglesKeepingTheirWinding) {
    // The second triangle's corner (1, 1) lies on the first one's long edge.
    cf::PlanBucket plan;
    plan.set_frame({0, 0, 1}, {0, 0, 0});
    plan.raw = {{P3{0, 0, 0}, P3{2, 0, 0}, P3{0, 2, 0}}, {P3{1, 1, 0}, P3{2, 0, 0}, P3{2, 2, 0}}};
    std::vector<cf::PlanBucket> plans = {plan};
    const auto seams = cf::build_seam_map(plans);
    EXPECT_TRUE(cf::conform_plans(plans, seams));
    ASSERT_TRUE(plans[0].conformed_raw);
    const auto& out = *plans[0].conformed_raw;
    ASSERT_EQ(out.size(), 3u);
    for (const auto& t : out) EXPECT_GT(winding_z(t), 0.0);
    EXPECT_EQ(out[2], plans[0].raw[1]);
}

TEST(SeamConformRaw, FlatFansFallBackToTheCentroid) {
    // A sliver 1e-9 high: a target on its base lies within reach of its other long edge too, and
    // every fan of the five-point ring is flat (squared cross product at most 2^-52).
    cf::PlanBucket plan;
    plan.set_frame({0, 0, 1}, {0, 0, 0});
    plan.raw = {{P3{0, 0, 0}, P3{2, 0, 0}, P3{4, 1e-9, 0}}};
    const P2 on_edge = plan.project({1, 0, 0});
    EXPECT_TRUE(cf::raw::conform_raw_triangles(plan, std::vector<P2>{on_edge}));
    ASSERT_TRUE(plan.conformed_raw);
    ASSERT_EQ(plan.conformed_raw->size(), 5u);
    for (const auto& t : *plan.conformed_raw) {
        EXPECT_DOUBLE_EQ(t[0][0], 2.0);
        EXPECT_DOUBLE_EQ(t[0][1], 1e-9 / 3);
    }
}

} // namespace
