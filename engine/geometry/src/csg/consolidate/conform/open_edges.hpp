// Edge balance on a grid: vertices are welded by their grid keys (stored coordinates times the
// scale, nearest integer, saturating), and each undirected edge counts +1 per use from its
// smaller to its larger end and -1 per use back. A closed, consistently oriented surface has every
// count zero. Meshes are expected to have every index below their vertex count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg::consolidate::conform::open_edges {

using GridKey = std::array<std::int64_t, 3>;

// Edges with a non-zero count after welding on the grid; an edge collapsed to one welded vertex
// counts -1 and so is always unbalanced. 0 for meshes of at most 8 position values or fewer than
// 3 indices.
std::size_t count_open_boundary_edges_at(const Mesh& mesh, double scale);

// The unbalanced edges as pairs of grid keys (edges collapsed on the grid are skipped), in hash
// order.
std::vector<std::pair<GridKey, GridKey>> open_edge_endpoints_at(const Mesh& mesh, double scale);

} // namespace tessik::geometry::csg::consolidate::conform::open_edges
