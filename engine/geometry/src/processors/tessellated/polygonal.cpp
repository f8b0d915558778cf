/*
 * Turns a polygonal face set into a flat-shaded triangle mesh in two stages. Lowering reads the
 * points, faces, holes and closed flag into a plan; evaluating the plan drops needless corners,
 * triangulates each face, corrects the winding of closed sets and builds the mesh. The processor's
 * entry points differ only in the offset they pass and in whether they evaluate the plan at once
 * or hand it on. Face indices stay 1-based throughout the plan, with 0 marking an unusable one,
 * and become 0-based only when triangles are emitted.
 */
#include "processors/tessellated/polygonal.hpp"

#include <cmath>
#include <limits>

#include "processors/capture.hpp"
#include "tessik/geometry/vec.hpp"
#include "triangulation.hpp"
#include "triangulation/straight_corners.hpp"

namespace tessik::geometry::program::construct {

namespace {

using processors::PolygonalFaceSetProcessor;

// Fails on an empty ring or on any unusable index. The output may then hold part of the ring, so
// it must only be used after a true result.
bool gather(std::span<const std::uint32_t> ring, std::span<const float> points,
            std::vector<Vec3d>& out) {
    out.clear();
    const std::size_t n = points.size() / 3;
    if (ring.empty()) return false;
    for (std::uint32_t i : ring) {
        if (i == 0 || i > n) return false;
        const std::size_t b = 3 * std::size_t(i - 1);
        out.push_back(Vec3d{double(points[b]), double(points[b + 1]), double(points[b + 2])});
    }
    return true;
}

// Rings of fewer than three corners enclose nothing; triangulate_polygon applies the same limit,
// and the two must agree.
bool has_hole(const PolygonalFaceSetPlan::Face& face) {
    for (const auto& inner : face.inners)
        if (inner.size() >= 3) return true;
    return false;
}

} // namespace

// Gives, per face, the outer corners to keep. An empty entry, for a face with holes or an unusable
// outline, tells evaluate to use the outline as it stands. Rings of faces with holes are still
// noted, so they take part even though they are not thinned themselves.
std::vector<std::optional<std::vector<std::size_t>>> PolygonalFaceSetPlan::kept_corners() const {
    std::vector<std::optional<std::vector<std::size_t>>> kept(faces.size());
    triangulation::StraightCorners corners(triangulation::StraightCorners::cell_for(points));
    std::vector<Vec3d> ring;
    std::vector<std::vector<Vec3d>> hole_free;
    std::vector<std::size_t> hole_free_face;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const Face& face = faces[f];
        const bool holed = has_hole(face);
        if (gather(face.outer, points, ring)) {
            corners.note_ring(ring, holed);
            if (!holed) {
                hole_free.push_back(ring);
                hole_free_face.push_back(f);
            }
        }
        for (const auto& inner : face.inners)
            if (gather(inner, points, ring)) corners.note_ring(ring, true);
    }
    // Settling comes after the rings of all faces are noted and before any corner is queried, so
    // the answer doesn't depend on the order of the faces.
    corners.settle(hole_free);
    for (std::size_t h = 0; h < hole_free.size(); ++h)
        kept[hole_free_face[h]] = corners.kept_corners(hole_free[h]);
    return kept;
}

Mesh PolygonalFaceSetPlan::evaluate() && {
    if (points.empty()) return Mesh{};
    std::vector<std::uint32_t> out;
    out.reserve(index_reserve);
    const auto keep = kept_corners();
    std::vector<std::uint32_t> kept;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const Face& face = faces[f];
        std::span<const std::uint32_t> outer = face.outer;
        if (keep[f]) {
            kept.clear();
            // The kept values are positions within the outline, not point indices: positions 0, 2,
            // 3 of (7, 8, 9, 4) give (7, 9, 4).
            for (std::size_t k : *keep[f])
                if (k < face.outer.size()) kept.push_back(face.outer[k]);
            outer = kept;
        }
        PolygonalFaceSetProcessor::triangulate_polygon(face.type, outer, face.inners, points, out);
    }
    // Needs at least one triangle and three points. The flip has to come before the mesh is built,
    // as flat normals are taken from the winding; flipping afterwards would leave them reversed.
    if (closed && out.size() > 2 && points.size() > 8 &&
        processors::tessellated::faces_inward(points, out))
        processors::tessellated::flip_triangles(out);
    Mesh mesh = processors::tessellated::build_flat_shaded_mesh(points, out);
    mesh.in_rtc_frame = rebased ? 1 : 0;
    return mesh;
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

