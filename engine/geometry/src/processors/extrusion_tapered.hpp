// IfcExtrudedAreaSolidTapered: an extrusion whose cross-section changes linearly from SweptArea at
// z = 0 to EndSweptArea at z = Depth, built as a loft of region pairs. Without a usable end
// profile it is meshed exactly as the plain extrusion of SweptArea.
#pragma once

#include <optional>
#include <vector>

#include "processors/extrusion.hpp"

namespace tessik::geometry::program::construct {

struct TaperedExtrusionPlan {
    // Empty when SweptArea gave no region: an empty mesh.
    bool empty = true;
    processors::extrusion_params::ExtrusionParams params;
    std::vector<Profile2D> start_regions;
    // Present only when EndSweptArea was read and has as many regions as SweptArea.
    std::optional<std::vector<Profile2D>> end_regions;

    Result<Mesh> evaluate() const;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

using program::construct::TaperedExtrusionPlan;

namespace extrusion_tapered {
// Resets `profiles` for the item; a failure reading EndSweptArea's regions only drops the end
// profile.
Result<TaperedExtrusionPlan> lower(profile::ProfileProcessor& profiles,
                                   const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                   tessellation::TessellationQuality quality);
} // namespace extrusion_tapered

class ExtrudedAreaSolidTaperedProcessor final : public router::processor::GeometryProcessor {
public:
    explicit ExtrudedAreaSolidTaperedProcessor(const core::IfcSchema& schema);

    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    // Declines whenever an offset is given: the router shifts the mesh later in f64.
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                tessellation::TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;

private:
    profile::ProfileProcessor profiles_;
};

} // namespace tessik::geometry::processors
