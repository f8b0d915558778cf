// The profile reader's curve entry points. A polyline is read here directly (it is only its
// points); every other curve type is refused with the sampler's unsupported-curve message until
// the full curve sampling dispatch takes over these bodies.
#include "tessik/geometry/profile.hpp"

#include <fmt/format.h>

namespace tessik::geometry::profile {

namespace {

constexpr std::uint32_t CURVE_DEPTH_LIMIT = 50;

std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error::geometry(message));
}

} // namespace

Result<std::vector<Vec2d>>
ProfileProcessor::process_curve_with_depth(const core::DecodedEntity& curve,
                                           core::EntityDecoder& decoder, std::uint32_t depth) {
    if (depth > CURVE_DEPTH_LIMIT)
        return fail(
            fmt::format("Curve nesting depth {} exceeds limit {}", depth, CURVE_DEPTH_LIMIT));
    if (curve_budget == 0)
        return fail(fmt::format("Curve traversal exceeded {} nested curves", CURVE_BUDGET));
    --curve_budget;
    if (curve.ifc_type != core::IfcType::IfcPolyline)
        return fail(fmt::format("Unsupported curve type: {}", curve.ifc_type));
    if (curve.attribute_count() == 0) return fail("Polyline missing Points");
    auto points = decoder.resolve_ref_list(*curve.get(0));
    if (!points) return std::unexpected(Error(points.error()));
    std::vector<Vec2d> out;
    out.reserve(points->size());
    for (const core::DecodedEntity& point : *points) {
        auto p = decoder.point3_decoded(point);
        if (!p) return std::unexpected(Error(p.error()));
        out.push_back({(*p)[0], (*p)[1]});
    }
    return out;
}

Result<std::vector<Vec3d>>
ProfileProcessor::get_curve_points_with_depth(const core::DecodedEntity& curve,
                                              core::EntityDecoder& decoder, std::uint32_t depth) {
    auto flat = process_curve_with_depth(curve, decoder, depth);
    if (!flat) return std::unexpected(flat.error());
    std::vector<Vec3d> out;
    out.reserve(flat->size());
    for (const Vec2d& p : *flat) out.push_back({p.x, p.y, 0.0});
    return out;
}

Result<std::vector<Vec3d>>
ProfileProcessor::get_directrix_points(const core::DecodedEntity& curve,
                                       core::EntityDecoder& decoder, bool has_start, bool has_end,
                                       double, double, tessellation::TessellationQuality q) {
    quality = q;
    curve_budget = CURVE_BUDGET;
    if (has_start || has_end)
        return fail(fmt::format("Unsupported curve type: {}", curve.ifc_type));
    return get_curve_points_with_depth(curve, decoder, 0);
}

} // namespace tessik::geometry::profile
