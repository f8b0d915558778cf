// Cut admission and the parity judges of the void cut: the triangle floor and the volume bound
// of an accepted cut, ray parity (with its re-cast when a ray runs through a shared edge or a
// vertex), whole-line crossings, and the engulf and redundancy tests built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mesh_fixtures.hpp"
#include "router/voids/admission.hpp"
#include "router/voids/parity.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::test::box;

Mesh unit_cube() {
    return box({0, 0, 0}, {1, 1, 1});
}

// Two disjoint tetrahedra: 8 triangles.
Mesh two_tetrahedra() {
    Mesh m = tessik::test::unit_tetrahedron();
    Mesh far = tessik::test::unit_tetrahedron();
    for (std::size_t i = 0; i < far.positions.size(); i += 3) far.positions[i] += 5.0f;
    m.merge(far);
    return m;
}

Mesh first_triangles(const Mesh& m, std::size_t count) {
    Mesh out = m;
    out.indices.resize(3 * count);
    return out;
}

TEST(CutAdmission, TriangleFloorIsFourOrATwelfthOfTheHostIndices) {
    EXPECT_EQ(admission::minimum_cut_triangles(0), 4u);
    EXPECT_EQ(admission::minimum_cut_triangles(24), 4u);
    EXPECT_EQ(admission::minimum_cut_triangles(59), 4u);
    EXPECT_EQ(admission::minimum_cut_triangles(60), 5u);
    EXPECT_EQ(admission::minimum_cut_triangles(576), 48u);
    EXPECT_EQ(admission::minimum_cut_triangles(587), 48u);
}

TEST(CutAdmission, RefusesTooFewTrianglesAndKeepsTheHost) {
    // 192 triangles, so a result needs floor(576 / 12) = 48 of them.
    const Mesh host = unit_cube().subdivided(2);
    ASSERT_EQ(host.indices.size(), 576u);
    const Mesh candidate = unit_cube().subdivided(1);
    ASSERT_EQ(candidate.triangle_count(), 48u);
    const double inf = std::numeric_limits<double>::infinity();

    Mesh kept = host;
    EXPECT_FALSE(admission::accept_cut(kept, first_triangles(candidate, 47), inf));
    EXPECT_EQ(kept, host);

    Mesh replaced = host;
    EXPECT_TRUE(admission::accept_cut(replaced, Mesh(candidate), inf));
    EXPECT_EQ(replaced, candidate);

    // The floor of 4 holds even for a small host.
    Mesh small = two_tetrahedra();
    const Mesh before = small;
    EXPECT_FALSE(admission::accept_cut(small, first_triangles(unit_cube(), 3), inf));
    EXPECT_EQ(small, before);
    EXPECT_TRUE(admission::accept_cut(small, first_triangles(unit_cube(), 4), inf));
}

TEST(CutAdmission, VolumeBound) {
    // A unit cube cut to its lower half loses exactly 0.5 (dyadic coordinates: exact sums).
    const Mesh half = box({0, 0, 0}, {1, 1, 0.5f});
    struct Case {
        const char* name;
        double allowed;
        bool accepted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{"unbounded", std::numeric_limits<double>::infinity(), true},
                          Case{"exactly the loss", 0.5, true},
                          Case{"just below the loss", std::nextafter(0.5, 0.0), false},
                          Case{"nothing may go", 0.0, false}, Case{"not a number", nan, false}}) {
        Mesh host = unit_cube();
        EXPECT_EQ(admission::accept_cut(host, Mesh(half), c.allowed), c.accepted) << c.name;
        EXPECT_EQ(host, c.accepted ? half : unit_cube()) << c.name;
    }
}

TEST(CutAdmission, RefusesAResultWithoutPositions) {
    Mesh host = unit_cube();
    Mesh empty;
    empty.indices = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 2, 3};
    EXPECT_FALSE(admission::accept_cut(host, std::move(empty), 1e9));
    EXPECT_EQ(host, unit_cube());
}

