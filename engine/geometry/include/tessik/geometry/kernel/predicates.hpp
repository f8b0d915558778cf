// Exact orientation signs of explicit points, as every exact layer asks them. The answers come
// from the adaptive filters of kernel::adaptive; the stages for implicit points join this front
// end with the interval and rational layers.
#pragma once

#include <cstdint>

#include "tessik/geometry/kernel.hpp"

namespace tessik::geometry::kernel::predicates {

// The two coordinates kept when `axis` (0, 1 or 2) is dropped, in increasing index order.
constexpr Point2 project(const Point3& p, std::uint8_t axis) {
    switch (axis) {
    case 0: return {p[1], p[2]};
    case 1: return {p[0], p[2]};
    default: return {p[0], p[1]};
    }
}

// Positive when a, b, c run counter-clockwise in the plane that drops `axis`; zero when they are
// collinear there (or a coordinate is not finite).
Sign orient2d(const Point3& a, const Point3& b, const Point3& c, std::uint8_t axis);

// det(p - c, a - c, b - c): positive when a, b, c run counter-clockwise seen from p.
Sign orient3d(const Point3& p, const Point3& a, const Point3& b, const Point3& c);

} // namespace tessik::geometry::kernel::predicates
