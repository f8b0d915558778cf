// The exact on-surface tests of classification: whether a probe point lies on a triangle, and
// the near-plane band tests against the operand scale.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "tessik/geometry/kernel/near_band.hpp"
#include "tessik/geometry/kernel/soup.hpp"

namespace tessik::geometry::kernel::arrangement::classify::surface {

// The triangle's f64 normal (T1 - T0) x (T2 - T0) when p lies exactly on its plane and inside or
// on it in the projection dropping the normal's dominant axis; nothing otherwise (a triangle
// degenerate in that projection included).
std::optional<Point3> on_surface_tri(const Point3& p, const Tri& t);

// The normal of the first triangle, in order, that p lies on and whose normal is within 45
// degrees of r, either way round.
std::optional<Point3> on_surface_normal(const Point3& p, const Point3& r,
                                        std::span<const Tri> triangles);

// The squared band max((2^-22 sum |n_i| s_i)^2, 2^-26 |n|^2) of a plane with normal n (the first
// term alone when the second is not a number).
double band2(const Point3& n, const NearBand& s);

// T's normal when |n|^2 is positive and finite and p lies within its band.
std::optional<Point3> near_plane_normal(const Point3& p, const Tri& t, const NearBand& s);

// Whether the three corners lie within the band of the plane through T0 with normal n.
bool whole_cell_band(const std::array<Point3, 3>& corners, const Tri& t, const Point3& n,
                     const NearBand& s);

} // namespace tessik::geometry::kernel::arrangement::classify::surface
