// Closing of the seams between side faces and rebuilt caps: the two sides are triangulated
// independently, so a vertex of one often sits in the middle of an edge of the other. Such a
// T-junction is no gap, but the surface is not paired edge to edge until the triangle is split
// through the vertex.
#pragma once

#include <optional>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router::voids::prism_cut {

// The cut with nearly coincident vertices snapped and every triangle whose one open edge
// carries such vertices split into a fan through them; nothing when there was nothing to close,
// a triangle has T-junctions on two edges, the repair is not strictly paired at 1e-4 and at 1e-3
// or it changes the volume by more than scale x 2^-21 x area.
std::optional<Mesh> close_seams(const Mesh& cut, const Mesh& host);

} // namespace tessik::geometry::router::voids::prism_cut
