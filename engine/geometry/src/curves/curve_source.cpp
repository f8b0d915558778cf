/*
 * Turns the entities behind curve attributes into plain vectors, line and circle bases, and trim
 * positions. References go through find_entity, which indexes and looks up the id before decoding;
 * the point and direction readers check what comes back, and the basis readers build on them. A
 * trim list is scanned into at most one parameter and one point, choose_trim picks between them,
 * and trim_angle or trim_point converts the pick to radians or to a position. Failures travel as
 * std::unexpected, while a trim that is absent is an empty optional and leaves the default to the
 * caller.
 */
#include "curve_source.hpp"

#include "tessik/geometry/placement/placement.hpp"

#include <cmath>
#include <string>

namespace tessik::geometry::curve_source {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::IfcType;

constexpr std::string_view UNRESOLVED = "curve reference cannot be resolved";

// Points and directions both keep their numbers in attribute 0. Null covers a missing attribute as
// well as one that is not a list, so callers need a single check.
const AttributeValue::List* first_list(const DecodedEntity& entity) {
    const AttributeValue* v = entity.get(0);
    return v ? v->get_if<AttributeValue::List>() : nullptr;
}

// Up to three coordinates, each numeric value as read and anything else as 0.
Vec3d lenient_coordinates(const AttributeValue::List& list) {
    double c[3] = {0.0, 0.0, 0.0};
    // There is no minimum length and no range check here, unlike point_values: a list (3, 4) gives
    // (3, 4, 0), and a non-number in the middle of three gives (x, 0, z).
    for (std::size_t i = 0; i < 3 && i < list.size(); ++i) c[i] = list.float_at(i).value_or(0.0);
    return {c[0], c[1], c[2]};
}

// A value that is not a reference and an id the decoder does not know end in the same message; an
// entity that exists but fails to decode keeps its own error.
Result<DecodedEntity> referenced(const AttributeValue& value, core::EntityDecoder& decoder) {
    const auto* ref = value.get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return std::unexpected(invalid(UNRESOLVED));
    auto entity = find_entity(decoder, ref->id);
    if (!entity) return std::unexpected(std::move(entity.error()));
    if (!*entity) return std::unexpected(invalid(UNRESOLVED));
    // The outer level is the Result and the inner one the optional; both were checked above, so
    // the entity can be moved out.
    return std::move(**entity);
}

// Reads rows 0 to 2 only. circle_basis takes columns 0, 1 and 2 as x axis, y axis and normal.
Vec3d column(const placement::Matrix& m, std::size_t c) {
    return {m.at(0, c), m.at(1, c), m.at(2, c)};
}

// The entries of one IfcTrimmingSelect list: the last parameter and the last point seen.
struct TrimEntries {
    std::optional<double> parameter;
    std::optional<Vec3d> point;
};

// Later entries replace earlier ones of the same kind: a point #7 followed by 0.5 and 0.8 leaves
// the point of #7 and the parameter 0.8. A null or non-list trim gives both fields empty, which is
// no error; only a point that the policy refuses makes the scan fail.
Result<TrimEntries> scan_trim(const AttributeValue* trim, TrimPointPolicy policy,
                              core::EntityDecoder& decoder) {
    TrimEntries out;
    const auto* list = trim ? trim->get_if<AttributeValue::List>() : nullptr;
    if (list == nullptr) return out;
    for (const AttributeValue& item : *list) {
        if (const auto* ref = item.get_if<AttributeValue::EntityRef>()) {
            auto point = trim_cartesian_point(ref->id, decoder, policy);
            if (!point) return std::unexpected(std::move(point.error()));
            // Empty means the Lenient policy gave up on this point; an earlier point then stays in
            // place.
            if (*point) out.point = **point;
        } else if (item.is<AttributeValue::Integer>() || item.is<AttributeValue::Float>()) {
            out.parameter = item.as_float();
        } else if (const AttributeValue* inner = item.typed_value()) {
            // Inside IFCPARAMETERVALUE only a number counts; anything else clears the parameter.
            std::optional<double> value;
            if (inner->is<AttributeValue::Integer>() || inner->is<AttributeValue::Float>() ||
                inner->is<AttributeValue::Typed>())
                value = inner->as_float();
            out.parameter = value;
        }
    }
    return out;
}

} // namespace

Error invalid(std::string_view message) {
    return Error::geometry(message);
}

// Guards values that may later be narrowed to float. The largest finite float, about
// 3.40282347e38, is below the limit and passes, while infinities fail along with NaN.
bool admits_f32(double value) {
    // 2^128 - 2^103 is the first magnitude that rounds to infinity in single precision.
    constexpr double LIMIT = 3.4028235677973366e38;
    // The comparison is strict because the limit itself already rounds to infinity.
    return std::fabs(value) < LIMIT; // false for NaN
}

