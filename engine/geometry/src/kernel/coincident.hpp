// Whether two plane normals are close enough in direction for their planes to be treated as one
// family of coincident candidates.
#pragma once

#include "kernel.hpp"

namespace tessik::geometry::kernel::coincident {

// Normals are first rescaled by powers of two so the largest |component| is in [1, 2) (exact, and
// safe from overflow); the test 2 (a . b)^2 >= |a|^2 |b|^2 then accepts lines within 45 degrees of
// each other.
bool coincident_planes(const Point3& a, const Point3& b);

} // namespace tessik::geometry::kernel::coincident
