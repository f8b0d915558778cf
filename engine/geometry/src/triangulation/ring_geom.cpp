/*
 * Walks the ring's edges, the closing one included, flipping a flag at each edge crossed to the
 * right of the point.
 */
#include "triangulation/ring_geom.hpp"

namespace tessik::geometry::triangulation::ring_geom {

bool point_in_ring(std::span<const double> ring, double x, double y) {
    if (ring.size() < 6) return false;
    const std::size_t m = ring.size() / 2;
    bool inside = false;
    for (std::size_t i = 0, j = m - 1; i < m; j = i++) {
        const double xi = ring[2 * i], yi = ring[2 * i + 1];
        const double xj = ring[2 * j], yj = ring[2 * j + 1];
        // The half-open test on y passes over horizontal edges, so the division never sees yj
        // equal to yi.
        if ((yi > y) != (yj > y) && x < (y - yi) * (xj - xi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

} // namespace tessik::geometry::triangulation::ring_geom
