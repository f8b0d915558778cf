// Refinement of the long thin triangles a cut leaves around its openings: slivers inside the cut
// prisms' boxes are refined, the result is compared with a plain refinement of the whole mesh,
// and the better one is kept when it may replace the mesh.
#pragma once

#include <span>

#include "facet_weld.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router::voids::prism_cut {

// The rim refinement, the plain one or the input, in that order of preference.
Mesh refine_rim_slivers(Mesh&& mesh, std::span<const facet_weld::Region> cut_boxes);

} // namespace tessik::geometry::router::voids::prism_cut
