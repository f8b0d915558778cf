// Containment of a point in a ring given as a flat coordinate list x0, y0, x1, y1, ...
#pragma once

#include <span>

namespace tessik::geometry::triangulation::ring_geom {

// Even-odd rule with a ray towards +x; a ring of fewer than 3 vertices contains nothing.
bool point_in_ring(std::span<const double> ring, double x, double y);

} // namespace tessik::geometry::triangulation::ring_geom
