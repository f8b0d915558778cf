// Compound plane angles (degrees, minutes, seconds and millionths of a second, as IfcSite's
// RefLatitude and RefLongitude hold them) turned into degrees.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "tessik/core/schema_gen.hpp"

namespace tessik::core::georef::georef_parse {

// Degrees in one radian (180 / pi), the factor of IFC's default plane-angle unit.
inline constexpr double DEGREES_PER_RADIAN = 57.29577951308232;

// The angle in degrees of a compound plane angle whose list items read as the given numbers
// (absent where an item is no number). Needs at least three items; items 0 to 2 and, when there
// is one, item 3 must be numbers; later items are ignored. The magnitude adds |d|, |m| / 60 and
// (|s| + |u| / 1e6) / 3600; the angle is negative when any component is below zero (negative
// zero is not below zero, so a "-0" needs `compound_angle_has_literal_negative_zero`).
std::optional<double> compound_plane_angle_degrees(std::span<const std::optional<double>> items);

// The compound angle held by the attribute at `position` of a decoded record: a LIST whose
// items read as numbers (INTEGER, REAL or a typed value holding one). Absent when the attribute
// is missing or no such list. The decoded numbers cannot tell "-0" from "0".
std::optional<double> compound_plane_angle_to_degrees(const DecodedEntity& entity,
                                                      std::size_t position);

// True when the compound angle at top-level attribute `position` of the record (bytes from its
// "#" to its end) holds a component written exactly "-0". Comments anywhere are passed over.
bool compound_angle_has_literal_negative_zero(std::string_view record, std::size_t position);

// The site angle once the written text is taken into account: a non-negative angle whose list
// held a literal "-0" becomes negative (0 becomes -0.0).
double apply_literal_negative_zero(double degrees, bool has_literal_negative_zero);

} // namespace tessik::core::georef::georef_parse
