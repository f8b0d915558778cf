// One source property read into the value the properties panel shows: single values as
// numbers, booleans, texts or null; lists as one joined text; bounded values with their range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "step_log/jsval.hpp"
#include "tessik/export/step_log.hpp"

namespace tessik::exporter::step_log::property_value {

// Value kind codes shared with the log's "valueType".
enum ValueType : std::uint8_t {
    kString = 0,
    kReal = 1,
    kInteger = 2,
    kBoolean = 3,
    kLogical = 4,
};

struct PropReading {
    JsonValue value;
    std::uint8_t value_type = kString;
    std::optional<std::string> ifc_type; // upper case, for typed values
    bool operator==(const PropReading&) const = default;
};

// The displayed value of a property record of `type_name` (upper case) with these arguments.
// References are shown as "#id" here; BaseSets resolves them to names.
PropReading parse_property_value(std::string_view type_name, const std::vector<JsVal>& args);

// The texts of list members, typed values unwrapped, "undefined" and "null" dropped.
std::vector<std::string> member_strings(const std::vector<JsVal>& items);

// Null stays null, a non-finite number becomes null, arrays convert element by element.
JsonValue to_json(const JsVal& value);

} // namespace tessik::exporter::step_log::property_value
