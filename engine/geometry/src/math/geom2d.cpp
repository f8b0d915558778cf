/*
 * Decides whether points and segments touch from orientation signs combined with closed
 * bounding-box comparisons. The boxes are compared first, so most distant input never reaches an
 * orientation.
 */
#include "math/geom2d.hpp"

#include "kernel/adaptive.hpp"

#include <algorithm>

namespace tessik::geometry::math::geom2d {

namespace {

bool in_closed_box(const Point2& a, const Point2& b, const Point2& x) {
    return std::min(a[0], b[0]) <= x[0] && x[0] <= std::max(a[0], b[0]) &&
           std::min(a[1], b[1]) <= x[1] && x[1] <= std::max(a[1], b[1]);
}

} // namespace

int orient2d_sign(const Point2& a, const Point2& b, const Point2& c) {
    const double d = kernel::adaptive::orient2d(a, b, c);
    return d > 0.0 ? 1 : (d < 0.0 ? -1 : 0);
}

// With s equal to e the orientation is 0 for any finite x, and the box alone narrows the answer to
// that one point.
bool on_segment(const Point2& s, const Point2& e, const Point2& x) {
    return in_closed_box(s, e, x) && orient2d_sign(s, e, x) == 0;
}

bool segments_intersect(const Point2& p1, const Point2& p2, const Point2& p3, const Point2& p4) {
    for (std::size_t axis = 0; axis < 2; ++axis) {
        const double lo = std::min(p1[axis], p2[axis]), hi = std::max(p1[axis], p2[axis]);
        if ((p3[axis] > hi && p4[axis] > hi) || (p3[axis] < lo && p4[axis] < lo)) return false;
    }
    const int d1 = orient2d_sign(p1, p2, p3), d2 = orient2d_sign(p1, p2, p4);
    // Both ends of p3-p4 lie strictly on one side of the line through p1 and p2.
    if (d1 != 0 && d1 == d2) return false;
    const int d3 = orient2d_sign(p3, p4, p1), d4 = orient2d_sign(p3, p4, p2);
    const bool straddles = d1 * d2 < 0;
    if (d4 > 0 && straddles && d3 < 0) return true;
    if (d4 < 0 && straddles && d3 > 0) return true;
    // What is left can meet only at an end: for (0,0)-(2,0) and (1,0)-(1,3), d1 is 0 and p3 lies
    // in the first box.
    return (d1 == 0 && in_closed_box(p1, p2, p3)) || (d2 == 0 && in_closed_box(p1, p2, p4)) ||
           (d3 == 0 && in_closed_box(p3, p4, p1)) || (d4 == 0 && in_closed_box(p3, p4, p2));
}

} // namespace tessik::geometry::math::geom2d
