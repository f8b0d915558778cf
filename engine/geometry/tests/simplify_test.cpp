/*
 * Checks mesh simplification: replacing a mesh by its bounding box, merging vertices by cells
 * until a triangle target is met, and removing small shells enclosed in larger ones. The stages
 * are tested alone and through simplify_mesh, which combines them according to its options, leaves
 * small meshes alone and finishes with a clean-up of bad triangles. The parity test covers the
 * question whether a point lies inside a closed set of triangles. Most inputs are built from flat
 * grids and axis-aligned boxes, whose triangle counts are known in advance.
 */
#include "simplify/boxify.hpp"
#include "simplify/cavities.hpp"
#include "simplify/cluster.hpp"
#include "simplify/ray_parity.hpp"
#include "tessik/geometry/simplify.hpp"

#include "mesh_expectations.hpp"

#include <cmath>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace {

using namespace tessik::geometry;
using simplify::SimplifyOptions;
using simplify::boxify::box_from_positions_aabb;
using simplify::cavities::CavityRemoval;
using simplify::cavities::drop_enclosed_cavities;
using simplify::cluster::cluster_to_ratio;

Mesh points(std::vector<float> positions) {
    Mesh m;
    m.positions = std::move(positions);
    return m;
}

// Two opposite corners are enough, since the box is made from the bounds of the positions and
// needs no indices.
Mesh box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return box_from_positions_aabb(points({x0, y0, z0, x1, y1, z1}));
}

// A flat grid of cells x cells squares in z = 0, two triangles each, vertices shared.
Mesh grid(std::uint32_t cells, float size = 1.0f) {
    Mesh m;
    // Vertices are laid down row by row along x. The coordinates divide by the number of cells, so
    // it must be at least 1.
    for (std::uint32_t j = 0; j <= cells; ++j)
        for (std::uint32_t i = 0; i <= cells; ++i)
            m.positions.insert(m.positions.end(),
                               {size * float(i) / float(cells), size * float(j) / float(cells), 0});
    const std::uint32_t row = cells + 1;
    for (std::uint32_t j = 0; j < cells; ++j)
        for (std::uint32_t i = 0; i < cells; ++i) {
            // The lower left corner of the cell. With 4 cells a row has 5 vertices, so cell (1, 1)
            // starts at 6 and gives the triangles 6 7 12 and 6 12 11, both counterclockwise seen
            // from +z.
            const std::uint32_t a = j * row + i;
            m.indices.insert(m.indices.end(), {a, a + 1, a + row + 1, a, a + row + 1, a + row});
        }
    return m;
}

// Sums the determinant of each triangle's corners, taken about the origin. The result is six times
// the enclosed volume only for a closed mesh, and it is positive when the winding is outward.
double volume6(const Mesh& m) {
    double v = 0;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        double p[3][3];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) p[k][a] = m.positions[3 * m.indices[t + k] + a];
        v += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) +
             p[0][1] * (p[1][2] * p[2][0] - p[1][0] * p[2][2]) +
             p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    }
    return v;
}

