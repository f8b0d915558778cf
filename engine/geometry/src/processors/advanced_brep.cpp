/*
 * Lowers boundary representations and free-standing B-spline surfaces into plans, and evaluates
 * those plans into meshes. Lowering needs the decoder and reads the records; evaluation works from
 * the plan alone and uses it up. A processor either runs both steps at once or hands the plan out
 * boxed for later evaluation. For a shell, each face is meshed on its own, so the plan also
 * carries the edge ids of each face, which the closing step uses to join neighbouring faces along
 * their seams.
 */
#include "processors/advanced_brep.hpp"

#include <algorithm>

#include "processors/capture.hpp"
#include "tessik/core/reserve.hpp"

namespace tessik::geometry::processors {

namespace advanced_plan {

namespace {
using core::AttributeValue;
using T = core::IfcType;
} // namespace

namespace {

// The edges a face's edge loops run along (bound, loop, oriented edge, its EdgeElement), read
// quietly: a record that does not resolve only leaves its edges out, the face lowering reports
// the face's own faults.
std::vector<std::uint32_t> face_edges(const core::DecodedEntity& face,
                                      core::EntityDecoder& decoder) {
    std::vector<std::uint32_t> edges;
    // Follows an entity's first attribute, which is the loop of a face bound. No attributes, a
    // failed lookup and an unset reference all give the same empty answer.
    const auto first_ref = [&](const core::DecodedEntity& e) -> std::optional<core::DecodedEntity> {
        if (e.attribute_count() == 0) return std::nullopt;
        auto r = decoder.resolve_ref(*e.get(0));
        if (!r || !*r) return std::nullopt;
        return std::move(**r);
    };
    const auto* bounds =
        face.attribute_count() > 0 ? face.get(0)->get_if<AttributeValue::List>() : nullptr;
    if (bounds == nullptr) return edges;
    for (const AttributeValue& b : *bounds) {
        const auto* ref = b.get_if<AttributeValue::EntityRef>();
        if (ref == nullptr) continue;
        auto bound = decoder.decode_by_id(ref->id);
        if (!bound) continue;
        auto loop = first_ref(*bound);
        // Only edge loops name edges; a bound with another kind of loop adds nothing to the list.
        if (!loop || loop->ifc_type != T(T::IfcEdgeLoop) || loop->attribute_count() == 0) continue;
        const auto* list = loop->get(0)->get_if<AttributeValue::List>();
        if (list == nullptr) continue;
        for (const AttributeValue& o : *list) {
            const auto* oref = o.get_if<AttributeValue::EntityRef>();
            if (oref == nullptr) continue;
            auto oriented = decoder.decode_by_id(oref->id);
            // The edge element is the third attribute, after the start and end vertices, so a
            // record with fewer than three attributes cannot name one.
            if (!oriented || oriented->attribute_count() < 3) continue;
            if (const auto* edge = oriented->get(2)->get_if<AttributeValue::EntityRef>())
                edges.push_back(edge->id);
        }
    }
    // Repeats are kept on purpose: a face listing edges 7, 5, 7 gives 5, 7, 7, and the doubled 7
    // is what makes the face a neighbour of itself along its seam.
    std::sort(edges.begin(), edges.end());
    return edges;
}

} // namespace

void append_face(Mesh& mesh, const advanced_face::plan::FaceTriangles& face) {
    // Taken before the positions are appended, because it must count only the vertices already
    // there. With 12 coordinates in the mesh the base is 4, and the face's index 0 becomes 4.
    const auto base = static_cast<std::uint32_t>(mesh.positions.size() / 3);
    mesh.positions.insert(mesh.positions.end(), face.positions.begin(), face.positions.end());
    core::reserve_more(mesh.indices, face.indices.size());
    for (const std::uint32_t i : face.indices) mesh.indices.push_back(base + i);
}

// Reads only attribute 0, the outer shell, so the voids of an IfcAdvancedBrepWithVoids play no
// part in the plan. Faults in the shell's structure fail the whole item, while a fault in one face
// costs only that face.
Result<AdvancedBrepPlan> lower_brep(const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                                    TessellationQuality quality,
                                    const std::optional<Offset3>& offset) {
    if (entity.attribute_count() == 0)
        return std::unexpected(Error::geometry("AdvancedBrep missing Outer shell"));
    const auto* outer = entity.get(0)->get_if<AttributeValue::EntityRef>();
    if (outer == nullptr) return std::unexpected(Error::geometry("Failed to resolve Outer shell"));
    auto shell = decoder.decode_by_id(outer->id);
    if (!shell) return std::unexpected(Error(std::move(shell.error())));
    if (shell->attribute_count() == 0)
        return std::unexpected(Error::geometry("ClosedShell missing CfsFaces"));
    const auto* faces = shell->get(0)->get_if<AttributeValue::List>();
    if (faces == nullptr) return std::unexpected(Error::geometry("Expected face list"));

    AdvancedBrepPlan plan;
    // Records that an offset was given, not its size: an offset of (0,0,0) still sets the flag.
    plan.in_rtc_frame = offset.has_value();
    plan.faces.reserve(faces->size());
    for (const AttributeValue& element : *faces) {
        const auto* ref = element.get_if<AttributeValue::EntityRef>();
        if (ref == nullptr) continue;
        // The entry is added before the face is decoded, so a face that fails keeps its place and
        // id in the plan, with no face plan inside.
        FaceEntry& entry = plan.faces.emplace_back();
        entry.face_id = ref->id;
        auto face = decoder.decode_by_id(ref->id);
        if (!face) {
            // The record could not be decoded, so its real type is unknown and the refusal is
            // counted under the type a shell of this kind is expected to hold.
            bounds::note_face_refused(T(T::IfcAdvancedFace));
            continue;
        }
        entry.edges = face_edges(*face, decoder);
        auto lowered = advanced_face::plan::lower_face(*face, decoder, quality, offset);
        // An ordinary failure leaves the entry without a plan and the loop goes on. A stop has to
        // end the lowering at once, or the remaining faces would still be worked through after the
        // halt.
        if (lowered)
            entry.plan = std::move(*lowered);
        else if (lowered.error().is_stop())
            return std::unexpected(std::move(lowered.error()));
    }
    return plan;
}

// Passes the surface lowering's errors through unchanged and adds only the flag saying whether an
// offset was applied.
Result<BSplineSurfacePlan> lower_bspline_surface(const core::DecodedEntity& entity,
                                                 core::EntityDecoder& decoder,
                                                 TessellationQuality quality,
                                                 const std::optional<Offset3>& offset) {
    auto grid = advanced_face::plan::lower_bspline_surface(entity, decoder, quality, offset);
    if (!grid) return std::unexpected(std::move(grid.error()));
    return BSplineSurfacePlan{std::move(*grid), offset.has_value()};
}

} // namespace advanced_plan

namespace {

// The optional it returns is always filled: a lowering failure travels as the error inside it, so
// it is not mistaken for an item that has no plan to offer. On success the plan moves to the heap
// and the box takes over the pointer.
template <class Plan>
std::optional<Result<program::OwnedConstructor>> owned(Result<Plan> plan) {
    using Out = Result<program::OwnedConstructor>;
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(
        program::OwnedConstructor(program::construct::Boxed<Plan>(new Plan(std::move(*plan)))));
}

// Uses the same lowering as lower_owned(), so meshing directly and evaluating a stored plan follow
// one path. The plan is moved because evaluate() may only be called on a plan that is being given
// up.
Result<Mesh> brep_mesh(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                       TessellationQuality quality,
                       const std::optional<advanced_plan::Offset3>& offset) {
    auto plan = advanced_plan::lower_brep(item, decoder, quality, offset);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::move(*plan).evaluate();
}

Result<Mesh> surface_mesh(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                          TessellationQuality quality,
                          const std::optional<advanced_plan::Offset3>& offset) {
    auto plan = advanced_plan::lower_bspline_surface(item, decoder, quality, offset);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::move(*plan).evaluate();
}

} // namespace

Result<Mesh> AdvancedBrepProcessor::process(const core::DecodedEntity& item,
                                            core::EntityDecoder& decoder, const core::IfcSchema&,
                                            TessellationQuality quality) {
    // Without an offset the positions stay in the item's own coordinates and the mesh is not
    // flagged as being in the RTC frame.
    return brep_mesh(item, decoder, quality, std::nullopt);
}

std::optional<Result<Mesh>> AdvancedBrepProcessor::process_in_rtc_frame(
    const core::DecodedEntity& item, core::EntityDecoder& decoder, const core::IfcSchema&,
    TessellationQuality quality, const router::processor::Offset& offset) {
    return brep_mesh(item, decoder, quality, offset);
}

// Stops after lowering; the mesh, and with it the closing of the seams, comes only when the boxed
// plan is evaluated.
std::optional<Result<program::OwnedConstructor>>
AdvancedBrepProcessor::lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                   TessellationQuality quality,
                                   const std::optional<router::processor::Offset>& offset) {
    return owned(advanced_plan::lower_brep(item, decoder, quality, offset));
}

