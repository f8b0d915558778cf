/*
 * Tells whether a slot's entity has attribute names in a given schema version; an unknown type id
 * gives false.
 */
#include "tessik/core/slot.hpp"

#include "tessik/core/generated/schema.hpp"

namespace tessik::core::slot {

bool SchemaSlot::entity_declared_in(SchemaVersion version) const {
    const std::optional<IfcType> type = IfcType::from_id(entity_type_id);
    if (!type) return false;
    return version.attribute_names(type->as_str()).has_value();
}

} // namespace tessik::core::slot
