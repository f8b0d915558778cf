// Schema questions by name for a release chosen at run time: `SchemaVersion`'s registry members
// (schema_version.hpp) and the entry points taking a schema label such as "IFC4X3_ADD2".
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <tessik/core/generated/registry_records.hpp>
#include <tessik/core/schema_version.hpp>

namespace tessik::core::generated::schema_registry {

// False when the label names none of the five releases.
bool is_subtype_of_for_schema(std::string_view schema_label, std::string_view type_name,
                              std::string_view ancestor_name);
// Absent when the label names none of the five releases or the release lacks the type.
std::optional<std::span<const std::string_view>>
attribute_names_for_schema(std::string_view schema_label, std::string_view type_name);

} // namespace tessik::core::generated::schema_registry
