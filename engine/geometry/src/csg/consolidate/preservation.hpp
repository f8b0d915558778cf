// The closure measures consolidation chooses its candidates by.
#pragma once

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg::consolidate::preservation {

// Well formed and finite, and after the 1e-4 position weld every edge is used exactly once in
// each direction.
bool public_weld_closed(const Mesh& mesh);

// The candidate has more unbalanced edges than the reference on the 1,000 grid or, failing that,
// on the 10,000 grid.
bool signed_boundary_worse(const Mesh& candidate, const Mesh& reference);

} // namespace tessik::geometry::csg::consolidate::preservation
