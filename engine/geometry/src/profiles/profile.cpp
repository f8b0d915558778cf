/*
 * Measures a ring of points: its bounding box and twice its signed area.
 */
#include "tessik/geometry/profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::geometry::profile {

// NaN coordinates are skipped per axis; an empty ring leaves the infinities inverted, xmin above
// xmax.
RingBox ring_box(std::span<const Vec2d> ring) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    RingBox b{INF, -INF, INF, -INF};
    for (const Vec2d& p : ring) {
        if (!std::isnan(p.x)) b.xmin = std::min(b.xmin, p.x), b.xmax = std::max(b.xmax, p.x);
        if (!std::isnan(p.y)) b.ymin = std::min(b.ymin, p.y), b.ymax = std::max(b.ymax, p.y);
    }
    return b;
}

// Positive for a counter-clockwise ring; the unit square gives 2.
double shoelace2(std::span<const Vec2d> ring) {
    double a = 0;
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) a += cross(ring[i], ring[(i + 1) % n]);
    return a;
}

} // namespace tessik::geometry::profile
