// The constraint segments of a source triangle: crossings of intersection segments split both at
// one exact vertex, touching and collinear segments stay whole, coplanar clips are split against
// everything else and share their crossings with every triangle through them, validation, and
// the budget stops.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/arrangement/mixed.hpp"
#include "kernel/interval.hpp"
#include "kernel/predicates.hpp"
#include "kernel/rational.hpp"
#include "kernel/retriangulate.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::arrangement;
using arrangement::mixed::Supported;

ImplicitPoint E(double x, double y, double z) {
    return Explicit{{x, y, z}};
}

// The same kind with the same inputs.
bool same_writing(const ImplicitPoint& p, const ImplicitPoint& q) {
    if (p.index() != q.index()) return false;
    if (const auto* e = std::get_if<Explicit>(&p)) return e->p == std::get<Explicit>(q).p;
    if (const auto* l = std::get_if<Lpi>(&p)) {
        const Lpi& m = std::get<Lpi>(q);
        return l->p == m.p && l->q == m.q && l->r == m.r && l->s == m.s && l->t == m.t;
    }
    return std::get<Tpi>(p).planes == std::get<Tpi>(q).planes;
}

bool equal(const ImplicitPoint& p, const ImplicitPoint& q) {
    return mixed::order(p, q) == Sign::Zero;
}

// The source triangle in z = 0 and vertical planes x = 1, y = 1, y = 2 and x = y.
const Tri T = {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}};
const Tri X1 = {{{1, -5, -1}, {1, 5, -1}, {1, 0, 5}}};
const Tri Y1 = {{{-5, 1, -1}, {5, 1, -1}, {0, 1, 5}}};
const Tri Y2 = {{{0.5, 2, 0}, {2.5, 2, 0}, {0.5, 2, -1}}};
const Tri DIAG = {{{-5, -5, -1}, {5, 5, -1}, {0, 0, 5}}};

class Mixed : public ::testing::Test {
protected:
    void SetUp() override { budget::load_values(budget::ThreadValues{}); }
    void TearDown() override { budget::load_values(budget::ThreadValues{}); }

    static void trip() {
        budget::ThreadValues v;
        v.op_cap = 0;
        budget::load_values(v);
    }

    static mixed::Built build_one(const std::vector<RawSeg>& raw,
                                  const std::vector<Supported>& clips, bool any_coplanar,
                                  std::vector<ImplicitPoint>& shared, const Tri& t = T) {
        const std::vector<std::vector<RawSeg>> r{raw};
        const std::vector<std::vector<Supported>> c{clips};
        const Tri tris[] = {t};
        return mixed::build(tris, r, c, shared, any_coplanar);
    }
};

// Every constraint as (first end, second end) against the expected explicit points.
void expect_constraints(const std::vector<mixed::Constraint>& got,
                        const std::vector<std::pair<Point3, Point3>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_TRUE(equal(got[k].a, Explicit{want[k].first})) << k;
        EXPECT_TRUE(equal(got[k].b, Explicit{want[k].second})) << k;
    }
}

TEST_F(Mixed, CrossingIntersectionSegmentsMeetAtOneVertex) {
    std::vector<ImplicitPoint> shared;
    // An X: x = 1 against y = 1; given from larger to smaller end, each piece runs upward.
    const std::vector<RawSeg> raw = {{E(1, 2.5, 0), E(1, 0.5, 0), X1},
                                     {E(0.5, 1, 0), E(2.5, 1, 0), Y1}};
    const mixed::Built built = build_one(raw, {}, false, shared);
    ASSERT_EQ(built.constraints.size(), 1u);
    expect_constraints(built.constraints[0], {{{1, 0.5, 0}, {1, 1, 0}},
                                              {{1, 1, 0}, {1, 2.5, 0}},
                                              {{0.5, 1, 0}, {1, 1, 0}},
                                              {{1, 1, 0}, {2.5, 1, 0}}});
    // The crossing is the three-plane point of the source and both cutters.
    EXPECT_EQ(built.constraints[0][0].b.index(), 2u);
    EXPECT_TRUE(shared.empty());
    EXPECT_TRUE(built.segments.empty());
    EXPECT_TRUE(built.validated.empty());
}

