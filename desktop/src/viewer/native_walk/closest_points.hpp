// The closest-point helpers of walking: the nearest pair between a segment (the walking body's
// axis) and a triangle, and the point of a triangle nearest a point. Used by the collision and
// floor tests of the walking body and by the point-to-surface distance. Pure f32 code.
#pragma once

#include <array>
#include <utility>

namespace quovix::native_walk {

using Vec3f = std::array<float, 3>;

// The point of triangle (a, b, c) nearest p; a degenerate triangle answers a.
Vec3f closest_triangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c);

// (the point on segment p0-p1, the point on triangle a, b, c) nearest each other. A segment
// piercing the triangle answers the piercing point twice; otherwise the nearest of its ends'
// closest points and of its closest pairs with the three edges (the earlier on a tie).
std::pair<Vec3f, Vec3f> segment_triangle(const Vec3f& p0, const Vec3f& p1, const Vec3f& a,
                                         const Vec3f& b, const Vec3f& c);

// The nearest pair between segments p1-q1 and p2-q2 (1e-12 as the threshold for degenerate
// lengths and parallel segments).
std::pair<Vec3f, Vec3f> segment_segment(const Vec3f& p1, const Vec3f& q1, const Vec3f& p2,
                                        const Vec3f& q2);

} // namespace quovix::native_walk
