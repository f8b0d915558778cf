// Welding of operand vertices onto the nearly coincident faces of the other operand, so that the
// arrangement sees touching faces as coplanar.
#pragma once

#include <vector>

#include "tessik/geometry/kernel/soup.hpp"

namespace tessik::geometry::kernel::plane_weld {

// In place, every operand against every other.
void promote_operands_mutually(std::vector<Soup>& operands);
// In place, the cutter's vertices onto the host's faces.
void promote_cutter_verts_onto_host_faces(Soup& cutter, const Soup& host);
void promote_subtract_cutter_onto_host_faces(Soup& cutter, const Soup& host);

} // namespace tessik::geometry::kernel::plane_weld
