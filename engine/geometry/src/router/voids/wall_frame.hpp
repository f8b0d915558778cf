// Wall frames, in which a wall's thickness direction is a coordinate axis, and the projection of
// meshes and cutter contexts into them; with the small direction and box helpers of the same step.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids {

struct VoidContext;

// Orthonormal, right-handed. For centre c, a point p has local coordinates given by the dot
// products of p - c with u_axis, v_axis and w_axis; a direction is dotted directly, without
// subtracting c.
struct WallFrame {
    // Along the wall, horizontal: (0, 0, 1) x w_axis, normalised.
    Vec3 u_axis{};
    // w_axis x u_axis: close to vertical.
    Vec3 v_axis{};
    // The wall's thickness direction, |z| <= 0.2.
    Vec3 w_axis{};
    bool operator==(const WallFrame&) const = default;
};

// A box in frame coordinates.
struct LocalBox {
    Vec3 min{};
    Vec3 max{};
    bool operator==(const LocalBox&) const = default;
};

namespace frame_project {

// None for a direction of length 1e-12 or less or one that is not horizontal (|z| > 0.2 once
// normalised).
std::optional<WallFrame> wall_frame_from_depth(const Vec3& depth);

// Positions and normals in frame coordinates (positions about `centre`); indices copied, the
// origin carried over unchanged, the first flag byte copied and every optional part left out.
Mesh mesh_to_frame(const Mesh& mesh, const WallFrame& frame, const Vec3& centre);

// The box of the positions in frame coordinates; none when a bound is not finite.
std::optional<LocalBox> project_aabb_in_frame(const Mesh& mesh, const WallFrame& frame,
                                              const Vec3& centre);

} // namespace frame_project

namespace local_frame {

// For hosts whose openings all cut vertically: the thinner horizontal axis of the first framed
// opening with horizontal side axes. None for an axis-aligned or not wall-shaped host.
std::optional<WallFrame> vertical_depth_wall_frame(const Mesh& host,
                                                   std::span<const CutterKind> cutters);

// For hosts whose openings carry no direction: the dominant cluster of the host's near-vertical
// facets. None for an axis-aligned or not wall-shaped host.
std::optional<WallFrame> host_thickness_wall_frame(const Mesh& host,
                                                   std::span<const CutterKind> cutters);

} // namespace local_frame

namespace wall_local_frame {

// The context's merged cutters in frame coordinates: framed cutters aligned with the frame become
// boxes, every other framed or mesh cutter a mesh cutter; none when a box cutter is present or a
// cutter's box is not finite.
std::optional<VoidContext> openings_in_frame(const VoidContext& context, const WallFrame& frame,
                                             const Vec3& centre);

} // namespace wall_local_frame

namespace geom {

// (the minimum is finite, maximum - minimum) of the positions' dot products with `axis`, NaN
// skipped; (false, -infinity) without a complete triple.
std::pair<bool, double> extent_along_axis(std::span<const float> positions, const Vec3& axis);

// v.x f0 + v.y f1 + v.z f2, normalised; "Zero-length direction vector" when it vanishes.
Result<Vec3> rotate_and_normalize(const Vec3& f0, const Vec3& f1, const Vec3& f2, const Vec3& v);

// The number of groups of boxes linked (directly or through others) by overlapping within 0.001.
std::size_t spatial_cluster_count(std::span<const LocalBox> boxes);

// The world axis along which the box overhangs the host the most (above 1e-6), else the box's
// thinnest axis.
Vec3 infer_box_penetration_dir(const Vec3& box_min, const Vec3& box_max, const Vec3& host_min,
                               const Vec3& host_max);

} // namespace geom

} // namespace tessik::geometry::router::voids
