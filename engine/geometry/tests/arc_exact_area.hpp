// The exact area enclosed by a closed indexed poly-curve of lines and circular arcs (Green's
// theorem along each piece), against which sampled outlines are measured.
#pragma once

#include "profiles/curves_2d.hpp"
#include "tessik/geometry/vec.hpp"

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace tessik::test {

// The result is signed: positive for a counter-clockwise outline, negative for a clockwise one.
// Segments must join end to end and close, and their zero-based indices must lie within `points`.
inline double
arc_exact_area(std::span<const geometry::Vec3d> points,
               const std::vector<geometry::profiles::curves_2d::IndexedSegment>& segs) {
    using geometry::Vec3d;
    double area = 0.0;
    auto line = [&](Vec3d a, Vec3d b) { area += (a.x * b.y - b.x * a.y) / 2.0; };
    for (const auto& s : segs) {
        if (s.arc && s.indices.size() == 3) {
            const Vec3d p1 = points[s.indices[0]], p2 = points[s.indices[1]],
                        p3 = points[s.indices[2]];
            // Four times the signed area of the triangle p1 p2 p3. It divides the centre's
            // coordinates below, so the three points must not be collinear.
            const double d =
                2 * (p1.x * (p2.y - p3.y) + p2.x * (p3.y - p1.y) + p3.x * (p1.y - p2.y));
            const double q1 = p1.x * p1.x + p1.y * p1.y, q2 = p2.x * p2.x + p2.y * p2.y,
                         q3 = p3.x * p3.x + p3.y * p3.y;
            const double cx = (q1 * (p2.y - p3.y) + q2 * (p3.y - p1.y) + q3 * (p1.y - p2.y)) / d;
            const double cy = (q1 * (p3.x - p2.x) + q2 * (p1.x - p3.x) + q3 * (p2.x - p1.x)) / d;
            const double r = std::hypot(p1.x - cx, p1.y - cy);
            const double a = std::atan2(p1.y - cy, p1.x - cx);
            // The raw difference of two angles may point the wrong way round. For (0,1), (-1,0),
            // (0,-1) it is -pi, while the turn is counter-clockwise, so one full turn is added and
            // the sweep becomes pi.
            double sweep = std::atan2(p3.y - cy, p3.x - cx) - a;
            const bool ccw = d > 0; // d has the sign of the turn p1 -> p2 -> p3
            while (ccw && sweep <= 0) sweep += 2 * std::numbers::pi;
            while (!ccw && sweep >= 0) sweep -= 2 * std::numbers::pi;
            const double e = a + sweep;
            // With the centre at the origin only r * r * sweep / 2 remains: pi / 2 for that half
            // circle.
            area += (r * cx * (std::sin(e) - std::sin(a)) - r * cy * (std::cos(e) - std::cos(a)) +
                     r * r * sweep) /
                    2.0;
        } else {
            for (std::size_t k = 0; k + 1 < s.indices.size(); ++k)
                line(points[s.indices[k]], points[s.indices[k + 1]]);
        }
    }
    return area;
}

} // namespace tessik::test
