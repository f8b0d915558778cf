// Ring clean-up of the union contours: tracked welds, guarded simplification and noise.
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "csg/consolidate/ring_ops.hpp"
#include "math/geom2d.hpp"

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
        // A point that is not finite anywhere on the ring keeps every vertex but exactly
        // collinear ones.
        {"a point that is not finite",
         {{0, 0}, {5, 1e-4}, {10, 0}, {10, 5}, {10, 10}, {INFINITY, 10}, {0, 10}},
         {},
         {{0, 0}, {5, 1e-4}, {10, 0}, {10, 10}, {INFINITY, 10}, {0, 10}}},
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

// Jittered rings around a circle.
Ring wobbly_ring(std::mt19937_64& rng, double cx, double cy, double radius, int n) {
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    Ring ring;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n;
        const double rr = radius * (1 + jitter(rng));
        ring.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    return ring;
}

// A polygon of `corners` corners whose sides run through many points a hair off the side, so
// that a simplification asks about many removals.
Ring straight_sided_ring(std::mt19937_64& rng, double radius, int corners, int per_side) {
    std::uniform_real_distribution<double> hair(-2e-5, 2e-5);
    Ring ring;
    for (int k = 0; k < corners; ++k) {
        const double a0 = 2 * M_PI * k / corners, a1 = 2 * M_PI * (k + 1) / corners;
        const r::Point2d p{radius * std::cos(a0), radius * std::sin(a0)};
        const r::Point2d q{radius * std::cos(a1), radius * std::sin(a1)};
        for (int m = 0; m < per_side; ++m) {
            const double t = static_cast<double>(m) / per_side;
            const double off = m == 0 ? 0.0 : hair(rng);
            ring.push_back({p[0] + t * (q[0] - p[0]) - off * (q[1] - p[1]),
                            p[1] + t * (q[1] - p[1]) + off * (q[0] - p[0])});
            // Now and then a needle out of the side and back: its tip turns by nearly half a
            // circle, so it is asked about too.
            if (m % 5 == 2) {
                const double out = (rng() % 2 ? 0.1 : -0.1) * (1 + hair(rng) * 1e4);
                const r::Point2d base = ring.back();
                ring.push_back({base[0] - out * (q[1] - p[1]), base[1] + out * (q[0] - p[0])});
                ring.push_back({base[0] + 1e-7 * (q[0] - p[0]), base[1] + 1e-7 * (q[1] - p[1])});
            }
        }
    }
    return ring;
}

// The guard's answer by a scan of every edge of `others`.
bool conflict_by_scan(std::span<const Ring* const> others, int sign, const r::Point2d& a,
                      const r::Point2d& b, const r::Point2d& c, const r::Point2d& lo,
                      const r::Point2d& hi) {
    for (const Ring* other : others)
        for (std::size_t j = 0; j < other->size(); ++j) {
            const r::Point2d& o = (*other)[j];
            const r::Point2d& next = (*other)[(j + 1) % other->size()];
            if (!std::isfinite(o[0]) || !std::isfinite(o[1]) || !std::isfinite(next[0]) ||
                !std::isfinite(next[1]))
                return true;
            if (o[0] >= lo[0] && o[0] <= hi[0] && o[1] >= lo[1] && o[1] <= hi[1] &&
                r::topology::inside(sign, a, b, c, o))
                return true;
            if (tessik::geometry::math::geom2d::segments_intersect(o, next, a, c)) return true;
        }
    return false;
}

