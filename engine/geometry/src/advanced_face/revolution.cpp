/*
 * Lowers a face on a surface of revolution to a plan made of profile points about an axis and the
 * arc that the face's boundary covers. The profile, axis and optional position are read in that
 * order, and the position must move both profile and axis before the u, v, d frame is built from
 * them. A missing or too short profile hands the face to the flat lowering, while a reference that
 * does not resolve refuses it.
 */
#include "advanced_face/revolution.hpp"

#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "advanced_face/edge_loop.hpp"
#include "advanced_face/polyline.hpp"
#include "advanced_face/surfaces.hpp"
#include "processors/capture.hpp"
#include "tessik/geometry/router/transforms.hpp"

namespace tessik::geometry::advanced_face::revolution {

namespace {

using core::AttributeValue;
using T = core::IfcType;

// Has a side effect: it records the face type as refused as well as building the error, so call it
// just where the face is really given up.
Error refusal(const core::DecodedEntity& face) {
    processors::bounds::note_face_refused(face.ifc_type);
    return Error::geometry(fmt::format(
        "surface of revolution face #{} has data that does not resolve; refusing the face",
        face.id));
}

// The unit axis direction; (0, 0, 1) when absent or too short to have one.
Vec3d unit_direction(const std::optional<placement::Vec3>& axis) {
    if (!axis) return {0.0, 0.0, 1.0};
    Vec3d d{(*axis)[0], (*axis)[1], (*axis)[2]};
    double squared = dot(d, d);
    // A component of 1e200 squares to infinity; divided by the largest component it becomes 1 and
    // the length is finite again. An infinite component turns into NaN here and ends in the
    // default direction below.
    if (std::isinf(squared)) {
        // Components near the f64 limit: scale them down before squaring.
        const double big = std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z)));
        d = d * (1.0 / big);
        squared = dot(d, d);
    }
    const double len = std::sqrt(squared);
    if (!(len > 1e-12)) return {0.0, 0.0, 1.0};
    return d * (1.0 / len);
}

Vec3d to_vec(const std::array<double, 3>& p) {
    return {p[0], p[1], p[2]};
}

} // namespace

// Dot products with u and v drop the part of each point along the axis, so points at different
// heights count alike. This holds as long as u and v are perpendicular to the axis.
std::pair<double, double> angular_extent(std::span<const Vec3d> points, Vec3d origin, Vec3d u,
                                         Vec3d v) {
    std::vector<double> angles;
    angles.reserve(points.size());
    for (const Vec3d& p : points) {
        const Vec3d w = p - origin;
        angles.push_back(analytic_plan::full_turn_angle(dot(w, v), dot(w, u)));
    }
    return analytic_plan::angular_range(angles);
}

Result<std::optional<core::DecodedEntity>> present(const core::DecodedEntity& face,
                                                   const AttributeValue* value,
                                                   core::EntityDecoder& decoder) {
    const auto* ref = value ? value->get_if<AttributeValue::EntityRef>() : nullptr;
    if (ref == nullptr) return std::optional<core::DecodedEntity>{};
    auto record = decoder.decode_by_id(ref->id);
    // The decoder's own error is replaced by the refusal, which names the face.
    if (!record) return std::unexpected(refusal(face));
    return std::optional<core::DecodedEntity>{std::move(*record)};
}

