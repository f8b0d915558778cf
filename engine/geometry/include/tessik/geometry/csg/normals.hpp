// Per-vertex normals computed from the triangles of a mesh.
#pragma once

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg::normals {

// Replaces `normals` by one normal per vertex: the normalised sum of the unnormalised face normals
// (so larger triangles weigh more) of the valid triangles that use the vertex, or (0, 0, 1) when
// that sum is too short (at most 1e-6, which covers unused vertices). Fewer than 3 position values:
// nothing changes.
void calculate_normals(Mesh& mesh);

} // namespace tessik::geometry::csg::normals
