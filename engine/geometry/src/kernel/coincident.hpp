// Whether two plane normals are close enough in direction for their planes to be treated as one
// family of coincident candidates.
#pragma once

#include "kernel.hpp"

namespace tessik::geometry::kernel::coincident {

// Each normal scaled by a power of two that brings its largest absolute component into [1, 2),
// then 2 (a . b)^2 >= |a|^2 |b|^2: the normals' lines are at most 45 degrees apart.
bool coincident_planes(const Point3& a, const Point3& b);

} // namespace tessik::geometry::kernel::coincident
