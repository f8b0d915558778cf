#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "facet_weld.hpp"
#include "mesh_fixtures.hpp"

namespace {

using namespace tessik::geometry;
using tessik::test::mesh_of;
using facet_weld::weld_near_coplanar_facets;

bool on_grid(float v) {
    const double s = double(v) * 65536.0;
    return s == std::round(s);
}

float z_of(const Mesh& m, std::size_t v) { return m.positions[3 * v + 2]; }

TEST(FacetWeld, TooLittleToWeldIsCopied) {
    const Mesh one = mesh_of({{0, 0, 0}, {1, 0, 0.3f}, {0, 1, 0}}, {0, 1, 2});
    EXPECT_EQ(weld_near_coplanar_facets(one), one);
    // The second triangle's first two corners share a 1e-4 cell: one facet is left.
    const Mesh collapsed = mesh_of({{0, 0, 0}, {1, 0, 0.3f}, {0, 1, 0}, {0.00002f, 0, 0}},
                                   {0, 1, 2, 0, 3, 2});
    EXPECT_EQ(weld_near_coplanar_facets(collapsed), collapsed);
}

TEST(FacetWeld, TiltedPairMovesOntoOneGridPlane) {
    Mesh m = mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0.0001f}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
    m.normals = std::vector<float>(12, 0.5f);
    const Mesh out = weld_near_coplanar_facets(m);
    EXPECT_EQ(out.indices, m.indices);
    EXPECT_EQ(out.normals, m.normals);
    ASSERT_EQ(out.positions.size(), m.positions.size());
    EXPECT_NE(out.positions, m.positions);
    for (std::size_t i = 0; i < out.positions.size(); ++i) {
        EXPECT_TRUE(on_grid(out.positions[i])) << i;
        EXPECT_LE(std::fabs(out.positions[i] - m.positions[i]), 0.00005 + 1.0 / 131072) << i;
    }
    // A planar quad off the grid is re-snapped, each coordinate by at most 2^-17.
    const Mesh quad = mesh_of({{0.1f, 0.1f, 0.3f}, {1.1f, 0.1f, 0.3f}, {1.1f, 1.1f, 0.3f},
                               {0.1f, 1.1f, 0.3f}},
                              {0, 1, 2, 0, 2, 3});
    const Mesh snapped = weld_near_coplanar_facets(quad);
    EXPECT_NE(snapped.positions, quad.positions);
    for (std::size_t i = 0; i < quad.positions.size(); ++i) {
        EXPECT_TRUE(on_grid(snapped.positions[i]));
        EXPECT_LE(std::fabs(snapped.positions[i] - quad.positions[i]), 1.0 / 131072 + 1e-9);
    }
}

TEST(FacetWeld, CornerTooFarFromTheFittedPlaneStays) {
    const Mesh m = mesh_of({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0.0006f}},
                           {0, 1, 2, 0, 2, 3});
    const Mesh out = weld_near_coplanar_facets(m);
    for (const std::size_t v : {1u, 3u})
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out.positions[3 * v + k], m.positions[3 * v + k]) << v;
}

// Disjoint triangles, each flat at its own height (reversed winding when asked).
Mesh stacked(const std::vector<float>& heights, const std::vector<bool>& reversed = {}) {
    Mesh m;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const auto base = static_cast<std::uint32_t>(m.vertex_count());
        const float x = 3.0f * float(i);
        m.positions.insert(m.positions.end(),
                           {x, 0, heights[i], x + 1, 0, heights[i], x, 1, heights[i]});
        const bool r = i < reversed.size() && reversed[i];
        m.indices.insert(m.indices.end(), {base, r ? base + 2 : base + 1, r ? base + 1 : base + 2});
    }
    return m;
}

TEST(FacetWeld, RunsFollowNeighbouringOffsetSteps) {
    struct Case {
        const char* what;
        std::vector<float> heights;
        std::vector<bool> reversed;
        bool common_plane;
    };
    const std::vector<Case> cases = {
        {"steps of 0.00004", {0, 0.00004f, 0.00008f}, {}, true},
        {"a step of 0.00006", {0, 0.00006f}, {}, false},
        {"opposite normals on one plane", {0, 0.00001f}, {false, true}, true},
    };
    for (const Case& c : cases) {
        const Mesh m = stacked(c.heights, c.reversed);
        const Mesh out = weld_near_coplanar_facets(m);
        bool all_equal = true;
        for (std::size_t v = 0; v < out.vertex_count(); ++v)
            all_equal = all_equal && z_of(out, v) == z_of(out, 0);
        EXPECT_EQ(all_equal, c.common_plane) << c.what;
        if (!c.common_plane) {
            EXPECT_EQ(out, m) << c.what;
        }
    }
}

TEST(FacetWeld, DirectionKeyBoundary) {
    struct Case {
        float tilt; // of the second triangle's normal towards +x
        bool fitted;
    };
    for (const Case c : {Case{0.0004f, true}, Case{0.0006f, false}}) {
        // A flat triangle and a disjoint one through the origin tilted about y.
        const Mesh m = mesh_of({{2, 0, 0}, {3, 0, 0}, {2, 1, 0}, {0, 0, 0}, {1, 0, -c.tilt}, {0, 1, 0}},
                               {0, 1, 2, 3, 4, 5});
        EXPECT_EQ(weld_near_coplanar_facets(m) != m, c.fitted) << c.tilt;
    }
}

// Top and bottom faces of a slab 0.00003 thick, straddling a weld cell boundary; the side
// walls close it when asked.
Mesh slab(bool closed) {
    Mesh m = tessik::test::box({0, 0, 0.00004f}, {1, 1, 0.00007f});
    if (!closed) m.indices.resize(12); // the bottom (z = lo) and top (z = hi) faces only
    return m;
}

TEST(FacetWeld, ParallelFacesKeepTheirOwnPlanesOnlyInAClosedSource) {
    for (const bool closed : {true, false}) {
        const Mesh out = weld_near_coplanar_facets(slab(closed));
        // Vertex 0 is on the bottom face, vertex 4 on the top face.
        EXPECT_EQ(z_of(out, 0) != z_of(out, 4), closed) << closed;
    }
}

TEST(FacetWeld, VerticesOfOneCellEndTogether) {
    // Two distinct vertices 5e-6 apart in one cell, each used by one triangle of a planar quad.
    const Mesh m = mesh_of({{0.1f, 0.1f, 0.2f}, {1.1f, 0.1f, 0.2f}, {1.1f, 1.1f, 0.2f},
                            {0.1f, 1.1f, 0.2f}, {0.100005f, 0.1f, 0.2f}},
                           {0, 1, 2, 4, 2, 3});
    const Mesh out = weld_near_coplanar_facets(m);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out.positions[k], out.positions[12 + k]);
    EXPECT_NE(out.positions, m.positions);
}

} // namespace
