// Per-triangle re-triangulation with constraint recovery: every result must tile its source
// triangle exactly. The checks are made in exact rationals, independently of the predicates the
// re-triangulation uses: the summed signed areas of the pieces equal the source's, every piece has
// the source's orientation (none flat or inverted), every directed edge is used once and every
// unpaired edge lies on the source outline, and every constraint is a chain of output edges.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/fixed/materialize.hpp"
#include "kernel/predicates.hpp"
#include "kernel/rational.hpp"
#include "kernel/retriangulate.hpp"
#include "kernel/retriangulate/triangulate.hpp"
#include "kernel/retriangulate_audit.hpp"
#include "kernel/retriangulate_recover/constraints.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::retriangulate;
using IdTri = std::array<std::uint32_t, 3>;
using R = ExactRational;
using R2 = std::array<R, 2>;

R cross(const R2& a, const R2& b, const R2& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Exact 2D coordinates of interned ids in the projection, computed once per id.
struct Exact2 {
    const Interner& in;
    std::uint8_t axis;
    std::map<std::uint32_t, R2> cache;
    const R2& of(std::uint32_t id) {
        auto found = cache.find(id);
        if (found != cache.end()) return found->second;
        const rational::ExactPoint p = rational::point_of(in.points()[id]);
        return cache.emplace(id, R2{p[axis_u(axis)], p[axis_v(axis)]}).first->second;
    }
    R2 of(const ImplicitPoint& p) {
        const rational::ExactPoint e = rational::point_of(p);
        return R2{e[axis_u(axis)], e[axis_v(axis)]};
    }
};

// Collects every failed property as text, so a failing random case names what broke.
std::vector<std::string> tiling_faults(const RetriInput& input, Interner& in, const Mesh2d& mesh) {
    std::vector<std::string> faults;
    const auto [axis, orientation] =
        projection_axis(input.corners[0], input.corners[1], input.corners[2]);
    if (mesh.axis != axis || mesh.orientation != orientation) faults.push_back("projection");
    Exact2 ex{in, axis, {}};
    const R2 c0 = ex.of(Explicit{input.corners[0]}), c1 = ex.of(Explicit{input.corners[1]}),
             c2 = ex.of(Explicit{input.corners[2]});

    R total;
    for (const IdTri& t : mesh.tris) {
        const R area = cross(ex.of(t[0]), ex.of(t[1]), ex.of(t[2]));
        if (area.sign() != orientation) faults.push_back("flat or inverted piece");
        total += area;
    }
    if (!(total == cross(c0, c1, c2))) faults.push_back("areas do not sum to the source's");

    // A conforming tiling: each directed edge once; an edge without its reverse on the outline.
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const IdTri& t : mesh.tris)
        for (int k = 0; k < 3; ++k)
            if (!edges.insert({t[k], t[(k + 1) % 3]}).second) faults.push_back("edge used twice");
    const std::array<R2, 3> outline = {c0, c1, c2};
    for (const auto& [a, b] : edges) {
        if (edges.contains({b, a})) continue;
        bool on_outline = false;
        for (int k = 0; k < 3 && !on_outline; ++k)
            on_outline = cross(outline[k], outline[(k + 1) % 3], ex.of(a)).sign() == Sign::Zero &&
                         cross(outline[k], outline[(k + 1) % 3], ex.of(b)).sign() == Sign::Zero;
        if (!on_outline) faults.push_back("open edge inside the source");
    }

    // Every constraint: its ends are vertices, and the vertices on it, in order, are joined by
    // edges. Rounded points only shortlist the vertices near the segment; exact tests decide.
    std::set<std::uint32_t> vertices;
    for (const IdTri& t : mesh.tris) vertices.insert(t.begin(), t.end());
    std::map<std::uint32_t, Point2> rounded;
    for (const std::uint32_t v : vertices)
        rounded[v] = predicates::project(*fixed::materialize::point_to_f64(in.points()[v]), axis);
    for (const Constraint& c : input.constraints) {
        const std::uint32_t a = in.intern(c.a), b = in.intern(c.b);
        if (a == b) continue;
        if (!vertices.contains(a) || !vertices.contains(b)) {
            faults.push_back("constraint end is no vertex");
            continue;
        }
        const R2 &pa = ex.of(a), &pb = ex.of(b);
        const Point2 fa = rounded[a], fb = rounded[b];
        std::vector<std::pair<R, std::uint32_t>> on;
        for (const std::uint32_t v : vertices) {
            const Point2 f = rounded[v];
            const double slack = 1e-6;
            if (f[0] < std::min(fa[0], fb[0]) - slack || f[0] > std::max(fa[0], fb[0]) + slack ||
                f[1] < std::min(fa[1], fb[1]) - slack || f[1] > std::max(fa[1], fb[1]) + slack)
                continue;
            const R2& pv = ex.of(v);
            if (cross(pa, pb, pv).sign() != Sign::Zero) continue;
            const R t = (pv[0] - pa[0]) * (pb[0] - pa[0]) + (pv[1] - pa[1]) * (pb[1] - pa[1]);
            const R len = (pb[0] - pa[0]) * (pb[0] - pa[0]) + (pb[1] - pa[1]) * (pb[1] - pa[1]);
            if (t.sign() == Sign::Negative || (t - len).sign() == Sign::Positive) continue;
            on.push_back({t, v});
        }
        std::sort(on.begin(), on.end(), [](const auto& x, const auto& y) {
            return (x.first - y.first).sign() == Sign::Negative;
        });
        for (std::size_t i = 0; i + 1 < on.size(); ++i)
            if (!retriangulate_audit::present(mesh.tris, on[i].second, on[i + 1].second))
                faults.push_back("constraint is not a chain of edges");
    }
    if (mesh.unhonoured != 0) faults.push_back("unhonoured sub-segments");
    return faults;
}

