// Attribute-slot constants: where readers find an attribute of an entity type, per schema
// release where the position differs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tessik/core/schema_version.hpp"

namespace tessik::core::slot {

// A reference slot: the type id (CRC-32 of the upper-case name) of the entity type that
// declares it, and its attribute position in each release (none where it has no such slot).
struct SchemaSlot {
    std::uint32_t entity_type_id = 0;
    std::array<std::optional<std::size_t>, SchemaVersion::COUNT> positions{};

    // Whether `version` declares the slot's entity type; false for an id of no known type.
    bool entity_declared_in(SchemaVersion version) const;
    std::optional<std::size_t> position(SchemaVersion version) const {
        return positions[version.value];
    }
};

// An enumeration slot: the attribute index at which the enumeration stands.
struct EnumSlot {
    std::size_t index = 0;
};

} // namespace tessik::core::slot

namespace tessik::core {
using slot::EnumSlot;
using slot::SchemaSlot;
} // namespace tessik::core
