/*
 * Checks the audits that decide whether a triangle mesh is closed, and the measures around them,
 * on small inputs whose answers can be worked out by hand. The audits look at directed sides: end
 * points are keyed by cell or by exact bits, and an edge balances when it is run as often one way
 * as the other. Whole-mesh verdicts are tested along with the edge ledger, which leaves its key
 * table on the thread for the next one. Unbalanced edges then go through the hairline test, which
 * forgives narrow gaps, and sliver ratios and signed volumes are checked too.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_check/hairline.hpp"
#include "mesh_check/shape.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::mesh_check;
using tessik::test::mesh_of;
using tessik::test::unit_tetrahedron;

// The defect count of a mesh without a full triangle: the largest value, so that nothing to count
// is not mistaken for 0 defects.
constexpr std::size_t ALL_ONES = std::numeric_limits<std::size_t>::max();

struct Audit {
    bool has_edges;
    std::size_t unbalanced;
    bool paired_10000;
    bool emit;
    bool exact;
    // Ignores direction, unlike `unbalanced`: a reversed face gives 0 here and 3 there, because
    // each of its edges still has two triangles.
    std::size_t defects;
};

Audit audit(const Mesh& m) {
    const ClosureVerdict v = ClosureVerdict::for_mesh(m);
    return {v.has_edges,
            v.unbalanced.size(),
            closure::strictly_paired_at(m, 10000.0),
            closure::closed_enough_to_emit(m),
            closure::directed_closed_exact(m),
            closure::undirected_defect_count(m)};
}

void expect_audit(const Mesh& m, const Audit& e, const char* what) {
    const Audit a = audit(m);
    EXPECT_EQ(a.has_edges, e.has_edges) << what;
    EXPECT_EQ(a.unbalanced, e.unbalanced) << what;
    EXPECT_EQ(a.paired_10000, e.paired_10000) << what;
    EXPECT_EQ(a.emit, e.emit) << what;
    EXPECT_EQ(a.exact, e.exact) << what;
    EXPECT_EQ(a.defects, e.defects) << what;
}

TEST(ClosednessAudits, VerdictTable) {
    expect_audit(Mesh{}, {false, 0, false, false, false, ALL_ONES}, "no triangle");
    // The index list is not empty but holds no full triangle. directed_closed_exact answers true
    // for it and false for the empty mesh, while the other answers are the same for both.
    Mesh one_index = mesh_of({{0, 0, 0}}, {0});
    expect_audit(one_index, {false, 0, false, false, true, ALL_ONES}, "one index");
    expect_audit(unit_tetrahedron(), {true, 0, true, true, true, 0}, "closed tetrahedron");

    Mesh one_reversed = unit_tetrahedron();
    tessik::test::reverse_triangle(one_reversed, 0);
    // The reversed face runs its three sides the same way as its neighbours do, so these three
    // edges have two runs one way and none back.
    expect_audit(one_reversed, {true, 3, false, false, false, 0}, "one face reversed");

    // -0.0 against +0.0: the same cell and grid key, different bits.
    Mesh signed_zero = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-0.0f, 0, 0}},
                               {0, 2, 1, 4, 1, 3, 0, 3, 2, 1, 2, 3});
    // Only the face (4, 1, 3) uses vertex 4, so on exact bits its sides at that corner find no
    // partner among those at vertex 0.
    expect_audit(signed_zero, {true, 0, true, true, false, 0}, "signed zero");

    // Two coincident corners: skipped on the cell, aborting on exact bits.
    Mesh coincident = unit_tetrahedron();
    coincident.indices.insert(coincident.indices.end(), {0, 0, 1});
    expect_audit(coincident, {true, 0, true, true, false, 0}, "coincident corners");
}

TEST(ClosednessAudits, SheetWithAMidpointSeam) {
    // (A, B, C) on the front, (A, C, M) and (M, C, B) on the back.
    struct Case {
        float offset; // of M off the line AB
        bool emit;
    };
    // In cells of 1e-4 the offsets are 0, 1.5 and 3, on either side of the 2 cells that the gap
    // table below still takes as closed.
    for (const Case c : {Case{0.0f, true}, Case{1.5e-4f, true}, Case{3e-4f, false}}) {
        const Mesh m = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, -c.offset, 0}},
                               {0, 1, 2, 0, 2, 3, 3, 2, 1});
        const ClosureVerdict v = ClosureVerdict::for_mesh(m);
        EXPECT_TRUE(v.has_edges);
        EXPECT_EQ(closure::closed_enough_to_emit(m), c.emit) << c.offset;
        EXPECT_FALSE(closure::strictly_paired_at(m, 10000.0));
        EXPECT_FALSE(closure::directed_closed_exact(m));
        // The sides that meet in C cancel. What remains is A to B on the front against B to M and
        // M to A on the back, so the edge A-B has no reverse even when M lies exactly on it.
        EXPECT_EQ(closure::undirected_defect_count(m), 3u);
        if (c.offset == 0.0f) {
            const VertexKey a{0, 0, 0}, b{10000, 0, 0}, mid{5000, 0, 0};
            std::vector<UnbalancedEdge> expected{{a, b, 1}, {b, mid, 1}, {mid, a, 1}};
            auto got = v.unbalanced;
            // The order in which edges are reported is not checked. Each edge here starts at a
            // different vertex, so sorting by `from` settles the order completely.
            const auto by_from = [](const UnbalancedEdge& x, const UnbalancedEdge& y) {
                return x.from < y.from;
            };
            std::sort(got.begin(), got.end(), by_from);
            std::sort(expected.begin(), expected.end(), by_from);
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(ClosednessAudits, CellFollowsTheUnitScale) {
    const Mesh m = mesh_of({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2});
    const auto first_x = [&](double scale) {
        const auto v = ClosureVerdict::for_mesh_in_units(m, scale);
        std::int64_t top = 0;
        // A lone triangle leaves all three sides unbalanced, so each vertex key shows up in the
        // verdict, and the largest x is the key of the corner (1, 0, 0).
        for (const auto& e : v.unbalanced) top = std::max({top, e.from[0], e.to[0]});
        return top;
    };
    // The cell is 1e-4 divided by the scale: at 0.001 that is 0.1 mesh units, and 1 / 0.1 = 10. A
    // scale that is not positive and finite counts as 1, which gives 1 / 1e-4 = 10000.
    EXPECT_EQ(first_x(0.001), 10);
    for (const double bad : std::initializer_list<double>{0.0, -1.0, INFINITY, std::nan("")})
        EXPECT_EQ(first_x(bad), 10000);
}

UnbalancedEdge edge(VertexKey from, VertexKey to, std::int64_t excess = 1) {
    return {from, to, excess};
}

// Fed a mesh's sides from double corners, the builder gives the very ledger `build` gives.
TEST(LedgerBuilder, SidesOfAMeshGiveItsLedger) {
    for (const bool reversed : {false, true}) {
        Mesh m = unit_tetrahedron();
        if (reversed) tessik::test::reverse_triangle(m, 2);
        LedgerBuilder b;
        for (std::size_t t = 0; t < m.indices.size() / 3; ++t)
            for (std::size_t k = 0; k < 3; ++k) {
                const auto key = [&](std::uint32_t v) {
                    const float* p = m.positions.data() + 3 * std::size_t(v);
                    return ledger::cell_key(p[0], p[1], p[2], closure::CELL);
                };
                b.side(key(m.indices[3 * t + k]), key(m.indices[3 * t + (k + 1) % 3]));
            }
        const EdgeLedger built = std::move(b).finish();
        const EdgeLedger expected =
            EdgeLedger::build(m, ledger::key::CellSize{closure::CELL}, DegeneratePolicy::Keep);
        EXPECT_EQ(built.vertex_keys, expected.vertex_keys) << reversed;
        // Rows are compared in the order visited, so the ledgers must agree in order as well as in
        // counts.
        std::vector<std::array<std::int64_t, 8>> a, e;
        const auto row = [](std::vector<std::array<std::int64_t, 8>>& out) {
            return [&out](const ledger::EdgeKey& k, const ledger::EdgeCounts& c) {
                out.push_back(
                    {k.lo[0], k.lo[1], k.lo[2], k.hi[0], k.hi[1], k.hi[2], c.forward, c.backward});
            };
        };
        built.for_each_edge(row(a));
        expected.for_each_edge(row(e));
        EXPECT_EQ(a, e) << reversed;
        EXPECT_EQ(built.unbalanced_count(), reversed ? 3u : 0u);
    }
}

// The key table a finished ledger leaves to the next one on its thread numbers that one's keys
// afresh: a cube's ledger made after a tetrahedron's is the one a thread makes first.
TEST(LedgerBuilder, NextLedgerOnTheThreadNumbersItsOwnKeys) {
    const Mesh cube = tessik::test::box({0, 0, 0}, {1, 1, 1});
    const auto ledger_of = [](const Mesh& m) {
        return EdgeLedger::build(m, ledger::key::CellSize{closure::CELL}, DegeneratePolicy::Skip);
    };
    EdgeLedger first;
    // A new thread has no key table left over from an earlier ledger. join() must come before
    // `first` is read.
    std::thread([&] { first = ledger_of(cube); }).join();
    (void)ledger_of(unit_tetrahedron());
    const EdgeLedger after = ledger_of(cube);
    EXPECT_EQ(after.vertex_keys, first.vertex_keys);
    // Edge ids are compared as well as balance, since a numbering carried on from the tetrahedron
    // could still balance.
    std::vector<std::uint64_t> a, f;
    after.edges.for_each([&](std::uint64_t e, const ledger::EdgeCounts&) { a.push_back(e); });
    first.edges.for_each([&](std::uint64_t e, const ledger::EdgeCounts&) { f.push_back(e); });
    EXPECT_EQ(a, f);
    EXPECT_EQ(after.unbalanced_count(), 0u);
}

// Sides keyed on the cell from double corners: a side within one cell counts nothing, and an
// edge is open when it is not run as often one way as the other.
TEST(LedgerBuilder, SideTable) {
    using P = std::array<double, 3>;
    struct Case {
        const char* name;
        std::vector<std::array<P, 2>> sides;
        std::size_t edges;
        std::size_t unbalanced;
    };
    const P a{1, 2, 3}, b{1.5, 2, 3}, c{1, 2.5, 3};
    // The points a, b and c lie thousands of cells apart. A step of 3e-5 is 0.3 of a cell and
    // keeps the key; 1e-4 reaches the next one. An edge run twice one way is one unbalanced edge,
    // not two.
    const Case cases[] = {
        {"one side", {{a, b}}, 1, 1},
        {"both ways", {{a, b}, {b, a}}, 1, 0},
        {"twice one way", {{a, b}, {a, b}}, 1, 1},
        {"within one cell", {{a, P{1 + 3e-5, 2, 3}}}, 0, 0},
        {"next cell", {{a, P{1 + 1e-4, 2, 3}}}, 1, 1},
        {"open triangle", {{a, b}, {b, c}, {c, a}}, 3, 3},
        {"triangle and its reverse", {{a, b}, {b, c}, {c, a}, {a, c}, {c, b}, {b, a}}, 3, 0},
    };
    for (const Case& t : cases) {
        LedgerBuilder builder;
        for (const auto& [p, q] : t.sides)
            builder.side(ledger::cell_key(p[0], p[1], p[2], closure::CELL),
                         ledger::cell_key(q[0], q[1], q[2], closure::CELL));
        const EdgeLedger l = std::move(builder).finish();
        EXPECT_EQ(l.edges.size(), t.edges) << t.name;
        EXPECT_EQ(l.unbalanced_count(), t.unbalanced) << t.name;
    }
}

TEST(HairlineCracks, GapTable) {
    const VertexKey a{0, 0, 0}, c{10, 0, 0};
    struct Case {
        const char* what;
        std::vector<UnbalancedEdge> edges;
        bool closed;
    };
    // Coordinates are in cells. In the T-junction the way back, 5 + 5, covers the 10 of a to c.
    // Between 6 and 4 two cells stay uncovered, which is forgiven; between 6 and 3 it is three,
    // which is not. Excess 2 against 1 leaves one whole run of 10 without a partner.
    const std::vector<Case> cases = {
        {"empty", {}, true},
        {"T-junction", {edge(a, c), edge(c, {5, 0, 0}), edge({5, 0, 0}, a)}, true},
        {"reverse offset 1 cell", {edge(a, c), edge({10, 1, 0}, {0, 1, 0})}, true},
        {"reverse offset 2 cells", {edge(a, c), edge({10, 2, 0}, {0, 2, 0})}, true},
        {"reverse offset 3 cells", {edge(a, c), edge({10, 3, 0}, {0, 3, 0})}, false},
        {"gap of 2 cells", {edge(a, c), edge(c, {6, 0, 0}), edge({4, 0, 0}, a)}, true},
        {"gap of 3 cells", {edge(a, c), edge(c, {6, 0, 0}), edge({3, 0, 0}, a)}, false},
        {"excess 2 against 1", {edge(a, c, 2), edge(c, a, 1)}, false},
        {"triangle with legs of 2",
         {edge(a, {2, 0, 0}), edge({2, 0, 0}, {0, 2, 0}), edge({0, 2, 0}, a)},
         true},
        {"triangle with legs of 3",
         {edge(a, {3, 0, 0}), edge({3, 0, 0}, {0, 3, 0}), edge({0, 3, 0}, a)},
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(hairline::hairline_closed(c.edges), c.closed) << c.what;

    // 65 edges are refused before any grouping, even ones that would cancel.
    std::vector<UnbalancedEdge> many;
    for (int i = 0; i < 65; ++i) many.push_back(edge({i, 0, 0}, {i + 1, 0, 0}));
    EXPECT_FALSE(hairline::hairline_closed(many));
    many.resize(64);
    // The first 63 edges step from 0 to 63 along x and this one runs straight back, so the chain
    // cancels along its line.
    many.back() = edge({63, 0, 0}, {0, 0, 0}); // still 64 edges: grouped and swept
    EXPECT_TRUE(hairline::hairline_closed(many));
}

TEST(SliverCensus, RatioTable) {
    struct Case {
        std::vector<std::array<float, 3>> points;
        std::vector<std::uint32_t> indices;
        std::uint64_t slivers;
        double worst;
    };
    // The worst ratio fits the longest side over the height on it: 100 / 1 = 100 for the first,
    // and 2 for the right triangle (1.414 / 0.707). A triangle without area, or with an index past
    // its points, adds nothing to either result.
    const std::vector<Case> cases = {
        {{{0, 0, 0}, {100, 0, 0}, {50, 1, 0}}, {0, 1, 2}, 1, 100.0},
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, 0, 2.0},
        {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2}, 0, 0.0},
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}, 0, 0.0},
    };
    for (const Case& c : cases) {
        const auto [slivers, worst] = shape::triangle_shape(mesh_of(c.points, c.indices));
        EXPECT_EQ(slivers, c.slivers);
        EXPECT_DOUBLE_EQ(worst, c.worst);
    }
}

TEST(MeshVolume, TetrahedronAboutAnyPoint) {
    Mesh m = unit_tetrahedron();
    for (const std::array<double, 3> p :
         {std::array<double, 3>{0, 0, 0}, {5, -3, 2}, {0.2, 0.2, 0.2}})
        EXPECT_NEAR(volume::signed_volume_about(m, p), 1.0 / 6.0, 1e-12);
    EXPECT_NEAR(volume::signed_volume(m), 1.0 / 6.0, 1e-12);
    tessik::test::reverse_all(m);
    EXPECT_NEAR(volume::signed_volume(m), -1.0 / 6.0, 1e-12);
    // The volume of no triangles is negative zero. An ordinary comparison with 0.0 would not
    // notice the sign, but the bitwise comparison of the two passes below does.
    EXPECT_TRUE(std::signbit(volume::signed_volume_about(Mesh{}, {0, 0, 0})));
}

// The four-pivot pass gives each pivot's volume bit for bit as the single pass does: on an open
// and a closed mesh of awkward coordinates, with an index past the vertices, and with none.
TEST(ClosednessAudits, FourPivotVolumesAreTheSinglePivotOnes) {
    Mesh open = tessik::test::box({0.1f, -3.7f, 1e3f}, {2.3f, 0.9f, 1e3f + 0.7f});
    // Dropping a triangle opens the box, and the volume of an open mesh depends on the pivot, so
    // results put in the wrong place would show. On the closed tetrahedron they differ by rounding
    // at most.
    open.indices.resize(open.indices.size() - 3);
    open.indices.insert(open.indices.end(), {0, 1, 999});
    // The centre of the box, then the centre moved to the upper face along x, y and z in turn.
    const std::array<std::array<double, 3>, 4> pivots = {
        {{1.2, -1.4, 1000.35}, {2.3, -1.4, 1000.35}, {1.2, 0.9, 1000.35}, {1.2, -1.4, 1e3 + 0.7}}};
    const Mesh tetrahedron = unit_tetrahedron();
    for (const Mesh* m : {static_cast<const Mesh*>(&open), &tetrahedron}) {
        const std::array<double, 4> all = volume::signed_volumes_about(*m, pivots);
        for (std::size_t k = 0; k < 4; ++k) {
            const double one = volume::signed_volume_about(*m, pivots[k]);
            // Compared as bits, because == takes 0.0 and -0.0 as equal.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(all[k]), std::bit_cast<std::uint64_t>(one)) << k;
        }
    }
    const std::array<double, 4> none = volume::signed_volumes_about(Mesh{}, pivots);
    for (const double v : none) EXPECT_TRUE(v == 0.0 && std::signbit(v));
}

} // namespace