// A random triangle (a, b, c) with its orientation and box, within [-12, 12 + reach].
struct Query {
    r::Point2d a, b, c, lo, hi;
    int sign;
};
Query random_query(std::mt19937_64& rng, int q, double reach = 0) {
    std::uniform_real_distribution<double> coordinate(-12, 12 + reach), size(0.01, 4);
    Query out;
    out.a = {coordinate(rng), coordinate(rng)};
    out.b = {out.a[0] + size(rng), out.a[1] + size(rng) * (q % 2 ? 1 : -1)};
    out.c = {out.a[0] + size(rng), out.a[1]};
    const double turn = (out.b[0] - out.a[0]) * (out.c[1] - out.a[1]) -
                        (out.b[1] - out.a[1]) * (out.c[0] - out.a[0]);
    out.sign = (turn > 0) - (turn < 0);
    out.lo = {std::min({out.a[0], out.b[0], out.c[0]}), std::min({out.a[1], out.b[1], out.c[1]})};
    out.hi = {std::max({out.a[0], out.b[0], out.c[0]}), std::max({out.a[1], out.b[1], out.c[1]})};
    return out;
}

// The other rings' edges found through the grid answer as the plain scan of every edge: random
// triangles against rings of short edges, against long edges that fill the grid (one cell then),
// against rings with no extent in one axis, and with a point that is not finite.
TEST(ConsolidateRingSimplify, GuardEdgesAnswerAsTheScanOfEveryEdge) {
    namespace t = r::topology;
    std::mt19937_64 rng(5);
    Ring star;
    for (int k = 0; k < 60; ++k) star.push_back({k % 2 ? 0.0 : 10 * std::cos(k), 10 * std::sin(k)});
    const Ring flat = {{1, 2}, {1, 5}, {1, 7}, {1, 3}};
    const Ring broken = {{0, 0}, {1, NAN}, {2, 1}};
    const Ring small_a = wobbly_ring(rng, 3, 3, 1, 40), small_b = wobbly_ring(rng, -4, 2, 2, 90);
    const std::vector<std::vector<const Ring*>> sets = {
        {}, {&small_a, &small_b}, {&star}, {&star, &small_a}, {&flat}, {&small_b, &broken}};
    int conflicts = 0, clear = 0;
    for (const auto& others : sets) {
        const t::GuardEdges guard(others);
        for (int q = 0; q < 400; ++q) {
            const Query k = random_query(rng, q);
            const bool want = conflict_by_scan(others, k.sign, k.a, k.b, k.c, k.lo, k.hi);
            EXPECT_EQ(guard.conflict(k.sign, k.a, k.b, k.c, k.lo, k.hi), want) << q;
            (want ? conflicts : clear) += 1;
        }
    }
    EXPECT_GT(conflicts, 100);
    EXPECT_GT(clear, 100);
}

// The index the rings of one clean-up share answers, for each ring, as the plain scan of the
// other rings' edges: rings given first, rings added later (one of them beyond the first grid,
// one of two points), and a ring with a point that is not finite, which answers yes to every
// ring but itself.
TEST(ConsolidateRingSimplify, SharedRingEdgesAnswerAsTheScanOfTheOtherRings) {
    namespace t = r::topology;
    std::mt19937_64 rng(11);
    std::vector<Ring> rings;
    for (int k = 0; k < 9; ++k)
        rings.push_back(wobbly_ring(rng, -8 + 2.0 * k, 0.5 * k, 0.9 + 0.3 * (k % 3), 30));
    const Ring chord = {rings[2][0], rings[2][15]};
    const Ring far = wobbly_ring(rng, 30, 30, 2, 20);
    const Ring broken = {{0, 0}, {1, NAN}, {2, 1}};
    std::vector<Ring> with_broken = rings;
    with_broken.push_back(broken);
    int conflicts = 0, clear = 0;
    for (const bool unfinite : {false, true}) {
        const std::vector<Ring>& given = unfinite ? with_broken : rings;
        t::RingEdges shared(given);
        std::vector<std::vector<const Ring*>> owned(given.size());
        for (std::size_t k = 0; k < given.size(); ++k) owned[k] = {&given[k]};
        shared.add(chord, 2);
        owned[2].push_back(&chord);
        shared.add(far, 4);
        owned[4].push_back(&far);
        for (int q = 0; q < 300; ++q) {
            const Query k = random_query(rng, q, 25);
            for (std::size_t owner = 0; owner < given.size(); ++owner) {
                std::vector<const Ring*> others;
                for (std::size_t j = 0; j < given.size(); ++j)
                    if (j != owner) others.insert(others.end(), owned[j].begin(), owned[j].end());
                const bool want = conflict_by_scan(others, k.sign, k.a, k.b, k.c, k.lo, k.hi);
                EXPECT_EQ(shared.conflict_except(owner, k.sign, k.a, k.b, k.c, k.lo, k.hi), want)
                    << q << " " << owner << " " << unfinite;
                const t::GuardEdges guard(shared, owner);
                EXPECT_EQ(guard.conflict(k.sign, k.a, k.b, k.c, k.lo, k.hi), want);
                (want ? conflicts : clear) += 1;
            }
        }
    }
    EXPECT_GT(conflicts, 1000);
    EXPECT_GT(clear, 1000);
}

