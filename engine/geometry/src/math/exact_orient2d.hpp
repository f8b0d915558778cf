// The orientation of three f64 points with an exact sign: a floating-point filter, then exact
// expansion arithmetic when the filter cannot decide. Exact unless an intermediate product
// overflows or underflows.
#pragma once

namespace tessik::geometry::math::detail {

// Positive when (a, b, c) turn counter-clockwise, negative when clockwise, 0 only when exactly
// collinear; the magnitude approximates twice the signed area.
double orient2d(double ax, double ay, double bx, double by, double cx, double cy);

} // namespace tessik::geometry::math::detail