TEST(Boxify, TwentyFourVerticesTwelveOutwardTriangles) {
    // Ten values make three vertices and a remainder. The NaN must not reach the z bounds, which
    // come from 3 and 9, and the trailing 7 must not be read as an x, or the upper x bound would
    // be 7 instead of 1.
    Mesh m = points({1, 2, 3, -1, 5, std::nanf(""), 0, 0, 9, 7});
    tessik::test::give_every_field(m);
    m.indices = {0, 1, 2};
    const Mesh b = box_from_positions_aabb(m);
    // Each of the six faces has four vertices of its own, so that corners can carry a different
    // normal per face: 24 vertices, 72 normal values, two triangles a face.
    EXPECT_EQ(b.vertex_count(), 24u);
    EXPECT_EQ(b.triangle_count(), 12u);
    EXPECT_EQ(b.normals.size(), 72u);
    const auto [lo, hi] = b.bounds();
    EXPECT_EQ(lo, (std::array<float, 3>{-1, 0, 3}));
    EXPECT_EQ(hi, (std::array<float, 3>{1, 5, 9}));
    // Closed and wound outward: six times the volume is 6 x (2 x 5 x 6).
    EXPECT_NEAR(volume6(b), 6.0 * 60.0, 1e-9);
    // Every triangle's face normal agrees with its vertices' normal.
    for (std::size_t t = 0; t < b.indices.size(); t += 3) {
        const auto i = b.indices[t], j = b.indices[t + 1], k = b.indices[t + 2];
        float e1[3], e2[3];
        for (int a = 0; a < 3; ++a) {
            e1[a] = b.positions[3 * j + a] - b.positions[3 * i + a];
            e2[a] = b.positions[3 * k + a] - b.positions[3 * i + a];
        }
        // The cross product of two edges from the first corner points to the side from which the
        // triangle looks counterclockwise.
        const float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        const float along =
            c[0] * b.normals[3 * i] + c[1] * b.normals[3 * i + 1] + c[2] * b.normals[3 * i + 2];
        // A strict comparison also rules out a triangle without area, whose cross product would be
        // zero.
        EXPECT_GT(along, 0.0f) << t;
    }
    tessik::test::expect_derived_frame(b, m);
}

// Without positions the input is returned whole, its indices and flag included. Two values are not
// a full vertex, so no bound is ever updated: the lower corner stays at the largest float, and the
// box is built from that.
TEST(Boxify, WithoutPositionsACopyAndTooFewValuesTheInvertedBox) {
    Mesh none;
    none.indices = {0, 1, 2};
    none.welded = 1;
    EXPECT_EQ(box_from_positions_aabb(none), none);
    const Mesh inverted = box_from_positions_aabb(points({1, 2}));
    EXPECT_EQ(inverted.vertex_count(), 24u);
    EXPECT_EQ(inverted.positions[0], std::numeric_limits<float>::max());
}

TEST(SimplifyMesh, BelowMinimumComesBackUnchangedUnlessBoxified) {
    Mesh m = grid(4);
    // One triangle fewer than the grid's 32 falls below the default minimum, so neither clustering
    // nor cavity removal runs although both are requested.
    m.indices.resize(31 * 3);
    SimplifyOptions options;
    options.cluster_ratio = 0.1f;
    options.drop_cavities = true;
    const auto kept = simplify::simplify_mesh(m, options);
    EXPECT_TRUE(kept.unchanged);
    EXPECT_EQ(kept.mesh, m);
    EXPECT_EQ(kept.source_triangles, 31u);
    EXPECT_EQ(kept.result_triangles, 31u);

    // Boxing takes precedence over the minimum and over the other two options, which are still
    // set: the result is the plain box of 12 triangles with no clustering pass.
    options.boxify = true;
    const auto boxed = simplify::simplify_mesh(m, options);
    EXPECT_FALSE(boxed.unchanged);
    EXPECT_EQ(boxed.source_triangles, 31u);
    EXPECT_EQ(boxed.result_triangles, 12u);
    EXPECT_EQ(boxed.mesh.vertex_count(), 24u);
    EXPECT_EQ(boxed.cluster_passes, 0u);

    const auto empty = simplify::simplify_mesh(Mesh{}, SimplifyOptions{});
    EXPECT_TRUE(empty.unchanged);
}

