/*
 * Turns an IfcExtrudedAreaSolid into a mesh in two stages. Lowering reads the profile regions,
 * then the direction, depth and position, and gathers them in a plan; evaluation extrudes the
 * regions, tilts them along the direction and applies the placement. The processor either
 * evaluates the plan at once or hands it over as an owned constructor. Its profile reader is a
 * member that is reset for every item, so calls on one processor share that state and must not
 * overlap.
 */
#include "processors/extrusion.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "math/normals.hpp"
#include "math/v3.hpp"
#include "sweeps/extrusion.hpp"
#include "tessik/geometry/processors/tessellated.hpp"

namespace tessik::geometry::processors::extrusion_params {

Result<ExtrusionParams> ExtrusionParams::decode(const core::DecodedEntity& item,
                                                core::EntityDecoder& decoder,
                                                std::string_view label) {
    const auto fail = [&](std::string_view what) {
        return std::unexpected(Error::geometry(fmt::format("{} {}", label, what)));
    };
    // Guards the dereference of attribute 2 below, which needs at least three attributes.
    if (item.attribute_count() <= 2) return fail("missing ExtrudedDirection");
    const auto* ref = item.get(2)->get_if<core::AttributeValue::EntityRef>();
    if (!ref) return fail("ExtrudedDirection is not a reference");
    auto read = decoder.direction3(ref->id);
    if (!read) return std::unexpected(Error(std::move(read.error())));
    const auto [x, y, z] = *read;
    // Compares the squared length, so directions up to about 1.5e-8 long count as zero: (0, 0,
    // 1e-8) squares to 1e-16 and is refused, while (0, 0, 2e-8) passes. It must precede the Z
    // test, which a zero vector would also fail, with a less fitting message.
    if (x * x + y * y + z * z <= std::numeric_limits<double>::epsilon()) {
        (void)decoder.refuse_malformed(item.id);
        return fail("has zero-length ExtrudedDirection");
    }
    // An exact comparison: a direction lying in the profile plane is refused, while a very small Z
    // component still passes.
    if (z == 0.0) {
        (void)decoder.refuse_malformed(item.id);
        return fail("ExtrudedDirection has no Z component (ValidExtrusionDirection)");
    }
    ExtrusionParams params;
    // direction_transform squares these components. For (1e200, 0, 1e200) the sum would be
    // infinite, the normalised vector would become zero, and the slanted direction would be taken
    // for a vertical one.
    params.direction = math::v3::unoverflowed({x, y, z});
    const auto depth = item.get_float(3);
    if (!depth) return fail("missing Depth");
    params.depth = *depth;
    // The depth becomes f32 mesh coordinates: one beyond the f32 range gives infinite vertices,
    // one below its normal range a flat solid whose every triangle is degenerate. Neither is a
    // solid anyone modelled, so it is refused here, where the reason is still plain. Zero and
    // negative depths are refused by evaluation.
    if (!std::isfinite(params.depth) ||
        (params.depth > 0.0 && !(params.depth >= std::numeric_limits<float>::min() &&
                                 params.depth <= std::numeric_limits<float>::max())))
        return std::unexpected(Error(Error::InvalidExtrusion{fmt::format(
            "{} Depth {} is outside the range of mesh coordinates", label, params.depth)}));
    // Position is optional: when it is absent, placement stays empty and evaluation leaves the
    // mesh in the profile's frame.
    auto position = decoder.resolve_optional(item, 1);
    if (!position) return std::unexpected(Error(std::move(position.error())));
    if (*position) {
        auto placed = placement::Axis2Placement::read_3d(**position, decoder);
        if (!placed) return std::unexpected(Error(placed.error()));
        params.placement = placed->matrix();
    }
    return params;
}

Result<std::vector<Profile2D>> swept_area_regions(const core::DecodedEntity& item,
                                                  core::EntityDecoder& decoder,
                                                  tessellation::TessellationQuality quality,
                                                  profile::ProfileProcessor& profiles,
                                                  std::string_view label) {
    if (item.attribute_count() == 0)
        return std::unexpected(Error::geometry(fmt::format("{} missing SweptArea", label)));
    const auto* ref = item.get(0)->get_if<core::AttributeValue::EntityRef>();
    if (!ref) return std::unexpected(Error::geometry("Failed to resolve SweptArea"));
    auto profile = decoder.decode_by_id(ref->id);
    if (!profile) return std::unexpected(Error(std::move(profile.error())));
    // The reset must come before the regions are read, because it gives the reader this item's
    // quality.
    profiles.reset(quality);
    auto regions = profiles.regions_with_depth(*profile, decoder, 0, false);
    if (!regions) return std::unexpected(std::move(regions.error()));
    // The list may end up empty, which is still a success; lower turns it into an empty plan.
    std::erase_if(*regions, [](const Profile2D& r) { return r.outer.empty(); });
    return regions;
}

std::optional<math::ColumnMajorMatrix4> direction_transform(const std::array<double, 3>& d,
                                                            double depth) {
    // The direction may have any length but zero, as the division relies on it; decode refuses
    // directions that are too short.
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const Vec3d u{d[0] / length, d[1] / length, d[2] / length};
    // Small sideways leans are dropped: (0.0005, 0, 1) is treated as straight up and needs no
    // transform.
    if (std::fabs(u.x) < 0.001 && std::fabs(u.y) < 0.001) {
        // Nearly vertical: straight along z, moved below the profile when pointing down.
        if (!(u.z < 0.0)) return std::nullopt;
        math::ColumnMajorMatrix4 down;
        // For direction (0, 0, -2) and depth 3 this entry is -3, so a prism from z = 0 to 3 ends
        // up from -3 to 0.
        down.at(2, 3) = -depth;
        return down;
    }
    return geometry::extrusion::direction_shear(u);
}

} // namespace tessik::geometry::processors::extrusion_params

