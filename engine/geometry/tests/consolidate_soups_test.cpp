// Sliver soups through the consolidation stages: every face comes back as few clean triangles,
// closed, outward and with the exact volume of the soup.
#include <random>

#include <gtest/gtest.h>

#include "consolidate_fixtures.hpp"
#include "tessik/geometry/csg/consolidate/preservation.hpp"
#include "tessik/geometry/exact_topology.hpp"

namespace {

using namespace tessik::test::consolidation;
using tessik::geometry::Mesh;
using tessik::geometry::kernel::ExactRational;
namespace c = tessik::geometry::csg::consolidate;

void expect_closed_outward(const Mesh& m, const ExactRational& volume6_expected) {
    EXPECT_EQ(c::conform::open_edges::count_open_boundary_edges_at(m, 1000.0), 0u);
    EXPECT_EQ(c::conform::open_edges::count_open_boundary_edges_at(m, 10000.0), 0u);
    EXPECT_TRUE(tessik::geometry::exact_topology::strict_closed_mesh(m));
    EXPECT_TRUE(c::preservation::public_weld_closed(m));
    EXPECT_TRUE(volume6(m) == volume6_expected);
}

TEST(ConsolidateSoups, SliveredCubeComesBackAsTwelveTriangles) {
    std::mt19937 rng(7);
    Mesh soup;
    sliver_box(soup, {0, 0, 0}, {1, 1, 1}, 1000, rng);
    ASSERT_EQ(soup.triangle_count(), 6000u);
    const Staged staged = run_stages(soup);
    EXPECT_EQ(staged.buckets.size(), 6u);
    ASSERT_TRUE(staged.success);
    EXPECT_FALSE(staged.conformed);
    for (const auto& plan : staged.planned.plans) {
        EXPECT_TRUE(plan.raw.empty());
        EXPECT_EQ(plan.regions.size(), 1u);
    }
    EXPECT_EQ(staged.mesh.triangle_count(), 12u);
    EXPECT_TRUE(volume6(soup) == ExactRational(6.0));
    expect_closed_outward(staged.mesh, ExactRational(6.0));
}

// A block whose right half leans out at the front: the bottom face's front edge meets two front
// faces and the small step face between them at (1, 0, 0), a corner of those faces that the
// bottom face's cleaned outline has no reason to keep. Every face is slivered at its own points.
Mesh leaning_block(std::size_t n, std::mt19937& rng) {
    const P3 a0{0, 0, 0}, b0{2, 0, 0}, c0{2, 1, 0}, d0{0, 1, 0}, m0{1, 0, 0};
    const P3 a1{0, 0, 1}, b1{2, -0.5, 1}, c1{2, 1, 1}, d1{0, 1, 1}, m1{1, 0, 1}, s1{1, -0.5, 1};
    const P3 t1{1, 1, 1};
    Mesh m;
    sliver_quad(m, b0, a0, d0, c0, n, rng); // bottom, without a vertex at m0
    sliver_quad(m, a1, m1, t1, d1, n, rng); // top, left part
    sliver_quad(m, s1, b1, c1, t1, n, rng); // top, right part (m1 lies on its edge t1 - s1)
    sliver_quad(m, c0, d0, d1, c1, n, rng); // back
    sliver_quad(m, a0, a1, d1, d0, n, rng); // left
    sliver_quad(m, b0, c0, c1, b1, n, rng); // right
    sliver_quad(m, a0, m0, m1, a1, n, rng); // front, upright part
    sliver_quad(m, m0, b0, b1, s1, n, rng); // front, leaning part
    sliver_triangle(m, m0, s1, m1, n, rng); // the step between them
    return m;
}

TEST(ConsolidateSoups, SeamVertexOfOnePlaneIsRestoredInItsNeighbour) {
    std::mt19937 rng(11);
    const Mesh soup = leaning_block(40, rng);
    // 2 x 2.25: the block of volume 2 and the leaning wedge of 0.25.
    ASSERT_TRUE(volume6(soup) == ExactRational(13.5));
    const Staged staged = run_stages(soup);
    ASSERT_TRUE(staged.success);
    EXPECT_TRUE(staged.conformed);
    expect_closed_outward(staged.mesh, ExactRational(13.5));
    // Eight planes, each one region; without conformity the bottom face would lack (1, 0, 0).
    EXPECT_EQ(staged.planned.plans.size(), 8u);
    for (const auto& plan : staged.planned.plans) EXPECT_EQ(plan.regions.size(), 1u);
}

// A wall [0, 4] x [0, 0.2] x [0, 3] with a through window [1, 2] x [1, 2] in x and z, as the
// exact difference leaves it: the front and back faces in four slivered strips around the
// window, the four reveals and the outer faces slivered too.
Mesh wall_with_window(std::size_t n, std::mt19937& rng) {
    Mesh m;
    const double y0 = 0.0, y1 = 0.25;
    // Front (y = y0, outward -y) and back (y = y1, outward +y) annuli as four rectangles each,
    // given in (x, z) counter-clockwise seen from -y.
    const std::array<std::array<double, 4>, 4> rects = {{{0, 0, 4, 1},   // below the window
                                                         {0, 2, 4, 3},   // above it
                                                         {0, 1, 1, 2},   // left of it
                                                         {2, 1, 4, 2}}}; // right of it
    for (const auto& r : rects) {
        const double x0 = r[0], z0 = r[1], x1 = r[2], z1 = r[3];
        sliver_quad(m, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, n, rng);
        sliver_quad(m, {x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, n, rng);
    }
    // Outer faces.
    sliver_quad(m, {0, y0, 0}, {0, y1, 0}, {4, y1, 0}, {4, y0, 0}, n, rng); // bottom, -z
    sliver_quad(m, {0, y0, 3}, {4, y0, 3}, {4, y1, 3}, {0, y1, 3}, n, rng); // top, +z
    sliver_quad(m, {0, y0, 0}, {0, y0, 3}, {0, y1, 3}, {0, y1, 0}, n, rng); // left, -x
    sliver_quad(m, {4, y0, 0}, {4, y1, 0}, {4, y1, 3}, {4, y0, 3}, n, rng); // right, +x
    // Reveals, facing into the window.
    sliver_quad(m, {1, y0, 1}, {1, y1, 1}, {1, y1, 2}, {1, y0, 2}, n, rng); // x = 1, +x
    sliver_quad(m, {2, y0, 1}, {2, y0, 2}, {2, y1, 2}, {2, y1, 1}, n, rng); // x = 2, -x
    sliver_quad(m, {1, y0, 1}, {2, y0, 1}, {2, y1, 1}, {1, y1, 1}, n, rng); // z = 1, +z
    sliver_quad(m, {1, y0, 2}, {1, y1, 2}, {2, y1, 2}, {2, y0, 2}, n, rng); // z = 2, -z
    return m;
}

TEST(ConsolidateSoups, WallMinusWindowKeepsOneRegionPerFace) {
    std::mt19937 rng(5);
    const Mesh soup = wall_with_window(30, rng);
    // 6 x (4 x 3 - 1) x 0.25.
    const ExactRational expected(16.5);
    ASSERT_TRUE(volume6(soup) == expected);
    const Staged staged = run_stages(soup);
    ASSERT_TRUE(staged.success);
    EXPECT_EQ(staged.planned.plans.size(), 10u);
    for (const auto& plan : staged.planned.plans) {
        EXPECT_TRUE(plan.raw.empty());
        EXPECT_EQ(plan.regions.size(), 1u);
    }
    expect_closed_outward(staged.mesh, expected);
    // Minimal: 8 for each annulus, 2 for each of the 8 rectangles.
    EXPECT_LE(staged.mesh.triangle_count(), 4u * 32u);
}

} // namespace
