// Seam conformity: restoring welded points, snapping, inserting seam vertices into ring edges and
// re-fanning split raw triangles.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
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

// A ring with many targets reads them in x order; every edge still takes what the same edge of a
// triangle (whose few vertices read every target) takes: targets on it, just inside and just
// outside 1e-4 of it, near its ends, twice at one place, far away, NaN and infinite, about a
// ring near the origin and one 10 km out.
TEST(SeamConformRing, ManyTargetsGiveEachEdgeWhatATriangleGives) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double offset : {0.0, 1e4}) {
        // A 20-gon with vertical, horizontal and slanted edges.
        Ring ring;
        for (int k = 0; k < 5; ++k) ring.push_back({offset + 0.2 * k, offset});
        for (int k = 0; k < 5; ++k) ring.push_back({offset + 1.0, offset + 0.2 * k});
        for (int k = 0; k < 5; ++k)
            ring.push_back({offset + 1.0 - 0.2 * k, offset + 1.0 + 0.1 * k});
        for (int k = 0; k < 5; ++k) ring.push_back({offset, offset + 1.5 - 0.3 * k});
        std::vector<P2> targets;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const P2 a = ring[i], b = ring[(i + 1) % ring.size()];
            const P2 d = {b[0] - a[0], b[1] - a[1]};
            const double len = std::hypot(d[0], d[1]);
            const P2 n = {-d[1] / len, d[0] / len};
            const auto at = [&](double t, double off) {
                return P2{a[0] + t * d[0] + off * n[0], a[1] + t * d[1] + off * n[1]};
            };
            targets.push_back(at(0.5, 0.0));
            targets.push_back(at(0.3, 0.99e-4));
            targets.push_back(at(0.7, -0.99e-4));
            targets.push_back(at(0.6, 1.01e-4));
            targets.push_back(at(0.4, -1.01e-4));
            targets.push_back(at(0.5e-4 / len, 0.0));
            targets.push_back(at(0.5, 0.0));
            targets.push_back(at(0.5 + 0.5e-4 / len, 0.0));
        }
        targets.push_back({offset + 50.0, offset + 0.5});
        targets.push_back({nan, offset + 0.5});
        targets.push_back({offset + 0.5, nan});
        targets.push_back({inf, offset});
        targets.push_back({offset + 0.5, -inf});
        Ring expected;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const P2 a = ring[i], b = ring[(i + 1) % ring.size()];
            Ring triangle = {a, b, {offset + 0.5, offset - 7.0}};
            cf::conform_ring(triangle, targets);
            const auto end = std::find(triangle.begin() + 1, triangle.end(), b);
            ASSERT_NE(end, triangle.end());
            expected.insert(expected.end(), triangle.begin(), end);
        }
        ASSERT_GT(expected.size(), 2 * ring.size()) << "the targets must reach the edges";
        Ring many = ring;
        EXPECT_TRUE(cf::conform_ring(many, targets));
        EXPECT_EQ(many, expected) << "offset " << offset;
    }
    // Two targets exactly as far along one edge take one place there: the first listed, though
    // the other comes first in x.
    Ring ring = {{0, 0}, {0.5, 0.5}};
    for (int k = 1; k < 15; ++k) ring.push_back({0.5 - k / 30.0, 0.5 + k / 30.0});
    const P2 first = {0.25 + 0x1p-16, 0.25 - 0x1p-16}, second = {0.25 - 0x1p-16, 0.25 + 0x1p-16};
    std::vector<P2> targets = {first, second};
    for (int k = 0; k < 40; ++k) targets.push_back({100.0 + k, 100.0});
    EXPECT_TRUE(cf::conform_ring(ring, targets));
    EXPECT_EQ(ring[1], first);
    EXPECT_EQ(std::count(ring.begin(), ring.end(), second), 0);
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
    ASSERT_NE(seams.find(cf::seam_key(d)), nullptr);
    ASSERT_EQ(seams.find(cf::seam_key(d))->plan_count, 1u);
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

// A raw triangle of the plan with corners at the given frame coordinates.
cf::Triangle3 frame_triangle(const cf::PlanBucket& plan, const P2& a, const P2& b, const P2& c) {
    return {plan.lift(a), plan.lift(b), plan.lift(c)};
}

