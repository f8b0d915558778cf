// Orientation of explicit f64 points with an exact sign: a floating-point filter with a proven
// error bound, and an exact expansion evaluation when the filter cannot decide. The sign is
// exact for finite input whose intermediate products neither overflow nor underflow; a
// non-finite coordinate gives NaN.
#pragma once

#include "kernel.hpp"

#include <cstdint>

namespace tessik::geometry::kernel::adaptive {

// (a - c) x (b - c): positive when a, b, c run counter-clockwise.
double orient2d(const Point2& a, const Point2& b, const Point2& c);

// The value with the stage that decided it: 0 the floating-point filter, 1 the exact expansion.
struct Traced {
    double value;
    std::uint8_t stage;
};
Traced orient2d_traced(const Point2& a, const Point2& b, const Point2& c);

// det(a - d, b - d, c - d): positive when a, b, c run counter-clockwise seen from d.
double orient3d(const Point3& a, const Point3& b, const Point3& c, const Point3& d);

} // namespace tessik::geometry::kernel::adaptive