namespace tessik::geometry::program::construct {

Result<Mesh> ExtrusionPlan::evaluate() && {
    // Must come first: an empty plan holds only default parameters, and its depth of 0 is not
    // meant to be evaluated.
    if (empty) return Mesh{};
    const auto shear =
        processors::extrusion_params::direction_transform(params.direction, params.depth);
    auto mesh = geometry::extrusion::extrude_regions(regions, shear, params.depth);
    if (!mesh) return mesh;
    // Positions are a flat list of x, y, z, so fewer than three values means there is no vertex to
    // place.
    if (params.placement && mesh->positions.size() >= 3) {
        const math::ColumnMajorMatrix4& m = *params.placement;
        for (std::size_t i = 0; i + 2 < mesh->positions.size(); i += 3) {
            const double x = mesh->positions[i], y = mesh->positions[i + 1],
                         z = mesh->positions[i + 2];
            double out[4];
            for (std::size_t r = 0; r < 4; ++r)
                out[r] = m.at(r, 0) * x + m.at(r, 1) * y + m.at(r, 2) * z + m.at(r, 3);
            // Divides by the fourth component for a matrix that is not affine; for an affine one
            // it is 1 and changes nothing. A zero is skipped to avoid a division by zero.
            if (out[3] != 0.0)
                for (int k = 0; k < 3; ++k) out[k] /= out[3];
            // The arithmetic is done in double and narrowed only here, so rounding to f32 happens
            // once, after the full transform.
            for (int k = 0; k < 3; ++k)
                mesh->positions[i + k] = processors::tessellated::to_f32(out[k]);
        }
        // Normals are directions and must follow the placement too, or shading would keep the
        // profile frame's orientation.
        math::normals::transform_normals_in_place(mesh->normals, m);
    }
    return mesh;
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

namespace extrusion::plan {

Result<ExtrusionPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                            TessellationQuality quality, profile::ProfileProcessor& profiles) {
    auto regions =
        extrusion_params::swept_area_regions(item, decoder, quality, profiles, "ExtrudedAreaSolid");
    if (!regions) return std::unexpected(std::move(regions.error()));
    ExtrusionPlan plan;
    plan.item_id = item.id;
    // Dereferenced without a check because swept_area_regions has already succeeded, which proves
    // that attribute 0 exists and is a reference.
    plan.profile_id = item.get(0)->get_if<core::AttributeValue::EntityRef>()->id;
    // Returns with the flag still set to empty but with both ids filled in, so an empty plan can
    // be traced to its item and profile.
    if (regions->empty()) return plan;
    auto params = extrusion_params::ExtrusionParams::decode(item, decoder, "ExtrudedAreaSolid");
    if (!params) return std::unexpected(std::move(params.error()));
    plan.empty = false;
    plan.params = std::move(*params);
    plan.regions = std::move(*regions);
    return plan;
}

} // namespace extrusion::plan

ExtrudedAreaSolidProcessor::ExtrudedAreaSolidProcessor(const core::IfcSchema&) {
    // Every schema instance is equal, and a router (one per product) may be handed a short-lived
    // one: the profile reader keeps the process-wide schema it starts with.
}

Result<Mesh> ExtrudedAreaSolidProcessor::process(const core::DecodedEntity& item,
                                                 core::EntityDecoder& decoder,
                                                 const core::IfcSchema&,
                                                 TessellationQuality quality) {
    auto plan = extrusion::plan::lower(item, decoder, quality, profiles_);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // evaluate can be called only on an rvalue, so the plan is given up here and not used again.
    return std::move(*plan).evaluate();
}

std::optional<Result<program::OwnedConstructor>>
ExtrudedAreaSolidProcessor::lower_owned(const core::DecodedEntity& item,
                                        core::EntityDecoder& decoder, TessellationQuality quality,
                                        const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    // Declining comes before lowering, so no profile is read for an item that the caller will
    // handle another way.
    if (offset) return std::nullopt;
    auto plan = extrusion::plan::lower(item, decoder, quality, profiles_);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(program::OwnedConstructor(
        program::construct::Boxed<ExtrusionPlan>(new ExtrusionPlan(std::move(*plan)))));
}

std::vector<core::IfcType> ExtrudedAreaSolidProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcExtrudedAreaSolid)};
}

} // namespace tessik::geometry::processors
