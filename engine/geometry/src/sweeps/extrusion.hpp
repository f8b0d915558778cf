// Prisms from profile regions: each region extruded from z = 0 to z = depth in its own frame
// (bottom cap facing -z, top cap +z, one quad per ring edge), then placed by an optional
// homogeneous transform.
#pragma once

#include "extrusion_generic.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/profile.hpp"

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tessik::geometry::extrusion {

using Transform = std::optional<math::ColumnMajorMatrix4>;

// Depth must be positive. A thin sliver (both extents at least 0.001, aspect above 10000) gets
// walls only. A region with a non-finite coordinate is refused.
Result<Mesh> extrude_profile(const Profile2D& profile, const Transform& transform, double depth);

// One mesh of all regions in order, or the first region's error.
Result<Mesh> extrude_regions(std::span<const Profile2D> profiles, const Transform& transform,
                             double depth);

// Validates the rings, has no sliver rule and orients the closed result outward.
Result<Mesh> extrude_profile_watertight(const Profile2D& profile, const Transform& transform,
                                        double depth);

// A loft between two profiles: `bottom` at z = 0, `top` at z = depth, ruled walls between
// vertex i of each matched ring pair. Holes pair by position; a pair with a ring of fewer than 3
// points, and holes beyond the shorter list, are left out of caps and walls.
Result<Mesh> extrude_profile_lofted(const Profile2D& bottom, const Profile2D& top,
                                    const Transform& transform, double depth);

// Two loops of equal length, `a` first: the shorter one resampled to the longer one's count.
std::pair<std::vector<Vec2d>, std::vector<Vec2d>> match_loop_lengths(std::span<const Vec2d> a,
                                                                     std::span<const Vec2d> b);

// `count` points evenly spaced by arc length along the closed loop, starting at its first point;
// a loop without length is returned as it is.
std::vector<Vec2d> resample_loop(std::span<const Vec2d> loop, std::size_t count);

// One flat quad per vertex pair between `bottom` (z = 0) and `top` (z = depth), facing away from
// the region by the bottom ring's winding; nothing for loops of unequal or too small length.
void create_lofted_side_walls(std::span<const Vec2d> bottom, std::span<const Vec2d> top,
                              extrusion_generic::Ring role, Mesh& mesh, double depth);

// The same as `extrusion_generic::apply_transform_generic`.
void apply_transform(Mesh& mesh, const math::ColumnMajorMatrix4& matrix);

// The shear that takes the profile frame's +z onto `direction` (x + dx z, y + dy z, dz z) for a
// unit extrusion direction; a direction with dz < 0 has a negative determinant.
math::ColumnMajorMatrix4 direction_shear(const Vec3d& direction);

} // namespace tessik::geometry::extrusion
