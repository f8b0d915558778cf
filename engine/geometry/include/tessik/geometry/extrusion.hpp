// Prisms from profile regions: each region extruded from z = 0 to z = depth in its own frame
// (bottom cap facing -z, top cap +z, one quad per ring edge), then placed by an optional
// homogeneous transform.
#pragma once

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/extrusion_generic.hpp"
#include "tessik/geometry/profile.hpp"

#include <optional>
#include <span>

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

// The same as `extrusion_generic::apply_transform_generic`.
void apply_transform(Mesh& mesh, const math::ColumnMajorMatrix4& matrix);

// The shear that takes the profile frame's +z onto `direction` (x + dx z, y + dy z, dz z) for a
// unit extrusion direction; a direction with dz < 0 has a negative determinant.
math::ColumnMajorMatrix4 direction_shear(const Vec3d& direction);

} // namespace tessik::geometry::extrusion
