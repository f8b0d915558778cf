// Small outline builders shared by the section builders and the curve readers: corner fillets,
// circular arcs, rounded rectangles, a 3D arc through three points and a polyline window.
// All are pure functions on f64 point lists; outlines are closed implicitly.
#pragma once

#include "tessik/geometry/tessellation.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace tessik::geometry::profiles::outline {

// (vertex index, radius); the first entry for an index wins.
using Corner = std::pair<std::size_t, double>;

// Corner segments of rounded corners and fillets: 2, 3, 6, 6, 6 from Lowest to Highest.
std::size_t corner_segments(tessellation::TessellationQuality quality);

// Rounds the listed corners of a right-angled outline; a corner whose edges are shorter than its
// radius, or whose radius is at most 1e-9, stays sharp. Points within 1e-9 of the previous
// output point are dropped, and a last point equal to the first.
std::vector<Vec2d> fillet_outline(std::span<const Vec2d> outline, std::span<const Corner> corners,
                                  std::size_t segments);

// Appends max(segments, 1) + 1 arc points from `start` to `end` (radians; an end below the start
// sweeps clockwise), skipping a point within 1e-9 of the list's last point.
void push_arc(std::vector<Vec2d>& points, std::size_t segments, double cx, double cy, double r,
              double start, double end);

// A rectangle of half sizes (hx, hy) centred on the origin with corners of radius r, starting
// at the bottom-right corner arc; clockwise when `ccw` is false.
std::vector<Vec2d> rounded_rectangle_outline(double hx, double hy, double r, bool ccw,
                                             tessellation::TessellationQuality quality);

// segments + 1 points of the circular arc from p0 through p1 to p2, or the three points
// themselves when they are (nearly) collinear or the circle is huge against the chord.
std::vector<Vec3d> approximate_arc_3pt_3d(Vec3d p0, Vec3d p1, Vec3d p2, std::size_t segments);

// The part of a polyline between two parameters given as fractions of its vertex index range.
std::vector<Vec3d> trim_polyline(std::span<const Vec3d> polyline, double start, double end);

} // namespace tessik::geometry::profiles::outline
