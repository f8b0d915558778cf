// Sliver census of a mesh.
#pragma once

#include <cstdint>
#include <utility>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::mesh_check::shape {

inline constexpr double SLIVER_RATIO = 50.0;

// (triangles whose longest side over the height onto it exceeds SLIVER_RATIO, the worst ratio).
// Triangles with an index past the vertex count or with a zero cross product are left out.
std::pair<std::uint64_t, double> triangle_shape(const Mesh& mesh);

} // namespace tessik::geometry::mesh_check::shape
