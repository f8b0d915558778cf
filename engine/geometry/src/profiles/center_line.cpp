#include "profiles/center_line.hpp"

#include "profiles/steel_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessik::geometry::profiles::center_line {

namespace {

// Below this cosine of half the turn (a turn sharper than about 151 degrees) the mitre point
// would lie more than four half-thicknesses out; such a corner is bevelled instead.
constexpr double MITRE_LIMIT = 0.25;

Vec2d add(Vec2d a, Vec2d b) {
    return {a.x + b.x, a.y + b.y};
}
Vec2d sub(Vec2d a, Vec2d b) {
    return {a.x - b.x, a.y - b.y};
}
Vec2d scale(Vec2d a, double s) {
    return {a.x * s, a.y * s};
}
double length(Vec2d a) {
    return std::hypot(a.x, a.y);
}

// The left normal of the segment from a to b (the segments are never degenerate).
Vec2d left_normal(Vec2d a, Vec2d b) {
    const Vec2d d = sub(b, a);
    const double l = length(d);
    return {-d.y / l, d.x / l};
}

// The curve's points without repeats closer than `tol` to the point kept before them.
std::vector<Vec2d> distinct_points(std::span<const Vec2d> curve, double tol) {
    std::vector<Vec2d> out;
    for (const Vec2d& p : curve)
        if (out.empty() || length(sub(p, out.back())) > tol) out.push_back(p);
    return out;
}

// The offsets of vertex v at distance h, to the left (+) and right (-), appended in the order of
// travel. `n0` is the normal of the segment arriving at v, `n1` of the one leaving it.
void offset_corner(Vec2d v, Vec2d n0, Vec2d n1, double h, std::vector<Vec2d>& left,
                   std::vector<Vec2d>& right) {
    const Vec2d m = add(n0, n1);
    const double ml = length(m);
    const double c = ml > 0 ? (m.x * n0.x + m.y * n0.y) / ml : 0.0;
    if (c > MITRE_LIMIT) {
        const Vec2d off = scale(m, h / (c * ml));
        left.push_back(add(v, off));
        right.push_back(sub(v, off));
        return;
    }
    left.push_back(add(v, scale(n0, h)));
    left.push_back(add(v, scale(n1, h)));
    right.push_back(sub(v, scale(n0, h)));
    right.push_back(sub(v, scale(n1, h)));
}

} // namespace

Result<Profile2D> center_line_region(std::span<const Vec2d> curve, double thickness) {
    if (auto ok = steel_shapes::require_positive(thickness, "CenterLine profile Thickness"); !ok)
        return std::unexpected(ok.error());
    const auto too_few = [] {
        return std::unexpected(
            Error::geometry("CenterLine profile Curve has fewer than 2 distinct points"));
    };
    const profile::RingBox box = profile::ring_box(curve);
    const double extent = std::max(box.xmax - box.xmin, box.ymax - box.ymin);
    if (!(extent > 0) || !std::isfinite(extent)) return too_few();
    for (const Vec2d& p : curve)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return too_few();
    const double tol = extent * 1e-9;
    std::vector<Vec2d> p = distinct_points(curve, tol);
    const bool closed = p.size() > 3 && length(sub(p.back(), p.front())) <= tol;
    if (closed) p.pop_back();
    if (p.size() < 2) return too_few();

    const double h = thickness / 2;
    const std::size_t n = p.size();
    std::vector<Vec2d> left, right;
    if (!closed) {
        const Vec2d first = left_normal(p[0], p[1]);
        left.push_back(add(p[0], scale(first, h)));
        right.push_back(sub(p[0], scale(first, h)));
        for (std::size_t i = 1; i + 1 < n; ++i)
            offset_corner(p[i], left_normal(p[i - 1], p[i]), left_normal(p[i], p[i + 1]), h, left,
                          right);
        const Vec2d last = left_normal(p[n - 2], p[n - 1]);
        left.push_back(add(p[n - 1], scale(last, h)));
        right.push_back(sub(p[n - 1], scale(last, h)));
        // Out along the right side, back along the left: counter-clockwise for a curve that does
        // not cross itself, and the square ends are the two closing edges.
        std::vector<Vec2d> ring = std::move(right);
        ring.insert(ring.end(), left.rbegin(), left.rend());
        if (profile::shoelace2(ring) < 0) std::reverse(ring.begin(), ring.end());
        return Profile2D{std::move(ring), {}};
    }

    for (std::size_t i = 0; i < n; ++i)
        offset_corner(p[i], left_normal(p[(i + n - 1) % n], p[i]),
                      left_normal(p[i], p[(i + 1) % n]), h, left, right);
    // The side with the larger area bounds the band; the other is its hole.
    if (std::abs(profile::shoelace2(left)) > std::abs(profile::shoelace2(right)))
        std::swap(left, right);
    if (profile::shoelace2(right) < 0) std::reverse(right.begin(), right.end());
    if (profile::shoelace2(left) > 0) std::reverse(left.begin(), left.end());
    Profile2D region{std::move(right), {}};
    region.add_hole(std::move(left));
    return region;
}

} // namespace tessik::geometry::profiles::center_line