TEST_F(Mixed, SegmentsThroughOneCommonPointShareOneVertexEach) {
    std::vector<ImplicitPoint> shared;
    const std::vector<RawSeg> raw = {{E(1, 0.5, 0), E(1, 2.5, 0), X1},
                                     {E(0.5, 1, 0), E(2.5, 1, 0), Y1},
                                     {E(0.5, 0.5, 0), E(2, 2, 0), DIAG}};
    const mixed::Built built = build_one(raw, {}, false, shared);
    expect_constraints(built.constraints[0], {{{1, 0.5, 0}, {1, 1, 0}},
                                              {{1, 1, 0}, {1, 2.5, 0}},
                                              {{0.5, 1, 0}, {1, 1, 0}},
                                              {{1, 1, 0}, {2.5, 1, 0}},
                                              {{0.5, 0.5, 0}, {1, 1, 0}},
                                              {{1, 1, 0}, {2, 2, 0}}});
}

TEST_F(Mixed, TouchingCollinearAndZeroLengthSegmentsAreNotSplit) {
    struct Case {
        const char* name;
        std::vector<RawSeg> raw;
        std::vector<std::pair<Point3, Point3>> want;
    };
    const Case cases[] = {
        {"T junction",
         {{E(1, 0.5, 0), E(1, 2.5, 0), X1}, {E(1, 1, 0), E(2.5, 1, 0), Y1}},
         {{{1, 0.5, 0}, {1, 2.5, 0}}, {{1, 1, 0}, {2.5, 1, 0}}}},
        {"collinear overlap",
         {{E(1, 0.5, 0), E(1, 2, 0), X1}, {E(1, 1, 0), E(1, 2.5, 0), X1}},
         {{{1, 0.5, 0}, {1, 2, 0}}, {{1, 1, 0}, {1, 2.5, 0}}}},
        {"parallel",
         {{E(1, 0.5, 0), E(1, 2, 0), X1}, {E(0.5, 1, 0), E(0.5, 2, 0), X1}},
         {{{1, 0.5, 0}, {1, 2, 0}}, {{0.5, 1, 0}, {0.5, 2, 0}}}},
        {"zero length", {{E(1, 1, 0), E(1, 1, 0), X1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ImplicitPoint> shared;
        const mixed::Built built = build_one(c.raw, {}, false, shared);
        expect_constraints(built.constraints[0], c.want);
    }
}

// Phase one as its questions read, every orientation asked in full but for a zero by the same
// writing: each segment's points in order, the crossings found, and the budget units taken.
struct PlainPhaseOne {
    std::vector<std::vector<ImplicitPoint>> points;
    std::size_t crossings = 0;
    std::uint64_t pair_units = 0;
    std::uint64_t units = 0;
    std::size_t pieces = 0;
};

PlainPhaseOne plain_phase_one(const std::vector<RawSeg>& raw, const Tri& t = T) {
    const std::uint8_t axis = retriangulate::projection_axis(t[0], t[1], t[2]).first;
    const auto orient = [&](const ImplicitPoint& a, const ImplicitPoint& b,
                            const ImplicitPoint& c) {
        if (same_writing(c, a) || same_writing(c, b)) return Sign::Zero;
        const std::uint8_t s = interval::orient2d_from_lam_iv(
            interval::lambda_of(a), interval::lambda_of(b), interval::lambda_of(c), axis);
        return s != UNDECIDED ? static_cast<Sign>(s) : predicates::orient2d_any(a, b, c, axis);
    };
    PlainPhaseOne out;
    const std::uint64_t start = budget::COUNT;
    out.points.resize(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) out.points[i].push_back(raw[i].a);
    for (std::size_t i = 0; i < raw.size(); ++i)
        for (std::size_t j = i + 1; j < raw.size(); ++j) {
            const Sign o1 = orient(raw[i].a, raw[i].b, raw[j].a);
            if (o1 == Sign::Zero) continue;
            const Sign o2 = orient(raw[i].a, raw[i].b, raw[j].b);
            if (o2 == Sign::Zero || o2 == o1) continue;
            const Sign o3 = orient(raw[j].a, raw[j].b, raw[i].a);
            if (o3 == Sign::Zero) continue;
            const Sign o4 = orient(raw[j].a, raw[j].b, raw[i].b);
            if (o4 == Sign::Zero || o4 == o3) continue;
            const ImplicitPoint x =
                Tpi{{t[0], t[1], t[2], raw[i].cutter[0], raw[i].cutter[1], raw[i].cutter[2],
                     raw[j].cutter[0], raw[j].cutter[1], raw[j].cutter[2]}};
            out.points[i].push_back(x);
            out.points[j].push_back(x);
            ++out.crossings;
        }
    out.pair_units = budget::COUNT - start;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        out.points[i].push_back(raw[i].b);
        std::stable_sort(
            out.points[i].begin(), out.points[i].end(),
            [](const auto& a, const auto& b) { return mixed::order(a, b) == Sign::Negative; });
        out.points[i].erase(std::unique(out.points[i].begin(), out.points[i].end(), equal),
                            out.points[i].end());
        out.pieces += out.points[i].size() - 1;
    }
    out.units = budget::COUNT - start;
    return out;
}

// Phase one of `build` on the segments against the plain questions: the same constraints and the
// same budget units.
void expect_plain_phase_one(const std::vector<RawSeg>& raw, const PlainPhaseOne& want) {
    std::vector<ImplicitPoint> shared;
    const std::uint64_t before = budget::COUNT;
    const std::vector<std::vector<RawSeg>> r{raw};
    const std::vector<std::vector<Supported>> c{{}};
    const Tri tris[] = {T};
    const mixed::Built built = mixed::build(tris, r, c, shared, false);
    EXPECT_EQ(budget::COUNT - before, want.units);
    ASSERT_EQ(built.constraints.size(), 1u);
    ASSERT_EQ(built.constraints[0].size(), want.pieces);
    std::size_t k = 0;
    for (const std::vector<ImplicitPoint>& list : want.points)
        for (std::size_t m = 0; m + 1 < list.size(); ++m, ++k) {
            EXPECT_TRUE(equal(built.constraints[0][k].a, list[m])) << k;
            EXPECT_TRUE(equal(built.constraints[0][k].b, list[m + 1])) << k;
        }
}

// Phase one asks each segment's line about the ends of the later segments. Ends written alike
// are asked about once per pair as before: every answer, and every budget unit of a question the
// interval stage leaves open, is that of asking each pair anew in order. The point (1, 1), written
// as three planes, ends three segments and lies on the diagonal, so the diagonal's question about
// it escalates every time it is asked.
TEST_F(Mixed, RepeatedEndsAreAskedAboutAsOftenAsThePairsAskThem) {
    const ImplicitPoint p = Tpi{{T[0], T[1], T[2], X1[0], X1[1], X1[2], Y1[0], Y1[1], Y1[2]}};
    const std::vector<RawSeg> raw = {{E(0.5, 0.5, 0), E(2, 2, 0), DIAG},
                                     {E(1, 0.5, 0), p, X1},
                                     {p, E(1, 2.5, 0), X1},
                                     {E(0.5, 2, 0), E(2.5, 2, 0), Y2},
                                     {p, E(2.5, 1, 0), Y1},
                                     {E(0.5, 2, 0), E(2.5, 2, 0), Y2}};
    const PlainPhaseOne want = plain_phase_one(raw);
    // The diagonal's three questions about (1, 1), and nothing else, escalate.
    EXPECT_EQ(want.pair_units, 3u);
    // Each twin of the line y = 2 crosses the upright through (1, 1) once.
    EXPECT_EQ(want.crossings, 2u);
    expect_plain_phase_one(raw, want);
}

// The two triangles of one upright face x = y cut the source along one line, each segment's ends
// written from its own triangle: every question of one's end against the other's line is a zero
// of the exact stages, answered from the shared plane with the unit it would take. A third
// segment, on the plane x = 1, crosses them; the segment of a cutter tilted off the face by
// 2^-50, whose ends are too near the line for the interval stage, is asked in full.
TEST_F(Mixed, SegmentsOfOneCutterPlaneAreCollinearAsTheExactStagesFindThem) {
    const Tri s1 = {{{-5, -5, -1}, {5, 5, -1}, {5, 5, 5}}};
    const Tri s2 = {{{-5, -5, -1}, {5, 5, 5}, {-5, -5, 5}}};
    const Tri tilted = {{{-5, -5, -1}, {5, 5, -1}, {5, 5 + 0x1p-50, 5}}};
    const auto across = [](double x, const Tri& s) {
        return ImplicitPoint{Lpi{{x, -1, 0}, {x, 3, 0}, s[0], s[1], s[2]}};
    };
    const std::vector<RawSeg> raw = {{across(0.5, s1), across(1.5, s1), s1},
                                     {across(1.25, s2), across(1.75, s2), s2},
                                     {E(1, 0.25, 0), E(1, 2.5, 0), X1},
                                     {across(0.25, tilted), across(1.6, tilted), tilted},
                                     {across(0.75, s2), across(2, s1), s2}};
    const PlainPhaseOne want = plain_phase_one(raw);
    EXPECT_GE(want.pair_units, 3u);
    expect_plain_phase_one(raw, want);
}

// Random segments on a grid of quarters, short and long, upright, level and slanted, against
// the crossings found in integers: every pair that crosses splits both, whatever lies between
// them, segments through one point share it, and each segment's pieces run in order from its
// smaller end to its larger one.
TEST_F(Mixed, RandomSegmentsSplitAtEveryCrossing) {
    using Q = std::array<std::int64_t, 2>; // a point in quarters
    const auto orient = [](const Q& a, const Q& b, const Q& c) {
        const std::int64_t d = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        return (d > 0) - (d < 0);
    };
    const auto at = [](const Q& q) { return Point3{q[0] / 4.0, q[1] / 4.0, 0.0}; };
    std::mt19937 rng(20261231);
    std::uniform_int_distribution<int> coord(1, 13), step(-3, 3), kind(0, 3);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::array<Q, 2>> segs;
        while (segs.size() < 28) {
            const Q a{coord(rng), coord(rng)};
            Q b{coord(rng), coord(rng)};
            const int k = kind(rng);
            if (k == 0) b[1] = a[1];                              // level
            if (k == 1) b[0] = a[0];                              // upright
            if (k == 2) b = {a[0] + step(rng), a[1] + step(rng)}; // short
            if (b[0] < 1 || b[1] < 1 || a[0] + a[1] > 14 || b[0] + b[1] > 14 || a == b) continue;
            segs.push_back({a, b});
        }
        std::vector<RawSeg> raw;
        for (const auto& [a, b] : segs) {
            const Point3 pa = at(a), pb = at(b);
            raw.push_back({Explicit{pa},
                           Explicit{pb},
                           {{{pa[0], pa[1], -1}, {pb[0], pb[1], -1}, {pa[0], pa[1], 5}}}});
        }
        // Each segment's crossings as reduced parameters along it.
        std::vector<std::set<std::pair<std::int64_t, std::int64_t>>> cuts(segs.size());
        for (std::size_t i = 0; i < segs.size(); ++i)
            for (std::size_t j = i + 1; j < segs.size(); ++j) {
                const auto& [ai, bi] = segs[i];
                const auto& [aj, bj] = segs[j];
                const int o1 = orient(ai, bi, aj), o2 = orient(ai, bi, bj);
                const int o3 = orient(aj, bj, ai), o4 = orient(aj, bj, bi);
                if (o1 == 0 || o2 == 0 || o1 == o2 || o3 == 0 || o4 == 0 || o3 == o4) continue;
                const auto param = [](const Q& a, const Q& b, const Q& c, const Q& d) {
                    // Where (a, b) meets the line (c, d), as t along (a, b).
                    const std::int64_t den =
                        (b[0] - a[0]) * (d[1] - c[1]) - (b[1] - a[1]) * (d[0] - c[0]);
                    const std::int64_t num =
                        (c[0] - a[0]) * (d[1] - c[1]) - (c[1] - a[1]) * (d[0] - c[0]);
                    const std::int64_t g = std::gcd(num, den) * (den < 0 ? -1 : 1);
                    return std::pair{num / g, den / g};
                };
                cuts[i].insert(param(ai, bi, aj, bj));
                cuts[j].insert(param(aj, bj, ai, bi));
            }
        std::vector<ImplicitPoint> shared;
        const mixed::Built built = build_one(raw, {}, false, shared);
        ASSERT_EQ(built.constraints.size(), 1u);
        const std::vector<mixed::Constraint>& got = built.constraints[0];
        std::size_t want = 0;
        for (const auto& c : cuts) want += c.size() + 1;
        ASSERT_EQ(got.size(), want);
        std::size_t k = 0;
        for (std::size_t s = 0; s < segs.size(); ++s) {
            const auto [lo, hi] = std::minmax(segs[s][0], segs[s][1]);
            const std::size_t pieces = cuts[s].size() + 1;
            EXPECT_TRUE(equal(got[k].a, Explicit{at(lo)})) << s;
            for (std::size_t m = 0; m + 1 < pieces; ++m)
                EXPECT_TRUE(equal(got[k + m].b, got[k + m + 1].a)) << s;
            EXPECT_TRUE(equal(got[k + pieces - 1].b, Explicit{at(hi)})) << s;
            k += pieces;
        }
    }
}

TEST_F(Mixed, ADegenerateSourceDropsItsSegmentsAndKeepsItsClipsUnchecked) {
    const Tri flat = {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}};
    const std::vector<RawSeg> raw = {{E(0, 0, 0), E(1, 1, 0), X1}};
    const std::vector<Supported> clips = {{E(0, 0, 0), E(2, 2, 0), Y2}};
    std::vector<ImplicitPoint> shared;
    const mixed::Built built = build_one(raw, clips, true, shared, flat);
    expect_constraints(built.constraints[0], {{{0, 0, 0}, {2, 2, 0}}});
    ASSERT_EQ(built.validated.size(), 1u);
    EXPECT_FALSE(built.validated[0].has_value());
}

