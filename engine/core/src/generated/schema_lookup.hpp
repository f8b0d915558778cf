// Resolution of type names in one release, shared by the registry and the slot lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <tessik/core/schema_version.hpp>

#include "generated/type_tables.hpp"

namespace tessik::core::generated::schema_registry {

struct ResolvedType {
    const TypeTables* tables;
    std::uint16_t number;
};

const TypeTables& tables_of(SchemaVersion version) noexcept;
// The release's type of that name in any ASCII letter case; absent for a name the release does
// not declare and for any name holding a byte of 0x80 or above.
std::optional<ResolvedType> resolve_type(SchemaVersion version, std::string_view name) noexcept;
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

} // namespace tessik::core::generated::schema_registry
