// Result records of the schema version registry; every field views static table data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <tessik/core/generated/attribute_kind.hpp>

namespace tessik::core::generated::schema_registry {

struct EntityInfo {
    std::string_view name;                  // upper-case STEP name
    std::optional<std::string_view> parent; // upper-case name of the direct supertype
    bool is_abstract = false;
    bool operator==(const EntityInfo&) const = default;
};

struct AttributeLayout {
    std::span<const std::string_view> names;
    std::span<const std::uint8_t> flags; // as long as `names`
};

struct AttributeSlotInfo {
    std::size_t index = 0; // 0-based slot in the type's records
    AttributeKind kind = AttributeKind::EntityRef;
    bool aggregate = false;
    bool optional = false;
    bool operator==(const AttributeSlotInfo&) const = default;
};

} // namespace tessik::core::generated::schema_registry
