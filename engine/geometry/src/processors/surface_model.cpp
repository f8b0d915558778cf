/*
 * Turns a surface model's list of shells into one triangle mesh, in two steps that can run at
 * different times. Lowering reads the shells' faces into plan entries, either as polygon loops or
 * as advanced face plans, together with the records raised on the way. Evaluation consumes that
 * plan, replays the records and appends the triangles face by face, without touching the decoder.
 * The processor slots at the end differ in whether they pass an offset and whether they evaluate
 * at once. A bad face costs only itself, whereas a stop raised while lowering an advanced face
 * ends the item.
 */
#include "processors/surface_model.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "processors/advanced_brep.hpp"
#include "processors/capture.hpp"
#include "tessik/core/reserve.hpp"

namespace tessik::geometry::processors {

namespace surface_model_plan {

namespace {

using core::AttributeValue;
using T = core::IfcType;
using Offset3 = std::array<double, 3>;

// Points by express id, shared by the faces of one item.
class PointCache {
public:
    // The point, read and cached on a miss; none when it cannot be read. Ids inserted are
    // appended to `inserted`, so that a loop that fails can take its points back.
    std::optional<Vec3d> get(std::uint32_t id, core::EntityDecoder& decoder,
                             std::vector<std::uint32_t>& inserted) {
        if (const auto it = points_.find(id); it != points_.end()) return it->second;
        // Only points from this fast read enter the cache and `inserted`. Those from the slower
        // read below are returned without being stored, so they are read again at each use and a
        // failed loop has nothing to take back for them.
        if (const auto fast = decoder.point3_fast(id)) {
            const Vec3d p{(*fast)[0], (*fast)[1], (*fast)[2]};
            // At the limit the cache stops growing but lookups go on working, so a large item gets
            // slower and not wrong.
            if (points_.size() < POINT_CACHE_LIMIT) {
                points_.emplace(id, p);
                inserted.push_back(id);
            }
            return p;
        }
        const auto slow = decoder.point3(id);
        if (!slow) return std::nullopt;
        return Vec3d{(*slow)[0], (*slow)[1], (*slow)[2]};
    }
    // Callers pass the ids that the failed loop itself inserted, so points cached by earlier loops
    // survive.
    void forget(std::span<const std::uint32_t> ids) {
        for (const std::uint32_t id : ids) points_.erase(id);
    }

private:
    std::unordered_map<std::uint32_t, Vec3d> points_;
};

// The loops of a face bounded by polyloops; none when the face gives nothing.
std::optional<SurfaceFace> polygon_face(std::uint32_t face_id, const core::IfcType& type,
                                        core::EntityDecoder& decoder, PointCache& cache) {
    // Reads the face's bounds one at a time. An unreadable bound is skipped here and only makes
    // itself felt in the count after the loop, which decides whether the whole face is given up.
    const auto bound_ids = faceted_plan::first_refs(decoder, face_id);
    if (!bound_ids || bound_ids->empty()) return std::nullopt;
    faceted_plan::FaceBuilder face;
    std::vector<std::uint32_t> inserted;
    for (const std::uint32_t bound_id : *bound_ids) {
        const auto bound = faceted_plan::face_bound(decoder, bound_id);
        if (!bound) continue;
        const auto point_ids = faceted_plan::first_refs(decoder, bound->loop);
        if (!point_ids) continue;
        // Cleared per bound, so that a failure takes back this loop's points and not those of the
        // loops before it.
        inserted.clear();
        std::vector<Vec3d> loop;
        loop.reserve(point_ids->size());
        bool readable = true;
        for (const std::uint32_t id : *point_ids) {
            const auto p = cache.get(id, decoder, inserted);
            if (!p) {
                readable = false;
                break;
            }
            loop.push_back(*p);
        }
        if (!readable) {
            cache.forget(inserted);
            continue;
        }
        // A loop of fewer than three points encloses nothing. It is counted instead of skipped
        // silently, because the check below must tell it from a bound that could not be read.
        if (loop.size() < 3) {
            ++face.degenerate;
            continue;
        }
        // The reversal has to come before the loop is moved into the builder; the bound's
        // orientation flag is not kept afterwards.
        if (!bound->orientation) std::reverse(loop.begin(), loop.end());
        face.place(std::move(loop), bound->outer);
    }
    // Each bound should be accounted for as degenerate, outer or hole. With three bounds of which
    // one is unreadable, 0 + 1 + 1 = 2 is below 3 and the face is refused, since meshing it could
    // fill in a hole that was lost. An outer loop with one degenerate hole gives 1 + 1 = 2 of 2
    // and is kept without the hole.
    const std::size_t usable = face.degenerate + (face.outer ? 1 : 0) + face.holes.size();
    if (usable < bound_ids->size()) {
        bounds::note_face_refused(type);
        return std::nullopt;
    }
    // Reached without an outer loop when, for example, all bounds were degenerate; the face is
    // dropped with no refusal noted here.
    if (!face.outer) return std::nullopt;
    return SurfaceFace{PolygonFace{FaceData{std::move(*face.outer), std::move(face.holes)}, type}};
}

// One face of a shell; an error only for a stop, which ends the item.
Result<std::optional<SurfaceFace>> lower_one(std::uint32_t face_id, core::EntityDecoder& decoder,
                                             TessellationQuality quality,
                                             const std::optional<Offset3>& offset,
                                             PointCache& cache) {
    // Faces recognised as plain skip the full decode. The others are decoded to learn their type,
    // and anything but an IfcAdvancedFace is still read as a polygon face under its own type.
    if (decoder.is_plain_face(face_id)) return polygon_face(face_id, T(T::IfcFace), decoder, cache);
    auto face = decoder.decode_by_id(face_id);
    if (!face) return std::optional<SurfaceFace>{};
    if (face->ifc_type != T(T::IfcAdvancedFace))
        return polygon_face(face_id, face->ifc_type, decoder, cache);
    auto plan = advanced_face::plan::lower_face(*face, decoder, quality, offset);
    if (!plan) {
        // A stop must travel up as an error. Any other failure becomes a FailedFace, so that the
        // remaining faces are still lowered.
        if (plan.error().is_stop()) return std::unexpected(std::move(plan.error()));
        return std::optional<SurfaceFace>{FailedFace{plan.error().message(), face_id}};
    }
    return std::optional<SurfaceFace>{AdvancedFace{std::move(*plan)}};
}

} // namespace

// Builds the plan in shell order, then face order. Polygon points stay in file coordinates until
// evaluation, while advanced faces receive the offset here, as they are lowered.
Result<SurfaceModelPlan> lower(const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                               TessellationQuality quality, const std::optional<Offset3>& offset,
                               const Texts& texts) {
    // Must precede the read of attribute 0 below, whose result is dereferenced unchecked.
    if (entity.attribute_count() == 0)
        return std::unexpected(Error::geometry(texts.missing_attribute));
    const auto* shells = entity.get(0)->get_if<AttributeValue::List>();
    if (shells == nullptr)
        return std::unexpected(Error::geometry(fmt::format("Expected {} list", texts.label)));
    // One cache for the whole item, because neighbouring faces, also across shells, refer to the
    // same points.
    PointCache cache;
    SurfaceModelPlan plan;
    plan.offset = offset;
    for (const AttributeValue& element : *shells) {
        const auto* shell = element.get_if<AttributeValue::EntityRef>();
        if (shell == nullptr) {
            // A list element that is no reference ends the reading but not the item: the faces
            // lowered so far stay in the plan, and evaluation returns this error after working
            // through them.
            plan.deferred_error = fmt::format("Expected entity reference for {}", texts.label);
            break;
        }
        const auto face_ids = faceted_plan::first_refs(decoder, shell->id);
        // A shell that is unreadable or has no faces adds nothing and raises no error.
        if (!face_ids || face_ids->empty()) continue;
        core::reserve_more(plan.faces, face_ids->size());
        for (const std::uint32_t face_id : *face_ids) {
            // The scope is opened afresh for each face and finished straight after its lowering,
            // so the records land in the entry of the face that raised them.
            capture::Scope scope;
            auto face = lower_one(face_id, decoder, quality, offset, cache);
            FaceEntry entry{std::nullopt, face_id, scope.finish()};
            if (!face) return std::unexpected(std::move(face.error()));
            entry.face = std::move(*face);
            // Entries are kept even when `face` is empty, since their records still have to be
            // replayed.
            plan.faces.push_back(std::move(entry));
        }
    }
    return plan;
}

} // namespace surface_model_plan

namespace {

// Lowers and evaluates in one go for the two slots that return a mesh, so they go through the same
// steps as a plan evaluated later.
Result<Mesh> model_mesh(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                        TessellationQuality quality,
                        const std::optional<std::array<double, 3>>& offset,
                        const surface_model_plan::Texts& texts) {
    auto plan = surface_model_plan::lower(item, decoder, quality, offset, texts);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::move(*plan).evaluate();
}

} // namespace

Result<Mesh> SurfaceModelProcessor::process(const core::DecodedEntity& item,
                                            core::EntityDecoder& decoder, const core::IfcSchema&,
                                            TessellationQuality quality) {
    return model_mesh(item, decoder, quality, std::nullopt, texts_);
}

std::optional<Result<Mesh>> SurfaceModelProcessor::process_in_rtc_frame(
    const core::DecodedEntity& item, core::EntityDecoder& decoder, const core::IfcSchema&,
    TessellationQuality quality, const router::processor::Offset& offset) {
    return model_mesh(item, decoder, quality, offset, texts_);
}

// Stops after lowering and hands the plan over on the heap. The offset travels inside it, so
// evaluation needs neither the item nor the decoder.
std::optional<Result<program::OwnedConstructor>>
SurfaceModelProcessor::lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                   TessellationQuality quality,
                                   const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    auto plan = surface_model_plan::lower(item, decoder, quality, offset, texts_);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(program::OwnedConstructor(
        program::construct::Boxed<SurfaceModelPlan>(new SurfaceModelPlan(std::move(*plan)))));
}

} // namespace tessik::geometry::processors