std::vector<core::IfcType> AdvancedBrepProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcAdvancedBrep),
            core::IfcType(core::IfcType::IfcAdvancedBrepWithVoids)};
}

Result<Mesh> BSplineSurfaceProcessor::process(const core::DecodedEntity& item,
                                              core::EntityDecoder& decoder, const core::IfcSchema&,
                                              TessellationQuality quality) {
    return surface_mesh(item, decoder, quality, std::nullopt);
}

std::optional<Result<Mesh>> BSplineSurfaceProcessor::process_in_rtc_frame(
    const core::DecodedEntity& item, core::EntityDecoder& decoder, const core::IfcSchema&,
    TessellationQuality quality, const router::processor::Offset& offset) {
    return surface_mesh(item, decoder, quality, offset);
}

std::optional<Result<program::OwnedConstructor>>
BSplineSurfaceProcessor::lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                     TessellationQuality quality,
                                     const std::optional<router::processor::Offset>& offset) {
    return owned(advanced_plan::lower_bspline_surface(item, decoder, quality, offset));
}

std::vector<core::IfcType> BSplineSurfaceProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcBSplineSurfaceWithKnots),
            core::IfcType(core::IfcType::IfcRationalBSplineSurfaceWithKnots)};
}

} // namespace tessik::geometry::processors

