// The room a weld or an edge count reserves for a mesh: what a closed mesh has, about one point
// per two triangles and three halves of an edge per triangle, and a few more for the smallest.
// Meshes that list each corner of each triangle have many more vertices than points, and tables
// sized for every corner or every side were several times the mesh, their pages touched afresh
// at every weld. A mesh that shares less grows the tables.
#pragma once

#include <algorithm>
#include <cstddef>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::mesh {

// Distinct points: never more than the vertices.
inline std::size_t closed_points(const Mesh& m) {
    return std::min(m.vertex_count(), m.triangle_count() / 2 + 16);
}

// Undirected edges.
inline std::size_t closed_edges(const Mesh& m) {
    return m.triangle_count() * 3 / 2 + 16;
}

} // namespace tessik::geometry::mesh