// A raw triangle is passed over unchanged only when snapping its corners and inserting the
// targets into its edges would change nothing: targets just within and just past the reach of a
// corner (along either axis) and of each edge (of every orientation), near the origin and far
// from it, with far targets around them, change a triangle exactly when the snap and the
// insertion asked of it directly do.
TEST(SeamConformRaw, OnlyTrianglesNothingReachesArePassedOver) {
    for (const double offset : {0.0, 1e4}) {
        cf::PlanBucket plan;
        plan.set_frame({0, 0, 1}, {0, 0, 0});
        const std::array<std::array<P2, 3>, 4> triangles = {{
            {{{offset, offset}, {offset + 1, offset}, {offset, offset + 1}}},
            {{{offset + 2, offset}, {offset + 2, offset + 0.5}, {offset + 1.5, offset + 2}}},
            {{{offset + 3, offset + 3}, {offset + 4, offset + 3.7}, {offset + 3.2, offset + 4}}},
            {{{offset - 1, offset - 1}, {offset - 3, offset - 1.2}, {offset - 2, offset - 5}}},
        }};
        std::vector<P2> probes;
        for (const auto& t : triangles)
            for (int i = 0; i < 3; ++i) {
                const P2 a = t[std::size_t(i)], b = t[std::size_t((i + 1) % 3)];
                const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
                const P2 n = {-(b[1] - a[1]) / len, (b[0] - a[0]) / len};
                for (const double off : {0.99e-4, -0.99e-4, 1.01e-4, -1.01e-4})
                    probes.push_back({a[0] + 0.5 * (b[0] - a[0]) + off * n[0],
                                      a[1] + 0.5 * (b[1] - a[1]) + off * n[1]});
                for (const double off : {0.99e-4, -0.99e-4, 1.01e-4, -1.01e-4}) {
                    probes.push_back({a[0] + off, a[1]});
                    probes.push_back({a[0], a[1] + off});
                }
            }
        const std::vector<P2> far = {{offset + 50, offset + 50}, {offset - 40, offset + 3}};
        std::size_t changed = 0;
        for (const auto& t : triangles)
            for (const P2& probe : probes) {
                std::vector<P2> targets = far;
                targets.push_back(probe);
                cf::PlanBucket one = plan;
                one.raw = {{plan.lift(t[0]), plan.lift(t[1]), plan.lift(t[2])}};
                const std::array<P2, 3> corners = {one.project(one.raw[0][0]),
                                                   one.project(one.raw[0][1]),
                                                   one.project(one.raw[0][2])};
                Ring ring(corners.begin(), corners.end());
                const bool snapped =
                    cf::snap::snap_near_duplicates(ring, targets, one.origin, one.u, one.v);
                const bool split = cf::conform_ring(ring, targets);
                const bool expected = snapped || split;
                EXPECT_EQ(cf::raw::conform_raw_triangles(one, targets), expected)
                    << "offset " << offset << ", probe " << probe[0] << " " << probe[1];
                changed += expected;
            }
        // At the least each edge's two probes just within reach split it.
        EXPECT_GE(changed, 4 * 3 * 2u) << "the probes within reach must change their triangles";
    }
}

// Points met again and again within and across plans, some within a key step of each other,
// plans sharing bucket indices out of turn, on both sides of zero: the map holds each key once,
// in key order, with the first position seen and the plan count of an ordered map filled as the
// plans are visited.
TEST(SeamMap, HoldsWhatAnOrderedMapFilledInVisitOrderHolds) {
    std::mt19937 rng(5);
    std::vector<cf::PlanBucket> plans;
    for (int k = 0; k < 30; ++k) {
        cf::PlanBucket& plan = plans.emplace_back();
        plan.set_frame({0, 0, 1}, {0, 0, 0});
        plan.bucket_index = std::uint32_t(rng() % 12);
        const int triangles = 1 + int(rng() % 20);
        for (int t = 0; t < triangles; ++t) {
            std::array<P3, 3> corners;
            for (P3& p : corners) {
                for (double& c : p) c = (double(rng() % 7) - 3.0) * 0.25;
                // Now and then 3e-5 off: the same key, another position.
                if (rng() % 5 == 0) p[0] += 3e-5;
            }
            plan.raw.push_back({corners[0], corners[1], corners[2]});
        }
    }
    std::map<cf::SeamKey, cf::SeamVert> reference;
    for (const cf::PlanBucket& plan : plans)
        for (const auto& t : plan.raw)
            for (const P3& p : t) {
                auto [it, inserted] = reference.try_emplace(
                    cf::seam_key(p), cf::SeamVert{p, 1, plan.bucket_index, plan.bucket_index});
                if (!inserted && it->second.last_plan != plan.bucket_index) {
                    ++it->second.plan_count;
                    it->second.last_plan = plan.bucket_index;
                }
            }
    const cf::SeamMap seams = cf::build_seam_map(plans);
    ASSERT_EQ(seams.size(), reference.size());
    auto want = reference.begin();
    for (const auto& [key, seam] : seams) {
        ASSERT_EQ(key, want->first);
        EXPECT_EQ(seam.position, want->second.position);
        EXPECT_EQ(seam.plan_count, want->second.plan_count);
        EXPECT_EQ(seam.first_plan, want->second.first_plan);
        EXPECT_EQ(seam.last_plan, want->second.last_plan);
        ASSERT_EQ(seams.find(key), &seam);
        ++want;
    }
    EXPECT_EQ(seams.find({99, 99, 99}), nullptr);
    EXPECT_EQ(seams.lower_bound({-1000000, 0, 0}), seams.begin());
}

