// The exact IFC schema release a file follows; selects the per-schema type enumeration and its
// tables. Coarser than `SchemaFamily` (schema_family.hpp); the two are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <tessik/core/generated/registry_records.hpp>

namespace tessik::core::generated::schema_registry {

struct SchemaVersion {
    enum Value : std::uint8_t { Ifc2x3 = 0, Ifc4 = 1, Ifc4x1 = 2, Ifc4x2 = 3, Ifc4x3 = 4 };
    static constexpr std::size_t COUNT = 5;

    Value value = Ifc4;

    constexpr SchemaVersion() = default;
    constexpr SchemaVersion(Value v) : value(v) {}
    constexpr operator Value() const { return value; }

    // The FILE_SCHEMA name of the release: "IFC2X3", "IFC4", "IFC4X1", "IFC4X2", "IFC4X3".
    constexpr std::string_view file_schema_name() const {
        constexpr std::string_view names[] = {"IFC2X3", "IFC4", "IFC4X1", "IFC4X2", "IFC4X3"};
        return names[value];
    }

    // Parses a FILE_SCHEMA name, tolerating _ADDn, _TCn and _RCn suffixes; empty unless the
    // name is one of the five known releases.
    static std::optional<SchemaVersion> from_file_schema(std::string_view name);

    // Schema questions by name for this release (generated/schema_registry.cpp); type names
    // are accepted in any ASCII letter case, and a name holding a byte of 0x80 or above is
    // never declared. IFC4X3 is served by the union enumeration, restricted to its members.
    std::optional<EntityInfo> entity_info(std::string_view type_name) const;
    // Whether the type is `ancestor_name` (compared ignoring ASCII case) or has it on its
    // supertype chain in this release.
    bool is_subtype_of(std::string_view type_name, std::string_view ancestor_name) const;
    // Present, possibly empty, exactly when the release declares the type.
    std::optional<AttributeLayout> attribute_layout(std::string_view type_name) const;
    std::optional<std::span<const std::string_view>>
    attribute_names(std::string_view type_name) const;
    // The slot of an attribute (name compared ignoring ASCII case) in the type's records
    // (attribute_slot.cpp).
    std::optional<AttributeSlotInfo> attribute(std::string_view type_name,
                                               std::string_view attribute_name) const;
};

} // namespace tessik::core::generated::schema_registry

namespace tessik::core {
using generated::schema_registry::SchemaVersion;
}
