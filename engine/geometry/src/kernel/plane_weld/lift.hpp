// Exact weld targets: points that lie exactly on a host triangle's plane and on the 2^-36 grid,
// so that a welded vertex is an ordinary f64 point the exact arrangement sees as coplanar.
// Pure functions; nothing allocates.
#pragma once

#include <cstdint>
#include <optional>

#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::plane_weld::lift {

inline constexpr std::uint8_t NO_AXIS = 255;

// The adaptive orient3d of p against the triangle is exactly zero (a NaN is off the plane).
bool on_plane(const Point3& p, const Tri& triangle);

// The first axis (x, then y, then z) on which the three corners share one coordinate (floating
// equality), or NO_AXIS.
std::uint8_t shared_axis(const Tri& triangle);

// Every coordinate of p is an integer times 2^-36 (x 2^36 finite, integral, below 2^127 in
// magnitude and unchanged by a round trip through a signed 128-bit integer).
bool on_target_grid(const Point3& p);

// The projection of p onto the triangle's plane with its frame coordinates along b - a and
// c - a snapped to 2^-20 (each within [-8, 8]), evaluated exactly in 128-bit integers. None
// when the frame is degenerate, a snapped coordinate leaves [-8, 8], a corner is off the 2^-16
// grid (or too large), or a result coordinate is not exact in f64.
std::optional<Point3> exact_on_plane_weld(const Point3& p, const Tri& triangle);

// p with the triangle's shared coordinate put in; none without a shared axis or when the result
// is off the 2^-36 grid.
std::optional<Point3> exact_axis_plane_foot(Point3 p, const Tri& triangle);

} // namespace tessik::geometry::kernel::plane_weld::lift
