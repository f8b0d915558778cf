// Splitting a host's triangles along planes that run between its openings, so that each later
// cut meets only the triangles near its own opening. Without it the long triangles of a wall's
// faces are re-triangulated by every cut and spread over the whole wall, and each cut costs
// more than the one before.
#pragma once

#include <span>
#include <vector>

#include "router/voids/prism_cut/frame.hpp"
#include "router/voids/prism_cut/ptri.hpp"

namespace tessik::geometry::router::voids::prism_cut {

// A plane dot(axis, p) = offset; corners nearer to it than `slack` count as lying on it.
struct SplitPlane {
    Vec3d axis;
    double offset;
    double slack;
};

// Planes along each of the three axes of `axes` (orthonormal) at the middle of every gap wider
// than `min_gap` between the projections of `boxes`; sorted by axis, then by offset.
std::vector<SplitPlane> planes_between(const std::array<Vec3d, 3>& axes, std::span<const Obb> boxes,
                                       double min_gap);

// The same surface with every triangle cut along the planes that pass through it. A point where
// a plane crosses an edge depends on the edge's two ends only, never on the triangle, so the
// triangles on both sides of an edge meet at the same points and the surface stays closed.
// A corner's side of a plane depends on the corner alone, for the same reason.
std::vector<PTri> split_along(std::span<const PTri> host, std::span<const SplitPlane> planes);
// The same, splitting the host's own list (a host of many openings is large, and a copy of it
// is as much new memory again).
std::vector<PTri> split_along(std::vector<PTri>&& host, std::span<const SplitPlane> planes);

} // namespace tessik::geometry::router::voids::prism_cut
