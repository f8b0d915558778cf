// How the exact kernel reads a mesh: one triangle per whole index triple in order, corners in f64
// snapped to the 2^-16 grid, triangles with a missing or non-finite corner left out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernel/mesh_bridge.hpp"

namespace {

using namespace tessik::geometry;

TEST(MeshToTris, KeepsWholeFiniteTrianglesSnappedToTheGrid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Mesh mesh;
    mesh.positions = {0.1f,  0.0f,   0.0f,  // 0
                      1.0f,  0.0f,   0.0f,  // 1
                      0.0f,  -2.5f,  3.0f,  // 2
                      nan,   0.0f,   0.0f,  // 3
                      0.0f,  inf,    0.0f,  // 4
                      1e30f, -1e-6f, 0.0f}; // 5
    mesh.indices = {0, 1, 2,                // kept
                    0, 1, 3,                // NaN corner
                    4, 1, 2,                // infinite corner
                    0, 1, 6,                // index past the positions
                    2, 2, 2,                // degenerate: kept
                    5, 0, 1,                // kept, snapped
                    0, 1};                  // incomplete triple
    const kernel::Soup soup = kernel::mesh_bridge::mesh_to_tris(mesh);
    ASSERT_EQ(soup.size(), 3u);
    const double snapped_tenth = std::round(double(0.1f) * 65536.0) / 65536.0;
    EXPECT_NE(snapped_tenth, double(0.1f));
    EXPECT_EQ(soup[0][0], (kernel::Point3{snapped_tenth, 0.0, 0.0}));
    EXPECT_EQ(soup[0][2], (kernel::Point3{0.0, -2.5, 3.0}));
    EXPECT_EQ(soup[1][0], soup[1][2]);
    EXPECT_EQ(soup[2][0][0], double(1e30f));
    // -1e-6 rounds to the grid's zero, which keeps its sign.
    EXPECT_EQ(soup[2][0][1], 0.0);
    for (const kernel::Tri& tri : soup)
        for (const kernel::Point3& p : tri)
            for (double v : p) EXPECT_EQ(v * 65536.0, std::round(v * 65536.0));
}

} // namespace