TEST_F(Mixed, AClipCrossingASegmentSharesItsCrossingWithEveryTriangleThroughIt) {
    // On T: the intersection segment along x = 1 and a coplanar clip along y = 2.
    const std::vector<RawSeg> raw = {{E(1, 0.5, 0), E(1, 2.5, 0), X1}};
    const std::vector<Supported> clips = {{E(0.5, 2, 0), E(2.5, 2, 0), Y2},
                                          // A zero-length clip stays a constraint.
                                          {E(3, 0.5, 0), E(3, 0.5, 0), Y2}};
    std::vector<ImplicitPoint> shared;
    mixed::Built a = build_one(raw, clips, true, shared);
    expect_constraints(a.constraints[0], {{{1, 0.5, 0}, {1, 2, 0}},
                                          {{1, 2, 0}, {1, 2.5, 0}},
                                          {{0.5, 2, 0}, {1, 2, 0}},
                                          {{1, 2, 0}, {2.5, 2, 0}},
                                          {{3, 0.5, 0}, {3, 0.5, 0}}});
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_TRUE(equal(shared[0], E(1, 2, 0)));
    ASSERT_EQ(a.segments[0].size(), 3u);

    // The other operand: the cutter along x = 1 carries the same segment; a second triangle's
    // segment misses the point.
    const Tri far = {{{3, -5, -1}, {3, 5, -1}, {3, 0, 5}}};
    const Tri other[] = {X1, far};
    const std::vector<std::vector<RawSeg>> other_raw = {{{E(1, 0.5, 0), E(1, 2.5, 0), T}},
                                                        {{E(3, 0.5, 0), E(3, 1, 0), T}}};
    const std::vector<std::vector<Supported>> other_clips(2);
    mixed::Built b = mixed::build(other, other_raw, other_clips, shared, true);
    EXPECT_EQ(shared.size(), 1u);

    std::vector<std::vector<ImplicitPoint>> points_a(1), points_b(2);
    const Tri own[] = {T};
    mixed::propagate(own, a, shared, points_a);
    mixed::propagate(other, b, shared, points_b);
    ASSERT_EQ(points_a[0].size(), 1u);
    EXPECT_TRUE(equal(points_a[0][0], E(1, 2, 0)));
    ASSERT_EQ(points_b[0].size(), 1u);
    EXPECT_TRUE(equal(points_b[0][0], E(1, 2, 0)));
    EXPECT_TRUE(points_b[1].empty());
    // Validation filled the other operand's slots lazily.
    ASSERT_TRUE(b.validated[0].has_value());
    EXPECT_TRUE((*b.validated[0])[0].has_value());
}

