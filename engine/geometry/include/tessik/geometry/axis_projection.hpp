// Orthonormal axes from the optional directions of operators and placements.
#pragma once

#include <array>
#include <utility>

namespace tessik::geometry::axis_projection {

// The length of `v` and `v` at unit length (`v` itself when the length is 0). Components beyond
// about 1e154 would overflow a plain sum of squares and turn a valid direction into a zero or
// NaN axis; such a vector is divided by its largest component first.
std::pair<double, std::array<double, 3>> length_and_unit(const std::array<double, 3>& v);

// (x axis, z axis), both of unit length: z from the z source ((0, 0, 1) when shorter than
// 1e-9), x from the x source made perpendicular to z, or a world axis crossed with z when the
// x source is missing or parallel to z.
std::pair<std::array<double, 3>, std::array<double, 3>>
operator_xz_axes(const std::array<double, 3>& z_source, const std::array<double, 3>& x_source);

} // namespace tessik::geometry::axis_projection
