/*
 * Builds point lists for rounded outlines, arcs and cut polylines, without any state kept between
 * calls. Rounding replaces a corner by points on a circle and drops neighbours that coincide,
 * including a last point that meets the first, because the closing edge is implied. Many range
 * tests are written as a negated comparison, so a NaN takes the same fallback as an out-of-range
 * value: a sharp corner, the three input points or an empty list.
 */
#include "profiles/outline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessik::geometry::profiles::outline {

namespace {

// Serves both as the distance at which two points count as one and as the radius at or below which
// a corner is left sharp.
constexpr double DEDUPE = 1e-9;
constexpr double RECT_DEDUPE = 1e-6;
constexpr double PI = std::numbers::pi;

bool near(Vec2d a, Vec2d b, double tolerance) {
    return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance;
}

// Compares with the last point only, so a point that returns to an earlier place in the list is
// kept. A full circle from push_arc therefore still ends on its starting point.
void push_unique(std::vector<Vec2d>& points, Vec2d p) {
    if (!points.empty() && near(points.back(), p, DEDUPE)) return;
    points.push_back(p);
}

double len(Vec2d a) {
    return std::hypot(a.x, a.y);
}

} // namespace

std::size_t corner_segments(tessellation::TessellationQuality quality) {
    using Q = tessellation::TessellationQuality;
    switch (quality) {
    case Q::Lowest:
        return 2;
    case Q::Low:
        return 3;
    default:
        return 6;
    }
}

void push_arc(std::vector<Vec2d>& points, std::size_t segments, double cx, double cy, double r,
              double start, double end) {
    // At least one segment is needed, since zero would make the fraction k / n below 0 / 0.
    const std::size_t n = std::max<std::size_t>(segments, 1);
    for (std::size_t k = 0; k <= n; ++k) {
        const double t = start + (static_cast<double>(k) / static_cast<double>(n)) * (end - start);
        push_unique(points, {cx + r * std::cos(t), cy + r * std::sin(t)});
    }
}

std::vector<Vec2d> fillet_outline(std::span<const Vec2d> outline, std::span<const Corner> corners,
                                  std::size_t segments) {
    const std::size_t n = std::max<std::size_t>(segments, 1);
    const std::size_t m = outline.size();
    std::vector<Vec2d> out;
    out.reserve(m + corners.size() * n);
    std::vector<Vec2d> arc;
    arc.reserve(n + 1);
    for (std::size_t i = 0; i < m; ++i) {
        const Vec2d v = outline[i];
        // Corners are matched by their index in the input outline, not in the output, which shifts
        // as arcs add points.
        const auto entry = std::find_if(corners.begin(), corners.end(),
                                        [i](const Corner& c) { return c.first == i; });
        // NaN radii fail the comparison and keep the corner sharp.
        if (entry == corners.end() || !(entry->second > DEDUPE)) {
            push_unique(out, v);
            continue;
        }
        const double r = entry->second;
        const Vec2d prev = outline[(i + m - 1) % m];
        const Vec2d next = outline[(i + 1) % m];
        const Vec2d a = v - prev;
        const Vec2d b = next - v;
        const double la = len(a), lb = len(b);
        // Each edge must be long enough to hold the tangent point. A repeated vertex gives an edge
        // of length zero, which fails here because r is above DEDUPE, so the divisions by la and
        // lb never meet a zero.
        if (!(la >= r) || !(lb >= r)) {
            push_unique(out, v);
            continue;
        }
        const Vec2d ua{a.x / la, a.y / la};
        const Vec2d ub{b.x / lb, b.y / lb};
        const Vec2d t1{v.x - r * ua.x, v.y - r * ua.y};
        const Vec2d t2{v.x + r * ub.x, v.y + r * ub.y};
        // Stepping r from t1 along the next edge reaches the arc's centre only because the edges
        // are perpendicular. With prev (0,0), v (10,0), next (10,10) and r = 2, t1 is (8,0), t2 is
        // (10,2) and c is (8,2).
        const Vec2d c{t1.x + r * ub.x, t1.y + r * ub.y};
        const double a0 = std::atan2(t1.y - c.y, t1.x - c.x);
        // atan2 jumps at PI, so the end angle is brought within half a turn of a0 to sweep the
        // short way. At the bottom-left corner of a counter-clockwise box a0 is PI and a1 is
        // -PI/2. Adding a full turn makes a1 3PI/2, a quarter turn onwards instead of three
        // quarters back.
        double a1 = std::atan2(t2.y - c.y, t2.x - c.x);
        while (a1 - a0 > PI) a1 -= 2 * PI;
        while (a0 - a1 > PI) a1 += 2 * PI;
        arc.clear();
        for (std::size_t k = 0; k <= n; ++k) {
            const double t = a0 + (static_cast<double>(k) / static_cast<double>(n)) * (a1 - a0);
            const Vec2d p{c.x + r * std::cos(t), c.y + r * std::sin(t)};
            if (!arc.empty() && near(arc.back(), p, DEDUPE)) continue;
            arc.push_back(p);
        }
        for (const Vec2d& p : arc) push_unique(out, p);
    }
    if (out.size() > 1 && near(out.front(), out.back(), DEDUPE)) out.pop_back();
    return out;
}