Result<FaceGeometry> lower_revolution(const core::DecodedEntity& face,
                                      const core::DecodedEntity& surface,
                                      core::EntityDecoder& decoder,
                                      tessellation::TessellationQuality quality,
                                      const std::optional<Offset3>& offset) {
    // A lambda, so the face's bounds are read for the flat lowering just when a fallback is taken.
    const auto flat = [&] { return surfaces::lower_planar(face, decoder, quality, offset); };

    auto profile_record = present(face, surface.get(0), decoder);
    if (!profile_record) return std::unexpected(std::move(profile_record.error()));

    // The count is tested first because the attribute pointer is dereferenced without a null
    // check.
    const auto* axis_ref = surface.attribute_count() >= 3
                               ? surface.get(2)->get_if<AttributeValue::EntityRef>()
                               : nullptr;
    // The axis is required: without it the face is refused, whereas a missing profile falls back
    // to the flat lowering.
    if (axis_ref == nullptr) {
        (void)decoder.refuse_malformed(surface.id);
        return std::unexpected(refusal(face));
    }
    auto axis_record = decoder.decode_by_id(axis_ref->id);
    if (!axis_record) return std::unexpected(refusal(face));
    auto axis = processors::bounds::noting_refusal(
        face.ifc_type, placement::Axis1Placement::read(*axis_record, decoder));
    if (!axis) return std::unexpected(Error(axis.error()));
    Vec3d origin = to_vec(axis->location);
    Vec3d direction = unit_direction(axis->axis);

    std::vector<Vec3d> profile;
    if (*profile_record) {
        const core::DecodedEntity& record = **profile_record;
        std::optional<std::vector<Vec3d>> sampled;
        // An open profile definition holds its curve in the third attribute; any other record is
        // sampled as a curve itself.
        if (record.ifc_type == T(T::IfcArbitraryOpenProfileDef)) {
            auto curve =
                present(face, record.attribute_count() >= 3 ? record.get(2) : nullptr, decoder);
            if (!curve) return std::unexpected(std::move(curve.error()));
            if (!*curve) return flat();
            sampled = polyline::try_sample_curve_polyline(**curve, decoder, quality);
        } else {
            std::unordered_set<std::uint32_t> visited;
            sampled = polyline::sample_curve_polyline_guarded(record, decoder, quality, 0, visited);
        }
        // No value means unreadable data and refuses the face; an empty list passes on to the size
        // test and is meshed flat.
        if (!sampled) return std::unexpected(refusal(face));
        profile = std::move(*sampled);
    }
    // Tested before the position is read, so a broken position does not refuse a face that is
    // meshed flat anyway.
    if (profile.size() < 2) return flat();

    if (const auto* position = surface.attribute_count() >= 2
                                   ? surface.get(1)->get_if<AttributeValue::EntityRef>()
                                   : nullptr) {
        auto record = decoder.decode_by_id(position->id);
        if (!record) return std::unexpected(refusal(face));
        auto axes = processors::bounds::noting_refusal(
            face.ifc_type, placement::Axis2Placement::read_3d(*record, decoder));
        if (!axes) return std::unexpected(Error(axes.error()));
        const placement::Matrix m = axes->matrix();
        for (Vec3d& p : profile) p = to_vec(router::transforms::apply_point(m, {p.x, p.y, p.z}));
        origin = to_vec(router::transforms::apply_point(m, {origin.x, origin.y, origin.z}));
        const Vec3d dir = direction;
        // Applies just the 3 by 3 part of the matrix, since a direction must turn with the
        // position but not be shifted by it.
        direction = {m.at(0, 0) * dir.x + m.at(0, 1) * dir.y + m.at(0, 2) * dir.z,
                     m.at(1, 0) * dir.x + m.at(1, 1) * dir.y + m.at(1, 2) * dir.z,
                     m.at(2, 0) * dir.x + m.at(2, 1) * dir.y + m.at(2, 2) * dir.z};
    }

    RevolutionPlan plan;
    plan.axis_origin = origin;
    plan.d = direction;
    // A reference nearly parallel to the axis would leave almost nothing after the projection
    // below, so Y replaces X when the axis is within about 26 degrees of X. For the axis (0, 0, 1)
    // this gives u = (1, 0, 0) and v = (0, 1, 0).
    const Vec3d reference =
        std::fabs(direction.x) < 0.9 ? Vec3d{1.0, 0.0, 0.0} : Vec3d{0.0, 1.0, 0.0};
    const Vec3d along = reference - direction * dot(reference, direction);
    const double along_length = length(along);
    plan.u = along_length > 1e-12 ? along * (1.0 / along_length) : Vec3d{1.0, 0.0, 0.0};
    plan.v = cross(direction, plan.u);

    // The boundary is measured against the axis after the position was applied, so this must stay
    // below that step.
    auto boundary = edge_loop::extract_edge_loop_points_for_bounds(face, decoder, quality);
    if (!boundary) return std::unexpected(std::move(boundary.error()));
    std::tie(plan.arc_start, plan.arc_length) =
        angular_extent(*boundary, plan.axis_origin, plan.u, plan.v);
    plan.segments = analytic_plan::revolution_segments(plan.arc_length, quality);

    plan.profile.reserve(profile.size());
    bool angle_found = false;
    for (const Vec3d& p : profile) {
        const Vec3d w = p - plan.axis_origin;
        const std::array<double, 3> t{dot(w, plan.u), dot(w, plan.v), dot(w, plan.d)};
        // The first point clearly off the axis sets the profile's angle; on the axis, atan2 would
        // return rounding noise. If no point qualifies, the plan keeps its initial angle.
        if (!angle_found && std::hypot(t[0], t[1]) > 1e-9) {
            plan.profile_angle = std::atan2(t[1], t[0]);
            angle_found = true;
        }
        plan.profile.push_back(t);
    }
    plan.offset = offset.value_or(Offset3{});
    return FaceGeometry{std::move(plan)};
}

} // namespace tessik::geometry::advanced_face::revolution
