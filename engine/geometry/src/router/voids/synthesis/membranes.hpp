// Removal of internal membranes from opening meshes assembled from stacked pieces: where two
// pieces meet, back-to-back caps lie in one plane inside the solid and would make it look open.
#pragma once

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::synthesis {

// A copy of `mesh` without the caps (across `direction`, or across its longest box axis when the
// direction is degenerate) that face both ways on one inner plane where both sides' centroid
// rectangles overlap by more than 0.001 on both in-plane axes. Only the index list changes.
Mesh remove_internal_membrane(const Mesh& mesh, const Vec3& direction);

} // namespace tessik::geometry::router::voids::synthesis
