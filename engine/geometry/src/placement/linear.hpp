// Local frames of IfcLinearPlacement links: a point at a distance along a basis curve with
// lateral, vertical and longitudinal offsets, optionally turned, or the file's precomputed
// CartesianPosition.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/placement/placement.hpp"

#include <cstddef>
#include <optional>

namespace tessik::geometry::placement::linear {

// A point on the basis curve and the unit tangent there.
struct BasisSample {
    Vec3 point{};
    Vec3 tangent{};
};

// The local frame of an IfcLinearPlacement record.
PlacementResult<Matrix> local_frame(const core::DecodedEntity& placement,
                                    core::EntityDecoder& decoder);

// A gradient curve is evaluated as an alignment at the horizontal station of the 3D distance;
// any other curve is sampled and walked by arc length. Absent: the curve cannot be evaluated.
PlacementResult<std::optional<BasisSample>>
sample_basis(const core::DecodedEntity& curve, core::EntityDecoder& decoder, double distance);

// 0 past the list or for "$" and "*"; the number when finite; absent for anything else.
std::optional<double> optional_offset(const core::DecodedEntity& expression, std::size_t position);

// The unit direction at `position` of an IfcAxis2PlacementLinear; absent when unset.
PlacementResult<std::optional<Vec3>> read_linear_direction(const core::DecodedEntity& placement,
                                                           std::size_t position,
                                                           core::EntityDecoder& decoder);

} // namespace tessik::geometry::placement::linear
