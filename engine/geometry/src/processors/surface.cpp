/*
 * Builds the ribbon mesh of a surface made by sweeping an open or closed profile curve along a
 * direction. plan::lower reads and checks the item, flattens its curve to 2D points and stores
 * them with the placement, the sweep vector and any offset; evaluate turns that plan into two rows
 * of vertices joined by triangles and cannot fail. The curve is walked by two methods that call
 * each other, curve_points_guarded for one curve and extract_composite_curve_points for the
 * segments of a composite. They share one CurveWalk, which stops cycles and runaway nesting. The
 * processor's entry points differ only in whether they pass an offset and whether they evaluate at
 * once.
 */
#include "processors/surface.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "math/homogeneous.hpp"
#include "tessik/geometry/processors/tessellated.hpp"

namespace tessik::geometry::processors::surface {

namespace {

using core::AttributeValue;
using Matrix = placement::Matrix;

Error fail(std::string message) {
    return Error::geometry(std::move(message));
}

using math::homogeneous::map_direction;

Vec3d map_point(const Matrix& m, double x, double y, double z) {
    return math::homogeneous::map_point(m, Vec3d{x, y, z});
}

// A Position that is absent or not a reference means identity, so the profile plane is the item's
// own XY plane. A reference that cannot be read is an error and does not fall back to identity.
Result<Matrix> read_position(const core::DecodedEntity& item, core::EntityDecoder& decoder) {
    if (item.attribute_count() < 2) return Matrix::identity();
    const auto* ref = item.get(1)->get_if<AttributeValue::EntityRef>();
    if (!ref) return Matrix::identity();
    auto placed = placement::Axis2Placement::read_id(ref->id, decoder);
    if (!placed) return std::unexpected(Error(placed.error()));
    return placed->matrix();
}

} // namespace

namespace plan {

Result<LinearExtrusionSurfacePlan> lower(const core::DecodedEntity& item,
                                         core::EntityDecoder& decoder,
                                         const std::optional<std::array<double, 3>>& offset) {
    if (item.attribute_count() == 0)
        return std::unexpected(fail("SurfaceOfLinearExtrusion missing SweptCurve"));
    const auto* curve_ref = item.get(0)->get_if<AttributeValue::EntityRef>();
    if (!curve_ref) return std::unexpected(fail("Expected entity reference for SweptCurve"));
    auto placement = read_position(item, decoder);
    if (!placement) return std::unexpected(std::move(placement.error()));
    // Three outcomes are told apart: a failed read, a read that finds no direction, and a
    // direction. The second also reports the item to the decoder before failing.
    auto direction = decoder.direction3_at(item, 2);
    if (!direction) return std::unexpected(Error(std::move(direction.error())));
    if (!*direction) {
        (void)decoder.refuse_malformed(item.id);
        return std::unexpected(fail("SurfaceOfLinearExtrusion missing ExtrudedDirection"));
    }
    const auto depth = item.get_float(3);
    if (!depth) return std::unexpected(fail("SurfaceOfLinearExtrusion missing Depth"));
    // The test is written as a negated conjunction so that NaN and infinity are refused along with
    // zero and negative depths.
    if (!(std::isfinite(*depth) && *depth > 0.0))
        return std::unexpected(fail(
            fmt::format("SurfaceOfLinearExtrusion Depth {} is not a positive length", *depth)));
    auto points =
        SurfaceOfLinearExtrusionProcessor::get_profile_curve_points(curve_ref->id, decoder);
    if (!points) return std::unexpected(std::move(points.error()));
    if (points->size() < 2)
        return std::unexpected(fail(
            fmt::format("SurfaceOfLinearExtrusion SweptCurve has {} point(s)", points->size())));
    // The direction need not have unit length; it is scaled to the depth. With direction (0, 0, 2)
    // and depth 3, squared is 4, the factor is 3 / 2 and the local sweep is (0, 0, 3). The zero
    // check must come before this division.
    const Vec3d d{(**direction)[0], (**direction)[1], (**direction)[2]};
    const double squared = dot(d, d);
    if (squared == 0.0)
        return std::unexpected(fail("SurfaceOfLinearExtrusion ExtrudedDirection has zero length"));
    // The sweep is a displacement, so it goes through map_direction and not map_point. It is
    // stored already placed, which lets evaluate add it to placed points.
    const Vec3d sweep = map_direction(*placement, d * (*depth / std::sqrt(squared)));
    // A curve along the sweep direction gives a ribbon of zero width: every triangle degenerate.
    bool area = false;
    const double sweep_length = length(sweep);
    // One segment that is not parallel to the sweep is enough to accept the curve, so the loop
    // stops at the first; other segments may still be degenerate.
    for (std::size_t i = 0; i + 1 < points->size() && !area; ++i) {
        const Vec2d a = (*points)[i], b = (*points)[i + 1];
        const Vec3d e = map_direction(*placement, Vec3d{b.x - a.x, b.y - a.y, 0.0});
        // The cross product's length is |e| |sweep| times the sine of their angle, so the test is
        // relative and does not depend on the model's units. The strict comparison makes a
        // repeated point fail, since both sides are then 0.
        area = length(cross(e, sweep)) >
               std::numeric_limits<double>::epsilon() * length(e) * sweep_length;
    }
    if (!area) return std::unexpected(fail("SurfaceOfLinearExtrusion sweeps no area"));
    LinearExtrusionSurfacePlan plan;
    // The offset is only stored here; the points, placement and sweep stay unshifted until
    // evaluate subtracts it.
    plan.offset = offset;
    plan.points = std::move(*points);
    plan.placement = *placement;
    plan.sweep = sweep;
    return plan;
}

} // namespace plan

} // namespace tessik::geometry::processors::surface

