// Whether a point lies inside a closed triangle surface, by the parity of three axis rays.
#pragma once

#include <array>
#include <span>

namespace tessik::geometry::simplify::ray_parity {

using Point3 = std::array<double, 3>;
using Triangle3 = std::array<Point3, 3>;

// Rays along +x, +y and +z from the point nudged by a small multiple of `scale`; a ray that grazes
// an edge or a corner is discarded. Enclosed when at least two rays are valid and at least two
// cross the surface an odd number of times.
bool point_enclosed(const Point3& point, std::span<const Triangle3> triangles, double scale);

} // namespace tessik::geometry::simplify::ray_parity
