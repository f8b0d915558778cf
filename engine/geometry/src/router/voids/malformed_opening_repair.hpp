// Openings whose meshes are not closed manifolds and are spoiled by stray far-away vertices: an
// oriented box is fitted to the remaining vertices and cut out of the host instead.
#pragma once

#include <optional>
#include <span>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids {

// An oriented box fitted to a malformed opening.
struct OpeningBox {
    // World point.
    Vec3 center{};
    // A right-handed orthonormal frame.
    std::array<Vec3, 3> axes{};
    // Along the axes; each at least 0.001.
    Vec3 half_extents{};
    bool operator==(const OpeningBox&) const = default;
};

namespace malformed_opening_repair {

// At least four triangles that, welded at 1e-5, use every edge exactly twice.
bool cutter_is_closed_manifold(const Mesh& cutter);

// The box of an open opening mesh without its far outliers; none for a closed manifold, too few
// vertices, no clear gap between the body and the outliers, or a flat fit.
std::optional<OpeningBox> opening_obb_if_malformed(const Mesh& opening);

// The box's closed mesh (24 vertices, 36 indices, outward) relative to `origin`, its thinnest
// half extent grown by 2.0 so that it passes through a wall-like host.
Mesh recut_box_mesh(const OpeningBox& box, const Vec3& origin);

// Subtracts each box, in order, from the host; a refused or empty result leaves the host as it
// was.
void recut_malformed_openings(Mesh& host, std::span<const OpeningBox> boxes);

} // namespace malformed_opening_repair

} // namespace tessik::geometry::router::voids
