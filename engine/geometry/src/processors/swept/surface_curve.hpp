// IfcSurfaceCurveSweptAreaSolid and IfcFixedReferenceSweptAreaSolid: a planar profile swept
// along a 3D directrix, its x axis held by a reference (the surface the directrix lies on, or a
// fixed direction). Frames start rotation-minimising, as for swept disks; a usable reference
// replaces their normals. A reference that cannot be read only costs the orientation, never the
// item: a warning goes to standard error and the rotation-minimising frames stay.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/router/processor.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::program::construct {

struct SurfaceCurveSweepPlan {
    struct NoReference {};
    // One reference per directrix point.
    using PerPoint = std::vector<Vec3d>;
    using Reference = std::variant<NoReference, PerPoint, Vec3d>;

    // Empty when no profile region is usable or the directrix is degenerate: no mesh.
    bool empty = true;
    Reference reference;
    std::vector<Profile2D> regions;
    // Placed by the item's Position, without consecutive duplicates.
    std::vector<Vec3d> points;
    std::uint32_t item_id = 0;

    Result<Mesh> evaluate() const;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors::swept::surface_curve {

using program::construct::SurfaceCurveSweepPlan;

// One region swept along the frames: ring copies at every point (profile x along the normal, y
// along the binormal), side quads and both ends capped. Mismatched frame lists or fewer than 2
// points give an empty mesh; a cap that cannot be triangulated leaves the ends open.
Mesh sweep_profile_along_frames(const Profile2D& region, std::span<const Vec3d> points,
                                std::span<const Vec3d> normals, std::span<const Vec3d> binormals);

// A circle or hollow circle profile centred on its origin: every frame orientation gives the
// same solid, so no reference is needed.
Result<bool> section_is_round(const core::DecodedEntity& swept_area, core::EntityDecoder& decoder);

// The curve of a surface's SweptCurve when that is an arbitrary open or closed profile.
Result<std::optional<core::DecodedEntity>> swept_curve(const core::DecodedEntity& surface,
                                                       core::EntityDecoder& decoder);

// The matrix of an optional placement attribute; the identity when absent.
Result<placement::Matrix> surface_position(const core::DecodedEntity& entity, std::size_t index,
                                           core::EntityDecoder& decoder);

namespace plan {
// The face normal of the extruded curve nearest to each directrix point, in the plane across
// the extrusion direction; none when the direction or every curve segment is degenerate.
std::optional<std::vector<Vec3d>> extrusion_normals(std::span<const Vec3d> curve_points,
                                                    Vec3d extrusion_direction,
                                                    std::span<const Vec3d> directrix_points);
} // namespace plan

} // namespace tessik::geometry::processors::swept::surface_curve

namespace tessik::geometry::processors {

class SurfaceCurveSweptAreaSolidProcessor final : public router::processor::GeometryProcessor {
public:
    explicit SurfaceCurveSweptAreaSolidProcessor(const core::IfcSchema& schema);

    Result<swept::surface_curve::SurfaceCurveSweepPlan>
    lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
          tessellation::TessellationQuality quality);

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
    Result<swept::surface_curve::SurfaceCurveSweepPlan::Reference>
    section_reference(const core::DecodedEntity& item, const core::DecodedEntity& swept_area,
                      const placement::Matrix& position, std::span<const Vec3d> directrix_points,
                      core::EntityDecoder& decoder, tessellation::TessellationQuality quality);

    profile::ProfileProcessor profiles_;
};

} // namespace tessik::geometry::processors
