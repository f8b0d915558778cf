// The exact crossing test of a probe segment with a triangle, from which classification counts
// ray parity.
#pragma once

#include "kernel.hpp"

namespace tessik::geometry::kernel::arrangement::ray_parity {

// True exactly when p and q lie strictly on opposite sides of the triangle's plane and the
// segment passes strictly inside the triangle (exact orient3d throughout). Through an edge or a
// vertex, with an end on the plane, or for a degenerate triangle: false.
bool exact_seg_hits_tri(const Point3& p, const Point3& q, const Point3& a, const Point3& b,
                        const Point3& c);

} // namespace tessik::geometry::kernel::arrangement::ray_parity