using core::AttributeValue;

namespace {

// A face index: kept 1-based, mapped through the index map; 0 when unusable.
std::uint32_t face_index(const AttributeValue& value,
                         const std::optional<std::vector<std::uint32_t>>& map) {
    // With a map of (5, 8, 9), held 0-based as 4, 7, 8, a face index of 3 reads entry 2 and
    // returns 9. An index of 4 lies past the map and returns 0. Without a map, 3 stays 3.
    const std::uint32_t zero_based = tessellated::convert_index(value);
    if (zero_based == tessellated::INVALID_INDEX) return 0;
    if (!map) return zero_based + 1;
    if (zero_based >= map->size()) return 0;
    const std::uint32_t m = (*map)[zero_based];
    return m == tessellated::INVALID_INDEX ? 0 : m + 1;
}

// Unusable entries stay in the list as 0 instead of being dropped, so triangulate_polygon can
// refuse the face; dropping them would silently draw a different outline.
std::vector<std::uint32_t> convert_list(const AttributeValue::List& list,
                                        const std::optional<std::vector<std::uint32_t>>& map) {
    std::vector<std::uint32_t> out;
    out.reserve(list.size());
    for (const AttributeValue& v : list) out.push_back(face_index(v, map));
    return out;
}

} // namespace

namespace polygonal_plan {

// Reads the item into a plan without triangulating. A malformed structure is an error for the
// whole item, while a face that is merely absent or too short costs only itself.
Result<PolygonalFaceSetPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                   const std::optional<tessellated::Offset>& offset) {
    if (item.attribute_count() == 0)
        return std::unexpected(Error::geometry("PolygonalFaceSet missing Coordinates"));
    const auto* coordinates = item.get(0)->get_if<AttributeValue::EntityRef>();
    if (!coordinates)
        return std::unexpected(Error::geometry("Expected entity reference for Coordinates"));
    PolygonalFaceSetPlan plan;
    plan.rebased = offset.has_value();
    auto points = tessellated::read_point_list(decoder, coordinates->id, offset);
    if (!points) return std::unexpected(std::move(points.error()));
    // Returns before the faces are looked at: without points the item is an empty mesh, even if
    // its face list is missing or malformed.
    if (points->empty()) return plan;
    plan.points = std::move(*points);
    if (item.attribute_count() < 3)
        return std::unexpected(Error::geometry("PolygonalFaceSet missing Faces"));
    const auto* faces = item.get(2)->get_if<AttributeValue::List>();
    if (!faces) return std::unexpected(Error::geometry("Expected faces list"));
    const auto index_map = tessellated::indices::read_pn_index(item, 3);
    // Six indices per face is room for two triangles, the need of a quad; it is only a reservation
    // and larger faces still fit.
    plan.index_reserve = faces->size() * 6;
    plan.faces.reserve(faces->size());
    const core::IfcType with_voids(core::IfcType::IfcIndexedPolygonalFaceWithVoids);
    for (const AttributeValue& member : *faces) {
        const auto* ref = member.get_if<AttributeValue::EntityRef>();
        if (!ref) return std::unexpected(Error::geometry("Expected entity reference for face"));
        auto face = decoder.decode_by_id(ref->id);
        if (!face) {
            // Tells two failures apart. A record that lies within the file but can't be decoded
            // fails the item; a reference with no such record is noted as a refused face and
            // skipped.
            const auto span = decoder.lookup(ref->id);
            if (span && span->start <= span->end && span->end <= decoder.bytes().size())
                return std::unexpected(Error(std::move(face.error())));
            bounds::note_face_refused(core::IfcType(core::IfcType::IfcIndexedPolygonalFace));
            continue;
        }
        if (face->attribute_count() == 0)
            return std::unexpected(Error::geometry("IndexedPolygonalFace missing CoordIndex"));
        const auto* coord = face->get(0)->get_if<AttributeValue::List>();
        if (!coord) return std::unexpected(Error::geometry("Expected coord index list"));
        PolygonalFaceSetPlan::Face entry{face->ifc_type, convert_list(*coord, index_map), {}};
        if (entry.outer.size() < 3) continue;
        // The second attribute is read as holes only for this face type. Inner rings below three
        // corners are dropped here and the face itself is kept.
        if (face->ifc_type == with_voids && face->attribute_count() >= 2) {
            if (const auto* inners = face->get(1)->get_if<AttributeValue::List>()) {
                for (const AttributeValue& inner : *inners) {
                    const auto* list = inner.get_if<AttributeValue::List>();
                    if (!list) continue;
                    auto converted = convert_list(*list, index_map);
                    if (converted.size() >= 3) entry.inners.push_back(std::move(converted));
                }
            }
        }
        plan.faces.push_back(std::move(entry));
    }
    plan.closed = item.attribute_count() >= 2 && tessellated::orients_outward(item.get(1));
    return plan;
}

} // namespace polygonal_plan

