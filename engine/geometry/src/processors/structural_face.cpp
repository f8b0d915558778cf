/*
 * Turns faces of structural models into meshes in two steps, a lowering to a plan and an
 * evaluation of that plan. lower and lower_member_face decide from the face's type and surface
 * whether it can be drawn, and fill a StructuralFacePlan with face plans from the advanced-face
 * code. The plan's evaluate then joins the triangles of those faces into one mesh. The two
 * processors below are thin adapters: process runs both steps at once, while lower_owned stops
 * after the first and hands the plan over for later evaluation. An offset goes in at lowering and
 * is recorded in the plan, so evaluate needs no further input.
 */
#include "processors/structural_face.hpp"

#include "advanced_face/surfaces.hpp"
#include "tessik/core/reserve.hpp"

namespace tessik::geometry::structural_face_plan {

namespace {

using core::AttributeValue;
using core::IfcType;

// Compares the entity's own type only: an IfcCurveBoundedPlane over a plane does not count here,
// and lower_member_face unwraps it itself.
bool is_plane(const core::DecodedEntity& surface) {
    return surface.ifc_type == IfcType(IfcType::IfcPlane);
}

// Turns each region that lower_planar_regions finds into its own FacePlan, so one face can give
// several plans, where lower below gives at most one. It does not look at the face's surface;
// callers settle that first.
Result<StructuralFacePlan> planar_regions(const core::DecodedEntity& face,
                                          core::EntityDecoder& decoder,
                                          tessellation::TessellationQuality quality,
                                          const std::optional<Offset>& offset) {
    auto regions = advanced_face::surfaces::lower_planar_regions(face, decoder, quality, offset);
    if (!regions) return std::unexpected(std::move(regions.error()));
    StructuralFacePlan plan;
    plan.faces.reserve(regions->size());
    for (auto& region : *regions)
        plan.faces.push_back(advanced_face::plan::FacePlan{std::move(region), false, std::nullopt});
    plan.in_rtc_frame = offset.has_value();
    return plan;
}

} // namespace

// Fails on a missing attribute, on a value that is not an entity reference and on a reference that
// does not decode, so callers can use the result without further checks.
Result<core::DecodedEntity> face_surface(const core::DecodedEntity& face,
                                         core::EntityDecoder& decoder) {
    if (face.attribute_count() < 2)
        return std::unexpected(Error::geometry("FaceSurface missing FaceSurface"));
    const auto* ref = face.get(1)->get_if<AttributeValue::EntityRef>();
    if (!ref) return std::unexpected(Error::geometry("Failed to resolve FaceSurface"));
    auto surface = decoder.decode_by_id(ref->id);
    if (!surface) return std::unexpected(Error(std::move(surface.error())));
    return std::move(*surface);
}

Result<StructuralFacePlan> lower(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                 tessellation::TessellationQuality quality,
                                 const std::optional<Offset>& offset) {
    auto surface = face_surface(face, decoder);
    if (!surface) return std::unexpected(std::move(surface.error()));
    // A success with no faces, not an error. Testing before lower_face means that for a curved
    // face only the surface is decoded, and trouble in its bounds is not reported.
    if (!is_plane(*surface)) return StructuralFacePlan{};
    auto lowered = advanced_face::plan::lower_face(face, decoder, quality, offset);
    if (!lowered) return std::unexpected(std::move(lowered.error()));
    StructuralFacePlan plan;
    plan.faces.push_back(std::move(*lowered));
    // Must match the offset passed to lower_face above, since evaluate copies this flag to the
    // mesh to tell which frame its positions are in.
    plan.in_rtc_frame = offset.has_value();
    return plan;
}

Result<StructuralFacePlan> lower_member_face(const core::DecodedEntity& face,
                                             core::EntityDecoder& decoder,
                                             tessellation::TessellationQuality quality,
                                             const std::optional<Offset>& offset) {
    // An IfcFace has bounds but no surface attribute, so it has to be taken out before
    // face_surface, which would refuse it.
    if (face.ifc_type == IfcType(IfcType::IfcFace))
        return planar_regions(face, decoder, quality, offset);
    auto surface = face_surface(face, decoder);
    if (!surface) return std::unexpected(std::move(surface.error()));
    if (is_plane(*surface)) return planar_regions(face, decoder, quality, offset);
    // A curve-bounded plane names its underlying surface in attribute 0. If that is not a
    // reference, or leads to something other than a plane, control falls through to the empty
    // plan; a reference that fails to decode is still an error.
    if (surface->ifc_type == IfcType(IfcType::IfcCurveBoundedPlane) &&
        surface->attribute_count() > 0) {
        if (const auto* basis = surface->get(0)->get_if<AttributeValue::EntityRef>()) {
            auto decoded = decoder.decode_by_id(basis->id);
            if (!decoded) return std::unexpected(Error(std::move(decoded.error())));
            if (is_plane(*decoded)) return planar_regions(face, decoder, quality, offset);
        }
    }
    return StructuralFacePlan{};
}

} // namespace tessik::geometry::structural_face_plan