TEST(ParityAlong, CubeInsideOutsideAndOnFaces) {
    const Mesh cube = unit_cube();
    struct Case {
        const char* name;
        Vec3 point;
        bool inside;
    };
    for (const Case& c :
         {Case{"centre", {0.5, 0.5, 0.5}, true}, Case{"outside", {2.0, 0.5, 0.5}, false},
          Case{"behind, ray through the cube", {-1.0, -1.0, -1.0}, false},
          // The hit at the start point (t = 0) is not counted; the ray then leaves once.
          Case{"on the bottom face, looking in", {0.3, 0.2, 0.0}, true},
          Case{"on the top face, looking out", {0.3, 0.2, 1.0}, false}})
        EXPECT_EQ(parity::parity_along(cube, c.point, parity::PARITY_RAY), c.inside) << c.name;
    EXPECT_FALSE(parity::parity_along(Mesh{}, {0.5, 0.5, 0.5}, parity::PARITY_RAY));
}

// The top face of the cube fixture is split along its diagonal from (0, 0, 1) to (1, 1, 1), and
// every point (0.5, 0.5, 1) - s D casts its ray exactly through that shared edge: both triangles
// count the hit, so a single crossing would read as two.
TEST(ParityAlong, RayThroughASharedEdgeIsCastAgain) {
    const Mesh cube = unit_cube();
    const Vec3 d = parity::PARITY_RAY;
    struct Case {
        double s;
        bool inside;
    };
    for (const Case& c : {Case{0.1, true}, Case{0.3, true}, Case{0.5, true}, Case{0.7, true},
                          // Outside: the ray enters through a side face, then leaves through
                          // the edge; counted three times it would read as inside.
                          Case{1.2, false}}) {
        const Vec3 p{0.5 - c.s * d[0], 0.5 - c.s * d[1], 1.0 - c.s * d[2]};
        EXPECT_EQ(parity::parity_along(cube, p, d), c.inside) << "s = " << c.s;
    }
}

TEST(ParityAlong, RayThroughAVertexIsCastAgain) {
    const Mesh cube = unit_cube();
    const Vec3 d = parity::PARITY_RAY;
    for (double s : {0.2, 0.5}) {
        const Vec3 p{1.0 - s * d[0], 1.0 - s * d[1], 1.0 - s * d[2]};
        EXPECT_TRUE(parity::parity_along(cube, p, d)) << "s = " << s;
    }
}

// The prepared casts, and the casts of many origins in one pass, answer as the casts over the
// mesh, on a grid of points around and through a cube (on its faces, edges and corners too), on
// the points whose rays run through its shared edge and its corner, along the three parity
// directions and along others asked in turn; and on a cube with a degenerate triangle and one
// whose index is past its positions; and on a finer cube with a second box beside it, whose
// triangles the prepared casts test in several blocks, the last one partly filled.
TEST(ParityAlong, PreparedCastsAnswerAsTheMesh) {
    Mesh damaged = unit_cube();
    damaged.indices.insert(damaged.indices.end(), {0, 0, 1, 0, 1, 99});
    Mesh fine = unit_cube().subdivided(2);
    tessik::test::add_box(fine, {0.25f, 0.25f, 1.25f}, {0.75f, 0.75f, 1.5f});
    ASSERT_EQ(fine.triangle_count(), 204u);
    const Vec3 d = parity::PARITY_RAY;
    std::vector<Vec3> points;
    for (int i = -1; i <= 5; ++i)
        for (int j = -1; j <= 5; ++j)
            for (int k = -1; k <= 5; ++k) points.push_back({0.25 * i, 0.25 * j, 0.25 * k});
    for (double s : {0.1, 0.5, 1.2})
        points.push_back({0.5 - s * d[0], 0.5 - s * d[1], 1.0 - s * d[2]});
    for (double s : {0.2, 0.5}) points.push_back({1.0 - s * d[0], 1.0 - s * d[1], 1.0 - s * d[2]});
    const Vec3 others[2] = {{0.0, 0.0, 1.0}, {0.3, -0.8, 0.52}};
    for (const Mesh& mesh : {unit_cube(), damaged, fine}) {
        const parity::Prepared prepared(mesh);
        int inside = 0;
        for (const Vec3& p : points) {
            for (const Vec3& dir : {parity::PARITY_RAY, parity::PARITY_RAY_SECOND,
                                    parity::PARITY_RAY_THIRD, others[0], others[1], others[0]}) {
                const bool expected = parity::parity_along(mesh, p, dir);
                EXPECT_EQ(prepared.parity_along(p, dir), expected)
                    << p[0] << " " << p[1] << " " << p[2] << " along " << dir[0] << " " << dir[1]
                    << " " << dir[2];
                inside += expected;
            }
        }
        EXPECT_GT(inside, 100);
        for (const Vec3& dir : {parity::PARITY_RAY, parity::PARITY_RAY_SECOND, others[1]}) {
            const std::vector<bool> all = parity::parities_along(mesh, points, dir);
            ASSERT_EQ(all.size(), points.size());
            for (std::size_t i = 0; i < points.size(); ++i)
                EXPECT_EQ(all[i], parity::parity_along(mesh, points[i], dir))
                    << points[i][0] << " " << points[i][1] << " " << points[i][2] << " along "
                    << dir[0] << " " << dir[1] << " " << dir[2];
        }
    }
    EXPECT_FALSE(parity::Prepared(Mesh{}).parity_along({0.5, 0.5, 0.5}, d));
    EXPECT_EQ(parity::parities_along(Mesh{}, points, d), std::vector<bool>(points.size(), false));
    EXPECT_TRUE(parity::parities_along(unit_cube(), {}, d).empty());
}