// Stops at the first value out of range; an empty span passes.
Result<void> admit_f32_range(std::span<const double> values) {
    for (const double v : values) {
        if (!admits_f32(v)) return std::unexpected(invalid(F32_RANGE_MESSAGE));
    }
    return {};
}

// Measures the offset from the centre along both axes, so the result lies between -pi and pi and
// does not depend on the point's distance. With unit x and y axes at the origin, the point (0, 2,
// 0) gives atan2(2, 0) = pi/2. The axes must have equal length, or the angle is skewed.
double angle_of_point(Vec3d point, Vec3d centre, Vec3d x_axis, Vec3d y_axis) {
    const Vec3d d = point - centre;
    return std::atan2(dot(d, y_axis), dot(d, x_axis));
}

// The preference only decides when both kinds are present. With prefer_cartesian set but no point,
// the parameter is still taken, and a lone point is taken without the preference.
TrimChoice choose_trim(bool has_parameter, bool has_point, bool prefer_cartesian) {
    if (has_point && (prefer_cartesian || !has_parameter)) return TrimChoice::Point;
    if (has_parameter) return TrimChoice::Parameter;
    return TrimChoice::None;
}

// Keeps three outcomes apart: an error for an entity that fails to decode, an empty optional for
// an unknown id, and the entity itself. Callers decide what an unknown id means; referenced makes
// it an error, mesh_line_basis falls back to a default.
Result<std::optional<DecodedEntity>> find_entity(core::EntityDecoder& decoder, std::uint32_t id) {
    decoder.build_index();
    if (!decoder.lookup(id)) return std::optional<DecodedEntity>();
    auto entity = decoder.decode_by_id(id);
    if (!entity) return std::unexpected(Error(std::move(entity.error())));
    return std::optional<DecodedEntity>(std::move(*entity));
}

// Accepts null so that callers can pass the result of get(i) without checking that the attribute
// exists.
Result<DecodedEntity> resolve(const AttributeValue* value, core::EntityDecoder& decoder) {
    if (value == nullptr) return std::unexpected(invalid("missing curve reference"));
    return referenced(*value, decoder);
}

// The strict counterpart of lenient_coordinates. Two values give z = 0 and entries past the third
// are ignored, but a non-number or a value outside the float range among the first three fails the
// whole point.
Result<Vec3d> point_values(const AttributeValue::List& values) {
    if (values.size() < 2)
        return std::unexpected(invalid("Cartesian point has fewer than two coordinates"));
    double c[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < 3 && i < values.size(); ++i) {
        const std::optional<double> v = values.float_at(i);
        if (!v) return std::unexpected(invalid("invalid Cartesian coordinate"));
        if (!admits_f32(*v)) return std::unexpected(invalid(F32_RANGE_MESSAGE));
        c[i] = *v;
    }
    return Vec3d{c[0], c[1], c[2]};
}

// The entity's type is not examined, only that attribute 0 holds a list; trim_cartesian_point is
// the one that insists on the type.
Result<Vec3d> point_from_ref(const AttributeValue& value, core::EntityDecoder& decoder) {
    auto entity = referenced(value, decoder);
    if (!entity) return std::unexpected(std::move(entity.error()));
    const auto* list = first_list(*entity);
    if (list == nullptr) return std::unexpected(invalid("CartesianPoint missing Coordinates"));
    return point_values(*list);
}

// Returns a unit vector: ratios (3, 4) have length 5 and give (0.6, 0.8, 0). Near-zero ratios are
// refused because they carry no direction and the division would magnify noise.
Result<Vec3d> vector_from_ref(const AttributeValue& value, core::EntityDecoder& decoder) {
    auto entity = referenced(value, decoder);
    if (!entity) return std::unexpected(std::move(entity.error()));
    const auto* list = first_list(*entity);
    if (list == nullptr) return std::unexpected(invalid("Direction missing DirectionRatios"));
    auto ratios = point_values(*list);
    if (!ratios) return ratios;
    const double len = length(*ratios);
    if (!(len > 1e-12)) return std::unexpected(invalid("invalid zero Direction"));
    return *ratios * (1.0 / len);
}

