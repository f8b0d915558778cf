// Thins closed curves that are densely sampled, smooth and compact (say a circle written out as
// hundreds of points) before they turn into profile rings. Input that is not clearly such a loop,
// or whose thinned version would be questionable, is returned as is.
#pragma once

#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/vec.hpp"

#include <span>
#include <vector>

namespace tessik::geometry::profiles::simplify {

// A Douglas-Peucker pass over the loop with a tolerance of min(10 mm, max(1 % of the bounding
// diagonal, 0.005)) in file units; `unit_scale` is metres per file unit (0, negative or not
// finite removes the 10 mm cap). A closed input (first and last within 1e-9) comes back closed.
std::vector<Vec2d> simplify_smooth_curve_polyline(std::span<const Vec2d> points, double unit_scale);

// Whether two non-adjacent edges of the implicitly closed ring share a point (touching counts).
bool closed_loop_self_intersects(std::span<const Vec2d> ring);

// The region mirrored about its y axis: x negated in every ring, and every ring reversed so
// that it keeps its sense of rotation.
void mirror_profile_about_y_axis(Profile2D& region);

} // namespace tessik::geometry::profiles::simplify
