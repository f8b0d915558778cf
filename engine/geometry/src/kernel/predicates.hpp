// Exact orientation signs, as every exact layer asks them. Explicit points are answered by the
// adaptive filters of kernel::adaptive. A question with an implicit point goes down the stages:
// the interval filter, then (after one unit of work is charged to the kernel budget) the
// fixed-width cascade, then the rational stage, which always decides; orient3d with an implicit
// plane point goes straight to the rationals. Every answer is final (never UNDECIDED).
#pragma once

#include <cstdint>

#include "kernel.hpp"

namespace tessik::geometry::kernel::predicates {

// The two coordinates kept when `axis` (0, 1 or 2) is dropped, in increasing index order.
constexpr Point2 project(const Point3& p, std::uint8_t axis) {
    switch (axis) {
    case 0:
        return {p[1], p[2]};
    case 1:
        return {p[0], p[2]};
    default:
        return {p[0], p[1]};
    }
}

// Positive when a, b, c run counter-clockwise in the plane that drops `axis`; zero when they are
// collinear there (or a coordinate is not finite).
Sign orient2d(const Point3& a, const Point3& b, const Point3& c, std::uint8_t axis);

// det(p - c, a - c, b - c): positive when a, b, c run counter-clockwise seen from p.
Sign orient3d(const Point3& p, const Point3& a, const Point3& b, const Point3& c);

// The same questions on points of any kind.
Sign orient2d(const ImplicitPoint& a, const ImplicitPoint& b, const ImplicitPoint& c,
              std::uint8_t axis);
Sign orient2d_any(const ImplicitPoint& a, const ImplicitPoint& b, const ImplicitPoint& c,
                  std::uint8_t axis);
// The order `orient2d_any` asks its three points in: implicit points first, ties in their given
// order; whether that order is an odd permutation (the answer then flips), and how many of the
// points are explicit.
struct ImplicitFirst {
    int order[3];
    int explicit_count;
    bool odd;
};
ImplicitFirst implicit_first(const bool is_explicit_point[3]);
Sign orient3d(const ImplicitPoint& p, const ImplicitPoint& a, const ImplicitPoint& b,
              const ImplicitPoint& c);

// orient3d and orient2d of one point of any kind against explicit points, down the same stages
// but without the unit of work charged on escalation: for a caller that charges its question
// itself.
Sign orient3d_uncharged(const ImplicitPoint& p, const Point3& a, const Point3& b, const Point3& c);
Sign orient2d_uncharged(const ImplicitPoint& a, const Point3& b, const Point3& c,
                        std::uint8_t axis);

// Whether p lies on the plane through a, b and c by how it is written, without arithmetic: one of
// the three points; or an existing (denominator clear of zero) line-plane point of that plane or
// of a line through two of them, or three-plane point with that plane among its three. False
// says nothing.
bool on_plane_as_written(const ImplicitPoint& p, const Point3& a, const Point3& b, const Point3& c);

// The unit of work charged when a question leaves the interval stage undecided: one tick of
// the kernel budget, and a progress poll at every 4096th unit of the element.
void charge_escalation();
// `units` of those in a row, as a memo charges the questions it answers without asking them.
void charge_escalations(std::uint64_t units);

} // namespace tessik::geometry::kernel::predicates
