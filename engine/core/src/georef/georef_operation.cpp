/*
 * Reads rigid operations, geographic CRS records and well-known texts, and works out how many
 * degrees one plane angle unit holds. The caller first finds that factor, from the CRS's unit or
 * the project's, and passes it in a `RigidAngleContext`, because `parse_rigid_operation` refuses
 * angles without it. Unit resolution follows conversion-based units down to the radian. Data that
 * does not fit gives false or an empty optional, not an error.
 */
#include "georef/georef_operation.hpp"

#include <cmath>
#include <string_view>

#include "attribute_reading.hpp"
#include "georef/georef_parse.hpp"
#include "tessik/core/unit_labels.hpp"

namespace tessik::core::georef::georef_operation {

namespace {

using detail::enum_text;
using detail::equals_ignoring_ascii_case;
using detail::is_blank;
using detail::ref_at;
using georef_parse::DEGREES_PER_RADIAN;

// A chain of unit records longer than this many links is not followed.
constexpr std::size_t MAX_UNIT_DEPTH = 8;

// A coordinate of a rigid operation: its measure name and the number it holds.
struct Measure {
    // A view, so a `Measure` must not outlive the entity it was read from.
    std::string_view name;
    double value = 0.0;
};

// Accepts typed values only: a bare number does not say whether it is a length or an angle, so it
// gives nothing.
std::optional<Measure> measure_at(const DecodedEntity& entity, std::size_t index) {
    const AttributeValue* v = entity.get(index);
    if (v == nullptr) return std::nullopt;
    const auto* typed = v->get_if<AttributeValue::Typed>();
    if (typed == nullptr) return std::nullopt;
    const auto value = typed->value->as_float();
    if (!value) return std::nullopt;
    return Measure{typed->name, *value};
}

} // namespace

// Writes to `out` only after all checks have passed, so a refusal leaves the caller's reference
// unchanged.
bool parse_rigid_operation(const DecodedEntity& operation, const RigidAngleContext& context,
                           GeoReference& out) {
    if (operation.attribute_count() < 4) return false;
    const auto first = measure_at(operation, 2);
    const auto second = measure_at(operation, 3);
    if (!first || !second) return false;
    // The height is optional and becomes 0 when absent, but a non-finite one refuses the
    // operation.
    const auto height = operation.get_float(4);
    if (!std::isfinite(first->value) || !std::isfinite(second->value)) return false;
    if (height && !std::isfinite(*height)) return false;
    // Both coordinates must be of the same kind; a length paired with an angle has no meaning as a
    // position.
    if (first->name != second->name) return false;

    double east = first->value, north = second->value;
    if (first->name == "IFCLENGTHMEASURE") {
        // Lengths fit only a target that is not geographic, and angles below only a geographic
        // one.
        if (context.target_is_geographic) return false;
    } else if (first->name == "IFCPLANEANGLEMEASURE") {
        const auto per_unit = context.degrees_per_unit;
        if (!context.target_is_geographic || !per_unit || !(*per_unit > 0.0) ||
            !std::isfinite(*per_unit))
            return false;
        // With a factor of 0.9 degrees per unit, a coordinate of 50 becomes 45 degrees.
        east *= *per_unit;
        north *= *per_unit;
        // A huge finite angle times the factor can still overflow.
        if (!std::isfinite(east) || !std::isfinite(north)) return false;
    } else {
        return false;
    }
    out.eastings = east;
    out.northings = north;
    out.orthogonal_height = height.value_or(0.0);
    // A rigid operation only shifts, so rotation and scale are set to neutral.
    out.x_axis_abscissa = 1.0;
    out.x_axis_ordinate = 0.0;
    out.scale = 1.0;
    out.source = GeoRefSource::RigidOperation;
    return true;
}

void parse_geographic_crs(const DecodedEntity& crs, GeoReference& out) {
    if (const auto name = crs.get_string(0); name && !is_blank(*name))
        out.crs_name = std::string(*name);
    if (const auto description = crs.get_string(1)) out.crs_description = std::string(*description);
    if (const auto datum = crs.get_string(2)) out.geodetic_datum = std::string(*datum);
    // Fixed, because `parse_rigid_operation` has already turned angles into degrees, whatever unit
    // the CRS names.
    out.map_unit = "DEGREE";
}

std::optional<std::string> well_known_text_for(EntityDecoder& decoder, std::uint32_t crs_id,
                                               std::span<const std::uint32_t> text_ids) {
    // The first record with text for this CRS wins; unreadable, short or blank ones are passed
    // over, not reported.
    for (const std::uint32_t id : text_ids) {
        const auto record = decoder.decode_by_id(id);
        if (!record || record->attribute_count() < 2) continue;
        // An empty optional is unequal to any id, so a record without a reference is skipped here
        // too.
        if (ref_at(*record, 1) != crs_id) continue;
        const auto text = record->get_string(0);
        if (!text || is_blank(*text)) continue;
        return std::string(detail::trim(*text));
    }
    return std::nullopt;
}

bool is_plane_angle_unit(const IfcType& type, const DecodedEntity& unit) {
    const bool unit_type = type == IfcType(IfcType::IfcSIUnit) ||
                           type == IfcType(IfcType::IfcConversionBasedUnit) ||
                           type == IfcType(IfcType::IfcConversionBasedUnitWithOffset) ||
                           type == IfcType(IfcType::IfcContextDependentUnit);
    if (!unit_type || unit.attribute_count() < 2) return false;
    const auto kind = enum_text(unit, 1);
    return kind && equals_ignoring_ascii_case(*kind, "PLANEANGLEUNIT");
}

// Gives the degrees in one unit, calling itself for the unit a conversion is based on. Callers
// start with depth 0.
std::optional<double> plane_angle_unit_depth(EntityDecoder& decoder, std::uint32_t unit_id,
                                             std::size_t depth) {
    // Also ends the recursion when unit records refer to each other in a circle.
    if (depth > MAX_UNIT_DEPTH) return std::nullopt;
    const auto unit = decoder.decode_by_id(unit_id);
    if (!unit || !is_plane_angle_unit(unit->ifc_type, *unit)) return std::nullopt;

    if (unit->ifc_type == IfcType(IfcType::IfcSIUnit)) {
        if (unit->attribute_count() <= 3) return std::nullopt;
        const auto name = enum_text(*unit, 3);
        if (!name || !equals_ignoring_ascii_case(*name, "RADIAN")) return std::nullopt;
        const auto prefix = enum_text(*unit, 2);
        // A plain radian gives about 57.3 degrees.
        if (!prefix) return DEGREES_PER_RADIAN;
        const auto known = unit_labels::si_prefix(*prefix);
        // An unknown prefix gives no factor, whereas length units treat it as scale 1: a guessed
        // angle factor would misplace the model.
        if (!known) return std::nullopt;
        return known->scale * DEGREES_PER_RADIAN;
    }
    if (unit->ifc_type == IfcType(IfcType::IfcConversionBasedUnit)) {
        if (unit->attribute_count() <= 3) return std::nullopt;
        const auto factor_id = ref_at(*unit, 3);
        if (!factor_id) return std::nullopt;
        const auto factor = decoder.decode_by_id(*factor_id);
        if (!factor || factor->attribute_count() < 2) return std::nullopt;
        const auto x = factor->get_float(0);
        const auto inner = ref_at(*factor, 1);
        if (!x || !inner) return std::nullopt;
        // For a degree defined as 0.0174533 radians, the inner call gives about 57.29578 and the
        // product is about 1.
        const auto f = plane_angle_unit_depth(decoder, *inner, depth + 1);
        if (!f || !(*x > 0.0) || !std::isfinite(*x)) return std::nullopt;
        return *f * *x;
    }
    // Units with an offset and context-dependent units pass the plane angle test but have no
    // factor here.
    return std::nullopt;
}

// Falls back to radians when the project, its unit list or a plane angle unit in it is missing.
std::optional<double> project_plane_angle_unit_to_degrees(EntityDecoder& decoder,
                                                          std::optional<std::uint32_t> project_id) {
    constexpr std::size_t UNITS_IN_CONTEXT = 8;
    if (!project_id) return DEGREES_PER_RADIAN;
    const auto project = decoder.decode_by_id(*project_id);
    if (!project || project->attribute_count() <= UNITS_IN_CONTEXT) return DEGREES_PER_RADIAN;
    const auto assignment_id = ref_at(*project, UNITS_IN_CONTEXT);
    if (!assignment_id) return DEGREES_PER_RADIAN;
    const auto assignment = decoder.decode_by_id(*assignment_id);
    if (!assignment) return DEGREES_PER_RADIAN;
    const auto unit_ids = assignment->get_refs(0);
    if (!unit_ids) return DEGREES_PER_RADIAN;
    for (const std::uint32_t id : *unit_ids) {
        const auto unit = decoder.decode_by_id(id);
        if (!unit || !is_plane_angle_unit(unit->ifc_type, *unit)) continue;
        // The first plane angle unit decides, even if it cannot be resolved. The empty result then
        // makes angles unusable, where assuming radians would contradict the declared unit.
        return plane_angle_unit_depth(decoder, id, 0);
    }
    return DEGREES_PER_RADIAN;
}

} // namespace tessik::core::georef::georef_operation
