// The union of any number of meshes in one arrangement.
#pragma once

#include <vector>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::kernel::mesh_bridge::nary_union {

// With `promote`, operands are welded onto each other's nearly coincident faces first. An empty
// mesh when the budget trips.
Mesh arrange(std::vector<Mesh> meshes, bool promote);

} // namespace tessik::geometry::kernel::mesh_bridge::nary_union