TEST_F(Mixed, ValidationCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Tri collinear = {{{1, 0, 0}, {1, 1, 0}, {1, 2, 0}}};
    struct Case {
        const char* name;
        Supported s;
        bool valid;
    };
    const Case cases[] = {
        {"on both planes", {E(1, 0.5, 0), E(1, 2.5, 0), X1}, true},
        {"first end off the source plane", {E(1, 0.5, 1), E(1, 2.5, 0), X1}, false},
        {"second end off the support", {E(1, 0.5, 0), E(2, 2.5, 0), X1}, false},
        {"support coplanar with the source", {E(1, 0.5, 0), E(1, 2.5, 0), T}, false},
        {"degenerate support", {E(1, 0.5, 0), E(1, 2.5, 0), collinear}, false},
        {"non-finite end", {E(nan, 0.5, 0), E(1, 2.5, 0), X1}, false},
        // Parallel planes: the crossing point does not exist.
        {"undefined end",
         {Tpi{{T[0], T[1], T[2], X1[0], X1[1], X1[2], X1[0], X1[1], X1[2]}}, E(1, 2.5, 0), X1},
         false},
    };
    for (const Case& c : cases) {
        const auto v = mixed::validate_one(T, c.s);
        ASSERT_TRUE(v.has_value()) << c.name;
        EXPECT_EQ(v->valid, c.valid) << c.name;
    }
    const auto zero = mixed::validate_one(T, cases[5].s);
    EXPECT_EQ(zero->a.d, RnInterval::exact(1.0));
    EXPECT_EQ(zero->a.lambda[0], RnInterval{});
    trip();
    EXPECT_FALSE(mixed::validate_one(T, cases[0].s).has_value());
}