// Plans long along x (so their x range holds most of the seam map), in planes of several
// tilts, one with a normal far from unit length, and a plan of seam vertices placed where the
// plane and box tests decide: on their edges, at the corners of their boxes, just within and
// just beyond the 1e-4 the box is widened by and the 1e-5 the plane test allows.
std::vector<cf::PlanBucket> long_plans_and_their_seams() {
    std::vector<cf::PlanBucket> plans;
    const auto add = [&](const P3& normal, const P3& origin) -> cf::PlanBucket& {
        cf::PlanBucket& plan = plans.emplace_back();
        plan.set_frame(normal, origin);
        plan.bucket_index = std::uint32_t(plans.size() - 1);
        return plan;
    };
    // Filler all along x, away from the long plans in y and z: enough vertices that the map is
    // searched by slabs, and slabs along y and z that hold much less than the x ranges.
    cf::PlanBucket& floor = add({0, 0, 1}, {0, 0, -300});
    for (int i = 0; i < 200; ++i) {
        const double x = 0.5 * i;
        floor.raw.push_back(
            {P3{x, -300, -300}, P3{x + 0.5, -300, -300}, P3{x, -299 + 0.01 * i, -300}});
    }
    const double s2 = std::sqrt(0.5);
    struct Long {
        P3 normal;
        P3 origin;
        double width;
    };
    const Long longs[] = {
        {{0, 0, 1}, {0, 0, 5}, 0.2},           {{0, 0, 1e-3}, {0, 0, 7}, 0.2},
        {{0, s2, s2}, {0, 2, 2}, 0.3},         {{0, 1, 1}, {0, -4, 1}, 0.3},
        {{0, 1, 0}, {0, 9, 0}, 0.25},          {{0.05, 0.6, 0.8}, {3, 1, 1}, 0.2},
        {{0, 0, -1}, {1000, 1000, 1000}, 0.2},
    };
    std::vector<std::pair<std::size_t, std::vector<P3>>> seams_of;
    for (const Long& l : longs) {
        cf::PlanBucket& plan = add(l.normal, l.origin);
        // Along the frame's u, which for these planes runs along x or close to it; the strip is
        // made of two triangles, and a third lies along its diagonal so that the box is wider
        // than the strip's own corners in every world axis.
        const P2 a{0, 0}, b{60, 0}, c{60, l.width}, d{0, l.width};
        plan.raw.push_back(frame_triangle(plan, a, b, c));
        plan.raw.push_back(frame_triangle(plan, a, c, d));
        plan.raw.push_back(frame_triangle(plan, {70, 5}, {71, 6}, {70.5, 5.2}));
        const double unit = std::sqrt(l.normal[0] * l.normal[0] + l.normal[1] * l.normal[1] +
                                      l.normal[2] * l.normal[2]);
        const P3 n{l.normal[0] / unit, l.normal[1] / unit, l.normal[2] / unit};
        const double plane = 1e-5 / unit;
        std::vector<P3> seams;
        const auto at = [&](const P2& q, double off) {
            const P3 p = plan.lift(q);
            seams.push_back({p[0] + off * n[0], p[1] + off * n[1], p[2] + off * n[2]});
        };
        for (const double off : {0.0, 0.9 * plane, -0.9 * plane, 1.1 * plane}) {
            at({30, 0}, off);
            at({45, l.width}, off);
            at({30, 0.5 * l.width}, off);
            // Corners of the box the diagonal triangle widens, within and beyond the 1e-4.
            at({71 + 0.9e-4, 0 - 0.9e-4}, off);
            at({71 + 1.1e-4, 6}, off);
            at({0 - 0.9e-4, 6 + 0.9e-4}, off);
            at({35, 6 + 1.1e-4}, off);
        }
        seams_of.emplace_back(plans.size() - 1, std::move(seams));
    }
    // The seam vertices, as corners of degenerate triangles of one more plan.
    cf::PlanBucket& holder = add({1, 0, 0}, {0, 0, 0});
    for (const auto& [plan, seams] : seams_of)
        for (const P3& p : seams) holder.raw.push_back({p, p, p});
    return plans;
}

