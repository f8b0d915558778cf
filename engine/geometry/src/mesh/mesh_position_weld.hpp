// The position weld: snaps vertices to an absolute grid of the given tolerance, merges the vertices
// of a cell (the first one gives the merged vertex its unsnapped position), optionally averages
// their normals, and drops triangles that collapse. Cells are aligned to multiples of the
// tolerance, so two vertices closer than the tolerance can fall into different cells.
#pragma once

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::mesh::mesh_position_weld {

Mesh weld_impl(const Mesh& mesh, bool average_normals, float tolerance);

} // namespace tessik::geometry::mesh::mesh_position_weld