namespace tessik::geometry::program::construct {

// With n points, vertex i lies on the placed curve and vertex n + i is the same point moved by the
// sweep. Neighbouring quads share their vertices.
Mesh LinearExtrusionSurfacePlan::evaluate() const {
    Mesh mesh;
    const std::size_t n = points.size();
    mesh.positions.reserve(6 * n);
    const Vec3d shift = offset ? Vec3d{(*offset)[0], (*offset)[1], (*offset)[2]} : Vec3d{};
    const auto push = [&](Vec3d p) {
        mesh.positions.push_back(processors::tessellated::to_f32(p.x));
        mesh.positions.push_back(processors::tessellated::to_f32(p.y));
        mesh.positions.push_back(processors::tessellated::to_f32(p.z));
    };
    for (int row = 0; row < 2; ++row)
        for (const Vec2d& q : points) {
            Vec3d p = processors::surface::map_point(placement, q.x, q.y, 0.0);
            if (row == 1) p = p + sweep;
            // The shift is taken off while the values are still doubles. Narrowing to float first
            // would lose the fine digits of large coordinates before the subtraction could bring
            // them near zero.
            push(p - shift);
        }
    const auto m = static_cast<std::uint32_t>(n);
    // The guard keeps n - 1 from wrapping round to a huge unsigned value when there are no points.
    mesh.indices.reserve(n >= 2 ? 6 * (n - 1) : 0);
    // Each segment gives a quad of two triangles with the same winding. For three points, m is 3
    // and the first segment gives 0, 1, 3 and 1, 4, 3; the second gives 1, 2, 4 and 2, 5, 4.
    for (std::uint32_t i = 0; i + 1 < m; ++i)
        mesh.indices.insert(mesh.indices.end(), {i, i + 1, m + i, i + 1, m + i + 1, m + i});
    mesh.in_rtc_frame = offset ? 1 : 0;
    return mesh;
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

using surface::CurveWalk;

Result<std::vector<Vec2d>>
SurfaceOfLinearExtrusionProcessor::get_profile_curve_points(std::uint32_t profile_id,
                                                            core::EntityDecoder& decoder) {
    // Each call starts with a fresh walk, so the visit budget covers one profile and is not shared
    // between items.
    CurveWalk walk;
    auto profile = decoder.decode_by_id(profile_id);
    if (!profile) return std::unexpected(Error(std::move(profile.error())));
    if (profile->attribute_count() < 3)
        return std::unexpected(surface::fail("Profile missing curve"));
    const auto* ref = profile->get(2)->get_if<core::AttributeValue::EntityRef>();
    if (!ref) return std::unexpected(surface::fail("Expected entity reference for curve"));
    return curve_points_guarded(ref->id, decoder, 0, walk);
}

// Three limits work together: depth bounds the recursion, the path set finds a curve that contains
// itself, and the budget bounds the total work. The budget is needed because curves may be shared:
// ten levels of composites that each name the next level twice would reach the bottom curve 1024
// times without any cycle.
Result<std::vector<Vec2d>> SurfaceOfLinearExtrusionProcessor::curve_points_guarded(
    std::uint32_t curve_id, core::EntityDecoder& decoder, std::uint32_t depth, CurveWalk& walk) {
    using core::IfcType;
    if (depth >= surface::CURVE_NESTING_LIMIT)
        return std::unexpected(surface::fail(fmt::format("Curve nesting exceeds {} at #{}",
                                                         surface::CURVE_NESTING_LIMIT, curve_id)));
    if (!walk.path.insert(curve_id).second)
        return std::unexpected(
            surface::fail(fmt::format("Cyclic curve reference at #{}", curve_id)));
    // Takes the id off the path on every return, errors included, so the path holds only the
    // curves now being expanded and two sibling segments may use the same curve. It is set up
    // after the insert has succeeded; otherwise the cycle error above would erase the entry of the
    // outer call still using it.
    struct Leave {
        CurveWalk& walk;
        std::uint32_t id;
        ~Leave() { walk.path.erase(id); }
    } leave{walk, curve_id};
    // Checked before the decrement so that the count cannot drop below zero. Unlike the path
    // entry, a spent visit is not given back on return.
    if (walk.budget == 0)
        return std::unexpected(surface::fail(
            fmt::format("Curve traversal exceeded {} nested curves", surface::CURVE_VISIT_BUDGET)));
    --walk.budget;
    auto curve = decoder.decode_by_id(curve_id);
    if (!curve) return std::unexpected(Error(std::move(curve.error())));
    if (curve->ifc_type == IfcType(IfcType::IfcCompositeCurve))
        return extract_composite_curve_points(curve_id, decoder, depth, walk);
    if (curve->ifc_type != IfcType(IfcType::IfcPolyline))
        return std::unexpected(surface::fail(fmt::format(
            "SurfaceOfLinearExtrusion SweptCurve: unsupported curve {}", curve->ifc_type.name())));
    const auto ids = decoder.get_polyloop_point_ids_fast(curve_id);
    if (!ids) return std::unexpected(surface::fail("Failed to get polyline points"));
    std::vector<Vec2d> out;
    out.reserve(ids->size());
    for (const std::uint32_t id : *ids) {
        const auto point = decoder.get_cartesian_point_fast(id);
        if (!point)
            return std::unexpected(
                surface::fail(fmt::format("Polyline point #{} did not resolve", id)));
        // The profile is flat, so only x and y are kept and a point with another z is refused
        // instead of being flattened. The negated equality refuses NaN as well.
        if (!((*point)[2] == 0.0))
            return std::unexpected(surface::fail(fmt::format(
                "Polyline point #{} lies off the profile plane (z = {})", id, (*point)[2])));
        out.push_back({(*point)[0], (*point)[1]});
    }
    return out;
}

// Joins the segments in list order into one polyline. It calls curve_points_guarded for each
// parent curve, while the composite's own id stays on the path, so a segment that leads back here
// is caught as a cycle.
Result<std::vector<Vec2d>> SurfaceOfLinearExtrusionProcessor::extract_composite_curve_points(
    std::uint32_t curve_id, core::EntityDecoder& decoder, std::uint32_t depth, CurveWalk& walk) {
    using core::AttributeValue;
    auto curve = decoder.decode_by_id(curve_id);
    if (!curve) return std::unexpected(Error(std::move(curve.error())));
    if (curve->attribute_count() == 0)
        return std::unexpected(surface::fail("CompositeCurve missing Segments"));
    const auto* list = curve->get(0)->get_if<AttributeValue::List>();
    if (!list) return std::unexpected(surface::fail("Expected segment list"));
    std::vector<Vec2d> out;
    for (std::size_t i = 0; i < list->size(); ++i) {
        AttributeValue slot;
        const AttributeValue& member = list->member(i, slot);
        const auto* seg_ref = member.get_if<AttributeValue::EntityRef>();
        if (!seg_ref)
            return std::unexpected(surface::fail("Expected entity reference for segment"));
        auto segment = decoder.decode_by_id(seg_ref->id);
        if (!segment) return std::unexpected(Error(std::move(segment.error())));
        if (segment->attribute_count() <= 2)
            return std::unexpected(surface::fail("Segment missing ParentCurve"));
        const auto* parent = segment->get(2)->get_if<AttributeValue::EntityRef>();
        if (!parent)
            return std::unexpected(surface::fail("Expected entity reference for parent curve"));
        const auto sense = segment->get(1)->as_enum();
        // Only an explicit false reverses the segment; a missing or unknown value counts as the
        // same sense.
        const bool same_sense = !(sense && (*sense == "F" || *sense == "FALSE"));
        auto points = curve_points_guarded(parent->id, decoder, depth + 1, walk);
        if (!points) return std::unexpected(std::move(points.error()));
        // Has to come before the joint test below, which compares the end of the polyline so far
        // with the point where this segment really starts.
        if (!same_sense) std::reverse(points->begin(), points->end());
        std::size_t from = 0;
        // Drops the repeated point at a joint, which would otherwise add a zero-length segment and
        // two triangles without area. If the polyline ends at (1, 0) and the segment is (1, 0),
        // (1, 1), only (1, 1) is added. Ends further apart than the tolerance are both kept, so a
        // straight piece bridges the gap.
        if (!out.empty() && !points->empty() &&
            std::fabs(out.back().x - points->front().x) < 1e-9 &&
            std::fabs(out.back().y - points->front().y) < 1e-9)
            from = 1;
        out.insert(out.end(), points->begin() + static_cast<std::ptrdiff_t>(from), points->end());
    }
    return out;
}

// Gives the first position evaluate would produce without an offset. Each failure becomes an empty
// result, and depth and direction are not checked, so a point here does not mean that lower will
// accept the item.
std::optional<std::array<double, 3>>
SurfaceOfLinearExtrusionProcessor::first_vertex(const core::DecodedEntity& item,
                                                core::EntityDecoder& decoder) {
    if (item.attribute_count() == 0) return std::nullopt;
    const auto* ref = item.get(0)->get_if<core::AttributeValue::EntityRef>();
    if (!ref) return std::nullopt;
    auto placement = surface::read_position(item, decoder);
    if (!placement) return std::nullopt;
    auto points = get_profile_curve_points(ref->id, decoder);
    if (!points || points->empty()) return std::nullopt;
    const Vec3d p = surface::map_point(*placement, points->front().x, points->front().y, 0.0);
    return std::array<double, 3>{p.x, p.y, p.z};
}

Result<Mesh> SurfaceOfLinearExtrusionProcessor::process_rebased(
    const core::DecodedEntity& item, core::EntityDecoder& decoder,
    const std::optional<router::processor::Offset>& offset) {
    auto plan = surface::plan::lower(item, decoder, offset);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return plan->evaluate();
}

// The quality is ignored because the accepted curves are made of straight pieces, with nothing to
// subdivide.
Result<Mesh> SurfaceOfLinearExtrusionProcessor::process(const core::DecodedEntity& item,
                                                        core::EntityDecoder& decoder,
                                                        const core::IfcSchema&,
                                                        tessellation::TessellationQuality) {
    return process_rebased(item, decoder, std::nullopt);
}

std::optional<Result<Mesh>> SurfaceOfLinearExtrusionProcessor::process_in_rtc_frame(
    const core::DecodedEntity& item, core::EntityDecoder& decoder, const core::IfcSchema&,
    tessellation::TessellationQuality, const router::processor::Offset& offset) {
    // The returned optional is filled on failure too, so an error reaches the caller as such and
    // not as a missing answer.
    return process_rebased(item, decoder, offset);
}

std::optional<Result<program::OwnedConstructor>> SurfaceOfLinearExtrusionProcessor::lower_owned(
    const core::DecodedEntity& item, core::EntityDecoder& decoder,
    tessellation::TessellationQuality, const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    using Plan = surface::LinearExtrusionSurfacePlan;
    // Every error of this surface shows up here, during lowering; the boxed plan owns its points
    // and no longer needs the decoder.
    auto plan = surface::plan::lower(item, decoder, offset);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(
        program::OwnedConstructor(program::construct::Boxed<Plan>(new Plan(std::move(*plan)))));
}

std::vector<core::IfcType> SurfaceOfLinearExtrusionProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcSurfaceOfLinearExtrusion)};
}

} // namespace tessik::geometry::processors
