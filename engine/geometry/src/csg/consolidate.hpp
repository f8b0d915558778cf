// The triangle tests of coplanar consolidation, shared with the exact kernel's weld passes.
#pragma once

#include "kernel/soup.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg {

// The boolean layer's triangle is the kernel's: three f64 points.
using Triangle = kernel::Tri;

} // namespace tessik::geometry::csg

namespace tessik::geometry::csg::consolidate {

// Needle test. A triangle is a needle when its longest edge is 0, inf or NaN, or when its shortest
// edge is under 2^-13 times the longest edge rounded down to a power of two (NaN edges are ignored
// unless every edge is NaN). Its normal cannot be trusted, so consolidation drops it both on input
// and on output.
bool tri_is_needle(const Triangle& triangle);

// Appends the triangle as three new vertices carrying `normal` and one index triple, unless it
// is a needle. Positions are taken as already relative to the mesh's origin.
void emit_triangle(Mesh& mesh, const kernel::Point3& p0, const kernel::Point3& p1,
                   const kernel::Point3& p2, const kernel::Point3& normal);

} // namespace tessik::geometry::csg::consolidate
