// The georeferencing parts that depend on the CRS and the plane-angle units: rigid operations,
// geographic CRSs, well-known texts and the degrees per plane-angle unit of a unit record or a
// project.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tessik/core/decoder.hpp"
#include "tessik/core/georef.hpp"
#include "tessik/core/schema_gen.hpp"

namespace tessik::core::georef::georef_operation {

// What applying a rigid operation needs to know about its target CRS.
struct RigidAngleContext {
    // Degrees per plane-angle unit of the operation's angles.
    std::optional<double> degrees_per_unit;
    bool target_is_geographic = false;
};

// Sets the map origin from an IfcRigidOperation when its two coordinates share a measure that
// suits the target (lengths for a projected CRS or none, plane angles in a known unit for a
// geographic one) and every number is finite. False, with `out` untouched, otherwise.
bool parse_rigid_operation(const DecodedEntity& operation, const RigidAngleContext& context,
                           GeoReference& out);

// Fills the CRS fields of `out` from a decoded IfcGeographicCRS; the map unit is "DEGREE".
void parse_geographic_crs(const DecodedEntity& crs, GeoReference& out);

// The trimmed text of the first IfcWellKnownText, in the given order, that names the CRS and
// holds a non-blank text; records that cannot be decoded are passed over.
std::optional<std::string> well_known_text_for(EntityDecoder& decoder, std::uint32_t crs_id,
                                               std::span<const std::uint32_t> text_ids);

// A unit record whose UnitType is PLANEANGLEUNIT (any case): IfcSIUnit, IfcConversionBasedUnit,
// IfcConversionBasedUnitWithOffset or IfcContextDependentUnit.
bool is_plane_angle_unit(const IfcType& type, const DecodedEntity& unit);

// Degrees per unit of a plane-angle unit record, following conversion factors through at most
// nine unit records (`depth` is 0 on the first call). Absent on any failure.
std::optional<double> plane_angle_unit_depth(EntityDecoder& decoder, std::uint32_t unit_id,
                                             std::size_t depth);

// Degrees per unit of the project's plane-angle unit: the radian when there is no project or it
// names none; absent when the first plane-angle unit it lists cannot be resolved.
std::optional<double> project_plane_angle_unit_to_degrees(EntityDecoder& decoder,
                                                          std::optional<std::uint32_t> project_id);

} // namespace tessik::core::georef::georef_operation
