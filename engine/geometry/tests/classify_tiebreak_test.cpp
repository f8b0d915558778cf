// The tie-breaks of classification for pieces on or near the other operand's surface: the exact
// boundary centroid, flat patches of two triangles, the near-surface search with its facing
// flag, and the keep rules they feed for touching, equal and empty operands.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "arrangement_fixtures.hpp"
#include "kernel/arrangement/binary.hpp"
#include "kernel/arrangement/classify.hpp"
#include "kernel/arrangement/classify/components.hpp"
#include "kernel/arrangement/classify/finite_patch.hpp"
#include "kernel/arrangement/classify/surface.hpp"
#include "kernel/broadphase.hpp"
#include "kernel/fixed.hpp"
#include "kernel/fixed/materialize.hpp"
#include "kernel/predicates.hpp"
#include "kernel/rational.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::arrangement;
using namespace tessik::geometry::kernel::arrangement::classify;
namespace fx = tessik::test::arrangement;

class Tiebreak : public ::testing::Test {
protected:
    void SetUp() override { budget::load_values(budget::ThreadValues{}); }
    void TearDown() override { budget::load_values(budget::ThreadValues{}); }
};

// An arrangement holding just the three explicit vertices, ids 0, 1, 2.
Arrangement three_vertices(const Tri& t) {
    Arrangement arr;
    for (const Point3& p : t) arr.interner.intern(Explicit{p});
    arr.f64_cache.assign(arr.interner.size(), std::nullopt);
    return arr;
}

surface::Cell cell_of(const Tri& t) {
    return {t, {Explicit{t[0]}, Explicit{t[1]}, Explicit{t[2]}}};
}

