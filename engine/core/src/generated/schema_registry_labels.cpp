// Registry questions keyed by a schema label. Kept apart from the rest of the registry: only
// callers of these two functions need the label reader.
#include "tessik/core/generated/schema_registry.hpp"

namespace tessik::core::generated::schema_registry {

bool is_subtype_of_for_schema(std::string_view schema_label, std::string_view type_name,
                              std::string_view ancestor_name) {
    const auto version = SchemaVersion::from_file_schema(schema_label);
    return version && version->is_subtype_of(type_name, ancestor_name);
}

std::optional<std::span<const std::string_view>>
attribute_names_for_schema(std::string_view schema_label, std::string_view type_name) {
    const auto version = SchemaVersion::from_file_schema(schema_label);
    if (!version) return std::nullopt;
    return version->attribute_names(type_name);
}

} // namespace tessik::core::generated::schema_registry