namespace tessik::geometry::program::construct {

// Consumes the plan: face plans and edge lists are moved out as the faces are meshed in shell
// order.
Mesh AdvancedBrepPlan::evaluate() && {
    Mesh mesh;
    mesh.in_rtc_frame = in_rtc_frame ? 1 : 0;
    processors::advanced_plan::SeamFaces seams;
    for (auto& entry : faces) {
        if (!entry.plan) continue;
        auto triangles = std::move(*entry.plan).evaluate();
        // A face without vertices must not enter the seam table, since its range would start at
        // the same vertex as the next face's.
        if (!triangles || triangles->positions.empty()) continue;
        // Noted before the face is appended, so it is the index of the face's first vertex. Faces
        // of 4, 0 and 6 vertices give starts 0 and 4: the table counts the faces kept, not the
        // plan's entries. Starts and edge lists are pushed together so that one index serves both.
        seams.first_vertex.push_back(static_cast<std::uint32_t>(mesh.vertex_count()));
        seams.edges.push_back(std::move(entry.edges));
        processors::advanced_plan::append_face(mesh, *triangles);
    }
    // Runs once all faces are in, because a crack shows only when the faces on both sides of it
    // are present.
    processors::advanced_plan::close_seams(mesh, &seams);
    return mesh;
}

// A single grid has no neighbouring faces, so no seams are closed here and the grid's buffers are
// moved into the mesh without copying.
Result<Mesh> BSplineSurfacePlan::evaluate() && {
    auto result = std::move(grid).evaluate();
    Mesh mesh;
    mesh.in_rtc_frame = in_rtc_frame ? 1 : 0;
    mesh.positions = std::move(result.positions);
    mesh.indices = std::move(result.indices);
    return mesh;
}

} // namespace tessik::geometry::program::construct