// The direction is the unit orientation times the magnitude, so parameter 1 lies one magnitude
// away from the origin: orientation (3, 4) with magnitude 10 gives (6, 8, 0). The magnitude must
// be present and finite, but its sign is not restricted.
Result<LineBasis> line_basis(const DecodedEntity& line, core::EntityDecoder& decoder) {
    // The count is checked first because attribute 0 is dereferenced right after it; the same
    // holds for the vector below.
    if (line.attribute_count() == 0) return std::unexpected(invalid("Line missing Pnt"));
    auto origin = point_from_ref(*line.get(0), decoder);
    if (!origin) return std::unexpected(std::move(origin.error()));
    auto vector = resolve(line.get(1), decoder);
    if (!vector) return std::unexpected(std::move(vector.error()));
    if (vector->attribute_count() == 0)
        return std::unexpected(invalid("Vector missing Orientation"));
    auto orientation = vector_from_ref(*vector->get(0), decoder);
    if (!orientation) return std::unexpected(std::move(orientation.error()));
    const std::optional<double> magnitude = vector->get_float(1);
    if (!magnitude) return std::unexpected(invalid("Vector missing Magnitude"));
    if (!std::isfinite(*magnitude)) return std::unexpected(invalid("non-finite vector magnitude"));
    return LineBasis{*origin, *orientation * *magnitude};
}

// The forgiving counterpart of line_basis: a missing magnitude counts as 1 and an unusable
// orientation as the x axis. It still fails when the point or the vector cannot be resolved, or
// when the point has no coordinate list.
Result<LineBasis> mesh_line_basis(const DecodedEntity& line, core::EntityDecoder& decoder) {
    auto point = resolve(line.get(0), decoder);
    if (!point) return std::unexpected(std::move(point.error()));
    const auto* coords = first_list(*point);
    if (coords == nullptr) return std::unexpected(invalid("Line Pnt missing coordinates"));
    const Vec3d origin = lenient_coordinates(*coords);
    auto vector = resolve(line.get(1), decoder);
    if (!vector) return std::unexpected(std::move(vector.error()));
    const double magnitude = vector->get_float(1).value_or(1.0);
    if (const AttributeValue* o = vector->get(0)) {
        if (const auto* ref = o->get_if<AttributeValue::EntityRef>()) {
            // A broken orientation falls back to the x axis like a missing one.
            auto dir = find_entity(decoder, ref->id);
            if (dir && *dir) {
                if (const auto* ratios = first_list(**dir)) {
                    const Vec3d d = lenient_coordinates(*ratios);
                    const double len = length(d);
                    // One factor both normalises and scales: ratios (0, 0, 2) with magnitude 5 use
                    // 2.5 and give (0, 0, 5).
                    if (len > 1e-12) return LineBasis{origin, d * (magnitude / len)};
                }
            }
        }
    }
    return LineBasis{origin, {magnitude, 0.0, 0.0}};
}

// The centre comes from attribute 0 of the placement in both the planar and the spatial case; only
// the axes are found differently. The radius is checked before the axes are read, so a circle with
// both faults reports the radius.
Result<CircleBasis> circle_basis(const DecodedEntity& circle, core::EntityDecoder& decoder) {
    auto position = resolve(circle.get(0), decoder);
    if (!position) return std::unexpected(std::move(position.error()));
    if (position->attribute_count() == 0)
        return std::unexpected(invalid("Placement missing Location"));
    auto centre = point_from_ref(*position->get(0), decoder);
    if (!centre) return std::unexpected(std::move(centre.error()));
    const std::optional<double> radius = circle.get_float(1);
    // Writing the test as a negated comparison rejects zero, negative and NaN radii together.
    if (!radius || !std::isfinite(*radius) || !(*radius > 0.0))
        return std::unexpected(invalid("Circle has invalid Radius"));

    CircleBasis out;
    out.centre = *centre;
    out.radius = *radius;
    if (position->ifc_type == IfcType(IfcType::IfcAxis2Placement2D)) {
        Vec3d ref{1.0, 0.0, 0.0};
        const AttributeValue* r = position->get(1);
        // Null and Derived both count as not given and keep the world x axis; any other value must
        // resolve to a direction or the circle fails.
        if (r != nullptr && !r->is<AttributeValue::Null>() && !r->is<AttributeValue::Derived>()) {
            auto dir = vector_from_ref(*r, decoder);
            if (!dir) return std::unexpected(std::move(dir.error()));
            ref = *dir;
        }
        // vector_from_ref normalised in three dimensions, so the planar part has to be normalised
        // again: (3, 0, 4) arrives as (0.6, 0, 0.8), has planar length 0.6 and becomes (1, 0, 0).
        // A direction along z has planar length 0 and is refused.
        const double len = std::hypot(ref.x, ref.y);
        if (!(len > 1e-12)) return std::unexpected(invalid("invalid planar circle RefDirection"));
        out.x_axis = {ref.x / len, ref.y / len, 0.0};
        // This is the x axis turned a quarter counter-clockwise, so angles grow counter-clockwise
        // about +z: x axis (0, 1) gives y axis (-1, 0).
        out.y_axis = {-ref.y / len, ref.x / len, 0.0};
        out.normal = {0.0, 0.0, 1.0};
        return out;
    }
    if (position->ifc_type == IfcType(IfcType::IfcAxis2Placement3D)) {
        auto axes = placement::Axis2Placement::read_3d(*position, decoder);
        if (!axes) return std::unexpected(Error(axes.error()));
        // Only the axes are taken from the matrix; the centre stays the one read and range-checked
        // above.
        const placement::Matrix m = axes->matrix();
        out.x_axis = column(m, 0);
        out.y_axis = column(m, 1);
        out.normal = column(m, 2);
        return out;
    }
    return std::unexpected(invalid("Circle Position is not an Axis2Placement"));
}

