// The faces that line an opening: for every prism face, the part inside the host, triangulated
// from the seams the host triangles left on it, with normals pointing into the opening.
#pragma once

#include <span>
#include <vector>

#include "router/voids/prism_cut/cut.hpp"

namespace tessik::geometry::router::voids::prism_cut {

// The vertices of the cap region's outline on level plane k: both rings' points and their
// proper crossings.
std::vector<Vec2d> cap_plane_breakpoints(const PrismFrame& frame, std::size_t k);

// Appends the lining triangles of every face, in face order; false (and the cut refused) when
// any face cannot be triangulated.
bool build_face_caps(const PrismFrame& frame, std::span<const PrismFace> faces,
                     std::span<const std::vector<Seam>> seams, std::span<const PTri> host,
                     std::span<const Box3> boxes, std::vector<PTri>& out);

} // namespace tessik::geometry::router::voids::prism_cut
