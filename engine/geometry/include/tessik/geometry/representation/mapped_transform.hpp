// The local transform of one IfcMappedItem: its MappingTarget operator after its map's
// MappingOrigin placement. Matrices act on column vectors (translation in the last column).
#pragma once

#include <optional>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::representation::mapped_transform {

// The MappingTarget's operator matrix; none when the item has no MappingTarget reference.
Result<std::optional<placement::Matrix>> mapping_target(const core::DecodedEntity& mapped_item,
                                                        core::EntityDecoder& decoder);
// The MappingOrigin's placement matrix; none for a null or derived MappingOrigin. A placement of
// another type is refused in the decoder.
Result<std::optional<placement::Matrix>>
mapping_origin_frame(const core::DecodedEntity& representation_map, core::EntityDecoder& decoder);
// Target x origin, either alone, or none when the combination is the identity (an origin within
// rounding of the identity does not count).
Result<std::optional<placement::Matrix>>
mapped_item_local_transform(const core::DecodedEntity& mapped_item,
                            const core::DecodedEntity& representation_map,
                            core::EntityDecoder& decoder);

// Whether every entry is within 1e-12, or 2^-52 relative, of the identity's; never for NaN or
// infinite entries.
bool is_identity(const placement::Matrix& m);

} // namespace tessik::geometry::representation::mapped_transform
