/*
 * Turns an owned construction plan into a mesh by testing which alternative the variant holds and
 * calling the matching evaluator. Boxed plans evaluate themselves, while blocks, spheres and
 * structural edges hand their stored values to mesh functions of their processors. The name table
 * is indexed by the same variant and supplies the text of the failure that ends the chain. A new
 * plan kind therefore needs an entry in the table, a branch in `construct` and, if `PlanDelete` is
 * to destroy it, an overload here.
 */
#include "tessik/geometry/program/construct.hpp"

#include <fmt/format.h>

#include "processors/advanced_brep.hpp"
#include "processors/alignment.hpp"
#include "processors/csg_primitive.hpp"
#include "processors/extrusion.hpp"
#include "processors/extrusion_tapered.hpp"
#include "processors/faceted_brep.hpp"
#include "processors/sectioned.hpp"
#include "processors/structural_edge.hpp"
#include "processors/structural_face.hpp"
#include "processors/surface.hpp"
#include "processors/surface_model.hpp"
#include "processors/swept/disk.hpp"
#include "processors/swept/revolved.hpp"
#include "processors/swept/surface_curve.hpp"
#include "processors/tessellated/polygonal.hpp"
#include "tessik/geometry/processors/tessellated/triangulated.hpp"

namespace tessik::geometry::program::construct {

// Until their processors lower into them, these plans carry nothing; the built ones are
// defined with their processors.

void PlanDelete::operator()(ExtrusionPlan* p) const {
    // `delete` must see the complete type to run its destructor, which the processor headers
    // included here provide. Code that knows a plan only by its forward declaration can leave the
    // destruction to these overloads. A null pointer does nothing.
    delete p;
}
void PlanDelete::operator()(TaperedExtrusionPlan* p) const {
    delete p;
}
void PlanDelete::operator()(RevolvedPlan* p) const {
    delete p;
}
void PlanDelete::operator()(SweptDiskPlan* p) const {
    delete p;
}
void PlanDelete::operator()(SurfaceCurveSweepPlan* p) const {
    delete p;
}
void PlanDelete::operator()(TriangulatedFaceSetPlan* p) const {
    delete p;
}
void PlanDelete::operator()(PolygonalFaceSetPlan* p) const {
    delete p;
}
void PlanDelete::operator()(FacetedBrepPlan* p) const {
    delete p;
}
void PlanDelete::operator()(SectionedPlan* p) const {
    delete p;
}
void PlanDelete::operator()(AdvancedBrepPlan* p) const {
    delete p;
}
void PlanDelete::operator()(BSplineSurfacePlan* p) const {
    delete p;
}
void PlanDelete::operator()(SurfaceModelPlan* p) const {
    delete p;
}
void PlanDelete::operator()(AlignmentPlan* p) const {
    delete p;
}
void PlanDelete::operator()(StructuralFacePlan* p) const {
    delete p;
}
void PlanDelete::operator()(LinearExtrusionSurfacePlan* p) const {
    delete p;
}

namespace {
// Entries must stand in the order of the alternatives of `OwnedConstructor`, since the variant
// index selects the name: index 1 gives "IfcExtrudedAreaSolid". The length comes from the variant,
// so a surplus name fails to compile, but a missing one compiles and leaves an empty name at the
// end. An alternative inserted in the middle without its name shifts the names after it.
constexpr std::array<std::string_view, std::variant_size_v<OwnedConstructor>> PLAN_ITEM_TYPES = {
    "",
    "IfcExtrudedAreaSolid",
    "IfcExtrudedAreaSolidTapered",
    "IfcRevolvedAreaSolid",
    "IfcSweptDiskSolid",
    "IfcSurfaceCurveSweptAreaSolid",
    "IfcBlock",
    "IfcSphere",
    "IfcTriangulatedFaceSet",
    "IfcPolygonalFaceSet",
    "IfcFacetedBrep",
    "IfcSectionedSolidHorizontal",
    "IfcAdvancedBrep",
    "IfcBSplineSurfaceWithKnots",
    "IfcShellBasedSurfaceModel",
    "IfcAlignment",
    "IfcEdge",
    "IfcFaceSurface",
    "IfcSurfaceOfLinearExtrusion",
};
} // namespace

// The index is not checked, so the plan must hold a value. The view refers to a string literal and
// stays valid after the plan is gone.
std::string_view plan_item_type(const OwnedConstructor& plan) {
    return PLAN_ITEM_TYPES[plan.index()];
}

// `get_if` yields null for an alternative that is not held, so at most one branch runs. Branches
// that evaluate an rvalue let the evaluator take the plan's contents, so a plan should be
// constructed once.
Result<Mesh> construct(OwnedConstructor&& plan) {
    // An empty plan is a success with an empty mesh, not an error.
    if (std::holds_alternative<Empty>(plan)) return Mesh{};
    if (auto* p = std::get_if<Boxed<ExtrusionPlan>>(&plan)) return std::move(**p).evaluate();
    if (auto* p = std::get_if<Boxed<TaperedExtrusionPlan>>(&plan)) return (*p)->evaluate();
    if (auto* p = std::get_if<Boxed<RevolvedPlan>>(&plan)) return (*p)->evaluate();
    if (auto* p = std::get_if<Boxed<SweptDiskPlan>>(&plan)) return (*p)->evaluate();
    if (auto* p = std::get_if<Boxed<SurfaceCurveSweepPlan>>(&plan)) return (*p)->evaluate();
    if (auto* p = std::get_if<Block>(&plan))
        return csg_primitive::block_mesh({p->placement, p->dims[0], p->dims[1], p->dims[2]});
    // The sphere stores a quality, not a resolution; segments and rings are derived from it only
    // now.
    if (auto* p = std::get_if<Sphere>(&plan)) {
        const auto counts = csg_primitive::sphere_counts(p->quality);
        return csg_primitive::sphere_mesh({p->placement, p->radius, counts.segments, counts.rings});
    }
    if (auto* p = std::get_if<Boxed<TriangulatedFaceSetPlan>>(&plan))
        return std::move(**p).evaluate();
    if (auto* p = std::get_if<Boxed<PolygonalFaceSetPlan>>(&plan)) return std::move(**p).evaluate();
    if (auto* p = std::get_if<Boxed<FacetedBrepPlan>>(&plan)) return std::move(**p).evaluate();
    if (auto* p = std::get_if<Boxed<SectionedPlan>>(&plan)) return (*p)->evaluate();
    if (auto* p = std::get_if<Boxed<AdvancedBrepPlan>>(&plan)) return std::move(**p).evaluate();
    if (auto* p = std::get_if<Boxed<BSplineSurfacePlan>>(&plan)) return std::move(**p).evaluate();
    if (auto* p = std::get_if<Boxed<SurfaceModelPlan>>(&plan)) return std::move(**p).evaluate();
    if (auto* p = std::get_if<Boxed<LinearExtrusionSurfacePlan>>(&plan)) return (*p)->evaluate();
    if (auto* p = std::get_if<Boxed<AlignmentPlan>>(&plan)) return (*p)->evaluate();
    if (auto* p = std::get_if<StructuralEdge>(&plan))
        return structural_edge::ribbon_mesh(p->points);
    if (auto* p = std::get_if<Boxed<StructuralFacePlan>>(&plan)) return std::move(**p).evaluate();
    // Every plan kind is handled above; a kind added without its evaluator fails as an item
    // without a processor does, so the product gets no mesh and the failure is reported.
    return std::unexpected(
        Error::geometry(fmt::format("Unsupported representation type: {}", plan_item_type(plan))));
}

} // namespace tessik::geometry::program::construct