namespace tessik::geometry::program::construct {

// Callable on an rvalue only, because the loops and face plans are moved out of the entries; a
// plan can be evaluated once.
Result<Mesh> SurfaceModelPlan::evaluate() && {
    using namespace processors::surface_model_plan;
    // Without an offset the shift is zero and the mesh is not marked as being in the
    // relative-to-centre frame. The shift is applied to polygon faces only, as advanced faces were
    // given the offset when lowered.
    const std::array<double, 3> shift = offset.value_or(std::array<double, 3>{});
    Mesh mesh;
    mesh.in_rtc_frame = offset ? 1 : 0;
    for (FaceEntry& entry : faces) {
        // Replayed before the test for a missing face, otherwise the refusals of dropped faces
        // would be lost.
        if (entry.diagnostics.capped) processors::capture::note_curve_capped();
        for (const core::IfcType& type : entry.diagnostics.refused_types)
            processors::bounds::note_face_refused(type);
        for (const auto& dropped : entry.diagnostics.dropped)
            processors::bounds::note_parts_dropped(dropped.what, dropped.count);
        if (!entry.face) continue;
        // A FailedFace matches neither branch and so adds no triangles.
        if (auto* polygon = std::get_if<PolygonFace>(&*entry.face)) {
            if (!processors::FacetedBrepProcessor::append_face(polygon->face, shift, mesh.positions,
                                                               mesh.indices))
                processors::bounds::note_face_refused(polygon->type);
        } else if (auto* advanced = std::get_if<AdvancedFace>(&*entry.face)) {
            auto triangles = std::move(advanced->plan).evaluate();
            // An advanced face that fails here or comes out empty is passed over, and the rest of
            // the model is still meshed.
            if (!triangles || triangles->positions.empty()) continue;
            processors::advanced_plan::append_face(mesh, *triangles);
        }
    }
    // Checked last, so the records of the faces before the bad element have been noted even though
    // their mesh is discarded.
    if (deferred_error) return std::unexpected(Error::geometry(*deferred_error));
    return mesh;
}

} // namespace tessik::geometry::program::construct
