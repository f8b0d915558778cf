// What the fast stages accept as an opening: an IfcOpeningElement or one of its subtypes.
#pragma once

#include "tessik/core/decoder.hpp"

namespace tessik::geometry::program::voids {

inline bool is_opening_element(const core::DecodedEntity& entity) {
    return entity.ifc_type.is_subtype_of(core::IfcType(core::IfcType::IfcOpeningElement));
}

} // namespace tessik::geometry::program::voids
