// Georeferencing edits: the projected CRS and the map conversion either edited in place (named
// edits queued on the file's first records) or appended as new records with their map units.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "step_log/attrs.hpp"
#include "tessik/export/step_log.hpp"

namespace tessik::exporter::step_log {

class Pass;

namespace georef {

using EditTable = std::span<const std::pair<std::string_view, std::string_view>>;
EditTable crs_table();
EditTable map_conversion_table();
EditTable factors_table();

std::expected<void, Unwritable> apply(Pass& pass, const GeorefMutations& georef,
                                      std::string_view declared_schema);
// A null value gives an empty text, which the record writes as "$".
std::vector<attrs::NamedEdit> named_edits(const JsonValue::Object& object, EditTable table);
std::optional<std::array<double, 3>> requested_factors(const JsonValue::Object& object,
                                                       std::vector<std::string>& warnings);
std::expected<std::string, Unwritable> map_unit_token(Pass& pass, const JsonValue& value);
// Absent or null: "$"; anything else its REAL token.
std::expected<std::string, Unwritable> real_or_unset(const JsonValue* value);

} // namespace georef
} // namespace tessik::exporter::step_log
