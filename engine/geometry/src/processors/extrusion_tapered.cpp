/*
 * Builds a solid whose section runs from a start profile to an end profile. Both entry points,
 * process and lower_owned, go through lower, which reads the records once into a
 * TaperedExtrusionPlan that owns its regions, so evaluate needs no decoder. The plan's end_regions
 * decides the path: absent means a plain extrusion of the start regions, present means one loft
 * per region pair, merged into one mesh. A placement, if there is one, is applied last in both
 * cases.
 */
#include "processors/extrusion_tapered.hpp"

#include <cmath>

#include "sweeps/extrusion.hpp"

namespace tessik::geometry::program::construct {

Result<Mesh> TaperedExtrusionPlan::evaluate() const {
    if (empty) return Mesh{};
    const auto& d = params.direction;
    Result<Mesh> mesh = Mesh{};
    if (!end_regions) {
        const auto shear =
            processors::extrusion_params::direction_transform(params.direction, params.depth);
        mesh = geometry::extrusion::extrude_regions(start_regions, shear, params.depth);
        if (!mesh) return mesh;
    } else {
        // Written as a negation so that a NaN depth is refused along with zero and negative ones.
        if (!(params.depth > 0))
            return std::unexpected(Error(Error::InvalidExtrusion{"Depth must be positive"}));
        // A loft is not symmetric in its ends: moving a downward solid below its profile would
        // put SweptArea at the far end. Every downward direction therefore takes the shear,
        // which keeps SweptArea at z = 0 and EndSweptArea at Depth along the direction; its
        // mirroring is undone in the winding when it is applied.
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const Vec3d u{d[0] / length, d[1] / length, d[2] / length};
        geometry::extrusion::Transform shear;
        // A direction within 0.001 of +Z keeps the default Transform. (0, 0, -1) fails the u.z
        // test and gets a shear, although its x and y are zero.
        if (!(std::fabs(u.x) < 0.001 && std::fabs(u.y) < 0.001 && u.z > 0.0))
            shear = geometry::extrusion::direction_shear(u);
        // Regions pair by index. lower sets end_regions just when both lists have the same size,
        // which keeps the lookup in range; a plan filled elsewhere must keep that rule.
        for (std::size_t i = 0; i < start_regions.size(); ++i) {
            auto part = geometry::extrusion::extrude_profile_lofted(
                start_regions[i], (*end_regions)[i], shear, params.depth);
            if (!part) return part;
            mesh->merge(std::move(*part));
        }
    }
    if (params.placement) extrusion_generic::apply_transform_generic(*mesh, *params.placement);
    return mesh;
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

namespace extrusion_tapered {

Result<TaperedExtrusionPlan> lower(profile::ProfileProcessor& profiles,
                                   const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                   tessellation::TessellationQuality quality) {
    auto regions = extrusion_params::swept_area_regions(item, decoder, quality, profiles,
                                                        "ExtrudedAreaSolidTapered");
    if (!regions) return std::unexpected(std::move(regions.error()));
    TaperedExtrusionPlan plan;
    // Returning here leaves empty set and skips the decoding of the extrusion parameters, so an
    // item without regions gives an empty mesh even if those parameters are unusable.
    if (regions->empty()) return plan;
    auto params =
        extrusion_params::ExtrusionParams::decode(item, decoder, "ExtrudedAreaSolidTapered");
    if (!params) return std::unexpected(std::move(params.error()));
    plan.empty = false;
    plan.params = std::move(*params);
    if (item.attribute_count() >= 5) {
        const core::AttributeValue& end = *item.get(4);
        if (!end.is<core::AttributeValue::Null>() && !end.is<core::AttributeValue::Derived>()) {
            auto end_profile = decoder.resolve_ref(end);
            // A reference that cannot be resolved fails the item, while a profile that resolves
            // but whose regions cannot be read falls back to the plain extrusion.
            if (!end_profile) return std::unexpected(Error(std::move(end_profile.error())));
            if (*end_profile) {
                // The end profile shares the start's region and point budgets.
                profiles.curve_budget = profile::CURVE_BUDGET;
                profiles.quality = quality;
                auto end_regions = profiles.regions_with_depth(**end_profile, decoder, 0, false);
                if (end_regions) {
                    // Regions without an outer ring go before the sizes are compared. With two
                    // start regions, an end profile of three regions, one of them without points,
                    // still lofts; an end profile of one region leaves end_regions unset.
                    std::erase_if(*end_regions, [](const Profile2D& r) { return r.outer.empty(); });
                    if (end_regions->size() == regions->size())
                        plan.end_regions = std::move(*end_regions);
                }
            }
        }
    }
    // Moved last, because the size comparison above still reads regions.
    plan.start_regions = std::move(*regions);
    return plan;
}

} // namespace extrusion_tapered

ExtrudedAreaSolidTaperedProcessor::ExtrudedAreaSolidTaperedProcessor(const core::IfcSchema&) {
    // The profile reader keeps the process-wide schema it starts with, as every profile-reading
    // processor does.
}

Result<Mesh> ExtrudedAreaSolidTaperedProcessor::process(const core::DecodedEntity& item,
                                                        core::EntityDecoder& decoder,
                                                        const core::IfcSchema&,
                                                        tessellation::TessellationQuality quality) {
    auto plan = extrusion_tapered::lower(profiles_, item, decoder, quality);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return plan->evaluate();
}

std::optional<Result<program::OwnedConstructor>> ExtrudedAreaSolidTaperedProcessor::lower_owned(
    const core::DecodedEntity& item, core::EntityDecoder& decoder,
    tessellation::TessellationQuality quality,
    const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    if (offset) return std::nullopt;
    auto plan = extrusion_tapered::lower(profiles_, item, decoder, quality);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(program::OwnedConstructor(program::construct::Boxed<TaperedExtrusionPlan>(
        new TaperedExtrusionPlan(std::move(*plan)))));
}

std::vector<core::IfcType> ExtrudedAreaSolidTaperedProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcExtrudedAreaSolidTapered)};
}

} // namespace tessik::geometry::processors
