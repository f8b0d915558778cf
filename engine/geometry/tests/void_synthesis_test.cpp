// Opening mesh syntheses used when cutters are prepared: internal membrane removal and the
// reconciliation of cutter vertices with host vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh_fixtures.hpp"
#include "router/voids/synthesis/host_vertices.hpp"
#include "router/voids/synthesis/membranes.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::test::add_box;
using tessik::test::box;

Mesh stacked_cubes() {
    Mesh m;
    add_box(m, {0, 0, 0}, {1, 1, 1});
    add_box(m, {0, 0, 1}, {1, 1, 2});
    return m;
}

TEST(InternalMembrane, BackToBackCapsBetweenTheEndPlanesGo) {
    const Mesh stacked = stacked_cubes();
    struct Case {
        const char* what;
        Mesh mesh;
        Vec3 direction;
        std::size_t triangles;
    };
    // Facing caps whose centroid rectangles (x from 1/3 to 2/3 of each box) overlap by only
    // 0.0005 along x, and by 0.0015: then the two caps with centroids in the overlap go.
    Mesh apart;
    add_box(apart, {0, 0, 0}, {1, 1, 1});
    add_box(apart, {0.33283f, 0, 1}, {1.33283f, 1, 2});
    Mesh overlapping;
    add_box(overlapping, {0, 0, 0}, {1, 1, 1});
    add_box(overlapping, {0.33183f, 0, 1}, {1.33183f, 1, 2});
    Mesh flat = tessik::test::mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                      {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2});
    const Case cases[] = {
        {"stacked along z", stacked, {0, 0, 1}, 20},
        {"stacked, cut along x", stacked, {1, 0, 0}, 24},
        {"stacked, no direction: the longest axis z", stacked, {0, 0, 0}, 20},
        {"one box", box({0, 0, 0}, {1, 1, 1}), {0, 0, 1}, 12},
        {"caps overlapping by 0.0005", apart, {0, 0, 1}, 24},
        {"caps overlapping by 0.0015", overlapping, {0, 0, 1}, 22},
        {"three triangles",
         tessik::test::mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1, 0, 1, 2}),
         {0, 0, 1},
         3},
        {"a flat mesh across the direction", flat, {0, 0, 1}, 4},
    };
    for (const Case& c : cases) {
        const Mesh out = synthesis::remove_internal_membrane(c.mesh, c.direction);
        EXPECT_EQ(out.indices.size() / 3, c.triangles) << c.what;
        EXPECT_EQ(out.positions, c.mesh.positions) << c.what;
    }
    // The caps at z = 0 and z = 2 stay; those at z = 1 go.
    const Mesh out = synthesis::remove_internal_membrane(stacked, {0, 0, 1});
    for (std::size_t t = 0; t + 2 < out.indices.size(); t += 3) {
        bool all_at_one = true;
        for (int k = 0; k < 3; ++k)
            all_at_one = all_at_one && out.positions[3 * out.indices[t + k] + 2] == 1.0f;
        EXPECT_FALSE(all_at_one);
    }
}

TEST(HostVertexReconciliation, NeighbouringCellsSnapOntoTheHostVertex) {
    const Mesh host = tessik::test::mesh_of({{1, 0, 0}, {1, 1, 0}}, {});
    const Vec3 z{0, 0, 1};
    struct Case {
        const char* what;
        float x;
        bool moved;
    };
    const Case cases[] = {
        {"one cell beside the host vertex", 1.00002f, true},
        {"in the host vertex's own cell", 1.000004f, false},
        {"more than one cell away", 1.0001f, false},
    };
    for (const Case& c : cases) {
        Mesh cutter = tessik::test::mesh_of({{c.x, 0, 0}, {3, 3, 3}}, {0, 1, 1});
        EXPECT_EQ(host_vertices::reconcile_positions_with_host_vertices(cutter, host, z), c.moved)
            << c.what;
        EXPECT_EQ(cutter.positions[0], c.moved ? 1.0f : c.x) << c.what;
    }
    EXPECT_EQ(host_vertices::cell({1.00002f, 0, 0})[0], 65537);
    EXPECT_EQ(host_vertices::cell({1.000004f, 0, 0})[0], 65536);
}