// Points on the source plane by how they are written and points that only look so: the answer is
// the rational orientation's, and the budget takes the unit of every question the interval stage
// leaves open.
TEST_F(Mixed, OnPlaneAnswersAndChargesAsTheExactOrientation) {
    const Point3 a = T[0], b = T[1], c = T[2];
    const Point3 up{1, 1, 3}, down{1, 1, -2}, off{2, 1, 1};
    struct Case {
        const char* name;
        ImplicitPoint p;
        bool on;
    };
    const Case cases[] = {
        {"a corner", Explicit{b}, true},
        {"an inner point", E(1, 1, 0), true},
        {"above", E(1, 1, 1e-300), false},
        {"a line through the plane", Lpi{up, down, c, a, b}, true},
        {"a corner's line through another plane", Lpi{a, b, off, {2, 0, 1}, {2, 1, 0}}, true},
        // Degenerate points, whose line meets no plane or whose planes no point: every
        // orientation of them is zero.
        {"a line in the plane, cut by it", Lpi{a, b, b, c, a}, true},
        {"a line parallel to the plane", Lpi{up, {2, 1, 3}, a, b, c}, true},
        {"the plane and two parallel ones",
         Tpi{{X1[0], X1[1], X1[2], a, b, c, {2, -5, -1}, {2, 5, -1}, {2, 0, 5}}}, true},
        {"two corners and a point off the plane", Lpi{up, down, a, b, off}, false},
        {"a line from a corner out of the plane", Lpi{a, up, X1[0], X1[1], X1[2]}, false},
        {"one of three planes", Tpi{{X1[0], X1[1], X1[2], c, b, a, Y1[0], Y1[1], Y1[2]}}, true},
        {"three other planes",
         Tpi{{X1[0], X1[1], X1[2], Y1[0], Y1[1], Y1[2], {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}}, false},
        {"the plane twice", Tpi{{a, b, c, X1[0], X1[1], X1[2], c, a, b}}, true},
    };
    for (const Case& k : cases) {
        const Sign exact =
            rational::orient3d_points(k.p, Explicit{T[0]}, Explicit{T[1]}, Explicit{T[2]});
        // The question takes a unit when the interval stage leaves it open, as every zero of an
        // implicit point does.
        std::uint64_t units = 0;
        if (!is_explicit(k.p)) {
            const interval::IntervalLambda lam = interval::lambda_of(k.p);
            units = interval::indirect_orient3d(lam.lambda, lam.d, T[0], T[1], T[2]) == UNDECIDED;
        }
        EXPECT_EQ(exact == Sign::Zero, k.on) << k.name;
        budget::load_values(budget::ThreadValues{});
        EXPECT_EQ(mixed::on_plane(k.p, T), k.on) << k.name;
        EXPECT_EQ(budget::COUNT, units) << k.name;
        budget::load_values(budget::ThreadValues{});
        EXPECT_EQ(predicates::orient3d_uncharged(k.p, T[0], T[1], T[2]), exact) << k.name;
        EXPECT_EQ(predicates::orient3d(k.p, Explicit{T[2]}, Explicit{T[0]}, Explicit{T[1]}), exact)
            << k.name;
        EXPECT_EQ(budget::COUNT, units) << k.name;
    }
}

TEST_F(Mixed, CanonicalSortsAndMergesEqualPointsOfAnyKind) {
    const ImplicitPoint crossing =
        Tpi{{T[0], T[1], T[2], X1[0], X1[1], X1[2], Y1[0], Y1[1], Y1[2]}};
    std::vector<ImplicitPoint> v = {E(2, 0, 0), crossing, E(1, 1, 0), E(0, 5, 0)};
    EXPECT_TRUE(mixed::canonical(v));
    ASSERT_EQ(v.size(), 3u);
    EXPECT_TRUE(equal(v[0], E(0, 5, 0)));
    // The first of a run is kept.
    EXPECT_EQ(v[1].index(), 2u);
    EXPECT_TRUE(equal(v[2], E(2, 0, 0)));

    trip();
    std::vector<ImplicitPoint> w = {E(2, 0, 0), E(1, 0, 0), E(1, 0, 0)};
    EXPECT_FALSE(mixed::canonical(w));
    EXPECT_EQ(w.size(), 3u);
    EXPECT_TRUE(equal(w[0], E(2, 0, 0)));
}

// The canonical sort keeps each point's lambdas between its comparisons. It must order, merge and
// charge exactly as a stable sort by `order` followed by a merge of equal neighbours: a point
// written three ways (explicit, line-plane, three-plane) and points off every binary grid.
TEST_F(Mixed, CanonicalOrdersMergesAndChargesAsASortByOrder) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> c(-2, 2), kind(0, 2);
    const auto written = [&](const Point3& p) -> ImplicitPoint {
        switch (kind(rng)) {
        case 0:
            return Explicit{p};
        case 1:
            return Lpi{p, {p[0] + 0.1, p[1], p[2] + 1}, {0, 0, p[2]}, {1, 0, p[2]}, {0, 1, p[2]}};
        default:
            return Tpi{{Point3{0, 0, p[2]}, Point3{1, 0, p[2]}, Point3{0, 1, p[2]}, p,
                        Point3{p[0], p[1] + 1, p[2]}, Point3{p[0], p[1], p[2] + 1}, p,
                        Point3{p[0] + 1, p[1], p[2]}, Point3{p[0], p[1] + 0.25, p[2] + 1}}};
        }
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<ImplicitPoint> v;
        for (int i = 0; i < 40; ++i)
            v.push_back(written({c(rng) / 3.0, c(rng) / 7.0, 0.5 + c(rng) / 5.0}));
        std::vector<ImplicitPoint> want = v;
        const std::uint64_t start = budget::COUNT;
        ASSERT_TRUE(mixed::charge());
        std::stable_sort(want.begin(), want.end(), [](const auto& p, const auto& q) {
            return mixed::order(p, q) == Sign::Negative;
        });
        want.erase(std::unique(want.begin(), want.end(),
                               [](const auto& p, const auto& q) {
                                   return mixed::order(p, q) == Sign::Zero;
                               }),
                   want.end());
        const std::uint64_t want_units = budget::COUNT - start;
        ASSERT_TRUE(mixed::canonical(v));
        EXPECT_EQ(budget::COUNT - start - want_units, want_units) << round;
        ASSERT_EQ(v.size(), want.size()) << round;
        EXPECT_LT(v.size(), 40u);
        for (std::size_t k = 0; k < v.size(); ++k) {
            // The same representation kept, not only an equal point.
            EXPECT_TRUE(same_writing(v[k], want[k])) << round << " " << k;
            if (k > 0) EXPECT_EQ(mixed::order(v[k - 1], v[k]), Sign::Negative);
        }
    }
}

