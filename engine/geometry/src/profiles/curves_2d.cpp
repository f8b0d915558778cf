/*
 * Turns already decoded conic, arc and index data into ordered 2D point lists; the functions keep
 * no state between calls. For a trimmed conic, choose_trim_select settles on a parameter or a
 * point, trim_angle turns it into an angle, and trimmed_conic_points samples between two such
 * angles, so both steps need the same placement and semi-axes. For indexed curves, indexed_segment
 * yields zero-based indices that indexed_poly_curve resolves against the point list. Segment
 * counts for trimmed conics and indexed arcs start in chord_height_segments, are then scaled by
 * quality and clamped last.
 */
#include "profiles/curves_2d.hpp"

#include "math/saturating.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tessik::geometry::profiles::curves_2d {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Scaling may round a small count down to 0, so callers must clamp the result afterwards.
std::size_t quality_scaled(std::size_t n, TessellationQuality quality) {
    switch (quality) {
    case TessellationQuality::Lowest:
        return static_cast<std::size_t>(math::round_to_i64(static_cast<double>(n) * 0.25));
    case TessellationQuality::Low:
        return static_cast<std::size_t>(math::round_to_i64(static_cast<double>(n) * 0.5));
    default:
        return n;
    }
}

} // namespace

// The result lies in [-PI, PI] with both ends possible: fmod leaves less than one full turn, so a
// single correction is enough. For example, 270 degrees becomes -90.
double wrap_half_turn(double angle) {
    angle = std::fmod(angle, TWO_PI);
    if (angle > PI)
        angle -= TWO_PI;
    else if (angle < -PI)
        angle += TWO_PI;
    return angle;
}

bool IndexedSegment::in_range(std::size_t count) const {
    return std::all_of(indices.begin(), indices.end(),
                       [count](std::uint32_t i) { return i < count; });
}

// Rotates first, then translates. y_sign is not applied here; a caller that needs the mirrored
// axis multiplies it into v beforehand.
Vec2d Placement2D::apply(double u, double v) const {
    const double c = std::cos(rotation), s = std::sin(rotation);
    return {origin_x + c * u - s * v, origin_y + s * u + c * v};
}

Placement2D placement_from_frame(Vec3d translation, Vec3d x_axis, Vec3d y_axis,
                                 std::optional<Vec3d> ref_direction_2d) {
    Placement2D p;
    p.origin_x = translation.x;
    p.origin_y = translation.y;
    bool from_ref = false;
    // Only a direction lying exactly in the plane and longer than 1e-9 sets the rotation;
    // otherwise the frame's x axis does.
    if (ref_direction_2d && ref_direction_2d->z == 0.0) {
        const double len = std::hypot(ref_direction_2d->x, ref_direction_2d->y);
        if (std::isfinite(len) && len > 1e-9) {
            p.rotation = std::atan2(ref_direction_2d->y, ref_direction_2d->x);
            from_ref = true;
        }
    }
    if (!from_ref) p.rotation = std::atan2(x_axis.y, x_axis.x);
    // A negative determinant of the two projected axes means a mirrored frame. With x = (1, 0) and
    // y = (0, -1) the test is 0 > -1, giving -1; a zero determinant gives +1.
    p.y_sign = x_axis.y * y_axis.x > x_axis.x * y_axis.y ? -1.0 : 1.0;
    return p;
}

Result<double> circle_radius(std::optional<double> radius) {
    if (!radius) return std::unexpected(Error::geometry("Circle missing Radius"));
    return *radius;
}

std::size_t full_conic_point_count(TessellationQuality quality) {
    switch (quality) {
    case TessellationQuality::Lowest:
        return 8;
    case TessellationQuality::Low:
        return 16;
    default:
        return 36;
    }
}

// The first point is not repeated at the end: with 36 points the last one sits at 350 degrees.
std::vector<Vec2d> full_conic_points(double a, double b, const Placement2D& placement,
                                     TessellationQuality quality) {
    const std::size_t n = full_conic_point_count(quality);
    std::vector<Vec2d> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * TWO_PI / static_cast<double>(n);
        out.push_back(placement.apply(a * std::cos(t), b * std::sin(t)));
    }
    return out;
}

