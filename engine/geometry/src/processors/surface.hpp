// IfcSurfaceOfLinearExtrusion as a representation item: the planar curve of its SweptCurve
// profile swept along a direction over a length, as a one-sided open ribbon of one quad per
// curve segment. It works in the relative-to-centre frame: far-off surfaces (terrain edges,
// road walls) keep their precision because the offset is taken off in f64.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/router/processor.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::program::construct {

struct LinearExtrusionSurfacePlan {
    std::optional<std::array<double, 3>> offset;
    // At least 2, in curve order.
    std::vector<Vec2d> points;
    placement::Matrix placement = placement::Matrix::identity();
    // Depth times the unit direction, through the placement; never parallel to every edge.
    Vec3d sweep;

    // Never fails.
    Mesh evaluate() const;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors::surface {

using program::construct::LinearExtrusionSurfacePlan;

// The state of one curve walk: the curves on the current path and the visits left.
struct CurveWalk {
    std::unordered_set<std::uint32_t> path;
    std::uint32_t budget = 100000;
};

inline constexpr std::uint32_t CURVE_NESTING_LIMIT = 32;
inline constexpr std::uint32_t CURVE_VISIT_BUDGET = 100000;

namespace plan {
Result<LinearExtrusionSurfacePlan> lower(const core::DecodedEntity& item,
                                         core::EntityDecoder& decoder,
                                         const std::optional<std::array<double, 3>>& offset);
} // namespace plan

} // namespace tessik::geometry::processors::surface

namespace tessik::geometry::processors {

class SurfaceOfLinearExtrusionProcessor final : public router::processor::GeometryProcessor {
public:
    Result<Mesh> process_rebased(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const std::optional<router::processor::Offset>& offset);
    // The first point of the placed curve, in file units, for the relative-to-centre vote; none
    // for any problem.
    static std::optional<std::array<double, 3>> first_vertex(const core::DecodedEntity& item,
                                                             core::EntityDecoder& decoder);
    static Result<std::vector<Vec2d>> get_profile_curve_points(std::uint32_t profile_id,
                                                               core::EntityDecoder& decoder);
    static Result<std::vector<Vec2d>> curve_points_guarded(std::uint32_t curve_id,
                                                           core::EntityDecoder& decoder,
                                                           std::uint32_t depth,
                                                           surface::CurveWalk& walk);
    static Result<std::vector<Vec2d>> extract_composite_curve_points(std::uint32_t curve_id,
                                                                     core::EntityDecoder& decoder,
                                                                     std::uint32_t depth,
                                                                     surface::CurveWalk& walk);

    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    std::optional<Result<Mesh>>
    process_in_rtc_frame(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema, tessellation::TessellationQuality quality,
                         const router::processor::Offset& offset) override;
    // Hands on the offset it is given.
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                tessellation::TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;
};

} // namespace tessik::geometry::processors
