// The lowerings of faces meshed flat from their bounds and of faces on a cylinder.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "advanced_face/plan.hpp"

namespace tessik::geometry::advanced_face::surfaces {

using plan::CylinderPlan;
using plan::FaceGeometry;
using plan::Offset3;
using plan::PlanarPlan;

// The face's regions, each with an outer loop, as planar plans: empty, planar, or planar
// regions. The face's bound errors are returned.
Result<FaceGeometry> lower_planar(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                  tessellation::TessellationQuality quality,
                                  const std::optional<Offset3>& offset);
// The same regions, one plan each (the structural member faces).
Result<std::vector<PlanarPlan>> lower_planar_regions(const core::DecodedEntity& face,
                                                     core::EntityDecoder& decoder,
                                                     tessellation::TessellationQuality quality,
                                                     const std::optional<Offset3>& offset);

// A face on an IfcCylindricalSurface as a grid over the angles and heights its edge-loop
// boundary covers; none when the boundary gives no point. Fails with "CylindricalSurface missing
// Radius", the Position's placement error, or the boundary's error.
Result<std::optional<CylinderPlan>> lower_cylindrical(const core::DecodedEntity& face,
                                                      const core::DecodedEntity& surface,
                                                      core::EntityDecoder& decoder,
                                                      tessellation::TessellationQuality quality,
                                                      const std::optional<Offset3>& offset);

// The patch that boundary points (item coordinates) cover on the cylinder of the placement and
// radius; none without points.
std::optional<CylinderPlan> cylinder_patch(const placement::Matrix& placement, double radius,
                                           std::span<const Vec3d> boundary,
                                           tessellation::TessellationQuality quality,
                                           const Offset3& offset);

} // namespace tessik::geometry::advanced_face::surfaces
