// Grid and linear frames are not computed yet: such a link is refused as an unsupported placement
// record, so the products placed through it get no placement rather than a wrong one.
#include "tessik/geometry/placement/grid.hpp"
#include "tessik/geometry/placement/linear.hpp"
#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::placement {

PlacementResult<Matrix> grid::local_frame(const core::DecodedEntity& placement,
                                          const chain_walk::GridCtx&,
                                          core::EntityDecoder& decoder) {
    TESSIK_STAND_IN("placement::grid::local_frame");
    return std::unexpected(unsupported(decoder, placement.id, placement.ifc_type));
}

PlacementResult<Matrix> linear::local_frame(const core::DecodedEntity& placement,
                                            core::EntityDecoder& decoder) {
    TESSIK_STAND_IN("placement::linear::local_frame");
    return std::unexpected(unsupported(decoder, placement.id, placement.ifc_type));
}

} // namespace tessik::geometry::placement
