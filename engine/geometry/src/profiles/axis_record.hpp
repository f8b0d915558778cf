// Axis placements of curve records (conic positions, curve-segment placements) read from decoded
// entities. Curve sampling keeps this small reader to itself: locations through the decoder's
// point reader, directions through its direction reader, the record refused when it has no
// Location or is not an axis placement.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/placement/placement.hpp"

#include <expected>

namespace tessik::geometry::profiles::axis_record {

using PlacementResult = std::expected<placement::Axis2Placement, placement::PlacementError>;

// IfcAxis2Placement2D (Location 0, RefDirection 1) or IfcAxis2Placement3D (Location 0, Axis 1,
// RefDirection 2), by exact type; any other type is refused as an unsupported placement record.
PlacementResult read(const core::DecodedEntity& entity, core::EntityDecoder& decoder);

// Only an IfcAxis2Placement3D.
PlacementResult read_3d(const core::DecodedEntity& entity, core::EntityDecoder& decoder);

} // namespace tessik::geometry::profiles::axis_record
