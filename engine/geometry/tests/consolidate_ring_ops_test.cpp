// Ring clean-up of the union contours: tracked welds, guarded simplification and noise.
#include <vector>

#include <gtest/gtest.h>

#include "csg/consolidate/ring_ops.hpp"

namespace {

namespace r = tessik::geometry::csg::consolidate::ring_ops;
using r::Ring;

TEST(ConsolidateRingWeld, DropsAreReportedOnlyBeyondTheSeamTolerance) {
    // Span 10: tolerance 2^-12. 2e-4 is dropped and reported, 5e-5 dropped silently.
    const Ring ring = {{0, 0}, {5, 0}, {5 + 2e-4, 0}, {10, 5}, {10, 5 + 5e-5}, {0, 5}};
    const auto w = r::weld_near_coincident_2d_tracked(ring);
    EXPECT_EQ(w.ring, (Ring{{0, 0}, {5, 0}, {10, 5}, {0, 5}}));
    ASSERT_EQ(w.welds.size(), 1u);
    EXPECT_EQ(w.welds[0].kept, (r::Point2d{5, 0}));
    EXPECT_EQ(w.welds[0].dropped, (r::Point2d{5 + 2e-4, 0}));
    EXPECT_FALSE(w.welds[0].closing);
}

TEST(ConsolidateRingWeld, ClosingDropIsMadeOntoTheFirstPoint) {
    const Ring ring = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {2e-4, 0}};
    const auto w = r::weld_near_coincident_2d_tracked(ring);
    EXPECT_EQ(w.ring, (Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    ASSERT_EQ(w.welds.size(), 1u);
    EXPECT_EQ(w.welds[0].kept, (r::Point2d{0, 0}));
    EXPECT_EQ(w.welds[0].dropped, (r::Point2d{2e-4, 0}));
    EXPECT_TRUE(w.welds[0].closing);
}

TEST(ConsolidateRingWeld, ShortOrCollapsingRingsComeBackUnchanged) {
    const Ring collapsing = {{0, 0}, {1e-5, 0}, {1, 0}, {1 + 1e-5, 0}};
    // Span 1: tolerance 2^-13; two points would remain.
    const auto w = r::weld_near_coincident_2d_tracked(collapsing);
    EXPECT_EQ(w.ring, collapsing);
    EXPECT_TRUE(w.welds.empty());
    const Ring triangle = {{0, 0}, {1e-9, 0}, {0, 1e-9}};
    EXPECT_EQ(r::weld_near_coincident_2d_tracked(triangle).ring, triangle);
    EXPECT_EQ(r::simplify_with_guard(triangle, {}), triangle);
}

TEST(ConsolidateRingSimplify, Table) {
    const Ring square_hole_far = {{4, 4}, {4, 5}, {5, 5}, {5, 4}};
    // A hole corner inside the thin triangle that (5, 1e-4) would cut off from the bottom side.
    const Ring hole_in_sliver = {{4.9, 2e-5}, {4.9, 1}, {5.1, 1}, {5.1, 2e-5}};
    struct Case {
        const char* name;
        Ring ring;
        std::vector<const Ring*> others;
        Ring expected;
    };
    const Case cases[] = {
        {"exactly collinear vertex",
         {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}},
         {},
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {"slightly off a side",
         {{0, 0}, {5, 1e-4}, {10, 0}, {10, 10}, {0, 10}},
         {&square_hole_far},
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {"another ring in the cut-off sliver",
         {{0, 0}, {5, 1e-4}, {10, 0}, {10, 10}, {0, 10}},
         {&hole_in_sliver},
         {{0, 0}, {5, 1e-4}, {10, 0}, {10, 10}, {0, 10}}},
        {"a real corner stays",
         {{0, 0}, {5, 1}, {10, 0}, {10, 10}, {0, 10}},
         {},
         {{0, 0}, {5, 1}, {10, 0}, {10, 10}, {0, 10}}},
        // A collinear spike beyond its neighbours is a candidate but not between them.
        {"collinear spike",
         {{0, 0}, {10, 0}, {10, 10}, {10, 5}, {0, 10}},
         {},
         {{0, 0}, {10, 0}, {10, 10}, {10, 5}, {0, 10}}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(r::simplify_with_guard(k.ring, k.others), k.expected) << k.name;
}

TEST(ConsolidateRingSimplify, NotchTouchingTheChordKeepsTheVertex) {
    // A notch from the top whose tip reaches (5, 0): the chord from (0, 0) to (10, 0) that
    // removing (5, -1e-4) would make runs through that tip.
    const Ring ring = {{0, 0}, {5, -1e-4}, {10, 0}, {10, 10}, {6, 10}, {5, 0}, {4, 10}, {0, 10}};
    const Ring out = r::simplify_with_guard(ring, {});
    EXPECT_NE(std::find(out.begin(), out.end(), r::Point2d{5, -1e-4}), out.end());
}

TEST(ConsolidateRingNoise, Table) {
    const Ring sliver = {{0, 0}, {10, 0}, {10, 1e-5}, {0, 1e-5}};
    struct Case {
        const char* name;
        Ring ring;
        double reference;
        bool noise;
    };
    const Case cases[] = {
        {"two points", {{0, 0}, {1, 1}}, 1.0, true},
        {"collinear triangle", {{0, 0}, {1, 0}, {2, 0}}, 1.0, true},
        {"area 5e-9", {{0, 0}, {1e-4, 0}, {1e-4, 1e-4}}, 1e-12, true},
        {"sliver of a large bucket", sliver, 10.0, true},
        {"sliver reaching 1e-4 of the reference", sliver, 0.5, false},
        {"unit square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1e6, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(r::ring_is_noise(k.ring, k.reference, 1.0), k.noise) << k.name;
}

TEST(ConsolidateCleanShapes, NoiseHoleGoesNoiseOuterTakesItsHoles) {
    const Ring outer = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Ring hole = {{2, 2}, {2, 4}, {4, 4}, {4, 2}};
    const Ring tiny_hole = {{6, 6}, {6, 6 + 1e-5}, {6 + 1e-5, 6 + 1e-5}, {6 + 1e-5, 6}};
    const Ring tiny_outer = {{20, 20}, {20 + 1e-5, 20}, {20 + 1e-5, 20 + 1e-5}, {20, 20 + 1e-5}};
    const std::vector<r::regions::Shape> shapes = {
        {outer, hole, tiny_hole}, {tiny_outer, hole}, {}};
    const auto clean = r::regions::clean_shapes(shapes, 100.0, 1.0);
    ASSERT_EQ(clean.size(), 1u);
    EXPECT_EQ(clean[0].outer, outer);
    ASSERT_EQ(clean[0].holes.size(), 1u);
    EXPECT_EQ(clean[0].holes[0], hole);
    EXPECT_EQ(clean[0].hole_welds.size(), 1u);
    EXPECT_TRUE(r::regions::clean_shapes({}, 1.0, 1.0).empty());
}

TEST(ConsolidateRingTopology, ChordConflicts) {
    using P = r::Point2d;
    struct Case {
        const char* name;
        P a, b, c, d;
        bool conflict;
    };
    const Case cases[] = {
        {"disjoint", {0, 0}, {10, 0}, {0, 1}, {10, 1}, false},
        {"proper crossing", {0, 0}, {10, 0}, {5, -1}, {5, 1}, true},
        {"shared end, leaving", {0, 0}, {10, 0}, {10, 0}, {10, 5}, false},
        {"shared end, running along", {0, 0}, {10, 0}, {10, 0}, {5, 0}, true},
        {"shared end given second", {0, 0}, {10, 0}, {5, 0}, {10, 0}, true},
        {"touching an interior point", {0, 0}, {10, 0}, {5, 0}, {5, 5}, true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(r::topology::chord_conflict(k.a, k.b, k.c, k.d), k.conflict) << k.name;
    EXPECT_TRUE(r::topology::inside(1, {0, 0}, {1, 0}, {0, 1}, {0.5, 0}));
    EXPECT_FALSE(r::topology::inside(1, {0, 0}, {1, 0}, {0, 1}, {1, 1}));
}

} // namespace