std::vector<Vec2d> approximate_arc_3pt(Vec2d p1, Vec2d p2, Vec2d p3, std::size_t n) {
    const double chord = std::hypot(p3.x - p1.x, p3.y - p1.y);
    const double d = 2.0 * (p3.x * (p1.y - p2.y) + p2.x * (p3.y - p1.y) + p1.x * (p2.y - p3.y));
    // d is four times the signed triangle area, so this catches nearly collinear points relative
    // to the chord, and also p1 equal to p3, where d is 0. It must come before the divisions by d.
    if (std::max(chord * chord, 1e-10) * 1e-6 > std::fabs(d)) return {p1, p2, p3};

    const double s1 = p1.x * p1.x + p1.y * p1.y;
    const double s2 = p2.x * p2.x + p2.y * p2.y;
    const double s3 = p3.x * p3.x + p3.y * p3.y;
    const double cx = (s1 * (p2.y - p3.y) + s2 * (p3.y - p1.y) + s3 * (p1.y - p2.y)) / d;
    const double cy = (s1 * (p3.x - p2.x) + s2 * (p1.x - p3.x) + s3 * (p2.x - p1.x)) / d;
    const double r = std::hypot(p1.x - cx, p1.y - cy);
    if (r > 100.0 * chord) return {p1, p2, p3};

    const double a1 = std::atan2(p1.y - cy, p1.x - cx);
    const double a2 = std::atan2(p2.y - cy, p2.x - cx);
    const double a3 = std::atan2(p3.y - cy, p3.x - cx);
    // d_end is the shorter way round from p1 to p3. If p2 is not on it, the arc takes the other
    // way: with angles 0, 90 and 270 degrees, d_end is -90 and d_mid is 90, so e becomes 270.
    const double d_end = wrap_half_turn(a3 - a1);
    const double d_mid = wrap_half_turn(a2 - a1);
    double e = a1 + d_end;
    if (d_end > 0.0) {
        if (!(0.0 < d_mid && d_mid < d_end)) e -= TWO_PI;
    } else if (!(d_end < d_mid && d_mid < 0.0)) {
        e += TWO_PI;
    }

    n = std::max<std::size_t>(n, 1);
    std::vector<Vec2d> out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        const double t = a1 + static_cast<double>(i) / static_cast<double>(n) * (e - a1);
        out.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
    return out;
}

std::size_t chord_height_segments(double sweep, double radius_m) {
    const double turn = std::fabs(sweep);
    // The base density is 8 segments per quarter turn, 32 for a full circle.
    std::uint64_t n = math::ceil_to_u64(turn / (PI / 2.0) * 8.0);
    if (radius_m > 5e-4) {
        const double q = std::max(5e-4 / radius_m, 1e-9);
        // h is half the angle of a chord whose height above the arc is 5e-4. For radius 1 and a
        // full turn, 2h is about 0.0632, so 100 segments replace the base 32. The 0.5 limit keeps
        // h at 60 degrees or less, and the 1e-9 floor keeps it above zero even for an infinite
        // radius.
        const double h = std::acos(1.0 - std::min(0.5, q));
        if (2.0 * h > 1e-9) n = std::max(n, math::ceil_to_u64(turn / (2.0 * h)));
    }
    // Counts far beyond every clamp stay beyond it; the cap keeps later arithmetic in range.
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 20));
}

std::size_t conic_segment_count(double sweep, double a, double b, double unit_scale,
                                TessellationQuality quality) {
    const double semi = std::isnan(b) ? std::fabs(a) : std::max(std::fabs(a), std::fabs(b));
    const std::size_t n = chord_height_segments(sweep, semi * unit_scale);
    return std::clamp<std::size_t>(quality_scaled(n, quality), 2, 128);
}

// The preference only matters when both forms are present; a lone parameter or point is used
// either way.
TrimSelect choose_trim_select(std::optional<double> parameter, std::optional<Vec2d> point,
                              bool prefer_cartesian) {
    if (prefer_cartesian && point) return TrimCartesian{point->x, point->y};
    if (parameter) return TrimParameter{*parameter};
    if (point) return TrimCartesian{point->x, point->y};
    return TrimAbsent{};
}

double trim_angle(const TrimSelect& trim, const Placement2D& placement, double a, double b,
                  double angle_factor, bool is_start) {
    if (const auto* p = std::get_if<TrimParameter>(&trim)) return p->value * angle_factor;
    if (const auto* c = std::get_if<TrimCartesian>(&trim)) {
        const double dx = c->x - placement.origin_x, dy = c->y - placement.origin_y;
        const double cr = std::cos(placement.rotation), sr = std::sin(placement.rotation);
        // Undoes the placement's translation and rotation. Dividing by a and b below then yields
        // the ellipse parameter rather than the geometric angle: with a = 2 and b = 1, the local
        // point (1.414, 0.707) gives 45 degrees, which is what the sampling expects.
        const double u = cr * dx + sr * dy;
        const double v = -sr * dx + cr * dy;
        return std::atan2(placement.y_sign * v / b, u / a);
    }
    // Without trims the pair 0 and TWO_PI spans the full conic.
    return is_start ? 0.0 : TWO_PI;
}

std::vector<Vec2d> trimmed_conic_points(const Placement2D& placement, double a, double b,
                                        double start, double end, bool reversed, double unit_scale,
                                        TessellationQuality quality) {
    // Moves the end by one turn so that the sweep runs in the requested direction. Forward from
    // 350 to 10 degrees ends at 370; reversed from 10 to 350 ends at -10. Both sweep 20 degrees.
    if (reversed && start < end)
        end -= TWO_PI;
    else if (!reversed && start > end)
        end += TWO_PI;
    const double sweep = end - start;
    const std::size_t n = conic_segment_count(sweep, a, b, unit_scale, quality);
    std::vector<Vec2d> out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(n);
        const double t = reversed ? start - f * std::fabs(sweep) : start + f * sweep;
        out.push_back(placement.apply(a * std::cos(t), placement.y_sign * b * std::sin(t)));
    }
    return out;
}

