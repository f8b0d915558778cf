// The NominalValue of a generated property record: typed with the source's IFC type when the
// value fits that type and its bounds, otherwise untyped by the property's value kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessik/export/step_log.hpp"

namespace tessik::exporter::step_log::nominal {

// What value a measure type needs.
enum class Base : std::uint8_t {
    Text,
    Real,
    Number,
    Integer,
    Boolean,
    Logical,
    Binary,
    Unsupported
};

struct MeasureType {
    std::string_view key;       // upper case: "IFCLENGTHMEASURE"
    std::string_view type_name; // as the schema spells it
    std::string_view fallback;  // empty when none
    Base base;
    std::array<bool, 3> valid; // IFC2X3, IFC4, IFC4X3
    bool rule;                 // the value must pass `satisfies`
};

// Sorted by key in byte order.
std::span<const MeasureType> measure_types();

// The STEP value of a property: `ifc_type` is the type the source wrote, when any.
std::string serialize_nominal_value(const JsonValue& value, std::uint8_t kind,
                                    std::optional<std::string_view> ifc_type);
// The untyped STEP value by kind alone.
std::string serialize_property_value(const JsonValue& value, std::uint8_t kind);
// The row of a type name (any ASCII case) valid in a schema column (0 IFC2X3, 1 IFC4, 2 IFC4X3).
const MeasureType* value_member(int column, std::string_view type_name);
bool fits_base(const JsonValue& value, Base base);
// The bounds of the positive, non-negative, ratio and pH types.
bool satisfies(std::string_view type_name, double x);

} // namespace tessik::exporter::step_log::nominal