TEST(AxisLineCrossesMesh, CountsTheLineBehindThePoint) {
    const Mesh cube = unit_cube();
    EXPECT_TRUE(parity::axis_line_crosses_mesh(cube, {0.5, 0.5, 3.0}, {0.0, 0.0, 1.0}));
    EXPECT_TRUE(parity::axis_line_crosses_mesh(cube, {0.5, 0.5, 0.5}, {1.0, 0.0, 0.0}));
    EXPECT_FALSE(parity::axis_line_crosses_mesh(cube, {0.5, 3.0, 3.0}, {0.0, 0.0, 1.0}));
    EXPECT_FALSE(parity::axis_line_crosses_mesh(Mesh{}, {0.5, 0.5, 0.5}, {0.0, 0.0, 1.0}));
}

TEST(OpeningEngulfsHostSolid, ProbeStepFollowsTheThinnestExtent) {
    struct Case {
        std::array<float, 3> hi;
        double step;
    };
    for (const Case& c : {Case{{1.0f, 1.0f, 0.005f}, 1e-5}, Case{{10.0f, 10.0f, 10.0f}, 0.001},
                          Case{{1.0f, 1.0f, 0.5f}, 0.0005}})
        EXPECT_NEAR(parity::engulf_probe_step(box({0, 0, 0}, c.hi)), c.step, 1e-12);
}

TEST(OpeningEngulfsHostSolid, SwallowedOnlyWhenEveryVertexIsInside) {
    const Mesh opening = box({0, 0, 0}, {2, 2, 2});
    EXPECT_TRUE(parity::opening_engulfs_host_solid(box({0.5f, 0.5f, 0.5f}, {1, 1, 1}), opening));
    // Flush with the opening's faces: each vertex pulled inward by a hair is inside.
    EXPECT_TRUE(parity::opening_engulfs_host_solid(box({0, 0, 0}, {2, 2, 2}), opening));
    EXPECT_FALSE(parity::opening_engulfs_host_solid(box({0.5f, 0.5f, 0.5f}, {3, 1, 1}), opening));
    EXPECT_FALSE(parity::opening_engulfs_host_solid(Mesh{}, opening));
    EXPECT_FALSE(parity::opening_engulfs_host_solid(box({0.5f, 0.5f, 0.5f}, {1, 1, 1}), Mesh{}));
}

TEST(OpeningRedundantWithHost, SweptBesideOrThroughTheWall) {
    // A wall along x, 0.2 thick in y.
    const Mesh wall = box({0, 0, 0}, {5, 0.2f, 3});
    const Mesh beside = box({1, 0.5f, 1}, {2, 1.0f, 2});
    EXPECT_TRUE(parity::opening_redundant_with_host(wall, beside, {1.0, 0.0, 0.0}));
    EXPECT_FALSE(parity::opening_redundant_with_host(wall, beside, {0.0, 0.0, 0.0}));
    EXPECT_FALSE(parity::opening_redundant_with_host(wall, beside, {0.0, 1.0, 0.0}));
    const Mesh through = box({1, -0.1f, 1}, {2, 0.3f, 2});
    EXPECT_FALSE(parity::opening_redundant_with_host(wall, through, {0.0, 1.0, 0.0}));
    EXPECT_FALSE(parity::opening_redundant_with_host(wall, Mesh{}, {0.0, 1.0, 0.0}));
}

} // namespace
