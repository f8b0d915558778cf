// The box of a mesh's positions as a closed mesh of 24 vertices (four per face, with the face's
// outward normal) and 12 triangles wound counter-clockwise seen from outside.
#pragma once

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::simplify::boxify {

// A mesh without positions comes back as a copy.
Mesh box_from_positions_aabb(const Mesh& mesh);

} // namespace tessik::geometry::simplify::boxify
