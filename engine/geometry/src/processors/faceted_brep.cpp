/*
 * Turns a closed shell of polygonal faces into one triangle mesh in two stages.
 * faceted_plan::lower reads faces, bounds and loops through the decoder into a FacetedBrepPlan of
 * plain points, and FacetedBrepPlan::evaluate triangulates that plan without the decoder. Bad
 * faces are dealt with one at a time: lowering drops a face with an unreadable bound, and
 * append_face rolls its output back when a face cannot be triangulated. Large shells are split
 * into runs for the worker pool, and the results are joined in order, so the mesh does not depend
 * on thread timing.
 */
#include "processors/faceted_brep.hpp"

#include <algorithm>
#include <cmath>

#include "processors/capture.hpp"
#include "tessik/core/worker_pool.hpp"
#include "tessik/geometry/processors/tessellated.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "triangulation.hpp"

namespace tessik::geometry::processors {

namespace {

using Offset3 = std::array<double, 3>;

// Below 1e-10 a corner counts as straight and does not decide convexity.
constexpr double STRAIGHT_CORNER = 1e-10;

// Whether every turn of the ring has the sign of the polygon's normal, straight corners aside.
bool convex(std::span<const Vec3d> p) {
    const std::size_t n = p.size();
    const Vec3d normal = triangulation::calculate_polygon_normal(p);
    int sign = 0;
    // Starting at 1 and wrapping with the modulus visits each corner once. For four points the
    // last step, l = 4, takes p[3], p[0] and p[1], the turn at corner 0.
    for (std::size_t l = 1; l <= n; ++l) {
        const Vec3d prev = p[l - 1], here = p[l % n], next = p[(l + 1) % n];
        const double s = dot(cross(here - prev, next - here), normal);
        if (!(std::fabs(s) > STRAIGHT_CORNER)) continue;
        const int turn = s > 0.0 ? 1 : -1;
        if (sign == 0)
            sign = turn;
        else if (turn != sign)
            return false;
    }
    return true;
}

// The face's triangles by the shortcuts for triangles, quads and small convex rings; false when
// the face needs the general triangulator.
bool shortcut(std::span<const Vec3d> p, std::uint32_t base, std::vector<std::uint32_t>& out) {
    const std::size_t n = p.size();
    if (n < 3 || n > 8) return false;
    if (n == 3) {
        out.insert(out.end(), {base, base + 1, base + 2});
        return true;
    }
    if (n == 4) {
        // w compares the normals of the two triangles that the diagonal from corner 0 to corner 2
        // would make. They oppose each other when corner 1 or 3 is reflex, and the other diagonal
        // is taken. For (4,0), (1,1), (0,4), (0,0) the cross products are -8 and 16, so w = -128
        // and the triangles are 1-2-3 and 1-3-0.
        const double w = dot(cross(p[1] - p[0], p[2] - p[1]), cross(p[3] - p[2], p[0] - p[3]));
        if (w >= 0.0)
            out.insert(out.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        else
            out.insert(out.end(), {base + 1, base + 2, base + 3, base + 1, base + 3, base});
        return true;
    }
    if (!convex(p)) return false;
    // A fan from corner 0 covers a convex ring without overlap: five points give 0-1-2, 0-2-3 and
    // 0-3-4. A reflex corner could push a fan triangle outside the face, hence the convexity test
    // first.
    for (std::uint32_t i = 1; i + 1 < n; ++i) out.insert(out.end(), {base, base + i, base + i + 1});
    return true;
}

// Appends the loop's points minus the offset; false when one does not round to a finite f32.
bool append_points(std::span<const Vec3d> loop, const Offset3& offset, std::vector<float>& out) {
    bool finite = true;
    for (const Vec3d& q : loop) {
        // The offset is subtracted in double before rounding. Near 500000 neighbouring f32 values
        // lie 0.03125 apart, so 500000.01 would round to 500000, while 500000.01 - 500000 keeps
        // its 0.01.
        const float x = tessellated::to_f32(q.x - offset[0]);
        const float y = tessellated::to_f32(q.y - offset[1]);
        const float z = tessellated::to_f32(q.z - offset[2]);
        finite = finite && std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
        out.insert(out.end(), {x, y, z});
    }
    return finite;
}

} // namespace

bool FacetedBrepProcessor::append_face(const FaceData& face, const Offset3& offset,
                                       std::vector<float>& positions,
                                       std::vector<std::uint32_t>& indices) {
    // The list sizes on entry serve twice: refuse cuts both lists back to them, and base turns the
    // position count into the index of this face's first vertex. With 12 floats already present,
    // base is 4. The position list must hold whole vertices on entry.
    const std::size_t position_mark = positions.size(), index_mark = indices.size();
    const auto base = static_cast<std::uint32_t>(position_mark / 3);
    const auto refuse = [&] {
        positions.resize(position_mark);
        indices.resize(index_mark);
        return false;
    };
    if (face.outer.size() < 3) return refuse();
    // shortcut writes indices just when it succeeds, so the general path starts from an unchanged
    // index list. A face with holes skips the shortcuts, which look at the outer ring alone.
    if (!face.holes.empty() || !shortcut(face.outer, base, indices)) {
        auto triangles = triangulation::triangulate_planar_face(face.outer, face.holes);
        if (!triangles) return refuse();
        // Numbered as the vertices are written: the outer points, then each hole's.
        const auto count = static_cast<std::uint32_t>(face.vertex_count());
        for (const std::uint32_t i : *triangles) {
            // An index past the face's own vertices would point into the next face or beyond the
            // mesh, so it refuses the whole face.
            if (i >= count) return refuse();
            indices.push_back(base + i);
        }
    }
    // A coordinate beyond the f32 range would put an infinite vertex into the mesh.
    bool finite = append_points(face.outer, offset, positions);
    for (const auto& hole : face.holes) finite = append_points(hole, offset, positions) && finite;
    if (!finite) return refuse();
    return true;
}

FaceResult FacetedBrepProcessor::triangulate_face(const FaceData& face, const Offset3& offset) {
    FaceResult result;
    result.positions.reserve(3 * face.vertex_count());
    result.refused = !append_face(face, offset, result.positions, result.indices);
    return result;
}

namespace faceted_plan {

std::optional<std::vector<std::uint32_t>> first_refs(core::EntityDecoder& decoder,
                                                     std::uint32_t id) {
    if (auto fast = decoder.get_entity_ref_list_fast(id)) return fast;
    auto entity = decoder.decode_by_id(id);
    if (!entity || entity->attribute_count() == 0) return std::nullopt;
    const auto* list = entity->get(0)->get_if<core::AttributeValue::List>();
    if (list == nullptr) return std::nullopt;
    std::vector<std::uint32_t> refs;
    refs.reserve(list->size());
    // Items that are not references are left out, so the result can be shorter than the record's
    // list, or even empty; lower tests for that.
    for (const core::AttributeValue& item : *list)
        if (const auto* ref = item.get_if<core::AttributeValue::EntityRef>())
            refs.push_back(ref->id);
    return refs;
}

std::optional<core::decoder::FaceBound> face_bound(core::EntityDecoder& decoder, std::uint32_t id) {
    if (auto fast = decoder.get_face_bound_fast(id)) return fast;
    auto entity = decoder.decode_by_id(id);
    if (!entity || entity->attribute_count() == 0) return std::nullopt;
    using T = core::IfcType;
    if (entity->ifc_type != T(T::IfcFaceBound) && entity->ifc_type != T(T::IfcFaceOuterBound))
        return std::nullopt;
    const auto* loop = entity->get(0)->get_if<core::AttributeValue::EntityRef>();
    if (loop == nullptr) return std::nullopt;
    core::decoder::FaceBound bound;
    bound.loop = loop->id;
    bound.outer = entity->ifc_type == T(T::IfcFaceOuterBound);
    bound.orientation = entity->attribute_count() < 2 ||
                        entity->get(1)->as_logical() != core::schema_gen::LOGICAL_FALSE;
    return bound;
}

namespace {

std::vector<Vec3d> as_loop(std::span<const core::decoder::Point3> points, bool forward) {
    std::vector<Vec3d> loop;
    loop.reserve(points.size());
    for (const auto& p : points) loop.push_back(Vec3d{p[0], p[1], p[2]});
    if (!forward) std::reverse(loop.begin(), loop.end());
    return loop;
}

} // namespace

Result<FacetedBrepPlan> lower(const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                              const std::optional<Offset3>& offset) {
    if (entity.attribute_count() == 0)
        return std::unexpected(Error::geometry("FacetedBrep missing Outer shell"));
    const auto* shell = entity.get(0)->get_if<core::AttributeValue::EntityRef>();
    if (shell == nullptr)
        return std::unexpected(Error::geometry("Expected entity ref for Outer shell"));
    const auto face_ids = first_refs(decoder, shell->id);
    if (!face_ids || face_ids->empty())
        return std::unexpected(Error::geometry("Failed to get faces from ClosedShell"));

    FacetedBrepPlan plan;
    plan.offset = offset;
    plan.faces.reserve(face_ids->size());
    // Reused for every loop: the fast reader keeps its capacity.
    std::vector<core::decoder::Point3> points;
    for (const std::uint32_t face_id : *face_ids) {
        const auto bound_ids = first_refs(decoder, face_id);
        // A face without bounds is skipped without a note, unlike one with an unreadable bound
        // below.
        if (!bound_ids || bound_ids->empty()) continue;
        FaceBuilder face;
        for (const std::uint32_t bound_id : *bound_ids) {
            const auto bound = face_bound(decoder, bound_id);
            if (!bound) continue;
            if (decoder.get_polyloop_coords_cached_into(bound->loop, points)) {
                if (points.size() < 3) {
                    // Counted rather than ignored, so that a two-point loop is not mistaken for an
                    // unreadable bound in the sum below.
                    ++face.degenerate;
                    continue;
                }
                face.place(as_loop(points, bound->orientation), bound->outer);
                continue;
            }
            // Only to tell a short loop from a refused one; these points are never used.
            const auto slow = tessellated::read_loop_points_by_id(bound->loop, decoder);
            if (slow && slow->size() < 3) {
                ++face.degenerate;
                continue;
            }
            // A refusal from the decoder ends the whole shell with its message. Without one, the
            // bound stays uncounted, and the comparison below drops just this face.
            if (auto refusal = decoder.polyloop_refusal(bound->loop); !refusal)
                return std::unexpected(Error::geometry(refusal.error().message()));
        }
        // Each bound that was read adds exactly one here, since place moves an earlier outer loop
        // into the holes instead of discarding it. An outer loop, a hole and a two-point loop from
        // three bounds add up to 1 + 1 + 1 = 3 and the face stays. If the hole cannot be read, 2 <
        // 3 and the face is dropped; meshing it without that hole would close an opening.
        const std::size_t usable = face.degenerate + (face.outer ? 1 : 0) + face.holes.size();
        if (usable < bound_ids->size()) {
            bounds::note_face_refused(core::IfcType(core::IfcType::IfcFace));
            continue;
        }
        // Reached without an outer loop when each bound was degenerate. Such a face has no area,
        // so it leaves without a note.
        if (!face.outer) continue;
        plan.faces.push_back(FaceData{std::move(*face.outer), std::move(face.holes)});
    }
    return plan;
}

} // namespace faceted_plan

namespace {

Result<Mesh> process_with(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                          const std::optional<Offset3>& offset) {
    auto plan = faceted_plan::lower(item, decoder, offset);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::move(*plan).evaluate();
}

} // namespace

Result<Mesh> FacetedBrepProcessor::process(const core::DecodedEntity& item,
                                           core::EntityDecoder& decoder, const core::IfcSchema&,
                                           TessellationQuality) {
    return process_with(item, decoder, std::nullopt);
}

std::optional<Result<Mesh>> FacetedBrepProcessor::process_in_rtc_frame(
    const core::DecodedEntity& item, core::EntityDecoder& decoder, const core::IfcSchema&,
    TessellationQuality, const router::processor::Offset& offset) {
    return process_with(item, decoder, offset);
}

std::optional<Result<program::OwnedConstructor>>
FacetedBrepProcessor::lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                  TessellationQuality,
                                  const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    auto plan = faceted_plan::lower(item, decoder, offset);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    // The plan carries the offset with it, so an offset does not make this processor decline.
    return Out(program::OwnedConstructor(
        program::construct::Boxed<FacetedBrepPlan>(new FacetedBrepPlan(std::move(*plan)))));
}

std::vector<core::IfcType> FacetedBrepProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcFacetedBrep),
            core::IfcType(core::IfcType::IfcFacetedBrepWithVoids)};
}

} // namespace tessik::geometry::processors

