// Local frames of IfcGridPlacement links: the crossing of two offset grid axes, Z straight up,
// X towards a direction or a second intersection.
#pragma once

#include "placement/chain_walk.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/placement/placement.hpp"

#include <array>
#include <optional>

namespace tessik::geometry::placement::grid {

// The first sampled point of an axis curve and the direction to its last point (x and y only,
// not normalised, reversed when SameSense is false).
struct AxisLine {
    std::array<double, 2> point{};
    std::array<double, 2> direction{};
};

// The local frame of a walked grid frame (its placement record and grid context).
PlacementResult<Matrix> local_frame(const core::DecodedEntity& placement,
                                    const chain_walk::GridCtx& grid, core::EntityDecoder& decoder);

// The crossing of an IfcVirtualGridIntersection's offset axes, z the third offset; absent when
// it cannot be resolved (not two grid axes, unsampleable or parallel axes, malformed offsets).
PlacementResult<std::optional<Vec3>>
grid_intersection_point(const core::DecodedEntity& intersection, core::EntityDecoder& decoder);

// Absent when the axis has no curve or the curve cannot be sampled into a line.
PlacementResult<std::optional<AxisLine>> grid_axis_line(const core::DecodedEntity& axis,
                                                        core::EntityDecoder& decoder);

// OffsetDistances (first axis, second axis, height), zeros when unset; absent when malformed.
std::optional<Vec3> grid_offsets(const core::DecodedEntity& intersection);

} // namespace tessik::geometry::placement::grid
