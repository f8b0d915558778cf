// Exact containment of a point in a triangle of its own plane, seen in a projection.
#pragma once

#include <cstdint>

#include "tessik/geometry/kernel.hpp"
#include "tessik/geometry/kernel/soup.hpp"

namespace tessik::geometry::kernel::coplanar {

// With `orientation` the (non-zero) orientation of the triangle in the projection dropping
// `axis`: false when the point lies strictly on the outer side of an edge (T0 T1, T1 T2, T2 T0,
// exact orient2d against the orientation), true inside or on the boundary.
bool point_in_tri(const ImplicitPoint& x, const Tri& triangle, std::uint8_t axis, Sign orientation);

} // namespace tessik::geometry::kernel::coplanar
