// Local frames of IfcGridPlacement links.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/placement/chain_walk.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::placement::grid {

// The local frame of a walked grid frame (its placement record and grid context).
PlacementResult<Matrix> local_frame(const core::DecodedEntity& placement,
                                    const chain_walk::GridCtx& grid, core::EntityDecoder& decoder);

} // namespace tessik::geometry::placement::grid