// Whether the recovery passes of `triangulate` reach their fixed point (the traversal pass after
// them would hide a failure).
bool recovery_reaches_fixed_point(const RetriInput& input, Interner& in) {
    auto seeded = seed(input, in);
    return seeded && passes::recover(seeded->mesh, in, seeded->canonical.constraints);
}

Constraint seg(const Point3& a, const Point3& b) {
    return {Explicit{a}, Explicit{b}};
}

// The crossing of segments (a, b) and (c, d) of the plane z = 0, as three planes: the source
// plane and the vertical planes through each segment.
ImplicitPoint tpi_crossing(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
    const Point3 up_a = {a[0], a[1], a[2] + 1}, up_c = {c[0], c[1], c[2] + 1};
    return Tpi{{Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}, a, b, up_a, c, d, up_c}};
}

struct Fixed {
    const char* name;
    RetriInput input;
    std::size_t min_pieces;
};

TEST(Retriangulation, NamedCasesTileTheSourceTriangle) {
    const std::array<Point3, 3> tri = {{{0, 0, 0}, {8, 0, 0}, {0, 8, 0}}};
    std::vector<Fixed> cases;
    cases.push_back({"interior segment", {{seg({1, 1, 0}, {3, 2, 0})}, {}, tri}, 5});
    cases.push_back({"through a corner", {{seg({0, 0, 0}, {3, 3, 0})}, {}, tri}, 3});
    cases.push_back({"corner to opposite edge", {{seg({0, 8, 0}, {4, 0, 0})}, {}, tri}, 2});
    cases.push_back({"on an edge", {{seg({2, 0, 0}, {5, 0, 0})}, {}, tri}, 3});
    cases.push_back({"edge to edge", {{seg({0, 2, 0}, {6, 0, 0})}, {}, tri}, 3});
    {
        // Two crossing segments, each split at the crossing, which is interned once.
        const Point3 a{1, 1, 0}, b{5, 2, 0}, c{2, 3, 0}, d{3, 0.5, 0};
        const ImplicitPoint x = tpi_crossing(a, b, c, d);
        RetriInput in{
            {{Explicit{a}, x}, {x, Explicit{b}}, {Explicit{c}, x}, {x, Explicit{d}}}, {}, tri};
        cases.push_back({"two crossing, split", in, 8});
        // The same with the crossing as a loose point and the segments whole.
        cases.push_back({"two crossing, loose point", {{seg(a, b), seg(c, d)}, {x}, tri}, 8});
    }
    // A segment through existing vertices, given from its larger end, and a fan of segments
    // from one interior point.
    cases.push_back({"collinear chain",
                     {{seg({6, 1, 0}, {1, 1, 0})}, {Explicit{{3, 1, 0}}, Explicit{{4, 1, 0}}}, tri},
                     6});
    cases.push_back(
        {"star",
         {{seg({2, 2, 0}, {0, 0, 0}), seg({2, 2, 0}, {8, 0, 0}), seg({2, 2, 0}, {0, 8, 0}),
           seg({2, 2, 0}, {4, 4, 0}), seg({2, 2, 0}, {1, 0, 0})},
          {},
          tri},
         4});
    for (const Fixed& c : cases) {
        Interner in;
        const auto mesh = triangulate(c.input, in);
        ASSERT_TRUE(mesh) << c.name;
        for (const std::string& f : tiling_faults(c.input, in, *mesh))
            ADD_FAILURE() << c.name << ": " << f;
        EXPECT_TRUE(recovery_reaches_fixed_point(c.input, in)) << c.name;
        EXPECT_GE(mesh->tris.size(), c.min_pieces) << c.name;
    }
}

