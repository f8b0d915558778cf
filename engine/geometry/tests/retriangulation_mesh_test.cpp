// Cavity insertion into the re-triangulation mesh: inside, on an inner edge, on the outline, at
// a vertex and outside; pieces keep the source orientation; the staged id tests agree with the
// rationals.
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "kernel/rational.hpp"
#include "kernel/retriangulate.hpp"
#include "kernel/retriangulate/mesh.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::retriangulate;

struct Square {
    Interner in;
    Mesh2d mesh;
    std::uint32_t id(double x, double y) { return in.intern(Explicit{{x, y, 0}}); }
    Square() {
        const std::uint32_t a = id(0, 0), b = id(4, 0), c = id(4, 4), d = id(0, 4);
        mesh.axis = 2;
        mesh.orientation = Sign::Positive;
        mesh.tris = {{a, b, c}, {a, c, d}};
    }
    void expect_consistent() {
        for (const auto& [u, v, w] : mesh.tris)
            EXPECT_EQ(orient2d_v(in, u, v, w, mesh.axis), mesh.orientation);
    }
};

TEST(RetriangulationMesh, InsertionCases) {
    struct Case {
        double x, y;
        std::size_t triangles;
    };
    const Case cases[] = {
        {1, 3, 4}, // inside one triangle: three pieces
        {2, 2, 4}, // on the shared diagonal: two become four
        {2, 0, 3}, // on the outline: one becomes two
        {4, 4, 2}, // an existing vertex: unchanged
        {9, 9, 2}, // outside: unchanged
    };
    for (const Case& c : cases) {
        Square s;
        // An implicit point for the shared diagonal's midpoint, the others explicit.
        const std::uint32_t p =
            c.x == 2 && c.y == 2
                ? s.in.intern(Lpi{{2, 2, -1}, {2, 2, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}})
                : s.id(c.x, c.y);
        insert_point(s.mesh, s.in, p);
        EXPECT_EQ(s.mesh.tris.size(), c.triangles) << c.x << "," << c.y;
        s.expect_consistent();
    }
}

TEST(RetriangulationMesh, ManyPointsKeepOrientationAndTheBoxTestRejectsNothingNeeded) {
    Square s;
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> c(1, 63);
    for (int i = 0; i < 120; ++i) insert_point(s.mesh, s.in, s.id(c(rng) / 16.0, c(rng) / 16.0));
    s.expect_consistent();
    // Every interned point is a vertex: it lies inside the square.
    std::set<std::uint32_t> vertices;
    for (const auto& t : s.mesh.tris) vertices.insert(t.begin(), t.end());
    EXPECT_EQ(vertices.size(), s.in.size());
    EXPECT_FALSE(s.mesh.approx.empty());
}

TEST(RetriangulationMesh, StagedIdTestsMatchTheRationals) {
    Interner in;
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> c(-4, 4);
    for (int i = 0; i < 200; ++i) {
        const Point3 p = {c(rng) * 0.5, c(rng) * 0.5, c(rng) * 0.5};
        if (i % 2)
            in.intern(Explicit{p});
        else
            in.intern(Lpi{p, {p[0] + 0.1, p[1], p[2] + 1}, {0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}});
    }
    const auto& pts = in.points();
    for (std::uint32_t i = 0; i + 2 < in.size(); ++i) {
        EXPECT_EQ(cmp_lex_v(in, i, i + 1), rational::cmp_lex(pts[i], pts[i + 1]));
        EXPECT_EQ(orient2d_v(in, i, i + 1, i + 2, 1),
                  rational::orient2d_3i(pts[i], pts[i + 1], pts[i + 2], 1));
    }
    EXPECT_EQ(projection_axis({0, 0, 0}, {1, 1, 1}, {2, 2, 2}).first, DEGENERATE_AXIS);
}

} // namespace
