// One IfcAdvancedFace lowered into a plan by the type of its surface, and the plan's triangles.
// Shared by the advanced B-reps, the surface models and the structural face surfaces.
#pragma once

#include <array>

#include <optional>
#include <variant>
#include <vector>

#include "advanced_face/analytic_plan.hpp"
#include "advanced_face/bspline_plan.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/tessellation.hpp"

namespace tessik::geometry::advanced_face::plan {

using analytic_plan::CylinderPlan;
using analytic_plan::FaceTriangles;
using analytic_plan::Offset3;
using analytic_plan::PlanarPlan;
using analytic_plan::RevolutionPlan;
using bspline_plan::BSplinePlan;

// Surfaces without a lowering, and faces whose lowering yields no region.
struct EmptyFace {};
// Two or more flat regions of one face, in region order.
struct PlanarRegions {
    std::vector<PlanarPlan> regions;
};

using FaceGeometry =
    std::variant<EmptyFace, PlanarPlan, PlanarRegions, BSplinePlan, CylinderPlan, RevolutionPlan>;

struct FacePlan {
    FaceGeometry geometry;
    // Set only for curved surfaces whose face has SameSense false: the face's triangles wind
    // against the surface's normal instead of along it.
    bool reversed = false;
    // For a face on an IfcPlane: the plane's normal turned by the face's SameSense. The flat
    // triangulation winds by its loops, which a file may give against the face's own sense; the
    // face's triangles are then turned to this normal.
    std::optional<std::array<double, 3>> plane_normal;

    // Consumes the plan (a B-spline's control grid moves into its evaluation).
    Result<FaceTriangles> evaluate() &&;
};

// Reads the face's FaceSurface and lowers it by its type: planes, cones, spheres, tori and
// surfaces of linear extrusion flat from their bounds, cylinders and surfaces of revolution as
// patches, B-spline surfaces as grids; any other surface gives the empty plan. Positions are
// made relative to `offset`. Errors of the B-spline path note the face's type as refused.
Result<FacePlan> lower_face(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                            tessellation::TessellationQuality quality,
                            const std::optional<Offset3>& offset);

// An IfcBSplineSurfaceWithKnots, or an IfcRationalBSplineSurfaceWithKnots whose WeightsData must
// hold finite weights above zero, lowered into its grid plan relative to `offset`.
Result<BSplinePlan> lower_bspline_surface(const core::DecodedEntity& surface,
                                          core::EntityDecoder& decoder,
                                          tessellation::TessellationQuality quality,
                                          const std::optional<Offset3>& offset);

} // namespace tessik::geometry::advanced_face::plan
