// The local transform of one IfcMappedItem: its representation map's MappingOrigin (an axis
// placement) carries the mapped representation, then the item's MappingTarget (a Cartesian
// transformation operator) places the result. Matrices are column-major, acting on column vectors.
#pragma once

#include <optional>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::representation::mapped_transform {

// The MappingTarget's operator matrix; none when the item has no usable MappingTarget reference.
Result<std::optional<placement::Matrix>> mapping_target(const core::DecodedEntity& mapped_item,
                                                        core::EntityDecoder& decoder);
// Placement matrix of the map's MappingOrigin, or none if it has none. The decoder already refuses
// an origin that is not an axis placement.
Result<std::optional<placement::Matrix>>
mapping_origin_frame(const core::DecodedEntity& representation_map, core::EntityDecoder& decoder);
// Target × origin (the origin counted only when it is not the identity); none for the identity.
Result<std::optional<placement::Matrix>>
mapped_item_local_transform(const core::DecodedEntity& mapped_item,
                            const core::DecodedEntity& representation_map,
                            core::EntityDecoder& decoder);
// Whether every entry is within 1e-12 (or 2^-52 relative) of the identity's; never for NaN or
// infinite entries.
bool near_identity(const placement::Matrix& m);

} // namespace tessik::geometry::representation::mapped_transform
