// The triangle tests of coplanar consolidation, shared with the exact kernel's weld passes.
#pragma once

#include "tessik/geometry/kernel/soup.hpp"

namespace tessik::geometry::csg {

// The boolean layer's triangle is the kernel's: three f64 points.
using Triangle = kernel::Tri;

} // namespace tessik::geometry::csg

namespace tessik::geometry::csg::consolidate {

// A needle: the longest edge is zero, infinite or NaN, or the shortest edge is below 2^-13 times
// the largest power of two not above the longest (a NaN edge is passed over unless all are NaN).
// Such a triangle has no trustworthy normal, so consolidation neither keeps nor emits it.
bool tri_is_needle(const Triangle& triangle);

} // namespace tessik::geometry::csg::consolidate