TEST(SimplifyMesh, ClustersDropsCavitiesAndCleansUp) {
    // A finely subdivided closed box with a small box inside it.
    Mesh outer = box(0, 0, 0, 10, 10, 10).subdivided(3); // 768 triangles
    outer.normals.clear();
    outer.merge(box(4, 4, 4, 5, 5, 5));
    SimplifyOptions options;
    options.cluster_ratio = 0.25f;
    options.drop_cavities = true;
    const auto out = simplify::simplify_mesh(outer, options);
    EXPECT_FALSE(out.unchanged);
    // Each subdivision turns a triangle into four, 12 x 4 x 4 x 4 = 768, and the inner box adds
    // 12.
    EXPECT_EQ(out.source_triangles, 780u);
    EXPECT_EQ(out.cavities_dropped, 1u);
    EXPECT_EQ(out.cavity_triangles_dropped, 12u);
    EXPECT_GE(out.cluster_passes, 1u);
    // The bound is a quarter of the 768 triangles left without the cavity, 192; a quarter of all
    // 780 would be 195.
    EXPECT_LE(out.result_triangles, 768u / 4);
    EXPECT_EQ(out.result_triangles, out.mesh.triangle_count());
    EXPECT_TRUE(out.mesh.normals.empty());
    EXPECT_FALSE(out.mesh.needs_degenerate_cleanup());
}

TEST(SimplifyMesh, FinalCleanUpDropsDegenerateThinAndInvalidTriangles) {
    Mesh m = grid(4); // 32 regular triangles
    // The first appended vertex, 25 for this grid. Seven are added, which makes 32 in all, so
    // index 99 is out of range.
    const auto v = std::uint32_t(m.vertex_count());
    m.positions.insert(m.positions.end(), {0, 0, 0, 1, 0, 0, 0.5f, 0.000001f, 0, // thin
                                           0, 0, 0, 0.000001f, 0, 0, 0, 1, 0, // edge ratio 1e6
                                           std::nanf(""), 0, 0});
    m.indices.insert(m.indices.end(), {v, v + 1, v + 2, v + 3, v + 4, v + 5, 0, 1, 99,
                                       v + 6, 1, 2, // NaN measure: kept
                                       0, 1});      // trailing remainder
    // Default options request no other stage here, so the changes come from the clean-up alone.
    const auto out = simplify::simplify_mesh(m, SimplifyOptions{});
    EXPECT_FALSE(out.unchanged);
    EXPECT_EQ(out.source_triangles, 36u);
    // Of 36 whole triangles the thin one, the one with the extreme edge ratio and the one with
    // index 99 go, leaving the 32 of the grid and the NaN one. The two leftover indices are
    // neither counted nor kept.
    EXPECT_EQ(out.result_triangles, 33u);
    EXPECT_EQ(std::vector<std::uint32_t>(out.mesh.indices.begin(), out.mesh.indices.begin() + 96),
              std::vector<std::uint32_t>(m.indices.begin(), m.indices.begin() + 96));
    EXPECT_EQ(out.mesh.indices.back(), 2u);
    // The clean-up edits indices only: vertices that lost their triangle stay, so the remaining
    // indices need no renumbering.
    EXPECT_EQ(out.mesh.vertex_count(), m.vertex_count());
}

TEST(Cluster, CopiesWhenThereIsNothingToDo) {
    struct Case {
        const char* name;
        Mesh mesh;
        std::uint32_t min_triangles;
        float ratio;
    };
    Mesh same = grid(4);
    for (float& v : same.positions) v = 2.0f; // zero diagonal
    Mesh unit_spread = grid(4);
    // Two unused far vertices stretch the box so that the first pass collapses every triangle.
    Mesh collapsing = grid(4);
    collapsing.positions.insert(collapsing.positions.end(), {0, 0, 0, 10000, 0, 0});
    // The minimum is a floor for the target. A ratio of 0.1 asks for about 3 of the 32 triangles,
    // but a minimum of 32 raises that to the present count, so nothing is left to do; a NaN ratio
    // ends at the minimum as well.
    const std::vector<Case> cases = {
        {"too few indices", points({0, 0, 0}), 1, 0.5f},
        {"ratio 1", unit_spread, 1, 1.0f},
        {"ratio above 1", unit_spread, 1, 3.0f},
        {"target at the count", unit_spread, 32, 0.1f},
        {"NaN ratio, minimum at the count", unit_spread, 32, std::nanf("")},
        {"zero diagonal", same, 1, 0.1f},
        {"first pass leaves nothing", collapsing, 1, 0.5f},
    };
    for (const auto& c : cases) {
        const auto r = cluster_to_ratio(c.mesh, c.min_triangles, c.ratio);
        EXPECT_EQ(r.passes, 0u) << c.name;
        // The whole mesh is compared, so a pass that empties it must hand back the input and not a
        // partly clustered result.
        EXPECT_EQ(r.mesh, c.mesh) << c.name;
    }
}

