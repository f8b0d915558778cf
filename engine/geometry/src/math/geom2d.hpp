// Exact 2D segment predicates on f64 points: no tolerance anywhere, orientation signs are exact.
#pragma once

#include <array>

namespace tessik::geometry::math::geom2d {

using Point2 = std::array<double, 2>;

// True when x lies in the closed box of s and e and exactly on the line through them.
bool on_segment(const Point2& s, const Point2& e, const Point2& x);

// Whether the closed segments p1-p2 and p3-p4 share a point (touching ends and collinear overlaps
// count).
bool segments_intersect(const Point2& p1, const Point2& p2, const Point2& p3, const Point2& p4);

// The exact sign of the orientation of (a, b, c), from the kernel's adaptive orient2d: +1
// counter-clockwise, -1 clockwise, 0 exactly collinear.
int orient2d_sign(const Point2& a, const Point2& b, const Point2& c);

} // namespace tessik::geometry::math::geom2d