// The policy decides what a bad point does. Fast reads it straight through the decoder without the
// type check and returns any failure as an error; Strict checks the type and returns errors;
// Lenient runs the same checks as Strict but turns every failure into an empty optional, so the
// scan goes on.
Result<std::optional<Vec3d>> trim_cartesian_point(std::uint32_t id, core::EntityDecoder& decoder,
                                                  TrimPointPolicy policy) {
    using Out = std::optional<Vec3d>;
    if (policy == TrimPointPolicy::Fast) {
        auto p = decoder.point3(id);
        if (!p) return std::unexpected(Error(std::move(p.error())));
        const double c[3] = {(*p)[0], (*p)[1], (*p)[2]};
        // The Fast path bypasses point_values, so the float range has to be checked here.
        if (auto ok = admit_f32_range(c); !ok) return std::unexpected(std::move(ok.error()));
        return Out(Vec3d{c[0], c[1], c[2]});
    }
    const bool strict = policy == TrimPointPolicy::Strict;
    // Each later failure goes through this one lambda, which keeps the Strict and Lenient paths
    // identical up to the outcome.
    auto fail = [strict](Error error) -> Result<Out> {
        if (strict) return std::unexpected(std::move(error));
        return Out();
    };
    auto entity = find_entity(decoder, id);
    if (!entity) return fail(std::move(entity.error()));
    if (!*entity) return fail(invalid(UNRESOLVED));
    if ((*entity)->ifc_type != IfcType(IfcType::IfcCartesianPoint))
        return fail(invalid("Trim point is not an IfcCartesianPoint"));
    const auto* list = first_list(**entity);
    if (list == nullptr) return fail(invalid("CartesianPoint missing Coordinates"));
    auto point = point_values(*list);
    if (!point) return fail(std::move(point.error()));
    return Out(*point);
}

// Only parameters are converted, because they are in the model's plane angle unit while
// angle_of_point already yields radians. With degrees as the unit, 90 becomes pi/2.
Result<std::optional<double>> trim_angle(const AttributeValue* trim, Vec3d centre, Vec3d x_axis,
                                         Vec3d y_axis, bool prefer_cartesian,
                                         TrimPointPolicy policy, core::EntityDecoder& decoder) {
    auto entries = scan_trim(trim, policy, decoder);
    if (!entries) return std::unexpected(std::move(entries.error()));
    switch (
        choose_trim(entries->parameter.has_value(), entries->point.has_value(), prefer_cartesian)) {
    case TrimChoice::Point:
        return angle_of_point(*entries->point, centre, x_axis, y_axis);
    case TrimChoice::Parameter:
        return *entries->parameter * decoder.plane_angle_to_radians();
    case TrimChoice::None:
        break;
    }
    return std::optional<double>();
}

// A point is returned as read and is not projected onto the line. A parameter counts in lengths of
// the direction: origin (1, 0, 0), direction (2, 0, 0) and parameter 1.5 give (4, 0, 0).
Result<std::optional<Vec3d>> trim_point(const AttributeValue* trim, Vec3d origin, Vec3d direction,
                                        bool prefer_cartesian, TrimPointPolicy policy,
                                        core::EntityDecoder& decoder) {
    auto entries = scan_trim(trim, policy, decoder);
    if (!entries) return std::unexpected(std::move(entries.error()));
    switch (
        choose_trim(entries->parameter.has_value(), entries->point.has_value(), prefer_cartesian)) {
    case TrimChoice::Point:
        return *entries->point;
    case TrimChoice::Parameter:
        return origin + direction * *entries->parameter;
    case TrimChoice::None:
        break;
    }
    return std::optional<Vec3d>();
}

} // namespace tessik::geometry::curve_source