TEST(HostVertexReconciliation, NoMergesNoTiltsNoBadInput) {
    const Mesh host = tessik::test::mesh_of({{1, 0, 0}}, {});
    const Vec3 z{0, 0, 1};
    // Two cutter cells both next to one host cell: neither moves.
    Mesh two = tessik::test::mesh_of({{1.00002f, 0, 0}, {0.99998f, 0, 0}}, {0, 1, 1});
    EXPECT_FALSE(host_vertices::reconcile_positions_with_host_vertices(two, host, z));

    // An edge along the direction whose lower end would snap and upper end would not: withdrawn.
    Mesh edge = tessik::test::mesh_of({{1.00002f, 0, 0}, {1.00002f, 0, 1}}, {0, 1, 1});
    EXPECT_FALSE(host_vertices::reconcile_positions_with_host_vertices(edge, host, z));
    // With a host vertex beside the upper end too, both ends shift alike and snap.
    const Mesh two_hosts = tessik::test::mesh_of({{1, 0, 0}, {1, 0, 1}}, {});
    EXPECT_TRUE(host_vertices::reconcile_positions_with_host_vertices(edge, two_hosts, z));
    EXPECT_EQ(edge.positions[0], 1.0f);
    EXPECT_EQ(edge.positions[3], 1.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Mesh cutter;
        Vec3 direction;
    };
    const Case cases[] = {
        {"a coordinate of 2e9", tessik::test::mesh_of({{1.00002f, 0, 0}, {2e9f, 0, 0}}, {0, 1, 1}),
         z},
        {"a NaN coordinate", tessik::test::mesh_of({{1.00002f, 0, 0}, {nan, 0, 0}}, {0, 1, 1}), z},
        {"an infinite direction",
         tessik::test::mesh_of({{1.00002f, 0, 0}}, {0, 0, 0}),
         {0, 0, std::numeric_limits<double>::infinity()}},
        {"no host vertex near", tessik::test::mesh_of({{5, 5, 5}}, {0, 0, 0}), z},
        {"no positions", Mesh{}, z},
    };
    for (const Case& c : cases) {
        Mesh cutter = c.cutter;
        EXPECT_FALSE(
            host_vertices::reconcile_positions_with_host_vertices(cutter, host, c.direction))
            << c.what;
        EXPECT_EQ(cutter.positions.size(), c.cutter.positions.size()) << c.what;
        for (std::size_t i = 0; i < cutter.positions.size(); ++i) {
            if (!std::isnan(c.cutter.positions[i])) {
                EXPECT_EQ(cutter.positions[i], c.cutter.positions[i]) << c.what;
            }
        }
    }
}

TEST(InternalMembrane, PlaneKeysOnTheDepthCells) {
    // Two unit squares stacked along z with a gap between the upper cap of the lower piece and
    // the lower cap of the upper one. The cell is 0.005 of the span, but never below 0.0005.
    struct Case {
        const char* what;
        float lower_top, upper_bottom, upper_top;
        std::size_t triangles;
    };
    const Case cases[] = {
        {"a gap of 0.3 cells: one plane", 1.0f, 1.003f, 2.0f, 20},
        {"a gap of 1.2 cells: two planes", 1.0f, 1.012f, 2.0f, 24},
        // Span 0.05: 0.005 x span would be 0.00025; the floor 0.0005 puts both on one plane.
        {"a gap of 0.0002 in a short stack", 0.025f, 0.0252f, 0.05f, 20},
    };
    for (const Case& c : cases) {
        Mesh m;
        add_box(m, {0, 0, 0}, {1, 1, c.lower_top});
        add_box(m, {0, 0, c.upper_bottom}, {1, 1, c.upper_top});
        EXPECT_EQ(synthesis::remove_internal_membrane(m, {0, 0, 1}).indices.size() / 3, c.triangles)
            << c.what;
    }
    // An index past the positions: the mesh comes back as it was.
    Mesh bad = stacked_cubes();
    bad.indices[0] = 1000;
    EXPECT_EQ(synthesis::remove_internal_membrane(bad, {0, 0, 1}).indices, bad.indices);
}

TEST(HostVertexReconciliation, TheHostsBoxAnswersAsTheWholeHostDoes) {
    // With the host's box given, a cutter whose grown box misses it is answered without reading
    // the host's vertices: every answer and every moved position must be the one the whole host
    // gives. The grown box reaches 2^-15 beyond the cutter's corners.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float reach = 3.0517578125e-05f;
    const Mesh cutter = tessik::test::mesh_of({{1.00002f, 0, 0}, {1.00002f, 1, 0}}, {0, 1, 1});
    struct Case {
        const char* what;
        Mesh host;
    };
    const Case cases[] = {
        {"a host vertex beside the cutter", tessik::test::mesh_of({{1, 0, 0}, {9, 9, 9}}, {})},
        {"the host far away", tessik::test::mesh_of({{5, 5, 5}, {6, 6, 6}}, {})},
        {"the host's box just past the grown box",
         tessik::test::mesh_of({{1.00002f + 2 * reach, 0, 0}, {3, 1, 0}}, {})},
        {"a host vertex on the grown box's face",
         tessik::test::mesh_of({{1.00002f - reach, 0, 0}, {0, 0, 0}}, {})},
        {"the host beside it on one axis only", tessik::test::mesh_of({{1, 0, 5}, {1, 1, 6}}, {})},
        {"a NaN host vertex inside the box",
         tessik::test::mesh_of({{1, nan, 0}, {1, 0, 0}, {9, 9, 9}}, {})},
        {"only NaN host vertices", tessik::test::mesh_of({{nan, 0, 0}, {1, nan, 0}}, {})},
        {"no host vertices", Mesh{}},
    };
    int moved = 0;
    for (const Case& c : cases) {
        Mesh whole = cutter, boxed = cutter;
        const bool by_whole =
            host_vertices::reconcile_positions_with_host_vertices(whole, c.host, {0, 0, 1});
        const host_vertices::HostBox box = host_vertices::host_box(c.host);
        const bool by_box =
            host_vertices::reconcile_positions_with_host_vertices(boxed, c.host, {0, 0, 1}, &box);
        EXPECT_EQ(by_box, by_whole) << c.what;
        EXPECT_EQ(boxed.positions, whole.positions) << c.what;
        moved += by_whole;
    }
    // The cases reach both answers.
    EXPECT_EQ(moved, 2);
}

} // namespace
