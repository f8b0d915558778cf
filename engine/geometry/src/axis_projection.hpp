// Orthonormal axes from the optional directions of operators and placements.
#pragma once

#include <array>
#include <optional>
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

// The curve's frame at a point: its first (A), second (B) and third (C) vectors.
struct CurveFrame {
    std::array<double, 3> a;
    std::array<double, 3> b;
    std::array<double, 3> c;
};

// The local axes (x, y, z) of a placement on a curve, from its optional axis and reference
// direction given in the curve's frame: z is the axis in that frame (C without one), used at
// the length it has; x the reference direction (A without one) made perpendicular to z, or A
// when they are parallel; y = z x x. None when z and x leave no y.
std::optional<std::array<std::array<double, 3>, 3>>
linear_placement_axes(const CurveFrame& frame, const std::optional<std::array<double, 3>>& axis,
                      const std::optional<std::array<double, 3>>& ref_direction);

} // namespace tessik::geometry::axis_projection
