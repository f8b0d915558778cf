// The curve that describes an IfcAlignment's axis.
#pragma once

#include "tessik/core/decoder.hpp"

#include <optional>

namespace tessik::geometry::alignment::axis {

// The Axis attribute (older schemas) when it names an IfcAlignmentCurve or IfcPolyline;
// otherwise the first curve of a representation identified "Axis", else of one identified
// "FootPrint" (any case). A segmented reference curve stands for its base curve. Never fails.
std::optional<core::DecodedEntity> locate_axis_curve(const core::DecodedEntity& alignment,
                                                     core::EntityDecoder& decoder);

} // namespace tessik::geometry::alignment::axis
