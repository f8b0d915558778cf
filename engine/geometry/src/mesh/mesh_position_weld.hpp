// The position weld: snaps vertices to an absolute grid of the given tolerance, merges the vertices
// of a cell (the first one gives the merged vertex its unsnapped position), optionally averages
// their normals, and drops triangles that collapse. Cells are aligned to multiples of the
// tolerance, so two vertices closer than the tolerance can fall into different cells.
#pragma once

#include <cstdint>
#include <vector>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::mesh::mesh_position_weld {

Mesh weld_impl(const Mesh& mesh, bool average_normals, float tolerance);

// The triangles the weld keeps, three corners each as the welded mesh numbers its vertices
// (`weld_impl(mesh, _, tolerance).indices`), without making the welded mesh: for the closure
// tests that read nothing else. `vertices` is set to the welded mesh's vertex count.
std::vector<std::uint32_t> welded_corners(const Mesh& mesh, float tolerance, std::size_t& vertices);

} // namespace tessik::geometry::mesh::mesh_position_weld
