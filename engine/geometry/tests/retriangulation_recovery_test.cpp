// The pieces of constraint recovery on small fixtures in the plane z = 0: exact ear clipping of
// rings, the pocket audit and constraint chains, channel re-triangulation and edge traversal.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/fixed/materialize.hpp"
#include "kernel/retriangulate/ear_clip.hpp"
#include "kernel/retriangulate/mesh.hpp"
#include "kernel/retriangulate/triangulate.hpp"
#include "kernel/retriangulate_audit.hpp"
#include "kernel/retriangulate_recover.hpp"
#include "kernel/retriangulate_recover/constraints.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::retriangulate;
using retriangulate_audit::chain_of;
using retriangulate_audit::pocket_rebuild_valid;
using retriangulate_audit::present;
namespace constraints = retriangulate_recover::constraints;
using IdTri = std::array<std::uint32_t, 3>;
using Ids = std::vector<std::uint32_t>;

struct Plane {
    Interner in;
    std::uint32_t id(double x, double y) { return in.intern(Explicit{{x, y, 0}}); }
    Ids ids(std::initializer_list<std::array<double, 2>> points) {
        Ids out;
        for (const auto& p : points) out.push_back(id(p[0], p[1]));
        return out;
    }
    bool all_positive(const std::vector<IdTri>& tris) {
        return std::all_of(tris.begin(), tris.end(), [&](const IdTri& t) {
            return orient2d_v(in, t[0], t[1], t[2], 2) == Sign::Positive;
        });
    }
};

TEST(EarClipping, RingsOfThreeAndConvexPolygons) {
    Plane p;
    const Ids clockwise = p.ids({{0, 0}, {0, 1}, {1, 0}});
    EXPECT_EQ(earcut(p.in, clockwise, 2, Sign::Positive),
              (std::vector<IdTri>{{clockwise[0], clockwise[1], clockwise[2]}}));

    // A convex hexagon starting away from its smallest vertex (-2, 0).
    const Ids hexagon = p.ids({{1, -2}, {2, 0}, {1, 2}, {-1, 2}, {-2, 0}, {-1, -2}});
    const auto tris = earcut(p.in, hexagon, 2, Sign::Positive);
    ASSERT_EQ(tris.size(), 4u);
    EXPECT_EQ(tris.front()[1], hexagon[4]);
    EXPECT_TRUE(p.all_positive(tris));
}

