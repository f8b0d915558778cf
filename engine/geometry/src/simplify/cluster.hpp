// Vertex clustering: vertices that share a cell of a grid are merged into the first of them, and
// the grid coarsens pass by pass until the triangle count reaches the target.
#pragma once

#include "tessik/geometry/mesh.hpp"

#include <cstdint>

namespace tessik::geometry::simplify::cluster {

struct ClusterResult {
    Mesh mesh;
    std::uint32_t passes = 0;
};

// Target = max(min_triangles, 1, ceil(ratio x triangles)); at most 10 passes, the cell starting at
// 0.0025 of the box diagonal and growing by 1.6 per pass. The result has no normals.
ClusterResult cluster_to_ratio(const Mesh& mesh, std::uint32_t min_triangles, float ratio);

} // namespace tessik::geometry::simplify::cluster