namespace tessik::geometry::program::construct {

// Callable on an rvalue only, because each face plan is moved from as it is evaluated; a plan can
// be evaluated once. A plan without faces gives an empty mesh.
Result<Mesh> StructuralFacePlan::evaluate() && {
    Mesh mesh;
    for (auto& face : faces) {
        auto triangles = std::move(face).evaluate();
        if (!triangles) return std::unexpected(std::move(triangles.error()));
        // The number of vertices already in the mesh, at three floats each, so it must be taken
        // before this face's positions are appended. After a first face of 4 vertices there are 12
        // floats and base is 4, and the second face's triangle 0, 1, 2 is stored as 4, 5, 6.
        const auto base = static_cast<std::uint32_t>(mesh.positions.size() / 3);
        mesh.positions.insert(mesh.positions.end(), triangles->positions.begin(),
                              triangles->positions.end());
        core::reserve_more(mesh.indices, triangles->indices.size());
        for (const std::uint32_t i : triangles->indices) mesh.indices.push_back(base + i);
    }
    mesh.in_rtc_frame = in_rtc_frame ? 1 : 0;
    return mesh;
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

namespace {

using Plan = structural_face_plan::StructuralFacePlan;

// Passes a lowering error on unchanged, so callers see one Result whichever step failed.
Result<Mesh> evaluated(Result<Plan>&& plan) {
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::move(*plan).evaluate();
}

// The optional is filled on failure too: an error is handed back as an answer, not as a refusal to
// lower. On success the plan moves to the heap and the Boxed takes it over.
std::optional<Result<program::OwnedConstructor>> owned(Result<Plan>&& plan) {
    using Out = Result<program::OwnedConstructor>;
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(
        program::OwnedConstructor(program::construct::Boxed<Plan>(new Plan(std::move(*plan)))));
}

} // namespace

Result<Mesh> IfcFaceSurfaceProcessor::process(const core::DecodedEntity& item,
                                              core::EntityDecoder& decoder, const core::IfcSchema&,
                                              tessellation::TessellationQuality quality) {
    return evaluated(structural_face_plan::lower(item, decoder, quality, std::nullopt));
}

std::optional<Result<Mesh>> IfcFaceSurfaceProcessor::process_in_rtc_frame(
    const core::DecodedEntity& item, core::EntityDecoder& decoder, const core::IfcSchema&,
    tessellation::TessellationQuality quality, const router::processor::Offset& offset) {
    return evaluated(structural_face_plan::lower(item, decoder, quality, offset));
}

std::optional<Result<program::OwnedConstructor>>
IfcFaceSurfaceProcessor::lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                     tessellation::TessellationQuality quality,
                                     const std::optional<router::processor::Offset>& offset) {
    return owned(structural_face_plan::lower(item, decoder, quality, offset));
}

std::vector<core::IfcType> IfcFaceSurfaceProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcFaceSurface),
            core::IfcType(core::IfcType::IfcAdvancedFace)};
}

Result<Mesh> StructuralMemberFaceProcessor::process(const core::DecodedEntity& item,
                                                    core::EntityDecoder& decoder,
                                                    const core::IfcSchema&,
                                                    tessellation::TessellationQuality quality) {
    // Without an offset the positions stay in the face's own coordinates; in this class an offset
    // comes in through lower_owned alone.
    return evaluated(structural_face_plan::lower_member_face(item, decoder, quality, std::nullopt));
}

std::optional<Result<program::OwnedConstructor>>
StructuralMemberFaceProcessor::lower_owned(const core::DecodedEntity& item,
                                           core::EntityDecoder& decoder,
                                           tessellation::TessellationQuality quality,
                                           const std::optional<router::processor::Offset>& offset) {
    return owned(structural_face_plan::lower_member_face(item, decoder, quality, offset));
}

// Two of these types are also listed by IfcFaceSurfaceProcessor, so the choice of processor
// decides whether such a face goes through lower or lower_member_face.
std::vector<core::IfcType> StructuralMemberFaceProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcFace), core::IfcType(core::IfcType::IfcFaceSurface),
            core::IfcType(core::IfcType::IfcAdvancedFace)};
}

} // namespace tessik::geometry::processors
