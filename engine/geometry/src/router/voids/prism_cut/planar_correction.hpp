// Correction of an already cut host with the prism-cut machinery: each opening mesh is prepared
// as a prism and cut out in turn, without merging, seam closing or volume checks.
#pragma once

#include <optional>
#include <span>

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router::voids::prism_cut {

// A copy of the host for no openings; nothing when the prism cut is off, the host cannot be
// read or is not closed, an opening is not a prism or cannot be cut, or the result is not closed
// enough to emit.
std::optional<Mesh> correct_planar_overlap(const Mesh& host, std::span<const Mesh> openings);

} // namespace tessik::geometry::router::voids::prism_cut
