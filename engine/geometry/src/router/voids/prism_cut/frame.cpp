/*
 * Answers the point, cap and box queries of the stacked prism. A point is projected on `w_axis` to
 * pick its slab and on the other two axes for the even-odd test against that slab's ring.
 * `contains` and `cap_xor` both decide through `ring_parity`, so they treat points on or near a
 * ring edge alike.
 */
#include "router/voids/prism_cut/frame.hpp"

#include <cmath>

namespace tessik::geometry::router::voids::prism_cut {

bool ring_parity(const Ring& ring, Vec2d q) {
    const std::size_t n = ring.size();
    if (n == 0) return false;
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Vec2d a = ring[i];
        const Vec2d b = ring[j];
        // Half-open rule: an edge counts only when exactly one end is strictly above q.y. With q.y
        // = 1, the edge from y 0 to 1 is skipped and the one from 1 to 2 counts, so a vertex at
        // that height is crossed once. Horizontal edges never pass, which also keeps the divisor
        // below from being zero.
        if ((q.y < a.y) != (q.y < b.y)) {
            const double x = a.x + (b.x - a.x) * (q.y - a.y) / (b.y - a.y);
            if (x > q.x) inside = !inside;
        }
    }
    return inside;
}

double corner_mag(const PrismFrame& frame) {
    double mag = 0.0;
    if (frame.rings.empty() || frame.levels.empty()) return mag;
    const double ends[2] = {frame.levels.front(), frame.levels.back()};
    for (const Ring& ring : frame.rings)
        for (const Vec2d& q : ring)
            for (const double d : ends) {
                const Vec3d p = frame.lift(q, d);
                for (const double c : {p.x, p.y, p.z}) {
                    const double a = std::fabs(c);
                    if (a > mag) mag = a;
                }
            }
    return mag;
}

bool contains(const PrismFrame& frame, Vec3d p) {
    if (frame.levels.empty()) return false;
    const double d = dot(p, frame.w_axis);
    // Written so that a NaN depth fails both comparisons and is outside.
    if (!(frame.levels.front() < d && d < frame.levels.back())) return false;
    for (std::size_t j = 1; j < frame.levels.size(); ++j) {
        // Relies on ascending levels: the first one strictly above d is the top of d's slab. With
        // levels 0, 1, 3 and d = 1, the test fails at j = 1 and holds at j = 2, so ring 1 answers.
        if (frame.levels[j] > d) {
            if (j - 1 >= frame.rings.size()) return false;
            return ring_parity(frame.rings[j - 1], frame.uv_of(p));
        }
    }
    return false;
}

bool cap_xor(const std::vector<Ring>& rings, std::size_t k, Vec2d uv) {
    // Testing k >= 1 first keeps k - 1 from wrapping at the lowest plane. Where both neighbours
    // cover the point the answer is false, as no cap separates two open slabs.
    const bool below = k >= 1 && k - 1 < rings.size() && ring_parity(rings[k - 1], uv);
    const bool above = k < rings.size() && ring_parity(rings[k], uv);
    return below != above;
}

bool obb_overlaps(const Obb& a, const Obb& b, double margin) {
    std::array<Vec3d, 15> candidates{};
    std::size_t count = 0;
    for (int k = 0; k < 3; ++k) {
        candidates[count++] = a.axes[k];
        candidates[count++] = b.axes[k];
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const Vec3d c = cross(a.axes[i], b.axes[j]);
            // Nearly parallel edges give a cross product whose direction is mostly rounding; the
            // face axes already cover that case.
            if (length(c) > 1e-9) candidates[count++] = c;
        }
    const auto centre_and_half = [](const Obb& box, Vec3d& centre, std::array<double, 3>& half) {
        const double lo[3] = {box.min.x, box.min.y, box.min.z};
        const double hi[3] = {box.max.x, box.max.y, box.max.z};
        centre = {};
        for (int k = 0; k < 3; ++k) {
            centre = centre + box.axes[k] * ((lo[k] + hi[k]) / 2.0);
            half[k] = (hi[k] - lo[k]) / 2.0;
        }
    };
    Vec3d ca, cb;
    std::array<double, 3> ha{}, hb{};
    centre_and_half(a, ca, ha);
    centre_and_half(b, cb, hb);
    const Vec3d gap = cb - ca;
    for (std::size_t c = 0; c < count; ++c) {
        const double len = length(candidates[c]);
        if (!std::isfinite(len) || len < 1e-12) continue;
        const Vec3d l = candidates[c] * (1.0 / len);
        double ra = 0.0, rb = 0.0;
        for (int k = 0; k < 3; ++k) {
            ra += std::fabs(dot(l, a.axes[k])) * ha[k];
            rb += std::fabs(dot(l, b.axes[k])) * hb[k];
        }
        // A NaN distance or radius fails this comparison, so such boxes count as overlapping
        // rather than apart.
        if (std::fabs(dot(l, gap)) > ra + rb + margin) return false;
    }
    return true;
}

} // namespace tessik::geometry::router::voids::prism_cut
