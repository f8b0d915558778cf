// Which name a type carries in another schema, which attribute names changed between IFC2X3 and
// IFC4, and rebuilding an argument list by attribute name. Keywords are upper-case STEP type
// keywords and labels canonical ("IFC2X3", "IFC4", "IFC4X3", "IFC5"); everything here is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::exporter::schema_convert {

// The keyword the target knows the type by, when it differs.
std::optional<std::string_view> rename_type(std::string_view keyword, std::string_view source,
                                            std::string_view target);
std::optional<std::string_view> map_4_to_2x3(std::string_view keyword);
std::optional<std::string_view> map_4x3_to_4(std::string_view keyword);

// True for the positioning types only IFC4X3 holds, when the target is neither IFC4X3 nor IFC5.
bool should_skip_entity(std::string_view keyword, std::string_view target);

// The ordered explicit attribute names of the type in IFC2X3, IFC4 or IFC4X3; none for other
// labels or an unknown type.
std::optional<std::span<const std::string_view>> schema_attribute_names(std::string_view label,
                                                                       std::string_view keyword);

// Meaningful values whose source attribute the target does not name.
std::uint64_t values_without_a_name(std::span<const std::string> values,
                                    std::span<const std::string_view> source_names,
                                    std::span<const std::string_view> target_names);
// The values placed under the target's names ("$" where the source has none), joined by ",".
std::string remap_attrs_by_name(std::span<const std::string> values,
                                std::span<const std::string_view> source_names,
                                std::span<const std::string_view> target_names);

// Neither empty nor "$" nor "*" once blanks are trimmed.
bool is_meaningful(std::string_view value);

} // namespace tessik::exporter::schema_convert

namespace tessik::exporter::schema_mep {

// The generic IFC2X3 distribution class a newer MEP occurrence class specialises.
std::optional<std::string_view> ifc2x3_type(std::string_view keyword);

} // namespace tessik::exporter::schema_mep

namespace tessik::exporter::schema_renames {

// The IFC4 name of an attribute IFC2X3 called otherwise; any other name comes back unchanged.
std::string_view newer_name(std::string_view keyword, std::string_view name);

} // namespace tessik::exporter::schema_renames
