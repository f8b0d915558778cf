// IfcExtrudedAreaSolid: a profile swept along ExtrudedDirection over Depth in the frame of an
// optional Position. Lowering reads the profile before the direction, so an unusable profile
// yields an empty plan whatever the direction says; evaluation builds the prism and places it.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::processors::extrusion_params {

// ExtrudedDirection, Depth and Position as read; shared with the tapered extrusion.
struct ExtrusionParams {
    std::optional<placement::Matrix> placement;
    // Not normalised; rescaled only when its squared length overflows.
    std::array<double, 3> direction{0.0, 0.0, 1.0};
    // Not validated here.
    double depth = 0.0;

    // `label` starts every message ("ExtrudedAreaSolid"). The two direction refusals also mark
    // the item refused in the decoder.
    static Result<ExtrusionParams> decode(const core::DecodedEntity& item,
                                          core::EntityDecoder& decoder, std::string_view label);
};

// The regions of the item's SweptArea (attribute 0) with empty outer rings dropped, read after
// resetting `profiles` for the item; `label` starts the missing-attribute message.
Result<std::vector<Profile2D>> swept_area_regions(const core::DecodedEntity& item,
                                                  core::EntityDecoder& decoder,
                                                  tessellation::TessellationQuality quality,
                                                  profile::ProfileProcessor& profiles,
                                                  std::string_view label);

// The transform that takes the profile frame's +z along the unit `direction` over `depth`: none
// for a direction within 0.001 of +z, a move down by `depth` within 0.001 of -z, otherwise the
// shear whose third column is the direction (a mirror for a downward one, which the placement
// step undoes in the winding).
std::optional<math::ColumnMajorMatrix4> direction_transform(const std::array<double, 3>& direction,
                                                            double depth);

} // namespace tessik::geometry::processors::extrusion_params

namespace tessik::geometry::program::construct {

struct ExtrusionPlan {
    // Empty when the profile gave no region: an empty mesh.
    bool empty = true;
    processors::extrusion_params::ExtrusionParams params;
    std::vector<Profile2D> regions;
    std::uint32_t item_id = 0;
    std::uint32_t profile_id = 0;

    Result<Mesh> evaluate() &&;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

using program::construct::ExtrusionPlan;
using tessellation::TessellationQuality;

namespace extrusion::plan {
// Resets `profiles` for the item before reading its SweptArea.
Result<ExtrusionPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                            TessellationQuality quality, profile::ProfileProcessor& profiles);
} // namespace extrusion::plan

class ExtrudedAreaSolidProcessor final : public router::processor::GeometryProcessor {
public:
    // Keeps its own copy of the schema's category maps.
    explicit ExtrudedAreaSolidProcessor(const core::IfcSchema& schema);

    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema, TessellationQuality quality) override;
    // Declines whenever an offset is given: the router shifts the mesh later in f64.
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;

private:
    profile::ProfileProcessor profiles_;
};

} // namespace tessik::geometry::processors