// Converts a one-based index to zero-based: 1 becomes 0, while 0, 2.5 and NaN are rejected. The
// largest accepted value, 4294967296, becomes 4294967295, which still fits the 32-bit result.
std::optional<std::uint32_t> index_entry(double value) {
    if (!std::isfinite(value) || value < 1.0 || value != std::floor(value)) return std::nullopt;
    if (value > 4294967296.0) return std::nullopt; // beyond any point list
    return static_cast<std::uint32_t>(value - 1.0);
}

// Invalid entries are dropped without failing the segment, so the index list can be shorter than
// the source list. Only a typed value wrapping a list can be marked as an arc; a value that is
// neither list nor typed gives no segment.
std::optional<IndexedSegment> indexed_segment(const core::AttributeValue& element) {
    using core::AttributeValue;
    IndexedSegment out;
    auto take = [&out](const AttributeValue& v) {
        if (const std::optional<double> f = v.as_float()) {
            if (const std::optional<std::uint32_t> i = index_entry(*f)) out.indices.push_back(*i);
        }
    };
    if (const auto* list = element.get_if<AttributeValue::List>()) {
        for (const AttributeValue& v : *list) take(v);
        return out;
    }
    if (const auto* typed = element.get_if<AttributeValue::Typed>()) {
        if (const auto* inner = typed->value->get_if<AttributeValue::List>()) {
            out.arc = typed->name.find("ARC") != std::string::npos;
            for (const AttributeValue& v : *inner) take(v);
            return out;
        }
        take(*typed->value);
        return out;
    }
    return std::nullopt;
}

std::size_t indexed_arc_base_segments(double chord, double sagitta, double radius,
                                      double unit_scale) {
    // Four times the arctangent of sagitta over half the chord is the included angle when p2 is
    // the arc's middle. A semicircle with chord 2 and sagitta 1 gives PI, hence 16 base segments.
    const double angle = chord > 1e-10 ? 4.0 * std::atan(2.0 * sagitta / chord) : 0.5;
    const bool known_unit = std::isfinite(unit_scale) && unit_scale > 0.0;
    // Radius 0 switches off the chord-height rule when the unit scale is unusable, leaving only
    // the base density.
    return chord_height_segments(angle, known_unit ? radius * unit_scale : 0.0);
}

// area2 is twice the triangle's area. A 3-4-5 triangle has area2 = 12 and radius 60 / 24 = 2.5;
// collinear points give infinity.
double circumradius(double a, double b, double c, double area2) {
    if (!(area2 > 0.0)) return std::numeric_limits<double>::infinity();
    return a * b * c / (2.0 * area2);
}

// Compares exactly and only with the last point, so a curve that returns to its start keeps its
// closing point.
void append_distinct(std::vector<Vec2d>& out, Vec2d p) {
    if (!out.empty() && out.back().x == p.x && out.back().y == p.y) return;
    out.push_back(p);
}

std::vector<Vec2d> indexed_poly_curve(std::span<const Vec2d> points,
                                      const std::optional<std::vector<IndexedSegment>>& segments,
                                      TessellationQuality quality, double unit_scale) {
    // Without segments the whole point list is the curve, repeated points included.
    if (!segments) return {points.begin(), points.end()};
    std::vector<Vec2d> out;
    for (const IndexedSegment& seg : *segments) {
        if (seg.is_three_point_arc()) {
            // An arc needs all its points, so one bad index drops it whole; in a line segment
            // below, only the bad index is skipped.
            if (!seg.in_range(points.size())) continue;
            const Vec2d p1 = points[seg.indices[0]], p2 = points[seg.indices[1]],
                        p3 = points[seg.indices[2]];
            const double chord = std::hypot(p3.x - p1.x, p3.y - p1.y);
            const double sagitta =
                std::hypot(p2.x - (p1.x + p3.x) / 2.0, p2.y - (p1.y + p3.y) / 2.0);
            const double radius = circumradius(std::hypot(p2.x - p1.x, p2.y - p1.y),
                                               std::hypot(p3.x - p2.x, p3.y - p2.y), chord,
                                               std::fabs(cross(p2 - p1, p3 - p1)));
            const std::size_t n = std::clamp<std::size_t>(
                quality_scaled(indexed_arc_base_segments(chord, sagitta, radius, unit_scale),
                               quality),
                4, 16);
            for (const Vec2d& p : approximate_arc_3pt(p1, p2, p3, n)) append_distinct(out, p);
            continue;
        }
        for (const std::uint32_t i : seg.indices) {
            if (i < points.size()) append_distinct(out, points[i]);
        }
    }
    return out;
}

// Members must arrive in curve order, since a shared joint is merged only against the last point
// already in out. An opposite-sense member is walked backwards so that its end meets the previous
// member.
void append_composite_member(std::vector<Vec2d>& out, std::span<const Vec2d> member,
                             bool same_sense) {
    if (same_sense) {
        for (const Vec2d& p : member) append_distinct(out, p);
    } else {
        for (auto it = member.rbegin(); it != member.rend(); ++it) append_distinct(out, *it);
    }
}

} // namespace tessik::geometry::profiles::curves_2d