TEST(EarClipping, OrientRingReversesWrongAndFlatStarts) {
    Plane p;
    const Ids ccw = p.ids({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
    Ids cw = ccw;
    std::reverse(cw.begin(), cw.end());
    EXPECT_EQ(orient_ring(ccw, p.in, 2, Sign::Positive), ccw);
    EXPECT_EQ(orient_ring(cw, p.in, 2, Sign::Positive), ccw);
    // The smallest vertex (0, 0) is a flat corner between (0, 1) and (0, -1): reversed.
    const Ids flat = p.ids({{1, 1}, {0, 0}, {2, 2}, {2, 0}});
    Ids reversed = flat;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(orient_ring(flat, p.in, 2, Sign::Positive), reversed);
}

TEST(EarClipping, VertexOnTheDiagonalBlocksTheEar) {
    Plane p;
    // Corner (0, 0) is convex, but (1, 1) lies on its diagonal from (2, 0) to (0, 2).
    const Ids ring = p.ids({{0, 0}, {2, 0}, {3, 3}, {1, 1}, {0, 2}});
    const auto tris = earcut(p.in, ring, 2, Sign::Positive);
    ASSERT_EQ(tris.size(), 3u);
    EXPECT_NE(tris.front()[1], ring[0]);
    EXPECT_TRUE(p.all_positive(tris));
    EXPECT_TRUE(pocket_rebuild_valid(tris, p.in, 2, Sign::Positive));
}

TEST(EarClipping, RepeatedIdsAreIgnoredInContainmentTests) {
    Plane p;
    // A bow-tie-like ring through (1, 1) twice: two triangles joined at that vertex.
    const Ids ring = p.ids({{0, 0}, {1, 1}, {2, 0}, {2, 2}, {1, 1}, {0, 2}});
    // The corner at (0, 0) holds (1, 1) as its next vertex; the other visit of (1, 1) is not
    // tested against it, so (0, 0) is an ear, and the smallest apex is cut first.
    const auto tris = earcut(p.in, ring, 2, Sign::Positive);
    ASSERT_EQ(tris.size(), 4u);
    EXPECT_EQ(tris.front(), (IdTri{ring[5], ring[0], ring[1]}));
}

TEST(EarClipping, RingWithoutAnEarIsFannedAndTheAuditRefusesTheFan) {
    Plane p;
    const Ids ring = p.ids({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    const auto tris = earcut(p.in, ring, 2, Sign::Positive);
    EXPECT_EQ(tris, (std::vector<IdTri>{{ring[0], ring[1], ring[2]}, {ring[0], ring[2], ring[3]}}));
    // No repeated id and no directed edge twice, but every fan triangle is flat.
    EXPECT_FALSE(pocket_rebuild_valid(tris, p.in, 2, Sign::Positive));
}

// The ear clipping as first written: every round tests every corner against every vertex. The
// rounded points answer first in rings of more than 32 vertices, or in every ring when `rounded`
// (a mesh's rounded points are lent): a corner that clearly turns, a vertex clearly outside the
// corner's box or clearly beyond one of its sides.
std::vector<IdTri> earcut_asking_every_round(const Interner& in, Ids ring, Sign wanted,
                                             bool rounded = false) {
    using Approx = std::optional<std::array<double, 2>>;
    std::vector<Approx> approx;
    if (rounded || ring.size() > 32)
        for (const std::uint32_t id : ring) {
            const auto p = fixed::materialize::point_to_f64(in.points()[id]);
            approx.push_back(p ? Approx{{(*p)[0], (*p)[1]}} : std::nullopt);
        }
    std::vector<IdTri> out;
    const auto orient = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        return orient2d_v(in, a, b, c, 2);
    };
    while (ring.size() > 3) {
        const std::size_t size = ring.size();
        std::optional<std::size_t> best;
        for (std::size_t p = 0; p < size; ++p) {
            const std::size_t ip = (p + size - 1) % size, in_ = (p + 1) % size;
            const std::uint32_t prev = ring[ip], cur = ring[p], next = ring[in_];
            const bool boxes = (rounded || size > 32) && approx[ip] && approx[p] && approx[in_];
            const Sign turn =
                boxes ? clear_orientation(*approx[ip], *approx[p], *approx[in_]) : Sign::Zero;
            if ((turn != Sign::Zero ? turn : orient(prev, cur, next)) != wanted) continue;
            bool ear = true;
            for (std::size_t g = 0; g < size && ear; ++g) {
                const std::uint32_t q = ring[g];
                if (q == prev || q == cur || q == next) continue;
                if (boxes && approx[g]) {
                    const auto &a = *approx[ip], &b = *approx[p], &c = *approx[in_];
                    const auto& r = *approx[g];
                    const Sign out = flip(wanted);
                    if (clearly_outside(a, b, c, r) || clearly_oriented(a, b, r, out) ||
                        clearly_oriented(b, c, r, out) || clearly_oriented(c, a, r, out))
                        continue;
                }
                if (orient(prev, cur, q) != flip(wanted) && orient(cur, next, q) != flip(wanted) &&
                    orient(next, prev, q) != flip(wanted))
                    ear = false;
            }
            if (ear && (!best || cmp_lex_v(in, cur, ring[*best]) == Sign::Negative)) best = p;
        }
        if (!best) {
            for (std::size_t i = 1; i + 1 < size; ++i)
                out.push_back({ring[0], ring[i], ring[i + 1]});
            return out;
        }
        out.push_back({ring[(*best + size - 1) % size], ring[*best], ring[(*best + 1) % size]});
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(*best));
        if (!approx.empty()) approx.erase(approx.begin() + static_cast<std::ptrdiff_t>(*best));
    }
    out.push_back({ring[0], ring[1], ring[2]});
    return out;
}

// The point (x, y) rounded to a grid of 2^-30 in the plane z = 0.5, written as itself (kind 0),
// as a line-plane intersection (1) or as a three-plane intersection (2).
std::uint32_t written_as(Interner& in, double x, double y, int kind) {
    const auto on_grid = [](double v) { return std::ldexp(std::round(std::ldexp(v, 30)), -30); };
    const Point3 p = {on_grid(x), on_grid(y), 0.5};
    if (kind == 0) return in.intern(Explicit{p});
    if (kind == 1)
        return in.intern(
            Lpi{p, {p[0] + 0.25, p[1], p[2] + 1}, {0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}});
    return in.intern(Tpi{{Point3{0, 0, 0.5}, Point3{1, 0, 0.5}, Point3{0, 1, 0.5}, p,
                          Point3{p[0], p[1] + 1, p[2]}, Point3{p[0], p[1], p[2] + 1}, p,
                          Point3{p[0] + 1, p[1], p[2]}, Point3{p[0], p[1] + 0.25, p[2] + 1}}});
}

// Clipping keeps each corner's tests while its vertices stay neighbours and replays their
// budget units: the triangles and every unit are those of asking again every round. Star
// polygons on a grid of thirds (collinear runs, points written as line-plane and three-plane
// intersections), some with a vertex visited twice, across the size where the box tests stop.
TEST(EarClipping, RemembersCornerTestsAndChargesAsIfAskedEveryRound) {
    Interner in;
    std::mt19937_64 rng(41);
    std::uniform_int_distribution<int> grid(-6, 6);
    // Thirds rounded to a grid of 2^-30: the fixed widths reach them (so rounded points exist
    // and the box tests run) while the interval filters still leave collinear triples open.
    const auto point = [&](double x, double y, int kind) { return written_as(in, x, y, kind); };
    std::uint64_t units = 0;
    int clipped_rings = 0;
    int fewer_units = 0;
    const auto compare = [&](const Ids& ring, const std::string& name) {
        for (const Sign wanted : {Sign::Positive, Sign::Negative}) {
            budget::load_values(budget::ThreadValues{});
            const auto want = earcut_asking_every_round(in, ring, wanted);
            const auto want_units = budget::snapshot_counters();
            budget::load_values(budget::ThreadValues{});
            const auto got = earcut(in, ring, 2, wanted);
            EXPECT_EQ(got, want) << name;
            EXPECT_EQ(budget::snapshot_counters(), want_units) << name;
            // With the rounded points of a mesh past the box-test size every ring, small ones
            // too, passes over the vertices clearly outside a corner: the same triangles, never
            // a unit more, and the units of asking every round with the same box tests. A
            // smaller mesh lends nothing.
            budget::load_values(budget::ThreadValues{});
            EXPECT_EQ(earcut_asking_every_round(in, ring, wanted, true), want) << name;
            const auto lent_want_units = budget::snapshot_counters();
            Mesh2d small;
            small.axis = 2;
            small.orientation = wanted;
            small.tris.assign(32, IdTri{ring[0], ring[1], ring[2]});
            budget::load_values(budget::ThreadValues{});
            EXPECT_EQ(earcut(in, ring, 2, wanted, &small), want) << name;
            EXPECT_EQ(budget::snapshot_counters(), want_units) << name;
            Mesh2d lender = small;
            lender.tris.push_back(IdTri{ring[0], ring[1], ring[2]});
            budget::load_values(budget::ThreadValues{});
            EXPECT_EQ(earcut(in, ring, 2, wanted, &lender), want) << name;
            EXPECT_EQ(budget::snapshot_counters(), lent_want_units) << name;
            EXPECT_LE(lent_want_units.elem_count, want_units.elem_count) << name;
            fewer_units += lent_want_units.elem_count < want_units.elem_count;
            units += want_units.count;
            clipped_rings +=
                want.size() == ring.size() - 2 && pocket_rebuild_valid(want, in, 2, wanted);
        }
    };
    for (const std::size_t size : {6, 12, 20, 31, 33, 34, 40, 47, 60}) {
        for (int round = 0; round < 4; ++round) {
            std::vector<std::array<double, 2>> xy;
            while (xy.size() < size) {
                const std::array<double, 2> q = {grid(rng) / 3.0, grid(rng) / 3.0};
                if ((q[0] != 0 || q[1] != 0) && std::find(xy.begin(), xy.end(), q) == xy.end())
                    xy.push_back(q);
            }
            std::sort(xy.begin(), xy.end(), [](const auto& a, const auto& b) {
                return std::atan2(a[1], a[0]) < std::atan2(b[1], b[0]);
            });
            Ids ring;
            for (std::size_t i = 0; i < xy.size(); ++i)
                ring.push_back(point(xy[i][0], xy[i][1], static_cast<int>((i + round) % 3)));
            if (round == 3)
                ring.insert(ring.begin() + static_cast<std::ptrdiff_t>(size / 2), ring[1]);
            compare(ring, std::to_string(size) + " " + std::to_string(round));
        }
    }
    // The fixtures reach the exact stages and hold rings the clipping cuts properly; some of
    // the exact collinearities asked lie clearly outside their corners.
    EXPECT_GT(units, 100u);
    EXPECT_GT(clipped_rings, 10);
    EXPECT_GT(fewer_units, 0);
}

TEST(PocketAudit, Cases) {
    Plane p;
    const std::uint32_t a = p.id(0, 0), b = p.id(1, 0), c = p.id(1, 1), d = p.id(0, 1),
                        e = p.id(2, 0);
    struct Case {
        const char* name;
        std::vector<IdTri> tris;
        bool valid;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"repeated id", {{a, a, c}}, false},
        {"shared edge in opposite directions", {{a, b, c}, {a, c, d}}, true},
        {"one directed edge twice", {{a, b, c}, {a, b, d}}, false},
        {"inverted", {{a, c, b}}, false},
        {"flat", {{a, b, e}}, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(pocket_rebuild_valid(k.tris, p.in, 2, Sign::Positive), k.valid) << k.name;
}

TEST(ConstraintChain, Cases) {
    Plane p;
    const std::uint32_t a = p.id(0, 0), m1 = p.id(1, 1), m2 = p.id(2, 2), b = p.id(3, 3),
                        beyond = p.id(4, 4), off = p.id(1, 0), top = p.id(0, 4), right = p.id(4, 0);
    const std::vector<IdTri> tris = {{a, off, m1},  {off, right, m2}, {m2, right, beyond},
                                     {m1, m2, top}, {m2, b, top},     {b, beyond, top}};
    EXPECT_EQ(chain_of(tris, p.in, 2, a, b), (Ids{a, m1, m2, b}));
    EXPECT_EQ(chain_of(tris, p.in, 2, b, a), (Ids{b, m2, m1, a}));
    EXPECT_EQ(chain_of(tris, p.in, 2, a, off), (Ids{a, off}));
    const auto saved = budget::current_values();
    budget::OP_CAP = 0;
    EXPECT_FALSE(chain_of(tris, p.in, 2, a, b));
    budget::load_values(saved);
}

// A chain asked among vertices it was asked among before is replayed: the same chain, and the
// budget units of asking again charged step by step, so that a cap stops the replay where it
// stops the asking. Collinear points, some written as line-plane and three-plane intersections,
// and points a third off the line.
TEST(ConstraintChain, ReplayChargesTheUnitsOfAskingAgain) {
    Interner in;
    const auto point = [&](double x, double y, int kind) { return written_as(in, x, y, kind); };
    // On y = x / 2 + 2^-20 from x = -3 to 3, beyond both ends, and off the line. The offset is
    // finer than the fixed-width grid, so the collinear answers are the rational ones.
    const double c = std::ldexp(1.0, -20);
    const std::uint32_t a = point(3, 1.5 + c, 1), b = point(-3, -1.5 + c, 2);
    Ids ids = {a, b};
    for (int i = -4; i <= 4; ++i) {
        if (i == -3 || i == 3) continue;
        ids.push_back(point(i, i / 2.0 + c, (i + 4) % 3));
        ids.push_back(point(i, i / 2.0 + 1.0 / 3.0, i % 3 == 0 ? 1 : 0));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    budget::load_values(budget::ThreadValues{});
    retriangulate_audit::ChainRecord record;
    const auto asked = retriangulate_audit::chain_among(ids, in, 2, a, b, &record);
    const auto asked_units = budget::snapshot_counters();
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->size(), 7u) << "a, five points strictly inside, b";
    EXPECT_EQ(record.chain, *asked);
    ASSERT_GT(record.scan_units, 0u);

    budget::load_values(budget::ThreadValues{});
    EXPECT_EQ(retriangulate_audit::replay_chain(record), asked);
    EXPECT_EQ(budget::snapshot_counters(), asked_units);

    // Under every cap up to past the whole cost, the replay stops where asking stops.
    const std::uint64_t total = record.scan_units + record.sort_units + record.order_units;
    for (std::uint64_t cap = 0; cap <= total + 1; ++cap) {
        budget::ThreadValues capped;
        capped.elem_cap = cap;
        budget::load_values(capped);
        const auto again = retriangulate_audit::chain_among(ids, in, 2, a, b);
        const auto again_units = budget::snapshot_counters();
        budget::load_values(capped);
        EXPECT_EQ(retriangulate_audit::replay_chain(record), again) << "cap " << cap;
        EXPECT_EQ(budget::snapshot_counters(), again_units) << "cap " << cap;
    }
    budget::load_values(budget::ThreadValues{});
}

// Among many vertices, a chain asked with the mesh's rounded points passes over the vertices
// clearly off the segment's box unasked: the same chain, at fewer units when points beyond its
// ends lie on its line (each of those is an exact collinearity, the costliest question).
TEST(ConstraintChain, RoundedBoxesSkipVerticesOffTheSegmentWithTheSameChain) {
    Interner in;
    const double c = std::ldexp(1.0, -20);
    const auto on_line = [&](double x, int kind) { return written_as(in, x, x / 2.0 + c, kind); };
    const std::uint32_t a = on_line(3, 1), b = on_line(-3, 2);
    Ids ids = {a, b};
    for (int i = -2; i <= 2; ++i) ids.push_back(on_line(i, (i + 4) % 3));
    for (int i = 4; i <= 12; ++i) {
        ids.push_back(on_line(i, i % 3));
        ids.push_back(on_line(-i, (i + 1) % 3));
    }
    for (int i = 0; i < 20; ++i) ids.push_back(written_as(in, 20.0 + i, -7.0 - i, i % 3));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    ASSERT_GT(ids.size(), 32u);

    budget::load_values(budget::ThreadValues{});
    const auto asked = retriangulate_audit::chain_among(ids, in, 2, a, b);
    const std::uint64_t asked_units = budget::ELEM_COUNT;
    Mesh2d rounded;
    rounded.axis = 2;
    budget::load_values(budget::ThreadValues{});
    const auto boxed = retriangulate_audit::chain_among(ids, in, 2, a, b, nullptr, &rounded);
    const std::uint64_t boxed_units = budget::ELEM_COUNT;
    budget::load_values(budget::ThreadValues{});
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->size(), 7u) << "a, five points strictly inside, b";
    EXPECT_EQ(boxed, asked);
    EXPECT_LT(boxed_units, asked_units);
}

// A constraint's chain kept from an earlier pass is taken again, its units charged, while the
// mesh has the same vertices: the same recovery and the same units as searching again. Once a
// vertex joins the mesh, on the constraint itself here, the chain is searched for again.
TEST(ConstraintChain, KeptChainAnswersAsSearchingAgainUntilTheVerticesChange) {
    Interner in;
    const auto point = [&](double x, double y, int kind) { return written_as(in, x, y, kind); };
    // Points on y = x / 2 + 2^-20 (exact collinearities past the filters) and a second
    // constraint (c, d) crossing the first, so recovering each breaks the other.
    const double off = std::ldexp(1.0, -20);
    const std::uint32_t a = point(3, 1.5 + off, 1), b = point(-3, -1.5 + off, 2);
    const std::uint32_t c = point(0.25, 2, 0), d = point(-0.25, -2, 1);
    Mesh2d mesh;
    mesh.axis = 2;
    mesh.orientation = Sign::Positive;
    mesh.tris = {{point(-40, -40, 0), point(40, -40, 0), point(0, 40, 0)}};
    Ids inserted = {a, b, c, d};
    for (int i = -2; i <= 2; ++i) inserted.push_back(point(i, i / 2.0 + off, (i + 4) % 3));
    for (int i = 4; i <= 6; ++i) inserted.push_back(point(i, i / 2.0 + off, i % 3));
    for (int i = -3; i <= 3; ++i) inserted.push_back(point(i + 0.5, i / 2.0 + 1.0 / 3.0, i & 1));
    for (const std::uint32_t v : inserted) insert_point(mesh, in, v);

    struct Run {
        bool changed;
        std::vector<IdTri> tris;
        budget::CounterSnapshot units;
    };
    const auto enforce = [&](Mesh2d& m, std::uint32_t u, std::uint32_t v,
                             constraints::KeptChain* kept) {
        budget::load_values(budget::ThreadValues{});
        const bool changed = constraints::enforce_constraint(m, in, u, v, kept);
        return Run{changed, m.tris, budget::snapshot_counters()};
    };
    const auto expect_same = [](const Run& got, const Run& want, const char* step) {
        EXPECT_EQ(got.changed, want.changed) << step;
        EXPECT_EQ(got.tris, want.tris) << step;
        EXPECT_EQ(got.units, want.units) << step;
    };

    Mesh2d asked = mesh, kept_mesh = mesh;
    constraints::KeptChain kept;
    expect_same(enforce(kept_mesh, a, b, &kept), enforce(asked, a, b, nullptr), "first");
    ASSERT_EQ(kept.chain.size(), 7u) << "a, five points strictly inside, b";
    ASSERT_GT(kept.units, 0u);
    expect_same(enforce(kept_mesh, c, d, nullptr), enforce(asked, c, d, nullptr), "crossing");
    ASSERT_FALSE(present(kept_mesh.tris, kept.chain[2], kept.chain[3]))
        << "(c, d) broke a sub-segment of (a, b)";
    expect_same(enforce(kept_mesh, a, b, &kept), enforce(asked, a, b, nullptr), "again");
    expect_same(enforce(kept_mesh, a, b, &kept), enforce(asked, a, b, nullptr), "unchanged");

    const std::uint32_t joined = point(1.5, 0.75 + off, 2);
    insert_point(kept_mesh, in, joined);
    insert_point(asked, in, joined);
    const Run after = enforce(kept_mesh, a, b, &kept);
    expect_same(after, enforce(asked, a, b, nullptr), "new vertex");
    EXPECT_EQ(kept.chain.size(), 8u);
    EXPECT_NE(std::find(kept.chain.begin(), kept.chain.end(), joined), kept.chain.end());
    budget::load_values(budget::ThreadValues{});
}

// The vertex scans of constraint recovery read the rounded points through look-ups kept beside
// the counted vertex list: a mesh with counted uses finds the chains and recovers the constraints
// of one scanned without them, with the same units, and so does a copy made after its look-ups
// were filled, once the mesh it was copied from is gone.
TEST(ConstraintRecovery, CountedVertexListsRecoverAsScannedOnes) {
    Plane p;
    const auto implicit = [&](double x, double y) {
        return p.in.intern(Lpi{{x, y, -1}, {x, y, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    };
    Mesh2d scanned;
    scanned.axis = 2;
    scanned.orientation = Sign::Positive;
    const std::uint32_t a = p.id(0, 0), b = p.id(12, 0), c = p.id(12, 6), d = p.id(0, 6);
    scanned.tris = {{a, b, c}, {a, c, d}};
    // A lattice past the size where the scans test boxes first, and points off the grid that only
    // round to their coordinates.
    for (int i = 1; i < 12; ++i)
        for (int j = 1; j < 6; ++j) insert_point(scanned, p.in, p.id(i, j));
    for (int i = 0; i < 12; ++i) insert_point(scanned, p.in, implicit(i + 1.0 / 3, 2.5));
    auto counted = std::make_unique<Mesh2d>(scanned);
    index_uses(*counted);

    struct Run {
        bool changed;
        std::vector<IdTri> tris;
        std::optional<Ids> chain;
        budget::CounterSnapshot units;
    };
    const auto enforce = [&](Mesh2d& m, std::uint32_t u, std::uint32_t v) {
        budget::load_values(budget::ThreadValues{});
        const bool changed = constraints::enforce_constraint(m, p.in, u, v, nullptr);
        const auto ids = retriangulate::vertex_ids(m);
        auto chain = retriangulate_audit::chain_among(ids, p.in, m.axis, u, v, nullptr, &m);
        return Run{changed, m.tris, std::move(chain), budget::snapshot_counters()};
    };
    const auto expect_same = [](const Run& got, const Run& want, int step) {
        EXPECT_EQ(got.changed, want.changed) << step;
        EXPECT_EQ(got.tris, want.tris) << step;
        EXPECT_EQ(got.chain, want.chain) << step;
        EXPECT_EQ(got.units, want.units) << step;
    };
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> segments = {
        {a, c},
        {d, b},
        {p.id(1, 5), p.id(11, 1)},
        {p.id(0.5, 0.5), p.id(11.5, 5.5)},
        {implicit(1.0 / 3, 2.5), implicit(11 + 1.0 / 3, 2.5)},
        {p.id(3, 0.25), p.id(9, 5.75)},
        {p.id(0.25, 3), p.id(11.75, 3.5)},
        {p.id(6, 0.5), p.id(6.5, 5.5)},
    };
    int step = 0;
    bool changed = false;
    for (std::size_t k = 0; k < segments.size() / 2; ++k, ++step) {
        const auto [u, v] = segments[k];
        const Run want = enforce(scanned, u, v);
        expect_same(enforce(*counted, u, v), want, step);
        changed = changed || want.changed;
    }
    Mesh2d copy = *counted;
    counted.reset();
    for (std::size_t k = segments.size() / 2; k < segments.size(); ++k, ++step) {
        const auto [u, v] = segments[k];
        const Run want = enforce(scanned, u, v);
        expect_same(enforce(copy, u, v), want, step);
        changed = changed || want.changed;
    }
    EXPECT_TRUE(changed) << "the segments crossed triangles to recover";
    EXPECT_GT(scanned.tris.size(), 64u);
    budget::load_values(budget::ThreadValues{});
}

struct Square : Plane {
    Mesh2d mesh;
    std::uint32_t a, b, c, d;
    Square() {
        a = id(0, 0), b = id(4, 0), c = id(4, 4), d = id(0, 4);
        mesh.axis = 2;
        mesh.orientation = Sign::Positive;
        mesh.tris = {{a, b, c}, {a, c, d}};
    }
};

TEST(ConstraintRecovery, PresentConstraintChangesNothing) {
    Square s;
    const auto before = s.mesh.tris;
    EXPECT_FALSE(constraints::enforce_constraint(s.mesh, s.in, s.a, s.c));
    EXPECT_EQ(s.mesh.tris, before);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> present_ones = {{s.a, s.c},
                                                                               {s.a, s.b}};
    EXPECT_TRUE(passes::recover(s.mesh, s.in, present_ones));
}

TEST(ConstraintRecovery, OneCrossedEdgeFlipsTheDiagonal) {
    Square s;
    EXPECT_TRUE(constraints::enforce_constraint(s.mesh, s.in, s.b, s.d));
    ASSERT_EQ(s.mesh.tris.size(), 2u);
    EXPECT_TRUE(present(s.mesh.tris, s.b, s.d));
    EXPECT_FALSE(present(s.mesh.tris, s.a, s.c));
    EXPECT_TRUE(s.all_positive(s.mesh.tris));
    EXPECT_FALSE(s.mesh.needs_audit);
}

TEST(ConstraintRecovery, VertexOnTheConstraintSplitsItsChain) {
    Square s;
    // (2, 2) inserted last, on the diagonal, is joined to neither b nor d.
    insert_point(s.mesh, s.in, s.id(3, 2));
    insert_point(s.mesh, s.in, s.id(1, 2));
    const std::uint32_t m = s.id(2, 2);
    insert_point(s.mesh, s.in, m);
    ASSERT_FALSE(present(s.mesh.tris, s.b, m));
    // (4, 0) to (0, 4) given from its larger end runs through (2, 2).
    EXPECT_TRUE(constraints::enforce_constraint(s.mesh, s.in, s.d, s.b));
    EXPECT_TRUE(present(s.mesh.tris, s.b, m));
    EXPECT_TRUE(present(s.mesh.tris, m, s.d));
    EXPECT_TRUE(s.all_positive(s.mesh.tris));
    EXPECT_FALSE(constraints::enforce_constraint(s.mesh, s.in, s.b, s.d));
}

TEST(ConstraintRecovery, VerticesInsideTheChannelStayVertices) {
    Square s;
    // Points near the diagonal (0, 0)-(4, 4), then the other diagonal's constraint crosses them.
    const Ids inner = s.ids({{1.5, 1.75}, {2.5, 2.25}, {1, 2.5}});
    for (const std::uint32_t v : inner) insert_point(s.mesh, s.in, v);
    const std::uint32_t u = s.id(0.5, 3), w = s.id(3.5, 0.25);
    insert_point(s.mesh, s.in, u);
    insert_point(s.mesh, s.in, w);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted = {{u, w}};
    EXPECT_TRUE(passes::recover(s.mesh, s.in, wanted));
    EXPECT_TRUE(present(s.mesh.tris, u, w));
    EXPECT_TRUE(s.all_positive(s.mesh.tris));
    std::set<std::uint32_t> vertices;
    for (const IdTri& t : s.mesh.tris) vertices.insert(t.begin(), t.end());
    EXPECT_EQ(vertices.size(), s.in.size());
}

TEST(ConstraintRecovery, TraversalWalksAcrossTheCrossedTriangles) {
    Square s;
    const std::uint32_t m = s.id(1, 2), n = s.id(3, 1.5);
    insert_point(s.mesh, s.in, m);
    insert_point(s.mesh, s.in, n);
    // (4, 0)-(0, 4) passes between (1, 2) and (3, 1.5), crossing the diagonal and the edges to
    // both points.
    ASSERT_FALSE(present(s.mesh.tris, s.b, s.d));
    retriangulate_recover::recover_via_traversal(s.mesh, s.in, s.b, s.d);
    EXPECT_TRUE(present(s.mesh.tris, s.b, s.d));
    EXPECT_TRUE(s.all_positive(s.mesh.tris));
    EXPECT_TRUE(pocket_rebuild_valid(s.mesh.tris, s.in, 2, Sign::Positive));
    // A segment ending outside the mesh leaves it unchanged.
    const auto before = s.mesh.tris;
    retriangulate_recover::recover_via_traversal(s.mesh, s.in, m, s.id(9, 9));
    EXPECT_EQ(s.mesh.tris, before);
}

TEST(ConstraintRecovery, TraversalOfShortAndLongWalksRebuildsTheStrip) {
    // A strip between the rows (i, 1) and (i, -1), closed by (-1, 0) and (n + 1, 0): the segment
    // between those two crosses every one of its 2n + 2 triangles. Short walks find each next
    // triangle by a scan, long ones by a sorted edge table; both must end in the same rebuild.
    for (const int n : {2, 12, 40}) {
        Plane p;
        const std::uint32_t l = p.id(-1, 0), r = p.id(n + 1, 0);
        std::vector<std::uint32_t> above, below;
        for (int i = 0; i <= n; ++i) {
            above.push_back(p.id(i, 1));
            below.push_back(p.id(i, -1));
        }
        Mesh2d mesh;
        mesh.axis = 2;
        mesh.orientation = Sign::Positive;
        mesh.tris.push_back({l, below[0], above[0]});
        for (int i = 0; i < n; ++i) {
            mesh.tris.push_back({below[i], below[i + 1], above[i]});
            mesh.tris.push_back({above[i], below[i + 1], above[i + 1]});
        }
        mesh.tris.push_back({below[n], r, above[n]});
        ASSERT_TRUE(p.all_positive(mesh.tris));
        retriangulate_recover::recover_via_traversal(mesh, p.in, l, r);
        EXPECT_TRUE(present(mesh.tris, l, r)) << n;
        EXPECT_EQ(mesh.tris.size(), static_cast<std::size_t>(2 * n + 2)) << n;
        EXPECT_TRUE(p.all_positive(mesh.tris)) << n;
        EXPECT_TRUE(pocket_rebuild_valid(mesh.tris, p.in, 2, Sign::Positive)) << n;
        // Every triangle lies on one side of the new edge.
        for (const IdTri& t : mesh.tris) {
            int up = 0, down = 0;
            for (const std::uint32_t v : t) {
                up += std::find(above.begin(), above.end(), v) != above.end();
                down += std::find(below.begin(), below.end(), v) != below.end();
            }
            EXPECT_TRUE(up == 0 || down == 0) << n;
        }
    }
}

TEST(ConstraintRecovery, UnrecoverableConstraintKeepsReportingAMissingSubSegment) {
    Square s;
    // (0, 0)-(4, 4) is an edge; (1, 3)-(3, 1) crosses it and cannot become one without
    // removing it, and the other way round: the passes never reach a fixed point.
    const std::uint32_t m = s.id(1, 3), n = s.id(3, 1);
    insert_point(s.mesh, s.in, m);
    insert_point(s.mesh, s.in, n);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> crossing = {{s.a, s.c}, {m, n}};
    EXPECT_FALSE(passes::recover(s.mesh, s.in, crossing));
    EXPECT_TRUE(s.mesh.needs_audit || present(s.mesh.tris, s.a, s.c) != present(s.mesh.tris, m, n));
    EXPECT_TRUE(s.all_positive(s.mesh.tris));
}

} // namespace