// Expects r to be no larger than hx or hy, as it does not clamp it. The parametric builders do so
// before calling.
std::vector<Vec2d> rounded_rectangle_outline(double hx, double hy, double r, bool ccw,
                                             tessellation::TessellationQuality quality) {
    std::vector<Vec2d> out;
    if (!(r > DEDUPE)) {
        out = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
        if (!ccw) std::reverse(out.begin(), out.end());
        return out;
    }
    const std::size_t n = corner_segments(quality);
    const double ax = hx - r, ay = hy - r;
    // Centres and start angles are paired by index and run counter-clockwise from the bottom
    // right, so joining the arcs in this order also produces the straight sides between them.
    const Vec2d centres[4] = {{ax, -ay}, {ax, ay}, {-ax, ay}, {-ax, -ay}};
    const double starts[4] = {-PI / 2, 0.0, PI / 2, PI};
    out.reserve(4 * (n + 1));
    const auto close = [](Vec2d p, Vec2d q) {
        return std::abs(p.x - q.x) < RECT_DEDUPE && std::abs(p.y - q.y) < RECT_DEDUPE;
    };
    for (int q = 0; q < 4; ++q) {
        for (std::size_t k = 0; k <= n; ++k) {
            const double t =
                starts[q] + (static_cast<double>(k) / static_cast<double>(n)) * (PI / 2);
            const Vec2d p{centres[q].x + r * std::cos(t), centres[q].y + r * std::sin(t)};
            // When r equals a half size, neighbouring arcs meet and their shared point must appear
            // once. With hx = hy = r and 6 segments, 28 computed points become 24: three dropped
            // here and one at the closing test.
            if (!out.empty() && close(out.back(), p)) continue;
            out.push_back(p);
        }
    }
    if (out.size() >= 2 && close(out.front(), out.back())) out.pop_back();
    if (!ccw && out.size() > 1) std::reverse(out.begin(), out.end());
    return out;
}