// Searched by slabs along y or z, a long plan takes the seam vertices it takes from its whole
// x range, in the same order, for its raw triangles and its regions alike; a plan no slab
// narrows takes them from the slabs' copy of its x range.
TEST(SeamConformPlans, SlabsGiveTheTargetsOfTheXRange) {
    const std::vector<cf::PlanBucket> plans = long_plans_and_their_seams();
    const cf::SeamMap seams = cf::build_seam_map(plans);
    ASSERT_GE(seams.size(), 400u);
    const cf::SeamSlabs slabs(seams);
    // The map in its own order, and a slab the strip in z = 5 reads instead of all of it.
    EXPECT_EQ(slabs
                  .slab(0, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max())
                  .size(),
              seams.size());
    EXPECT_LT(slabs.slab(2, 49990, 50010).size(), seams.size() / 10);
    std::size_t taken = 0;
    for (const cf::PlanBucket& plan : plans) {
        std::vector<P2> raw, region, raw_slabbed, region_slabbed;
        cf::plan_targets(plan, seams, nullptr, raw, region);
        cf::plan_targets(plan, seams, &slabs, raw_slabbed, region_slabbed);
        EXPECT_EQ(raw_slabbed, raw) << "plan " << plan.bucket_index;
        EXPECT_EQ(region_slabbed, region) << "plan " << plan.bucket_index;
        taken += raw.size();
    }
    // Every long plan takes its edges' and corners' vertices within reach: 5 of each 7 at each
    // of 3 plane offsets, plus its own corners.
    EXPECT_GE(taken, 7u * 15u);
}

// A raw triangle whose corner is snapped, after one nothing reaches, is re-fanned in its place;
// the untouched triangles around it are kept as they were, in order.
TEST(SeamConformRaw, TrianglesBeforeAndAfterTheFirstChangeAreKept) {
    cf::PlanBucket plan;
    plan.set_frame({0, 0, 1}, {0, 0, 0});
    const cf::Triangle3 before{P3{10, 0, 0}, P3{12, 0, 0}, P3{10, 2, 0}};
    const cf::Triangle3 snapped{P3{0, 0, 0}, P3{2, 0, 0}, P3{0, 2, 0}};
    const cf::Triangle3 after{P3{20, 0, 0}, P3{22, 0, 0}, P3{20, 2, 0}};
    plan.raw = {before, snapped, after};
    // 5e-5 from a corner of the middle triangle: within reach, but on no edge.
    const P3 near_corner{2 - 5e-5, 5e-5, 0};
    ASSERT_TRUE(cf::raw::conform_raw_triangles(plan, std::vector<P2>{plan.project(near_corner)}));
    ASSERT_TRUE(plan.conformed_raw);
    const auto& out = *plan.conformed_raw;
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], before);
    EXPECT_EQ(out[2], after);
    EXPECT_NE(out[1], snapped);
    EXPECT_TRUE(std::ranges::any_of(out[1], [&](const P3& p) {
        return std::fabs(p[0] - near_corner[0]) < 1e-12 && std::fabs(p[1] - near_corner[1]) < 1e-12;
    }));
    // Nothing within reach of any triangle: nothing is conformed.
    cf::PlanBucket untouched;
    untouched.set_frame({0, 0, 1}, {0, 0, 0});
    untouched.raw = {before, snapped, after};
    EXPECT_FALSE(cf::raw::conform_raw_triangles(untouched, std::vector<P2>{{5, 5}, {2.0002, 0}}));
    EXPECT_FALSE(untouched.conformed_raw);
}

} // namespace