// A simplification keeps what it knows between removals (the other rings' grid, the live
// winding, the live ring's links): its result is the one of asking `admissible` afresh for each
// removal, on rings among others that block some removals.
TEST(ConsolidateRingSimplify, KeptStateGivesTheRemovalsOfAskingAfresh) {
    std::mt19937_64 rng(17);
    const auto afresh = [](const Ring& ring, r::GuardContext others) {
        const std::size_t n = ring.size();
        std::vector<bool> alive(n, true);
        std::size_t live = n;
        const auto neighbour = [&](std::size_t i, std::size_t step) -> std::optional<std::size_t> {
            for (std::size_t j = (i + step) % n; j != i; j = (j + step) % n)
                if (alive[j]) return j;
            return std::nullopt;
        };
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t i = 0; i < n; ++i) {
                if (!alive[i]) continue;
                const auto l = neighbour(i, n - 1), rr = neighbour(i, 1);
                if (!l || !rr || *l == *rr) continue;
                const r::Point2d &h = ring[*l], &g = ring[i], &e = ring[*rr];
                const double ax = e[0] - g[0], ay = e[1] - g[1], bx = g[0] - h[0], by = g[1] - h[1];
                const double lengths = std::hypot(ax, ay) * std::hypot(bx, by);
                const bool candidate =
                    lengths < 1e-18 || std::fabs(ax * by - ay * bx) / lengths < 1e-4;
                if (!candidate || !r::topology::admissible(ring, alive, *l, i, *rr, live, others))
                    continue;
                alive[i] = false;
                --live;
                changed = true;
            }
        }
        Ring out;
        for (std::size_t i = 0; i < n; ++i)
            if (alive[i]) out.push_back(ring[i]);
        return out;
    };
    int removed = 0, blocked_rounds = 0;
    std::uniform_real_distribution<double> along(0, 2 * M_PI);
    for (int round = 0; round < 12; ++round) {
        const Ring ring = straight_sided_ring(rng, 5, 4 + round % 4, 12 + 4 * round);
        // Small rings near the outline, inside and outside it, some reaching into the hair's
        // breadth a removal would sweep.
        std::vector<Ring> crowd;
        for (int k = 0; k < 3 + round % 5; ++k) {
            const r::Point2d at = ring[static_cast<std::size_t>(rng() % ring.size())];
            const double scale = k % 3 == 0 ? 1.0 - 1e-6 : (k % 3 == 1 ? 0.97 : 1.03);
            crowd.push_back(
                wobbly_ring(rng, at[0] * scale, at[1] * scale, k % 3 == 0 ? 1e-3 : 0.05, 12));
        }
        std::vector<const Ring*> others;
        for (const Ring& c : crowd) others.push_back(&c);
        const Ring want = afresh(ring, others);
        EXPECT_EQ(r::simplify_with_guard(ring, others), want) << round;
        removed += static_cast<int>(ring.size() - want.size());
        blocked_rounds += afresh(ring, {}) != want;
    }
    EXPECT_GT(removed, 100);
    EXPECT_GE(blocked_rounds, 3);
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