std::vector<Vec3d> approximate_arc_3pt_3d(Vec3d p0, Vec3d p1, Vec3d p2, std::size_t segments) {
    const Vec3d w = p1 - p0;
    const Vec3d v = p2 - p0;
    const double chord = length(v);
    const Vec3d wxv = cross(w, v);
    const double cross2 = dot(wxv, wxv);
    const double l4 = chord * chord * chord * chord;
    // The squared cross product is tested against the chord, for near-straight input, and against
    // a fixed floor, for tiny input. If p0 and p2 coincide the cross product is zero, so a closed
    // circle is not attempted.
    if (!(cross2 >= std::max(1e-12 * l4, 1e-12))) return {p0, p1, p2};
    const double ww = dot(w, w), vv = dot(v, v), wv = dot(w, v);
    const double g = 2 * (ww * vv - wv * wv);
    if (!(std::abs(g) >= 1e-20)) return {p0, p1, p2};
    // Circumcentre p0 + s w + t v with s, t solving the two equal-distance conditions.
    const double s = vv * (ww - wv) / g;
    const double t = ww * (vv - wv) / g;
    const Vec3d c = p0 + w * s + v * t;
    const double radius = length(p0 - c);
    if (!(radius <= 100 * chord)) return {p0, p1, p2};
    // u is the arc's normal, and x and y span its plane with x pointing at p0, so angles are
    // measured from p0.
    const Vec3d u = wxv * (1.0 / std::sqrt(cross2));
    const Vec3d x = (p0 - c) * (1.0 / radius);
    const Vec3d y = cross(u, x);
    const auto angle = [&](Vec3d p) {
        const Vec3d d = p - c;
        return std::atan2(dot(d, y), dot(d, x));
    };
    const auto wrap = [](double a) {
        a = std::fmod(a, 2 * PI);
        if (a > PI) a -= 2 * PI;
        if (a < -PI) a += 2 * PI;
        return a;
    };
    const double s0 = angle(p0);
    double e = wrap(angle(p2) - s0);
    const double mid = wrap(angle(p1) - s0);
    // The sweep must pass through p1. If p1 does not lie between p0 and p2 in the direction of e,
    // the arc goes the other way round: e = -PI/2 with mid = 3PI/4 becomes e = 3PI/2.
    if (e > 0) {
        if (!(mid > 0 && e > mid)) e -= 2 * PI;
    } else if (!(mid < 0 && e < mid)) {
        e += 2 * PI;
    }
    const std::size_t n = segments;
    std::vector<Vec3d> out;
    out.reserve(n + 1);
    for (std::size_t k = 0; k <= n; ++k) {
        // Zero segments gives a single point, p0, without dividing by zero.
        const double a = s0 + (n == 0 ? 0.0 : static_cast<double>(k) / static_cast<double>(n)) * e;
        out.push_back(c + x * (radius * std::cos(a)) + y * (radius * std::sin(a)));
    }
    return out;
}

std::vector<Vec3d> trim_polyline(std::span<const Vec3d> polyline, double start, double end) {
    // The order is tested before clamping, so a window wholly past the end, such as 1.2 to 1.5,
    // yields the last vertex twice rather than an empty list.
    if (polyline.size() < 2 || !(start < end)) return {};
    const double s = std::clamp(start, 0.0, 1.0);
    const double e = std::clamp(end, 0.0, 1.0);
    const std::size_t m = polyline.size() - 1;
    const double md = static_cast<double>(m);
    const auto at = [&](double q) {
        const double f = std::floor(q * md);
        const std::size_t k = f > 0 ? static_cast<std::size_t>(std::min(f, md)) : 0;
        // At q = 1 there is no following vertex to interpolate towards, so the last one is
        // returned directly.
        if (k >= m) return polyline[m];
        // With five points m is 4, so q = 0.375 gives 1.5: halfway between vertices 1 and 2,
        // whatever the lengths of the edges.
        const double local = q * md - static_cast<double>(k);
        return polyline[k] + (polyline[k + 1] - polyline[k]) * local;
    };
    std::vector<Vec3d> out;
    out.push_back(at(s));
    for (std::size_t i = 0; i <= m; ++i) {
        const double p = static_cast<double>(i) / md;
        // Both bounds are strict because the cut points are added separately. A window of 0.25 to
        // 0.75 over five points takes only vertex 2 here, and vertices 1 and 3 come from at().
        if (s < p && p < e) out.push_back(polyline[i]);
    }
    out.push_back(at(e));
    return out;
}

} // namespace tessik::geometry::profiles::outline
