// The triangle tests of coplanar consolidation, shared with the exact kernel's weld passes.
#pragma once

#include "kernel/soup.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg {

// The boolean layer's triangle is the kernel's: three f64 points.
using Triangle = kernel::Tri;

} // namespace tessik::geometry::csg

namespace tessik::geometry::csg::consolidate {

// A needle: the longest edge is zero, infinite or NaN, or the shortest edge is below 2^-13 times
// the largest power of two not above the longest (a NaN edge is passed over unless all are NaN).
// Such a triangle has no trustworthy normal, so consolidation neither keeps nor emits it.
bool tri_is_needle(const Triangle& triangle);

// Appends the triangle as three new vertices carrying `normal` and one index triple, unless it
// is a needle. Positions are taken as already relative to the mesh's origin.
void emit_triangle(Mesh& mesh, const kernel::Point3& p0, const kernel::Point3& p1,
                   const kernel::Point3& p2, const kernel::Point3& normal);

} // namespace tessik::geometry::csg::consolidate
