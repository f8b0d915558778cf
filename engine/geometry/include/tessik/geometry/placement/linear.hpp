// Local frames of IfcLinearPlacement links.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::placement::linear {

// The local frame of an IfcLinearPlacement record.
PlacementResult<Matrix> local_frame(const core::DecodedEntity& placement,
                                    core::EntityDecoder& decoder);

} // namespace tessik::geometry::placement::linear