namespace tessik::geometry::program::construct {

using processors::FaceData;
using processors::FaceResult;
using processors::FacetedBrepProcessor;

namespace {

// Faces per run of parallel work, and the most runs one shell is split into.
constexpr std::size_t FACES_PER_RUN = 64;
constexpr std::size_t MAX_RUNS = 256;

} // namespace

Mesh FacetedBrepPlan::evaluate() && {
    const std::array<double, 3> shift = offset.value_or(std::array<double, 3>{0.0, 0.0, 0.0});
    Mesh mesh;
    // Set by the presence of an offset, not its value: an offset of (0, 0, 0) still marks the
    // mesh.
    mesh.in_rtc_frame = offset ? 1 : 0;
    std::size_t vertices = 0, triangles = 0;
    for (const FaceData& face : faces) {
        // The unsigned subtraction below cannot wrap, as lower gives each face an outer loop of at
        // least three points. A square with a square hole counts 8 + 2 - 2 = 8 triangles.
        const std::size_t n = face.vertex_count();
        vertices += n;
        // A ring of n corners and h holes gives n + 2h - 2 triangles when nothing is dropped.
        triangles += n + 2 * face.holes.size() - 2;
    }
    if (faces.size() < processors::faceted_plan::PARALLEL_FACES) {
        // Written straight into the mesh: a refused face takes back what it appended.
        mesh.positions.reserve(3 * vertices);
        mesh.indices.reserve(3 * triangles);
        for (const FaceData& face : faces)
            if (!FacetedBrepProcessor::append_face(face, shift, mesh.positions, mesh.indices))
                processors::bounds::note_face_refused(core::IfcType(core::IfcType::IfcFace));
        return mesh;
    }
    // Runs of consecutive faces, each triangulated into one result, so that the work allocates
    // per run rather than per face; concatenating the runs in order keeps the face order.
    const std::size_t runs =
        std::min<std::size_t>((faces.size() + FACES_PER_RUN - 1) / FACES_PER_RUN, MAX_RUNS);
    // Rounding up makes the runs cover all faces. 1000 faces give 16 runs of 63, the last holding
    // 55. Under the cap, trailing runs can be empty: 16385 faces give 256 runs of 65, the faces
    // end in run 252, and later runs find first beyond the end and do nothing.
    const std::size_t per_run = (faces.size() + runs - 1) / runs;
    std::vector<FaceResult> results(runs);
    resource::detached([&] {
        core::worker_pool::for_each_index(runs, [&](std::size_t r) {
            // Each task writes to its own slot of results and reads faces, which stays unchanged,
            // so the tasks need no lock.
            FaceResult& run = results[r];
            const std::size_t first = r * per_run, last = std::min(faces.size(), first + per_run);
            std::size_t run_vertices = 0;
            for (std::size_t i = first; i < last; ++i) run_vertices += faces[i].vertex_count();
            run.positions.reserve(3 * run_vertices);
            run.indices.reserve(3 * run_vertices);
            for (std::size_t i = first; i < last; ++i)
                if (!FacetedBrepProcessor::append_face(faces[i], shift, run.positions, run.indices))
                    run.refused = true;
        });
    });
    std::size_t position_total = 0, index_total = 0;
    for (const FaceResult& r : results) {
        position_total += r.positions.size();
        index_total += r.indices.size();
    }
    mesh.positions.reserve(position_total);
    mesh.indices.reserve(index_total);
    for (FaceResult& r : results) {
        if (r.refused) processors::bounds::note_face_refused(core::IfcType(core::IfcType::IfcFace));
        // Indices in a run count from the run's own first vertex. If the runs before it hold 300
        // vertices, its index 5 becomes 305.
        const auto base = static_cast<std::uint32_t>(mesh.positions.size() / 3);
        mesh.positions.insert(mesh.positions.end(), r.positions.begin(), r.positions.end());
        for (const std::uint32_t i : r.indices) mesh.indices.push_back(base + i);
    }
    return mesh;
}

} // namespace tessik::geometry::program::construct
