// Cross-section rings of an opening mesh: the polygon in which a plane across one slab cuts the
// mesh, cleaned, oriented counter-clockwise and measured.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "router/voids/prism_cut/frame.hpp"

namespace tessik::geometry::router::voids::prism_cut {

// The one loop in which the plane p . d = t cuts the closed mesh, as (p . u, p . v) points in
// walking order; nothing when the plane meets it in fewer than three segments or in more than
// one loop. Crossings are computed from the edge's lower point index, so the two triangles of
// an edge agree bit for bit.
std::optional<Ring> cross_section_ring(std::span<const Vec3d> points,
                                       std::span<const std::array<std::uint32_t, 3>> triangles,
                                       Vec3d d, double t, Vec3d u, Vec3d v);

// Removes points within `tolerance` of the chord of their neighbours (and between them); never
// below three points.
void simplify_collinear(Ring& ring, double tolerance);

// Drops repeated points, turns the ring counter-clockwise and answers its area; nothing when
// fewer than three points remain or the area is below 1e-8.
std::optional<double> ccw_area(Ring& ring);

// The centroid of the ring's largest triangle in its constrained triangulation: safely inside
// even for rings whose own centroid is not.
std::optional<Vec2d> ring_interior(const Ring& ring);

} // namespace tessik::geometry::router::voids::prism_cut