TEST_F(Mixed, ABudgetTrippedBeforeTheStartBuildsNothing) {
    trip();
    std::vector<ImplicitPoint> shared;
    const mixed::Built built = build_one({{E(1, 0.5, 0), E(1, 2.5, 0), X1}},
                                         {{E(0.5, 2, 0), E(2.5, 2, 0), Y2}}, true, shared);
    EXPECT_TRUE(built.constraints.empty());
    EXPECT_TRUE(built.segments.empty());
    EXPECT_TRUE(built.validated.empty());
    EXPECT_TRUE(shared.empty());
}

TEST_F(Mixed, ABudgetOfOneUnitStopsTheCoplanarSplit) {
    budget::ThreadValues v;
    v.op_cap = 1;
    budget::load_values(v);
    std::vector<ImplicitPoint> shared;
    const mixed::Built built = build_one({{E(1, 0.5, 0), E(1, 2.5, 0), X1}},
                                         {{E(0.5, 2, 0), E(2.5, 2, 0), Y2}}, true, shared);
    EXPECT_TRUE(budget::tripped());
    // The pair's one unit trips the budget before any validation: no crossing is made, and the
    // constraints loop yields nothing.
    EXPECT_TRUE(shared.empty());
    ASSERT_EQ(built.constraints.size(), 1u);
    EXPECT_TRUE(built.constraints[0].empty());
}

} // namespace
