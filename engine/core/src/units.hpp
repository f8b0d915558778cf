// The project's length and plane-angle units, read from the unit assignment of its IfcProject.
// Every factor defaults to 1.0 where the file states no usable unit; only an unusable length
// conversion factor is an error of its own (`UnusableUnitFactor`).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tessik/core/error.hpp"
#include "tessik/core/schema_gen.hpp"

namespace tessik::core::decoder {
class EntityDecoder;
}

namespace tessik::core::units {

// The unit ids of the project's unit assignment, in list order; absent when the project or its
// assignment does not have that shape. Decode errors of either record are returned.
Result<std::optional<std::vector<std::uint32_t>>> assigned_units(decoder::EntityDecoder& decoder,
                                                                 std::uint32_t project_id);
// The scale of a unit's Prefix; 1.0 without one or for a name outside the SI prefix table.
double si_prefix_scale(const DecodedEntity& unit);

// Metres per model length unit.
Result<double> extract_length_unit_scale(decoder::EntityDecoder& decoder, std::uint32_t project_id);
// The same without following conversion factors: absent when that would be needed, or when an
// unresolved walk met a unit that does not decode.
std::optional<double> try_extract_length_unit_scale(decoder::EntityDecoder& decoder,
                                                    std::uint32_t project_id);
// The value of an IfcMeasureWithUnit as metres, its SI prefix applied; `UnusableUnitFactor`
// for a value that is not a positive finite number.
Result<double> conversion_factor_length_scale(decoder::EntityDecoder& decoder,
                                              std::uint32_t measure_id);

// Radians per model plane-angle unit.
Result<double> extract_plane_angle_to_radians(decoder::EntityDecoder& decoder,
                                              std::uint32_t project_id);
std::optional<double> try_extract_plane_angle_to_radians(decoder::EntityDecoder& decoder,
                                                         std::uint32_t project_id);

} // namespace tessik::core::units