TEST(Cluster, ReachesTheTargetWithOriginalPositionsAndNoNormals) {
    Mesh g = grid(64, 10.0f); // 8192 triangles
    // The input gets normals so that their absence from the result means something.
    g.normals.assign(g.positions.size(), 0.0f);
    tessik::test::give_every_field(g);
    const auto r = cluster_to_ratio(g, 32, 0.1f);
    EXPECT_GE(r.passes, 1u);
    EXPECT_LE(r.passes, 10u);
    // A tenth of 8192 is 819.2, rounded up here to 820.
    EXPECT_LE(r.mesh.triangle_count(), 820u);
    EXPECT_GT(r.mesh.triangle_count(), 0u);
    EXPECT_TRUE(r.mesh.normals.empty());
    tessik::test::expect_derived_frame(r.mesh, g);
    // A cluster must be represented by one of the input's own vertices. An averaged position would
    // not be found in this set, which compares floats exactly.
    std::set<std::array<float, 3>> original;
    for (std::size_t i = 0; i < g.positions.size(); i += 3)
        original.insert({g.positions[i], g.positions[i + 1], g.positions[i + 2]});
    for (std::size_t i = 0; i < r.mesh.positions.size(); i += 3)
        EXPECT_TRUE(original.count({r.mesh.positions[i], r.mesh.positions[i + 1],
                                    r.mesh.positions[i + 2]}));
    // Every vertex is used, numbered in first use.
    std::uint32_t next = 0;
    // next counts the vertices seen so far, so an index may repeat an earlier one or be exactly
    // the next new one: 0 1 2 0 2 3 passes, 0 2 1 does not. Ending at the vertex count shows that
    // no vertex is unused.
    for (std::uint32_t i : r.mesh.indices) {
        EXPECT_LE(i, next);
        if (i == next) ++next;
    }
    EXPECT_EQ(next, r.mesh.vertex_count());
}

TEST(Cluster, NonFiniteCoordinatesSaturateIntoCells) {
    // A NaN coordinate is left out of the box and its cell key saturates to 0.
    Mesh g = grid(16);
    // This is the x coordinate of vertex 5.
    g.positions[3 * 5] = std::nanf("");
    const auto r = cluster_to_ratio(g, 1, 0.5f);
    EXPECT_GE(r.passes, 1u);
    EXPECT_LE(r.mesh.triangle_count(), g.triangle_count() / 2);

    // An infinite coordinate makes the diagonal infinite: nothing is clustered.
    Mesh infinite = grid(16);
    infinite.positions[3 * 5] = std::numeric_limits<float>::infinity();
    const auto copy = cluster_to_ratio(infinite, 1, 0.5f);
    EXPECT_EQ(copy.passes, 0u);
    EXPECT_EQ(copy.mesh, infinite);
}

