// The exact crossing test of a probe segment with a triangle, from which classification counts
// ray parity.
#pragma once

#include "kernel.hpp"

namespace tessik::geometry::kernel::arrangement::ray_parity {

// Strict segment/triangle crossing, all in exact orient3d: p and q must be strictly on different
// sides of the plane and the segment must pierce the triangle's interior. Grazing an edge or
// vertex, an endpoint on the plane, or a degenerate triangle all give false, so a counted hit is
// never ambiguous.
bool exact_seg_hits_tri(const Point3& p, const Point3& q, const Point3& a, const Point3& b,
                        const Point3& c);

} // namespace tessik::geometry::kernel::arrangement::ray_parity