TEST_F(Tiebreak, BoundaryCentroidLiesOnTheFaceItCameFrom) {
    const Soup cube = fx::unit_cube();
    struct Case {
        const char* name;
        Tri piece;
        bool on;
    };
    const Case cases[] = {
        {"inside the face z = 1", {{{0.1, 0.2, 1}, {0.7, 0.3, 1}, {0.4, 0.9, 1}}}, true},
        // (0, 0.5, 1): on the cube's edge x = 0, z = 1.
        {"on an edge", {{{-0.25, 0.25, 1}, {0.5, 0.5, 1}, {-0.25, 0.75, 1}}}, true},
        // (1, 1, 1): a corner of the cube.
        {"at a corner", {{{1.5, 1, 1}, {0.5, 1.5, 1}, {1, 0.5, 1}}}, true},
        {"just above the face", {{{0.1, 0.2, 1 + 1e-9}, {0.7, 0.3, 1}, {0.4, 0.9, 1}}}, false},
        {"beside the cube", {{{2, 2, 1}, {3, 2, 1}, {2, 3, 1}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Arrangement arr = three_vertices(c.piece);
        auto centroid = surface::BoundaryCentroid::make(arr, {0, 1, 2});
        ASSERT_TRUE(centroid.has_value());
        EXPECT_TRUE(centroid->valid());
        EXPECT_EQ(centroid->on_surface(cube), c.on);
    }
    // Moved off along the face normal by 1e-9, the cube no longer carries the centroid.
    const Arrangement arr = three_vertices(cases[0].piece);
    auto centroid = surface::BoundaryCentroid::make(arr, {0, 1, 2});
    EXPECT_FALSE(centroid->on_surface(fx::unit_cube({0, 0, 1e-9})));
    // A zero-area triangle through the centroid never contains it.
    const Soup flat = {{{{0, 0, 1}, {1, 1, 1}, {0.5, 0.5, 1}}}};
    EXPECT_FALSE(centroid->on_surface(flat));
}

// A point of z = 1 given as the line from (x0, y0, -1) to (x1, y1, 2) meeting that plane: its x
// and y are thirds of the way, so they are no double, unless x0 = x1 (or y0 = y1).
ImplicitPoint on_top(double x0, double y0, double x1, double y1) {
    return Lpi{{x0, y0, -1}, {x1, y1, 2}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
}

// The verdict of the centroid made in rationals: on some triangle, closed, in its projection.
bool on_by_rational_centroid(const rational::ExactPoint& c, const Soup& soup) {
    for (const Tri& t : soup) {
        if (rational::orient3d_exact_pt(c, t[0], t[1], t[2]) != Sign::Zero) continue;
        const Point3 u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
        const Point3 v{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
        const std::uint8_t axis = surface::dominant_axis(
            {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
        const Sign o = predicates::orient2d(t[0], t[1], t[2], axis);
        if (o == Sign::Zero) continue;
        bool inside = true;
        for (int e = 0; e < 3; ++e)
            inside =
                inside && rational::orient2d_exact_pt(c, t[e], t[(e + 1) % 3], axis) != flip(o);
        if (inside) return true;
    }
    return false;
}

TEST_F(Tiebreak, ImplicitBoundaryCentroidsAnswerAsTheirRationalCentroid) {
    const Soup cube = fx::unit_cube();
    // The triangle x + y <= 1 of z = 1, wound both ways: the sides of its slanted edge are read
    // from the vertices, and a vertex exactly on that edge has no side.
    const Tri up = {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}};
    const Soup slanted[] = {{up}, {{up[0], up[2], up[1]}}};
    // On the slanted edge: the line from (0.25, 0.75) to (0.5, 0.5) lies in x + y = 1.
    const ImplicitPoint edge_a = on_top(0.25, 0.75, 0.5, 0.5);
    const ImplicitPoint edge_b = on_top(0.75, 0.25, 0.5, 0.5);
    const ImplicitPoint edge_c = on_top(0.125, 0.875, 0.875, 0.125);
    struct Case {
        const char* name;
        ImplicitPoint v[3];
        bool on_cube;
        bool on_slanted;
    };
    const Case cases[] = {
        {"three implicit vertices inside the top face",
         {on_top(0.1, 0.2, 0.4, 0.5), on_top(0.8, 0.1, 0.5, 0.4), on_top(0.3, 0.9, 0.6, 0.6)},
         true,
         true},
        {"implicit vertices on the edge x = 0 and within",
         {on_top(0, 0.1, 0, 0.7), on_top(0, 0.9, 0, 0.4), on_top(0.3, 0.2, 0.6, 0.8)},
         true,
         true},
        {"implicit vertices above the top face",
         {on_top(0.1, 0.2, 0.4, 0.5), on_top(0.8, 0.1, 0.5, 0.4), Explicit{{0.5, 0.5, 1.5}}},
         false,
         false},
        // -0.2 + 0.1 + 0.1 is 0 in doubles too: the centroid is on the edge x = 0 though one
        // vertex is outside the face.
        {"a vertex beyond the edge x = 0, the centroid on it",
         {Explicit{{-0.2, 0.3, 1}}, Explicit{{0.1, 0.5, 1}}, on_top(0.1, 0.2, 0.1, 0.8)},
         true,
         true},
        {"a vertex beyond the edge x = 0, the centroid beyond it too",
         {Explicit{{-0.25, 0.3, 1}}, Explicit{{0.1, 0.5, 1}}, on_top(0.1, 0.2, 0.1, 0.8)},
         false,
         false},
        // Offsets from z = 1 of 0.25, -0.125 and -0.125: the centroid is on the face's plane.
        {"vertices on both sides of the plane, the centroid on it",
         {Explicit{{0.2, 0.2, 1.25}}, Explicit{{0.5, 0.3, 0.875}}, Explicit{{0.1, 0.4, 0.875}}},
         true,
         true},
        {"vertices on both sides of the plane, the centroid above it",
         {Explicit{{0.2, 0.2, 1.25}}, Explicit{{0.5, 0.3, 0.875}}, Explicit{{0.1, 0.4, 0.9375}}},
         false,
         false},
        // The third vertex 2^-54 above z = 1, where the vertical through it meets a plane
        // tilted by 2^-52: too close for the centroid's interval filter.
        {"a vertex a hair above the plane",
         {on_top(0.1, 0.2, 0.4, 0.5), on_top(0.5, 0.1, 0.2, 0.4),
          Lpi{{0.4, 0.25, -1}, {0.4, 0.25, 2}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1 + 0x1p-52}}},
         false,
         false},
        {"two vertices on the slanted edge, the third beyond it",
         {edge_a, edge_b, Explicit{{0.6, 0.6, 1}}},
         true,
         false},
        {"two vertices on the slanted edge, the third within",
         {edge_a, edge_b, Explicit{{0.1, 0.1, 1}}},
         true,
         true},
        {"all three vertices on the slanted edge", {edge_a, edge_b, edge_c}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arrangement arr;
        std::array<std::uint32_t, 3> ids{};
        for (int k = 0; k < 3; ++k) ids[k] = arr.interner.intern(c.v[k]);
        arr.f64_cache.assign(arr.interner.size(), std::nullopt);
        const auto expect = [&](const Soup& soup, bool want) {
            auto centroid = surface::BoundaryCentroid::make(arr, ids);
            ASSERT_TRUE(centroid.has_value());
            const bool on = centroid->on_surface(soup);
            EXPECT_EQ(on, want);
            EXPECT_EQ(on, on_by_rational_centroid(centroid->exact_point(), soup));
        };
        expect(cube, c.on_cube);
        for (const Soup& soup : slanted) expect(soup, c.on_slanted);
    }
}

TEST_F(Tiebreak, ATrippedBudgetMakesNoCentroidAndNoBoundary) {
    const Arrangement arr = three_vertices({{{0.1, 0.2, 1}, {0.7, 0.3, 1}, {0.4, 0.9, 1}}});
    const Soup cube = fx::unit_cube();
    const Soup comps[] = {cube};
    const BComponents components(comps);
    EXPECT_TRUE(components.on_boundary(arr, {0, 1, 2}));
    budget::ThreadValues v;
    v.op_cap = 0;
    budget::load_values(v);
    EXPECT_FALSE(surface::BoundaryCentroid::make(arr, {0, 1, 2}).has_value());
    EXPECT_FALSE(components.on_boundary(arr, {0, 1, 2}));
    // Without components nothing is on the boundary.
    budget::load_values(budget::ThreadValues{});
    EXPECT_FALSE(BComponents({}).on_boundary(arr, {0, 1, 2}));
}

TEST_F(Tiebreak, AFlatConvexPairCarriesACellAcrossItsSharedEdge) {
    const Tri t = {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}};
    const Tri convex = {{{2, 0, 0}, {2, 2, 0}, {0, 2, 0}}};
    const Tri concave = {{{2, 0, 0}, {1.25, 1.25, 0}, {0, 2, 0}}};
    // The centroid (0.667, 0.9) lies in t; the corner (1.5, 1.5) beyond t's edge 1.
    const Tri cell = {{{0.2, 0.2, 0}, {1.5, 1.5, 0}, {0.3, 1.0, 0}}};
    const Point3 p = {(0.2 + 1.5 + 0.3) / 3, (0.2 + 1.5 + 1.0) / 3, 0};
    const Point3 r = {0, 0, 1};
    const NearBand s{2, 2, 0};
    {
        const Soup pair = {t, convex};
        finite_patch::AdjacentFacesCache adjacency;
        const auto n = finite_patch::near_shared_patch(p, r, cell_of(cell), pair, 0, s, adjacency);
        ASSERT_TRUE(n.has_value());
        EXPECT_GT((*n)[2], 0.0);
        EXPECT_TRUE(adjacency.filled());
    }
    {
        // The quadrilateral through (1.25, 1.25) is not convex, and does not hold the cell.
        const Soup pair = {t, {concave[0], {3, -0.5, 0}, concave[2]}};
        finite_patch::AdjacentFacesCache adjacency;
        EXPECT_FALSE(finite_patch::near_shared_patch(p, r, cell_of(cell), pair, 0, s, adjacency)
                         .has_value());
    }
    {
        // Without the neighbour the single triangle does not hold the cell.
        const Soup alone = {t};
        finite_patch::AdjacentFacesCache adjacency;
        EXPECT_FALSE(finite_patch::near_shared_patch(p, r, cell_of(cell), alone, 0, s, adjacency)
                         .has_value());
    }
}

TEST_F(Tiebreak, NearAFlatFaceTheFacingFlagFollowsTheCell) {
    const Soup face = {{{{-1000, -1000, 0}, {1000, -1000, 0}, {1000, 1000, 0}}},
                       {{{-1000, -1000, 0}, {1000, 1000, 0}, {-1000, 1000, 0}}}};
    const broadphase::LazyBvh bvh(face);
    const Tri up = {{{10, 10, 0}, {12, 10, 0}, {11, 12, 0}}};
    const Tri down = {up[0], up[2], up[1]};
    // Off the face by 2^-14: within its near band, not on it.
    const Point3 p = {11, 32.0 / 3, 0x1p-14};
    std::vector<std::uint32_t> hits;
    struct Case {
        const Tri& cell;
        Point3 r;
        bool opposed;
    };
    for (const Case& c : {Case{up, {0, 0, 4}, false}, Case{down, {0, 0, -4}, true}}) {
        finite_patch::AdjacentFacesCache adjacency;
        const auto near =
            surface::surface_normal_near_a(p, c.r, cell_of(c.cell), face, bvh, {}, hits, adjacency);
        ASSERT_TRUE(near.has_value());
        EXPECT_EQ(near->all_opposed, c.opposed);
        EXPECT_GT(near->normal[2], 0.0);
        EXPECT_EQ(surface::has_nonopposed_surface(p, c.r, cell_of(c.cell), face, {}, adjacency),
                  !c.opposed);
    }
    // Well off the face, and with a normal more than 45 degrees away, nothing is found.
    finite_patch::AdjacentFacesCache adjacency;
    EXPECT_FALSE(surface::surface_normal_near_a({11, 10.5, 0.01}, {0, 0, 1}, cell_of(up), face, bvh,
                                                {}, hits, adjacency));
    EXPECT_FALSE(surface::surface_normal_near_a(p, {1, 0, 0.5}, cell_of(up), face, bvh, {}, hits,
                                                adjacency));
}

TEST_F(Tiebreak, KeepRulesForEqualTouchingAndMissingOperands) {
    const Soup cube = fx::unit_cube();
    struct Case {
        const char* name;
        Soup a;
        Soup b;
        std::uint8_t op;
        std::size_t a_kept;
        std::size_t b_kept;
        bool changed;
    };
    const Case cases[] = {
        // Every A piece on B's surface facing the same way stays; every B piece is dropped.
        {"equal cubes, union", cube, cube, UNION, 12, 0, false},
        {"equal cubes, difference", cube, cube, DIFFERENCE, 0, 0, true},
        {"equal cubes, intersection", cube, cube, INTERSECTION, 12, 0, false},
        // A keeps its touching face (opposed, on B's boundary); B's touching face is dropped.
        {"touching face, difference", cube, fx::unit_cube({1, 0, 0}), DIFFERENCE, 12, 0, false},
        {"empty A, union", {}, cube, UNION, 0, 12, true},
        {"empty A, difference", {}, cube, DIFFERENCE, 0, 0, false},
        {"empty A, intersection", {}, cube, INTERSECTION, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Arrangement arr = binary::arrange(c.a, c.b);
        const Soup comps[] = {c.b};
        const Classified r = boolean_vids_components(arr, c.a, BComponents(comps), c.op);
        std::size_t from_a = 0;
        for (const Piece& p : r.pieces)
            for (const Piece& q : arr.a_tris) from_a += p == q ? 1 : 0;
        EXPECT_EQ(from_a, c.a_kept);
        EXPECT_EQ(r.pieces.size() - from_a, c.b_kept);
        EXPECT_EQ(r.changed, c.changed);
    }
    // No component at all: everything of A is outside.
    const Arrangement alone = binary::arrange_components(cube, {});
    for (std::uint8_t op : {DIFFERENCE, UNION, INTERSECTION}) {
        const Classified r = boolean_vids_components(alone, cube, BComponents({}), op);
        EXPECT_EQ(r.pieces.size(), op == INTERSECTION ? 0u : 12u);
        EXPECT_EQ(r.changed, op == INTERSECTION);
    }
}

TEST_F(Tiebreak, CanonicalTriplesRotateToTheSmallestId) {
    EXPECT_EQ(canonical_triple({1, 2, 0}), (Piece{0, 1, 2}));
    EXPECT_EQ(canonical_triple({5, 3, 4}), (Piece{3, 4, 5}));
    EXPECT_EQ(canonical_triple({2, 1, 0}), (Piece{0, 2, 1}));
}

} // namespace

namespace {

TEST(ExactRounding, NearestDoubleRoundsToNearestTiesToEven) {
    const ExactRational one(1.0), half_ulp(0x1p-53),
        third = ExactRational(1.0) / ExactRational(3.0);
    struct Case {
        const char* name;
        ExactRational value;
        double want;
    };
    const Case cases[] = {
        {"a third", third, 1.0 / 3.0},
        {"a tenth", ExactRational(1.0) / ExactRational(10.0), 0.1},
        {"minus a third", ExactRational(0.0) - third, -1.0 / 3.0},
        // Halfway between 1 and its successor: the even mantissa, 1.
        {"tie below", one + half_ulp, 1.0},
        // Halfway between 1 + 2^-52 and 1 + 2^-51: the even one.
        {"tie above", one + half_ulp * ExactRational(3.0), 1.0 + 0x1p-51},
        {"just past the tie", one + half_ulp + ExactRational(0x1p-80), 1.0 + 0x1p-52},
        {"zero", ExactRational(0.0), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nearest_double(c.value), c.want);
    }
}

// Input corners of every kind the stages treat apart: on the 2^-16 and 2^-36 grids and off
// both, tiny, subnormal, huge, negative and both zeros. Each rounds to what the stages give,
// read plainly: the fixed-width lambda's rounding, then the wider lambdas', then the rationals'.
TEST(ExactRounding, InputCornersRoundAsTheStagesGive) {
    const auto through_stages = [](const ImplicitPoint& point) {
        if (const auto lambda = fixed::cached_lambda(point))
            if (const auto p = fixed::materialize::point_to_f64_from_lam(*lambda)) return *p;
        if (const auto p = fixed::materialize::point_to_f64(point)) return *p;
        const rational::ExactPoint x = rational::point_of(point);
        return Point3{nearest_double(x[0]), nearest_double(x[1]), nearest_double(x[2])};
    };
    std::mt19937_64 rng(11);
    std::vector<double> values = {0.0,        -0.0,          0.25,    -1.5,   0x1p-16,
                                  0x1p-17,    0x1p-36,       0x1p-37, 0.1,    -1.0 / 3.0,
                                  1e-300,     0x1p-1074,     1e300,   -1e300, 4096.0 + 0x1p-30,
                                  1e15 + 0.5, 123456789.0625};
    for (int i = 0; i < 400; ++i) {
        const int exponent = int(rng() % 200) - 100;
        const double mantissa = double(rng() >> 11) * 0x1p-53;
        values.push_back(std::ldexp(rng() % 2 ? mantissa : -mantissa, exponent));
        values.push_back(std::ldexp(double(rng() % 4096) - 2048.0, -int(rng() % 40)));
    }
    Arrangement arr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Point3 c{values[i], values[(i * 7 + 3) % values.size()],
                       values[(i * 13 + 5) % values.size()]};
        const std::uint32_t id = arr.interner.intern(Explicit{c});
        arr.f64_cache.assign(arr.interner.size(), std::nullopt);
        const Point3 want = through_stages(arr.interner.points()[id]);
        const Point3 got = to_f64_pt(arr, id);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(want[k]))
                << i << " " << k << " " << c[k];
    }
}

TEST(ExactRounding, ArrangementVerticesRoundOnceAndStay) {
    // The line from (0.25, 0.25, -1) to (0.25, 0.25, 1) meets the plane z = 0 at a grid point.
    Arrangement arr;
    const Point3 p{0.25, 0.25, -1}, q{0.25, 0.25, 1};
    const std::uint32_t id = arr.interner.intern(Lpi{p, q, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    arr.f64_cache.assign(arr.interner.size(), std::nullopt);
    EXPECT_EQ(to_f64_pt(arr, id), (Point3{0.25, 0.25, 0}));
    ASSERT_TRUE(arr.f64_cache[id].has_value());
    // A memoised entry is returned as it is.
    arr.f64_cache[id] = Point3{7, 7, 7};
    EXPECT_EQ(to_f64_pt(arr, id), (Point3{7, 7, 7}));
}

} // namespace
