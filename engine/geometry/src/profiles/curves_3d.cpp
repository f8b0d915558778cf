/*
 * Turns plain curve values into lists of 3D points: circles, conic arcs, line pieces, cut
 * polylines, three-point arcs and chains of these. Trimmed conics and indexed arcs take their
 * segment counts from the 2D functions, so both follow the same rules in either dimension.
 * Parameter trims become fractions for the polyline cutter, and an indexed poly-curve sends each
 * arc through the arc builder and joins the results point by point. No state is kept between
 * calls.
 */
#include "profiles/curves_3d.hpp"

#include "math/saturating.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessik::geometry::profiles::curves_3d {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
using curves_2d::wrap_half_turn;

Vec3d lerp(Vec3d a, Vec3d b, double t) {
    return a + (b - a) * t;
}

// The point at fraction q of the vertex index range.
Vec3d at_fraction(std::span<const Vec3d> p, double q) {
    // `p` must not be empty, or the size minus one wraps round. With 5 points, q = 0.375 gives qm
    // = 1.5, halfway between p[1] and p[2]. At q = 1 there is no next vertex to read, so the last
    // point is returned as stored.
    const std::size_t m = p.size() - 1;
    const double qm = q * static_cast<double>(m);
    const std::int64_t k = std::max<std::int64_t>(math::floor_to_i64(qm), 0);
    if (static_cast<std::uint64_t>(k) < m) {
        return lerp(p[static_cast<std::size_t>(k)], p[static_cast<std::size_t>(k) + 1],
                    qm - static_cast<double>(k));
    }
    return p[m];
}

} // namespace

std::size_t circle_segment_count(TessellationQuality quality) {
    return tessellation::scale_segments(24, 8, 96, quality);
}

std::vector<Vec3d> circle_points(const ConicFrame& frame, double radius,
                                 TessellationQuality quality) {
    const std::size_t n = circle_segment_count(quality);
    std::vector<Vec3d> out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) * TWO_PI / static_cast<double>(n);
        out.push_back(frame.centre + frame.x_axis * (radius * std::cos(t)) +
                      frame.y_axis * (radius * std::sin(t)));
    }
    // sin(2 pi) is not 0 in floating point; the closing point must be the first bit for bit.
    out.back() = out.front();
    return out;
}

std::vector<Vec3d> conic_arc_points(const ConicFrame& frame, double a, double b, double start,
                                    double end, double unit_scale, TessellationQuality quality) {
    const double sweep = end - start;
    const std::size_t n = curves_2d::conic_segment_count(sweep, a, b, unit_scale, quality);
    std::vector<Vec3d> out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        const double t = start + static_cast<double>(i) / static_cast<double>(n) * sweep;
        out.push_back(frame.centre + frame.x_axis * (a * std::cos(t)) +
                      frame.y_axis * (b * std::sin(t)));
    }
    return out;
}

trimmed_curve::AngleSpan trimmed_conic_span(std::optional<double> t1, std::optional<double> t2,
                                            trimmed_curve::Sense sense) {
    return trimmed_curve::mesh_arc_span(t1, t2, sense);
}

// Dividing by the semi-axes gives the conic's parameter rather than the geometric angle, which is
// what `conic_arc_points` expects. With a = 2 and b = 1, the local point (1.414, 0.707) gives pi /
// 4, although it lies at about 26.6 degrees.
double conic_point_angle(Vec3d point, const ConicFrame& frame, double a, double b) {
    const Vec3d d = point - frame.centre;
    return std::atan2(dot(d, frame.y_axis) / b, dot(d, frame.x_axis) / a);
}

std::vector<Vec3d> line_points(const curve_source::LineBasis& line, double t0, double t1) {
    return {line.origin + line.direction * t0, line.origin + line.direction * t1};
}

std::vector<Vec3d> trim_polyline(std::span<const Vec3d> points, double start, double end) {
    if (points.size() < 2 || !(start < end)) return {};
    const double s = std::clamp(start, 0.0, 1.0), e = std::clamp(end, 0.0, 1.0);
    const double m = static_cast<double>(points.size() - 1);
    std::vector<Vec3d> out;
    out.push_back(at_fraction(points, s));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double f = static_cast<double>(i) / m;
        // Both tests are strict because the cut points are added separately; a vertex exactly on a
        // cut would otherwise appear twice. Five points cut from 0.25 to 0.6 give p[1], p[2] and a
        // point 0.4 of the way to p[3].
        if (s < f && f < e) out.push_back(points[i]);
    }
    out.push_back(at_fraction(points, e));
    return out;
}

std::vector<Vec3d> polyline_points_trimmed(std::span<const Vec3d> points,
                                           std::optional<double> start, std::optional<double> end) {
    if (points.size() < 2) return {points.begin(), points.end()};
    const double last = static_cast<double>(points.size() - 1);
    const double s = std::clamp(start.value_or(0.0), 0.0, last);
    const double e = std::clamp(end.value_or(last), 0.0, last);
    if (!(s < e)) return {};
    // This is the same division as i / m in `trim_polyline`, so a whole-numbered trim equals its
    // vertex's fraction bit for bit and that vertex is not repeated.
    return trim_polyline(points, s / last, e / last);
}