// Appends the face's triangles to out, taking 1-based indices and writing 0-based ones. One
// unusable index in the outline or in any hole refuses the whole face, and this is checked before
// anything is written, so a refused face leaves no partial triangles.
void PolygonalFaceSetProcessor::triangulate_polygon(
    const core::IfcType& face_type, std::span<const std::uint32_t> outer,
    std::span<const std::vector<std::uint32_t>> inners, std::span<const float> points,
    std::vector<std::uint32_t>& out) {
    if (outer.size() < 3) return;
    const std::size_t n = points.size() / 3;
    const auto usable = [n](std::uint32_t i) { return i != 0 && i <= n; };
    for (std::uint32_t i : outer)
        if (!usable(i)) return bounds::note_face_refused(face_type);
    for (const auto& inner : inners)
        for (std::uint32_t i : inner)
            if (!usable(i)) return bounds::note_face_refused(face_type);
    const auto p = [&](std::uint32_t i, int k) { return points[3 * std::size_t(i - 1) + k]; };
    // Newell's normal: differences and sums in f32, products summed in f64.
    double nx = 0.0, ny = 0.0, nz = 0.0;
    // Summing over all edges gives a normal that holds for concave outlines too, where a single
    // corner could point the wrong way. For the unit square (0,0), (1,0), (1,1), (0,1) only the
    // third edge contributes, (1 - 0) * (1 + 1), so nz is 2: twice the area, positive for
    // counter-clockwise.
    for (std::size_t k = 0; k < outer.size(); ++k) {
        const std::uint32_t a = outer[k], b = outer[(k + 1) % outer.size()];
        nx += double(p(a, 1) - p(b, 1)) * double(p(a, 2) + p(b, 2));
        ny += double(p(a, 2) - p(b, 2)) * double(p(a, 0) + p(b, 0));
        nz += double(p(a, 0) - p(b, 0)) * double(p(a, 1) + p(b, 1));
    }
    // An outline with almost no area has no reliable normal; its triangles then keep the winding
    // they come with.
    const bool oriented = std::fabs(nx) + std::fabs(ny) + std::fabs(nz) > 1e-12;
    // Makes each triangle face the same way as the outline, whatever order the triangulation
    // returns, by swapping the last two corners when its normal opposes the Newell normal.
    const auto emit = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (a == 0 || b == 0 || c == 0) return;
        bool reverse = false;
        if (oriented && a <= n && b <= n && c <= n) {
            const double ux = p(b, 0) - p(a, 0), uy = p(b, 1) - p(a, 1), uz = p(b, 2) - p(a, 2);
            const double vx = p(c, 0) - p(a, 0), vy = p(c, 1) - p(a, 1), vz = p(c, 2) - p(a, 2);
            const double tx = uy * vz - uz * vy, ty = uz * vx - ux * vz, tz = ux * vy - uy * vx;
            reverse = nx * tx + ny * ty + nz * tz < 0.0;
        }
        if (reverse)
            out.insert(out.end(), {a - 1, c - 1, b - 1});
        else
            out.insert(out.end(), {a - 1, b - 1, c - 1});
    };
    bool holed = false;
    for (const auto& inner : inners) holed = holed || inner.size() >= 3;
    if (outer.size() == 3 && !holed) return emit(outer[0], outer[1], outer[2]);
    const auto point = [&](std::uint32_t i) {
        return Vec3d{double(p(i, 0)), double(p(i, 1)), double(p(i, 2))};
    };
    // The split holds six positions within the outline, two triangles of three, which are mapped
    // back to point indices here.
    if (!holed && outer.size() == 4) {
        const auto split = triangulation::quad_split_3d(point(outer[0]), point(outer[1]),
                                                        point(outer[2]), point(outer[3]));
        for (std::size_t t = 0; t < 6; t += 3)
            emit(outer[split[t]], outer[split[t + 1]], outer[split[t + 2]]);
        return;
    }
    // Reused per thread: faces of many corners are common in large sets.
    thread_local std::vector<std::uint32_t> running;
    thread_local std::vector<Vec3d> outer_points;
    // Holds the point index of each corner in the order passed to the triangulation: the outline,
    // then each hole. With 5 outline corners and a hole of 3, result index 6 is the hole's second
    // corner. Holes must be skipped here exactly as in the list of points, or later indices would
    // shift.
    running.assign(outer.begin(), outer.end());
    // The buffer outlives the call, so corners of the previous face have to be cleared first.
    outer_points.clear();
    for (std::uint32_t i : outer) outer_points.push_back(point(i));
    std::vector<std::vector<Vec3d>> holes;
    for (const auto& inner : inners) {
        if (inner.size() < 3) continue;
        auto& hole = holes.emplace_back();
        for (std::uint32_t i : inner) {
            hole.push_back(point(i));
            running.push_back(i);
        }
    }
    auto triangles = triangulation::triangulate_planar_face(outer_points, holes);
    if (!triangles) return bounds::note_face_refused(face_type);
    for (std::size_t t = 0; t + 2 < triangles->size(); t += 3) {
        const std::uint32_t a = (*triangles)[t], b = (*triangles)[t + 1], c = (*triangles)[t + 2];
        if (a >= running.size() || b >= running.size() || c >= running.size()) continue;
        emit(running[a], running[b], running[c]);
    }
}