TEST(Retriangulation, CrossingPointsFromTwoRepresentationsShareOneId) {
    const std::array<Point3, 3> tri = {{{0, 0, 0}, {8, 0, 0}, {0, 8, 0}}};
    const Point3 a{1, 1, 0}, b{5, 3, 0}, c{1, 3, 0}, d{5, 1, 0};
    // The crossing (3, 2, 0) as a three-plane point and as a line-plane point.
    const ImplicitPoint tpi = tpi_crossing(a, b, c, d);
    const ImplicitPoint lpi = Lpi{a, b, c, d, {c[0], c[1], 1}};
    RetriInput input{
        {{Explicit{a}, tpi}, {tpi, Explicit{b}}, {Explicit{c}, lpi}, {lpi, Explicit{d}}}, {}, tri};
    Interner in;
    const auto mesh = triangulate(input, in);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(tiling_faults(input, in, *mesh).empty());
    EXPECT_EQ(in.intern(tpi), in.intern(lpi));
    EXPECT_EQ(in.intern(tpi), in.intern(Explicit{{3, 2, 0}}));
    // 3 corners, 4 ends, 1 crossing.
    EXPECT_EQ(in.size(), 8u);
}

TEST(Retriangulation, EdgeCases) {
    const std::array<Point3, 3> tri = {{{0, 0, 0}, {8, 0, 0}, {0, 8, 0}}};
    {
        // Collinear corners: nothing, the caller keeps the source unsplit.
        Interner in;
        EXPECT_FALSE(triangulate({{}, {}, {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}}, in));
        EXPECT_FALSE(triangulate({{}, {}, {{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}}}, in));
    }
    {
        // A loose point equal to a corner, a point given twice, a collapsed constraint and a
        // constraint given twice in both orders.
        Interner in;
        RetriInput input{
            {seg({1, 1, 0}, {1, 1, 0}), seg({1, 1, 0}, {2, 1, 0}), seg({2, 1, 0}, {1, 1, 0})},
            {Explicit{{8, 0, 0}}, Explicit{{1, 2, 0}}, Explicit{{1, 2, 0}}},
            tri};
        const Canonical canonical = canonicalize(input, in);
        EXPECT_EQ(canonical.constraints.size(), 1u);
        EXPECT_EQ(canonical.points.size(), 2u);
        const auto mesh = triangulate(input, in);
        ASSERT_TRUE(mesh);
        EXPECT_TRUE(tiling_faults(input, in, *mesh).empty());
        // Two ends and one loose point inserted: 1 + 2 + 2 + 2 pieces, then a flip at most.
        EXPECT_EQ(mesh->tris.size(), 7u);
    }
    {
        // A constraint ending outside the triangle: its end is not inserted and its one
        // sub-segment is counted.
        Interner in;
        const auto mesh = triangulate({{seg({1, 1, 0}, {9, 9, 0})}, {}, tri}, in);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->unhonoured, 1u);
    }
    {
        // Two properly crossing constraints without their crossing point: one cannot be made an
        // edge and is counted; the pieces still tile the source.
        Interner in;
        RetriInput input{{seg({1, 1, 0}, {5, 3, 0}), seg({1, 3, 0}, {5, 1, 0})}, {}, tri};
        const auto mesh = triangulate(input, in);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->unhonoured, 1u);
        const auto faults = tiling_faults(input, in, *mesh);
        for (const std::string& f : faults)
            EXPECT_TRUE(f == "constraint is not a chain of edges" ||
                        f == "unhonoured sub-segments" ||
                        f == "recovery passes did not reach their fixed point")
                << f;
    }
    {
        // The budget already exhausted: the source triangle alone, nothing counted.
        Interner in;
        const auto saved = budget::current_values();
        budget::OP_CAP = 0;
        const auto mesh = triangulate({{seg({1, 1, 0}, {3, 2, 0})}, {}, tri}, in);
        budget::load_values(saved);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->tris.size(), 1u);
        EXPECT_EQ(mesh->unhonoured, 0u);
    }
}

