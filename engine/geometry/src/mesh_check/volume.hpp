// Signed volume of a mesh (positive for counter-clockwise winding seen from outside).
#pragma once

#include <array>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::mesh_check::volume {

// About `pivot`; -0.0 with no triangle. Every index must address a vertex.
double signed_volume_about(const Mesh& mesh, const std::array<double, 3>& pivot);

// `signed_volume_about` for each of four pivots in one pass over the triangles, each the same
// number bit for bit.
std::array<double, 4> signed_volumes_about(const Mesh& mesh,
                                           const std::array<std::array<double, 3>, 4>& pivots);

// About the centre of the f32 box of all positions (origin when fewer than three values).
double signed_volume(const Mesh& mesh);

} // namespace tessik::geometry::mesh_check::volume