TEST(Cavities, Table) {
    struct Case {
        const char* name;
        Mesh mesh;
        CavityRemoval expected;
    };
    Mesh nested = box(0, 0, 0, 10, 10, 10);
    nested.merge(box(4, 4, 4, 5, 5, 5));
    Mesh outside = box(0, 0, 0, 10, 10, 10);
    outside.merge(box(20, 20, 20, 21, 21, 21));
    Mesh open = box(0, 0, 0, 10, 10, 10);
    // With two triangles missing the outer shell no longer closes, so it cannot enclose anything
    // and the inner box stays.
    open.indices.erase(open.indices.begin() + 6, open.indices.begin() + 12); // top face gone
    open.merge(box(4, 4, 4, 5, 5, 5));
    Mesh too_big = box(0, 0, 0, 10, 10, 10);
    // The inner box has edges of 9 and an area of 6 x 81 = 486 against 600 for the outer one. In
    // the nested case the areas are 6 and 600.
    too_big.merge(box(0.5f, 0.5f, 0.5f, 9.5f, 9.5f, 9.5f));
    Mesh seven = box(0, 0, 0, 10, 10, 10);
    seven.merge(box(4, 4, 4, 5, 5, 5));
    // The merged box's triangles come last, so the first 21 indices are seven triangles of the
    // outer box alone.
    seven.indices.resize(21);
    Mesh single = box(0, 0, 0, 10, 10, 10);
    const std::vector<Case> cases = {
        {"nested box", nested, {1, 12}},
        {"box outside", outside, {0, 0}},
        {"outer shell open", open, {0, 0}},
        {"inner shell above a quarter of the area", too_big, {0, 0}},
        {"seven triangles", seven, {0, 0}},
        {"one component", single, {0, 0}},
    };
    for (const auto& c : cases) {
        Mesh m = c.mesh;
        // The removal works in place, hence the copy. Box faces share no vertex indices, yet a box
        // counts as one component, so shells are joined by position.
        EXPECT_EQ(drop_enclosed_cavities(m, 0.000001f), c.expected) << c.name;
        EXPECT_EQ(m.positions, c.mesh.positions) << c.name;
        if (c.expected.components == 0) {
            EXPECT_EQ(m.indices, c.mesh.indices) << c.name;
        }
    }
    Mesh m = nested;
    drop_enclosed_cavities(m, 0.000001f);
    // The outer box was merged into first, so what remains is exactly its own index list. The 24
    // vertices of the dropped box stay behind unreferenced.
    EXPECT_EQ(m.indices, box(0, 0, 0, 10, 10, 10).indices);
    EXPECT_EQ(m.vertex_count(), 48u);
}

TEST(RayParity, EnclosedOutsideAndGrazing) {
    using simplify::ray_parity::point_enclosed;
    using simplify::ray_parity::Triangle3;
    const Mesh b = box(0, 0, 0, 1, 1, 1);
    std::vector<Triangle3> tris;
    // The parity test takes bare triangles, so the indexed box is unrolled into corner
    // coordinates.
    for (std::size_t t = 0; t < b.indices.size(); t += 3) {
        Triangle3 tri;
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) tri[k][a] = b.positions[3 * b.indices[t + k] + a];
        tris.push_back(tri);
    }
    EXPECT_TRUE(point_enclosed({0.5, 0.5, 0.5}, tris, 1.0));
    EXPECT_TRUE(point_enclosed({0.1, 0.9, 0.3}, tris, 1.0));
    EXPECT_FALSE(point_enclosed({2, 2, 2}, tris, 1.0));
    // With no triangles there is nothing to cross, and the point counts as outside.
    EXPECT_FALSE(point_enclosed({0.5, 0.5, 0.5}, {}, 1.0));
    // Chosen so that, after the nudges of the rays, the +x ray runs through the diagonal of the
    // face x = 1 and the +y ray through the diagonal of the face y = 1: both are discarded, and
    // one valid ray is not enough.
    const double o = 1e-7;
    // The offsets from 0.5 are at most about 1e-7, so the point is well inside the cube. The
    // answer false comes from the discarded rays and not from where the point lies.
    const double py = 0.5, pz = py - 0.4 * o, px = pz + 0.7 * (2 * o);
    EXPECT_FALSE(point_enclosed({px, py, pz}, tris, 1.0));
    // Moving y takes the +x ray off its diagonal. The +y ray, whose place depends on x and z,
    // still meets its own, so two valid rays are enough to decide.
    EXPECT_TRUE(point_enclosed({px, py + 1e-4, pz}, tris, 1.0));
}

} // namespace