TEST(Retriangulation, PiecesKeepTheSourceWindingInEveryProjection) {
    // Source triangles facing each axis, either way round; constraints lie in their planes.
    struct Case {
        std::array<Point3, 3> tri;
        Point3 a, b;
    };
    const Case cases[] = {
        {{{{0, 0, 0}, {0, 4, 0}, {0, 0, 4}}}, {0, 1, 1}, {0, 2, 1}},
        {{{{0, 0, 0}, {0, 0, 4}, {0, 4, 0}}}, {0, 1, 1}, {0, 2, 1}},
        {{{{0, 0, 0}, {0, 0, 4}, {4, 0, 0}}}, {1, 0, 1}, {1, 0, 2}},
        {{{{0, 0, 0}, {4, 0, 4}, {4, 4, 0}}}, {3, 1, 2}, {3, 2, 1}},
        {{{{0, 0, 0}, {4, 4, 0}, {4, 0, 4}}}, {3, 1, 2}, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        Interner in;
        RetriInput input{{seg(c.a, c.b)}, {}, c.tri};
        const auto mesh = triangulate(input, in);
        ASSERT_TRUE(mesh);
        EXPECT_TRUE(tiling_faults(input, in, *mesh).empty());
        EXPECT_GE(mesh->tris.size(), 5u);
    }
}

// A random source triangle on a coarse grid in a plane where grid points are exact, and 1-20
// constraints between its barycentric grid points (corners, edge points, shared ends, collinear
// runs and overlaps all happen), with every proper crossing given as a loose implicit point.
RetriInput random_case(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> coord(-16, 16), coeff(-2, 2), axis_pick(0, 2), grid(0, 8),
        count(1, 20), coin(0, 1);
    const int dependent = axis_pick(rng);
    const int alpha = coeff(rng), beta = coeff(rng);
    const auto lift = [&](double s, double t) {
        Point3 p{};
        const std::uint8_t u = axis_u(static_cast<std::uint8_t>(dependent));
        const std::uint8_t v = axis_v(static_cast<std::uint8_t>(dependent));
        p[u] = s;
        p[v] = t;
        p[dependent] = alpha * s + beta * t + 0.5;
        return p;
    };
    RetriInput input;
    for (;;) {
        for (Point3& c : input.corners) c = lift(coord(rng) / 8.0, coord(rng) / 8.0);
        if (projection_axis(input.corners[0], input.corners[1], input.corners[2]).first !=
            DEGENERATE_AXIS)
            break;
    }
    const Point3 c0 = input.corners[0];
    const Point3 e1 = {input.corners[1][0] - c0[0], input.corners[1][1] - c0[1],
                       input.corners[1][2] - c0[2]};
    const Point3 e2 = {input.corners[2][0] - c0[0], input.corners[2][1] - c0[1],
                       input.corners[2][2] - c0[2]};
    const auto grid_point = [&] {
        int i = grid(rng), j = grid(rng);
        if (i + j > 8) i = 8 - i, j = 8 - j;
        Point3 p{};
        for (int k = 0; k < 3; ++k) p[k] = c0[k] + (i * e1[k] + j * e2[k]) / 8.0;
        return p;
    };
    std::vector<std::pair<Point3, Point3>> segments;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        const Point3 a = grid_point(), b = grid_point();
        segments.push_back({a, b});
        input.constraints.push_back(seg(a, b));
    }
    const std::uint8_t axis =
        projection_axis(input.corners[0], input.corners[1], input.corners[2]).first;
    const Point3 up = axis == 0 ? Point3{1, 0, 0} : axis == 1 ? Point3{0, 1, 0} : Point3{0, 0, 1};
    for (std::size_t i = 0; i < segments.size(); ++i)
        for (std::size_t j = i + 1; j < segments.size(); ++j) {
            const auto& [a, b] = segments[i];
            const auto& [c, d] = segments[j];
            const Sign s1 = predicates::orient2d(a, b, c, axis),
                       s2 = predicates::orient2d(a, b, d, axis);
            const Sign s3 = predicates::orient2d(c, d, a, axis),
                       s4 = predicates::orient2d(c, d, b, axis);
            if (s1 == Sign::Zero || s2 == Sign::Zero || s1 == s2 || s3 == Sign::Zero ||
                s4 == Sign::Zero || s3 == s4)
                continue;
            const Point3 c_up = {c[0] + up[0], c[1] + up[1], c[2] + up[2]};
            if (coin(rng))
                input.points.push_back(Lpi{a, b, c, d, c_up});
            else {
                const Point3 a_up = {a[0] + up[0], a[1] + up[1], a[2] + up[2]};
                input.points.push_back(Tpi{{input.corners[0], input.corners[1], input.corners[2], a,
                                            b, a_up, c, d, c_up}});
            }
        }
    return input;
}

#if defined(__SANITIZE_ADDRESS__)
// The instrumented build checks fewer random triangles; the others check all of them.
constexpr int RANDOM_TRIANGLES = 150;
#else
constexpr int RANDOM_TRIANGLES = 10000;
#endif

TEST(Retriangulation, RandomConstraintsOnACoarseGridTileExactly) {
    std::mt19937_64 rng(33);
    int failures = 0;
    for (int i = 0; i < RANDOM_TRIANGLES && failures < 5; ++i) {
        const RetriInput input = random_case(rng);
        Interner in;
        const auto mesh = triangulate(input, in);
        ASSERT_TRUE(mesh);
        auto faults = tiling_faults(input, in, *mesh);
        if (!recovery_reaches_fixed_point(input, in)) faults.push_back("recovery passes failed");
        if (!faults.empty()) {
            ++failures;
            ADD_FAILURE() << "case " << i << ": " << faults.front() << " (" << faults.size()
                          << " faults, " << input.constraints.size() << " constraints)";
        }
    }
}

} // namespace