std::vector<Vec3d> approximate_arc_3pt_3d(Vec3d p0, Vec3d p1, Vec3d p2, std::size_t n) {
    const Vec3d w = p1 - p0, v = p2 - p0;
    const double chord = length(v);
    const Vec3d normal = cross(w, v);
    const double nn = dot(normal, normal);
    const double l4 = chord * chord * chord * chord;
    // The cross product's length is the chord times the height of p1 above it, so the relative
    // test means a height below one millionth of the chord. The fixed floor catches coincident
    // points, such as p0 equal to p2, where the chord is zero.
    if (nn < std::max(1e-12 * l4, 1e-12)) return {p0, p1, p2};
    const double ww = dot(w, w), vv = dot(v, v), wv = dot(w, v);
    const double g = 2.0 * (ww * vv - wv * wv);
    if (std::fabs(g) < 1e-20) return {p0, p1, p2};
    // Circumcentre in the plane of the three points: p0 + alpha w + beta v.
    const double alpha = vv * (ww - wv) / g;
    const double beta = ww * (vv - wv) / g;
    const Vec3d c = p0 + w * alpha + v * beta;
    const double r = length(p0 - c);
    if (r > 100.0 * chord) return {p0, p1, p2};

    const Vec3d u = normal * (1.0 / std::sqrt(nn));
    const Vec3d x = (p0 - c) * (1.0 / r);
    const Vec3d y = cross(u, x);
    auto angle = [&](Vec3d p) {
        const Vec3d d = p - c;
        return std::atan2(dot(d, y), dot(d, x));
    };
    const double s0 = angle(p0);
    double e = wrap_half_turn(angle(p2) - s0);
    const double m = wrap_half_turn(angle(p1) - s0);
    // The sweep must pass through p1, so when p1 is not between the ends the arc goes the other
    // way round. With p1 at 135 degrees and p2 at 270, e wraps to -90 while m stays 135, and
    // adding a turn restores 270.
    if (e > 0.0) {
        if (!(m > 0.0 && e > m)) e -= TWO_PI;
    } else if (!(m < 0.0 && e < m)) {
        e += TWO_PI;
    }
    n = std::max<std::size_t>(n, 1);
    std::vector<Vec3d> out;
    out.reserve(n + 1);
    for (std::size_t k = 0; k <= n; ++k) {
        const double t = s0 + static_cast<double>(k) / static_cast<double>(n) * e;
        // The end points are computed like the rest and may differ from p0 and p2 by rounding,
        // which the tolerance in `append_distinct` can absorb at a join.
        out.push_back(c + (x * std::cos(t) + y * std::sin(t)) * r);
    }
    return out;
}

void append_distinct(std::vector<Vec3d>& out, Vec3d p) {
    if (!out.empty()) {
        const Vec3d& q = out.back();
        if (std::fabs(p.x - q.x) < 1e-9 && std::fabs(p.y - q.y) < 1e-9 &&
            std::fabs(p.z - q.z) < 1e-9) {
            return;
        }
    }
    out.push_back(p);
}

std::vector<Vec3d>
indexed_poly_curve(std::span<const Vec3d> points,
                   const std::optional<std::vector<curves_2d::IndexedSegment>>& segments,
                   TessellationQuality quality, double unit_scale) {
    if (!segments) return {points.begin(), points.end()};
    std::vector<Vec3d> out;
    for (const curves_2d::IndexedSegment& seg : *segments) {
        if (seg.is_three_point_arc()) {
            // One bad index drops the whole arc, while a line segment below loses only the bad
            // entry.
            if (!seg.in_range(points.size())) continue;
            const Vec3d p1 = points[seg.indices[0]], p2 = points[seg.indices[1]],
                        p3 = points[seg.indices[2]];
            // The count of the 2D form, taken on the true 3D distances.
            const double chord = length(p3 - p1);
            const double radius = curves_2d::circumradius(length(p2 - p1), length(p3 - p2), chord,
                                                          length(cross(p2 - p1, p3 - p1)));
            // The second argument is the distance from p2 to the chord's midpoint, which is the
            // true sagitta only when p2 is halfway along the arc. A chord of 2 with height 1 gives
            // a sweep of pi, hence 16 segments before any chord-height raise.
            const std::size_t base = curves_2d::indexed_arc_base_segments(
                chord, length(p2 - (p1 + p3) * 0.5), radius, unit_scale);
            const std::size_t n = tessellation::scale_segments(base, 4, 16, quality);
            for (const Vec3d& p : approximate_arc_3pt_3d(p1, p2, p3, n)) append_distinct(out, p);
            continue;
        }
        for (const std::uint32_t i : seg.indices) {
            if (i < points.size()) append_distinct(out, points[i]);
        }
    }
    return out;
}

void append_composite_member(std::vector<Vec3d>& out, std::span<const Vec3d> member,
                             bool same_sense) {
    // The first point is taken to repeat the end of the previous member. The skip counts in
    // walking order, so a reversed A, B, C joined to a non-empty list adds B, then A.
    const std::size_t skip = out.empty() ? 0 : 1;
    if (same_sense) {
        for (std::size_t i = skip; i < member.size(); ++i) out.push_back(member[i]);
    } else {
        for (std::size_t i = skip; i < member.size(); ++i)
            out.push_back(member[member.size() - 1 - i]);
    }
}

} // namespace tessik::geometry::profiles::curves_3d
