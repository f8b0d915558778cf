// The stacked prism that the prism cut removes from a host: slabs along one axis, each with its
// own counter-clockwise cross-section ring, and the small geometric queries the cut is built on.
// Frame coordinates are plain projections (no origin): u = p . u_axis, v = p . v_axis,
// depth = p . w_axis, in the host mesh's local frame.
#pragma once

#include <array>
#include <vector>

#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::router::voids::prism_cut {

using Ring = std::vector<Vec2d>;

struct PrismFrame {
    // Slab boundary depths along w_axis, ascending; slab i spans levels i and i + 1.
    std::vector<double> levels;
    // One cross-section per slab, implicitly closed and counter-clockwise in (u, v).
    std::vector<Ring> rings;
    std::vector<double> areas;
    // One (u, v) point inside each ring.
    std::vector<Vec2d> interiors;
    // Orthonormal and right-handed: u_axis x v_axis = w_axis.
    Vec3d u_axis{1.0, 0.0, 0.0};
    Vec3d v_axis{0.0, 1.0, 0.0};
    Vec3d w_axis{0.0, 0.0, 1.0};
    Vec2d uv_min;
    Vec2d uv_max;

    Vec3d lift(Vec2d uv, double depth) const {
        return u_axis * uv.x + v_axis * uv.y + w_axis * depth;
    }
    Vec2d uv_of(Vec3d p) const { return {dot(p, u_axis), dot(p, v_axis)}; }
    // The frame's axes are the world's own, in order: a finite point's (u, v) and depth are then
    // its x, y and z exactly.
    bool in_world_axes() const {
        return u_axis == Vec3d{1.0, 0.0, 0.0} && v_axis == Vec3d{0.0, 1.0, 0.0} &&
               w_axis == Vec3d{0.0, 0.0, 1.0};
    }
};

// An oriented box: its extent along each of three unit axes, as dot products (no origin).
struct Obb {
    std::array<Vec3d, 3> axes;
    Vec3d min;
    Vec3d max;
};

// Even-odd parity of (u, v) against the ring; the one rule the whole cut classifies with.
bool ring_parity(const Ring& ring, Vec2d q);

// The largest absolute world coordinate of every ring point lifted to the first and the last
// level: the magnitude that scales the cut's tolerances. 0 with no rings.
double corner_mag(const PrismFrame& frame);

// Strictly inside the stacked prism: points on the outer level planes are outside, a point on
// an inner level belongs to the slab above it.
bool contains(const PrismFrame& frame, Vec3d p);

// Is (u, v) inside the cap at level plane k? The cap is where exactly one of the two neighbouring
// slabs (below and above k) has cross-section; a missing slab contributes none.
bool cap_xor(const std::vector<Ring>& rings, std::size_t k, Vec2d uv);

// Separating-axis test over the 15 candidate axes; false when some axis separates the boxes by
// more than `margin`.
bool obb_overlaps(const Obb& a, const Obb& b, double margin);

} // namespace tessik::geometry::router::voids::prism_cut
