// Coplanar clipping and exact containment in a projection. When two triangles lie in one plane
// their overlap is no single segment: each edge of one is clipped against the other in the
// projection that drops the host's axis, and the clipped pieces become constraint segments of the
// host. Every decision is an exact orient2d in that projection; zero counts as inside, so
// triangles are closed sets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kernel.hpp"
#include "kernel/soup.hpp"

namespace tessik::geometry::kernel::coplanar {

// An edge clipped onto the host plane. `support` is laid out like a cutting triangle: its plane
// contains the edge and the drop axis direction, hence crosses the host plane exactly in the clip's
// line.
struct SupportedClip {
    ImplicitPoint a;
    ImplicitPoint b;
    // The clipped edge's start e, its end f, and e shifted along the drop axis.
    Tri support{};
};

// q with coordinate `axis` moved by one towards zero's side (c - 1 for c >= 0, c + 1 below), or
// by one f64 step in that direction when the unit is lost in rounding; an infinity becomes the
// largest finite value of its sign. A finite q changes in that coordinate only.
Point3 axis_shift(const Point3& q, std::uint8_t axis);

// With `orientation` the (non-zero) orientation of the triangle in the projection dropping
// `axis`: false when the point lies strictly on the outer side of an edge (T0 T1, T1 T2, T2 T0,
// exact orient2d against the orientation), true inside or on the boundary.
bool point_in_tri(const ImplicitPoint& x, const Tri& triangle, std::uint8_t axis, Sign orientation);

// The same test in the triangle's own projection; false for a triangle that is degenerate in
// every projection.
bool contains_projected_point(const Tri& triangle, const Point3& q);

// The point of the host's plane that projects onto q (dropping `axis`): q itself when it lies
// exactly on the plane, otherwise the line through q along the axis met with the plane.
ImplicitPoint on_host_plane(const Point3& q, const Tri& host, std::uint8_t axis);

// Where the edge (e, f) properly crosses the host's edges (H0 H1, H1 H2, H2 H0, in that order),
// as points on the host edges' lines; touching or running along an edge is no crossing.
std::vector<ImplicitPoint> clip_seg(const Tri& host, const Point3& e, const Point3& f,
                                    std::uint8_t axis);

// The part of the edge (e, f) inside the projected host, lifted onto the host plane; nothing when
// the edge misses the host (or only touches it at one point of its outline). `orientation` is the
// host's orientation in the projection dropping `axis`.
std::optional<SupportedClip> clip_supported(const Tri& host, std::uint8_t axis, Sign orientation,
                                            const Point3& e, const Point3& f);

// The vertices of a triangle that lie on another plane, given their signs against it: the
// ascending indices of the zero signs, without allocating.
struct OnPlane {
    std::array<std::uint8_t, 3> index{};
    std::uint8_t count = 0;
};
OnPlane on_plane_indices(const std::array<Sign, 3>& signs);

} // namespace tessik::geometry::kernel::coplanar
