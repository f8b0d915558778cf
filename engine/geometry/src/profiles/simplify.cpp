/*
 * Reduces densely sampled smooth outlines to fewer points, and mirrors profiles about the y axis.
 * The simplifier first measures the ring and returns the input unchanged when it is small, coarse,
 * has a long straight edge, or is thin with much concave boundary. Otherwise it runs
 * Douglas-Peucker with a tolerance taken from the ring's size and the unit scale, and accepts the
 * result only if its size is in range and the loop does not cross itself.
 */
#include "profiles/simplify.hpp"

#include "math/geom2d.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace tessik::geometry::profiles::simplify {

namespace {

constexpr std::size_t MIN_POINTS = 24;
constexpr double DEGENERATE = 0x1p-52;
constexpr double DENSE_LIMIT = 0.0625;
constexpr double SMOOTH_LIMIT = 0.1;
constexpr double THIN_LIMIT = 0.05;
constexpr double CONCAVE_TURN = -1e-6;
constexpr double CONCAVE_SHARE = 0.15;
constexpr std::size_t MIN_RESULT = 12;
constexpr std::size_t MAX_RESULT = 1024;

bool same_point(Vec2d a, Vec2d b) {
    return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9;
}

double dist(Vec2d a, Vec2d b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Douglas-Peucker over the ring closed by repeating its first point; returns the kept points
// without the repeated closing point.
std::vector<Vec2d> rdp_simplify_open(std::span<const Vec2d> ring, double tol) {
    const std::size_t n = ring.size();
    // Index n stands for the first point again, so the closing edge is simplified like the others.
    auto q = [&](std::size_t i) { return ring[i == n ? 0 : i]; };
    std::vector<std::uint8_t> keep(n + 1, 0);
    keep[0] = keep[n] = 1;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n}};
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        if (j <= i + 1) continue;
        const Vec2d a = q(i), chord = q(j) - a;
        const double len = std::hypot(chord.x, chord.y);
        double best = -1.0;
        std::size_t best_k = i;
        for (std::size_t k = i + 1; k < j; ++k) {
            const Vec2d d = q(k) - a;
            // The first chord runs from point 0 back to itself and has no length, so plain
            // distance is used and the first split falls at the point farthest from the start.
            const double dk = len >= 1e-9 ? std::fabs(cross(chord, d)) / len : std::hypot(d.x, d.y);
            if (dk > best) {
                best = dk;
                best_k = k;
            }
        }
        // Both halves are examined again from the new kept point; a span within the tolerance
        // loses all its inner points.
        if (best > tol) {
            keep[best_k] = 1;
            stack.push_back({i, best_k});
            stack.push_back({best_k, j});
        }
    }
    std::vector<Vec2d> out;
    for (std::size_t k = 0; k <= n; ++k) {
        if (keep[k]) out.push_back(q(k));
    }
    if (out.size() >= 2 && same_point(out.front(), out.back())) out.pop_back();
    return out;
}

} // namespace

std::vector<Vec2d> simplify_smooth_curve_polyline(std::span<const Vec2d> points,
                                                  double unit_scale) {
    const std::vector<Vec2d> unchanged(points.begin(), points.end());
    if (points.size() < MIN_POINTS) return unchanged;
    const bool closed = same_point(points.front(), points.back());
    // The closing repeat does not count: 24 points with a repeat are only 23 distinct positions.
    if (closed && points.size() == MIN_POINTS) return unchanged;
    const std::span<const Vec2d> ring = closed ? points.first(points.size() - 1) : points;
    const std::size_t n = ring.size();

    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
    for (const Vec2d& p : ring) {
        if (!std::isnan(p.x)) min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        if (!std::isnan(p.y)) min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    const double diag = std::hypot(max_x - min_x, max_y - min_y);
    if (!std::isfinite(diag) || diag < DEGENERATE) return unchanged;

    double perimeter = 0.0, longest = 0.0, shoelace = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2d a = ring[i], b = ring[(i + 1) % n];
        const double e = dist(a, b);
        perimeter += e;
        longest = std::max(longest, e);
        shoelace += a.x * b.y - b.x * a.y;
    }
    // Mean edge length as a share of the diagonal. A circle of 36 points gives about 0.062 and
    // passes; one of 24 gives about 0.092 and is left alone.
    if (perimeter / static_cast<double>(n) / diag > DENSE_LIMIT) return unchanged;
    if (longest / diag > SMOOTH_LIMIT) return unchanged;

    // Area over perimeter, relative to the diagonal: about 0.18 for a circle, and roughly w / 2L
    // for a long strip, so strips narrower than about a tenth of their length count as thin.
    const double thinness =
        perimeter > DEGENERATE ? std::fabs(shoelace) / (2.0 * perimeter) / diag : 0.0;
    if (thinness < THIN_LIMIT && shoelace != 0.0) {
        // The sign of the area makes a concave turn negative for either ring direction.
        const double o = shoelace > 0.0 ? 1.0 : -1.0;
        double total = 0.0, concave = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const Vec2d prev = ring[(i + n - 1) % n], cur = ring[i], next = ring[(i + 1) % n];
            const Vec2d a = cur - prev, b = next - cur;
            const double la = std::hypot(a.x, a.y), lb = std::hypot(b.x, b.y);
            total += lb;
            // Dividing by both lengths gives the sine of the turn; zero-length edges are skipped
            // to avoid dividing by zero.
            if (la * lb > 0.0 && o * cross(a, b) / (la * lb) < CONCAVE_TURN) concave += lb;
        }
        if (total > 0.0 && concave / total > CONCAVE_SHARE) return unchanged;
    }

    const double unit_cap = std::isfinite(unit_scale) && unit_scale > 0.0
                                ? 0.01 / unit_scale
                                : std::numeric_limits<double>::infinity();
    // One percent of the diagonal, at least 0.005, but never above the unit cap. With a scale of
    // 0.001 the cap is 10: a diagonal of 300 gives 3, and one of 2000 gives 10 instead of 20.
    const double tol = std::min(unit_cap, std::max(0.01 * diag, 0.005));

    std::vector<Vec2d> result = rdp_simplify_open(ring, tol);
    const std::size_t r = result.size();
    if (r < MIN_RESULT || r > MAX_RESULT || r >= n || closed_loop_self_intersects(result)) {
        return unchanged;
    }
    // A closed input gets its repeated end point back, so callers see the same form they passed.
    if (closed) result.push_back(result.front());
    return result;
}

// Compares every pair of non-adjacent edges of a ring given without its closing repeat. Fewer than
// four points have no such pair.
bool closed_loop_self_intersects(std::span<const Vec2d> ring) {
    const std::size_t m = ring.size();
    if (m < 4) return false;
    auto pt = [&](std::size_t k) { return math::geom2d::Point2{ring[k % m].x, ring[k % m].y}; };
    for (std::size_t i = 0; i + 1 < m; ++i) {
        for (std::size_t j = i + 2; j < m; ++j) {
            // The first and last edges are neighbours through point 0 and always touch there.
            if (i == 0 && j == m - 1) continue;
            if (math::geom2d::segments_intersect(pt(i), pt(i + 1), pt(j), pt(j + 1))) return true;
        }
    }
    return false;
}

void mirror_profile_about_y_axis(Profile2D& region) {
    const auto mirror = [](std::vector<Vec2d>& ring) {
        for (Vec2d& p : ring) p.x = -p.x;
        // Negating x turns the ring's direction around; reversing the order restores it.
        std::reverse(ring.begin(), ring.end());
    };
    mirror(region.outer);
    for (auto& hole : region.holes) mirror(hole);
}

} // namespace tessik::geometry::profiles::simplify
