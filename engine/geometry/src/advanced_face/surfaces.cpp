/*
 * Builds plans for faces meshed flat and for faces on a cylinder. The flat path splits the face
 * into regions, makes a plan from each one that has an outer loop, and picks the result type by
 * their number. The cylinder path reads radius, position and boundary, then measures the boundary
 * in the cylinder's own frame to find the arc and height range to mesh. Errors from the bounds,
 * the boundary and the position are passed on to the caller.
 */
#include "advanced_face/surfaces.hpp"

#include <cmath>
#include <limits>

#include "advanced_face/bounds.hpp"
#include "advanced_face/edge_loop.hpp"
#include "math/mat4.hpp"
#include "tessik/geometry/router/transforms.hpp"

namespace tessik::geometry::advanced_face::surfaces {

using analytic_plan::angular_range;
using analytic_plan::full_turn_angle;

// The loops are moved out of the regions, not copied. The result can be shorter than the region
// list, or empty, because regions without an outer loop are skipped.
Result<std::vector<PlanarPlan>> lower_planar_regions(const core::DecodedEntity& face,
                                                     core::EntityDecoder& decoder,
                                                     tessellation::TessellationQuality quality,
                                                     const std::optional<Offset3>& offset) {
    auto regions = bounds::face_regions(face, decoder, quality);
    if (!regions) return std::unexpected(std::move(regions.error()));
    std::vector<PlanarPlan> plans;
    plans.reserve(regions->size());
    for (auto& region : *regions) {
        if (!region.outer) continue;
        plans.push_back(PlanarPlan{std::move(*region.outer), std::move(region.holes),
                                   offset.value_or(Offset3{})});
    }
    return plans;
}

Result<FaceGeometry> lower_planar(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                  tessellation::TessellationQuality quality,
                                  const std::optional<Offset3>& offset) {
    auto plans = lower_planar_regions(face, decoder, quality, offset);
    if (!plans) return std::unexpected(std::move(plans.error()));
    // No plan is a valid result and not an error. One plan is returned bare, and two or more are
    // wrapped together.
    if (plans->empty()) return FaceGeometry{plan::EmptyFace{}};
    if (plans->size() == 1) return FaceGeometry{std::move(plans->front())};
    return FaceGeometry{plan::PlanarRegions{std::move(*plans)}};
}

std::optional<CylinderPlan> cylinder_patch(const placement::Matrix& placement, double radius,
                                           std::span<const Vec3d> boundary,
                                           tessellation::TessellationQuality quality,
                                           const Offset3& offset) {
    if (boundary.empty()) return std::nullopt;
    placement::Matrix local;
    // Brings boundary points into the cylinder's frame, where z runs along the axis and x and y
    // give the angle. Without an inverse, local keeps its default value.
    if (const auto inverse = math::mat4::inverse(placement.e)) local.e = *inverse;
    std::vector<double> angles;
    angles.reserve(boundary.size());
    double z_lo = std::numeric_limits<double>::infinity();
    double z_hi = -std::numeric_limits<double>::infinity();
    for (const Vec3d& p : boundary) {
        const auto q = router::transforms::apply_point(local, {p.x, p.y, p.z});
        angles.push_back(full_turn_angle(q[1], q[0]));
        // A NaN height fails both comparisons, so it leaves the range alone. Heights 1, NaN and 4
        // give z_min 1 and z_extent 3.
        if (q[2] < z_lo) z_lo = q[2];
        if (q[2] > z_hi) z_hi = q[2];
    }
    if (!(z_lo <= z_hi)) z_lo = z_hi = 0.0; // every height NaN
    CylinderPlan plan;
    plan.placement = placement;
    // The radius is taken as given; how far the boundary points lie from the axis plays no part.
    plan.radius = radius;
    std::tie(plan.arc_start, plan.arc_length) = angular_range(angles);
    plan.z_min = z_lo;
    plan.z_extent = z_hi - z_lo;
    // Must follow the arc and height range, since the segment counts are derived from both.
    std::tie(plan.angular_segments, plan.axial_segments) =
        analytic_plan::cylinder_segments(plan.arc_length, plan.z_extent, radius, quality);
    plan.offset = offset;
    return plan;
}

Result<std::optional<CylinderPlan>> lower_cylindrical(const core::DecodedEntity& face,
                                                      const core::DecodedEntity& surface,
                                                      core::EntityDecoder& decoder,
                                                      tessellation::TessellationQuality quality,
                                                      const std::optional<Offset3>& offset) {
    // The count test guards the dereference, and passing it also makes the read of attribute 0
    // below valid.
    const std::optional<double> radius =
        surface.attribute_count() >= 2 ? surface.get(1)->as_float() : std::nullopt;
    if (!radius) return std::unexpected(Error::geometry("CylindricalSurface missing Radius"));
    // Without a Position reference the cylinder stays at the origin with its axis along z.
    placement::Matrix frame = placement::Matrix::identity();
    if (const auto* position = surface.get(0)->get_if<core::AttributeValue::EntityRef>()) {
        auto axes = placement::Axis2Placement::read_id(position->id, decoder);
        if (!axes) return std::unexpected(Error(axes.error()));
        frame = axes->matrix();
    }
    auto boundary = edge_loop::extract_edge_loop_points_for_bounds(face, decoder, quality);
    if (!boundary) return std::unexpected(std::move(boundary.error()));
    return cylinder_patch(frame, *radius, *boundary, quality, offset.value_or(Offset3{}));
}

} // namespace tessik::geometry::advanced_face::surfaces
