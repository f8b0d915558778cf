// IfcSweptDiskSolid: a circular disk (optionally an annulus) swept along a 3D directrix. The tube
// follows the directrix with rotation-minimising frames, so a bent bar does not twist about its
// own axis. The item has no position: the mesh is in the directrix's coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/router/processor.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::program::construct {

struct SweptDiskPlan {
    // Empty when the directrix is degenerate: no mesh.
    bool empty = true;
    // All coordinates finite; at least one point 1e-9 or more from the first.
    std::vector<Vec3d> points;
    double radius = 0.0;
    double inner_radius = 0.0;
    bool hollow = false;
    std::uint32_t segments = 0;

    // Never fails; the empty plan gives an empty mesh.
    Mesh evaluate() const;
};

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors::swept::disk {

using program::construct::SweptDiskPlan;
using tessellation::TessellationQuality;

// False for no points or all points within 1e-9 of the first; an error for a non-finite
// coordinate.
Result<bool> directrix_is_sweepable(std::span<const Vec3d> points);

struct Frames {
    std::vector<Vec3d> tangents;
    std::vector<Vec3d> normals;
    std::vector<Vec3d> binormals;
};

// One frame per point: tangents from the points with consecutive duplicates merged, the first
// normal from a world axis, every later one rotated by the turn between neighbouring tangents.
Frames build_tube_rmf(std::span<const Vec3d> points);

struct Tube {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
};

// Rings of `segments` vertices at every point, outward side walls and capped ends (annuli when
// hollow, with inward-facing inner walls). Each ring is the polygon of the disk's own area, so a
// straight tube has the exact volume of the solid.
Tube build_tube(std::span<const Vec3d> points, bool hollow, std::uint32_t segments, double radius,
                double inner_radius);

} // namespace tessik::geometry::processors::swept::disk

namespace tessik::geometry::processors {

class SweptDiskSolidProcessor final : public router::processor::GeometryProcessor {
public:
    explicit SweptDiskSolidProcessor(const core::IfcSchema& schema);

    // Reads the item into its plan (the empty plan for a degenerate directrix). A radius that is
    // zero or not finite is refused: it would give a solid without volume or non-finite
    // vertices.
    Result<swept::disk::SweptDiskPlan> lower(const core::DecodedEntity& item,
                                             core::EntityDecoder& decoder,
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
    profile::ProfileProcessor profiles_;
};

} // namespace tessik::geometry::processors