Result<Mesh> PolygonalFaceSetProcessor::process(const core::DecodedEntity& item,
                                                core::EntityDecoder& decoder,
                                                const core::IfcSchema&, TessellationQuality) {
    auto plan = polygonal_plan::lower(item, decoder, std::nullopt);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::move(*plan).evaluate();
}

// The returned optional is always filled: a failed lowering comes back as an error inside it, not
// as an empty optional that would read as declining.
std::optional<Result<Mesh>> PolygonalFaceSetProcessor::process_in_rtc_frame(
    const core::DecodedEntity& item, core::EntityDecoder& decoder, const core::IfcSchema&,
    TessellationQuality, const router::processor::Offset& offset) {
    auto plan = polygonal_plan::lower(item, decoder, offset);
    if (!plan) return Result<Mesh>(std::unexpected(std::move(plan.error())));
    return Result<Mesh>(std::move(*plan).evaluate());
}

// Stops after lowering and moves the plan to the heap for later evaluation. Read errors therefore
// surface here, while refused faces found in triangulation are noted only once the plan is
// evaluated.
std::optional<Result<program::OwnedConstructor>>
PolygonalFaceSetProcessor::lower_owned(const core::DecodedEntity& item,
                                       core::EntityDecoder& decoder, TessellationQuality,
                                       const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    auto plan = polygonal_plan::lower(item, decoder, offset);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(program::OwnedConstructor(program::construct::Boxed<PolygonalFaceSetPlan>(
        new PolygonalFaceSetPlan(std::move(*plan)))));
}

std::vector<core::IfcType> PolygonalFaceSetProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcPolygonalFaceSet)};
}

} // namespace tessik::geometry::processors
