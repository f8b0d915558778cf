// The lowered item plan: what a processor's `lower_owned` hands to the geometry program, holding
// nothing borrowed from the decoder, and `construct`, which evaluates it later.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/tessellation.hpp"

namespace tessik::geometry::program::construct {

// Defined with the processors that lower into them.
struct ExtrusionPlan;
struct TaperedExtrusionPlan;
struct RevolvedPlan;
struct SweptDiskPlan;
struct SurfaceCurveSweepPlan;
struct TriangulatedFaceSetPlan;
struct PolygonalFaceSetPlan;
struct FacetedBrepPlan;
struct SectionedPlan;
struct AdvancedBrepPlan;
struct BSplineSurfacePlan;
struct SurfaceModelPlan;
struct AlignmentPlan;
struct StructuralFacePlan;
struct LinearExtrusionSurfacePlan;

// Plans are boxed; their deletion is out of line so the plan types stay incomplete here.
struct PlanDelete {
    void operator()(ExtrusionPlan* plan) const;
    void operator()(TaperedExtrusionPlan* plan) const;
    void operator()(RevolvedPlan* plan) const;
    void operator()(SweptDiskPlan* plan) const;
    void operator()(SurfaceCurveSweepPlan* plan) const;
    void operator()(TriangulatedFaceSetPlan* plan) const;
    void operator()(PolygonalFaceSetPlan* plan) const;
    void operator()(FacetedBrepPlan* plan) const;
    void operator()(SectionedPlan* plan) const;
    void operator()(AdvancedBrepPlan* plan) const;
    void operator()(BSplineSurfacePlan* plan) const;
    void operator()(SurfaceModelPlan* plan) const;
    void operator()(AlignmentPlan* plan) const;
    void operator()(StructuralFacePlan* plan) const;
    void operator()(LinearExtrusionSurfacePlan* plan) const;
};

template <class Plan>
using Boxed = std::unique_ptr<Plan, PlanDelete>;

struct Empty {};
struct Block {
    std::array<double, 3> dims{};
    std::optional<placement::Matrix> placement;
};
struct Sphere {
    double radius = 0.0;
    tessellation::TessellationQuality quality = tessellation::TessellationQuality::Medium;
    std::optional<placement::Matrix> placement;
};
struct StructuralEdge {
    std::vector<std::array<double, 3>> points;
};

// A closed tagged union; the alternatives keep this order.
using OwnedConstructor =
    std::variant<Empty, Boxed<ExtrusionPlan>, Boxed<TaperedExtrusionPlan>, Boxed<RevolvedPlan>,
                 Boxed<SweptDiskPlan>, Boxed<SurfaceCurveSweepPlan>, Block, Sphere,
                 Boxed<TriangulatedFaceSetPlan>, Boxed<PolygonalFaceSetPlan>,
                 Boxed<FacetedBrepPlan>, Boxed<SectionedPlan>, Boxed<AdvancedBrepPlan>,
                 Boxed<BSplineSurfacePlan>, Boxed<SurfaceModelPlan>, Boxed<AlignmentPlan>,
                 StructuralEdge, Boxed<StructuralFacePlan>, Boxed<LinearExtrusionSurfacePlan>>;

// The item type a plan kind comes from, for messages: "IfcExtrudedAreaSolid", ...; the empty
// plan has none.
std::string_view plan_item_type(const OwnedConstructor& plan);

// Evaluates a plan. The empty plan gives an empty mesh.
Result<Mesh> construct(OwnedConstructor&& plan);

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::program {
using construct::OwnedConstructor;
}
