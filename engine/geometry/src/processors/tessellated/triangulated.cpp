/*
 * Turns a triangulated face set into a mesh in two stages: `lower` reads the points, indices,
 * optional PnIndex map and closed flag into a plan, and the plan then maps the indices, turns an
 * inward closed set outward and builds flat-shaded triangles. The plan is used up on the way,
 * since `oriented` moves its lists out. The plain, shifted and deferred entry points share that
 * lowering, and the textured path builds its own mesh from the same oriented lists. Geometry
 * indices are 0-based and texture indices 1-based, and a texture triangle belongs to the geometry
 * triangle at the same position in the list.
 */
#include "tessik/geometry/processors/tessellated/triangulated.hpp"

#include "processors/capture.hpp"

#include <cmath>
#include <string>

namespace tessik::geometry::program::construct {

using processors::tessellated::INVALID_INDEX;

// Mapping comes before the orientation test, because that test must see the indices that really
// address the points.
TriangulatedFaceSetPlan::Oriented TriangulatedFaceSetPlan::oriented() && {
    Oriented out;
    out.rebased = rebased;
    out.points = std::move(points);
    out.indices = std::move(coord_indices);
    // The indices as written are kept beside the mapped ones, since texture coordinates follow the
    // written ones. With a map of [4, 7, 9], written indices 0, 2, 5 become 4, 9 and
    // INVALID_INDEX, because 5 is past the map's end.
    if (index_map) {
        out.unmapped = out.indices;
        for (std::uint32_t& i : out.indices)
            i = i < index_map->size() ? (*index_map)[i] : INVALID_INDEX;
    }
    // Asks for the direction once there are at least three points (nine floats) and one whole
    // triangle. A smaller set, or one not marked closed, keeps its winding.
    if (closed && out.points.size() > 8 && out.indices.size() > 2 &&
        processors::tessellated::faces_inward(out.points, out.indices)) {
        processors::tessellated::flip_triangles(out.indices);
        // Both lists turn together so that a corner keeps the same place in each; `flipped` tells
        // the texture step to treat the map's own index likewise.
        if (out.unmapped) processors::tessellated::flip_triangles(*out.unmapped);
        out.flipped = true;
    }
    return out;
}

namespace {

// Leaves out the triangles that name no point of the list or a point twice, and counts them by
// cause in the thread's records, so the product says what of its set was not meshed. Without
// `compact` the lists stay as they are and only the triangles naming no point are counted: the
// textured path skips those itself and keeps the rest in step with its texture triangles.
void drop_unusable_triangles(std::string_view type_name, std::size_t points,
                             std::vector<std::uint32_t>& indices,
                             std::optional<std::vector<std::uint32_t>>& unmapped,
                             bool compact = true) {
    std::uint64_t below_one = 0, out_of_range = 0, repeated = 0;
    std::size_t kept = 0;
    // Steps through whole triples; one or two leftover indices at the end are not read as a
    // triangle.
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // An entry below 1 is read as the invalid index; through PnIndex the invalid index is
        // also what a map entry past the map's end gives, which is out of range.
        const std::uint32_t* written = unmapped ? unmapped->data() + t : indices.data() + t;
        // Tested on the indices as written, ahead of the range test, to keep the two causes apart.
        // A written 9 through a map of four entries is INVALID_INDEX in `indices` but still 9
        // here, so it counts as out of range.
        if (written[0] == INVALID_INDEX || written[1] == INVALID_INDEX ||
            written[2] == INVALID_INDEX) {
            ++below_one;
        } else if (a >= points || b >= points || c >= points) {
            ++out_of_range;
        } else if (compact && (a == b || b == c || a == c)) {
            ++repeated;
        } else {
            // Shifts in place: `kept` is at most `t`, so no unread triple is overwritten. If the
            // second of three triangles is dropped, the third moves from places 6 to 8 down to 3
            // to 5, and the lists are later cut to six entries.
            if (compact) {
                for (int k = 0; k < 3; ++k) {
                    indices[kept + k] = indices[t + k];
                    if (unmapped) (*unmapped)[kept + k] = (*unmapped)[t + k];
                }
            }
            kept += 3;
            continue;
        }
    }
    // With nothing dropped, the lists stay untouched and no record is made.
    if (below_one + out_of_range + repeated == 0) return;
    if (compact) {
        indices.resize(kept);
        if (unmapped) unmapped->resize(kept);
    }
    const std::string name(type_name);
    processors::bounds::note_parts_dropped(name + " triangle (index out of range)", out_of_range);
    processors::bounds::note_parts_dropped(name + " triangle (index below 1)", below_one);
    processors::bounds::note_parts_dropped(name + " triangle (repeated index)", repeated);
}

} // namespace

Mesh TriangulatedFaceSetPlan::evaluate() && {
    Oriented o = std::move(*this).oriented();
    // `type_name` can still be read here, as `oriented` moves out the points and the indices but
    // not the name. The direction was judged on the full list; thinning follows, so the mesh is
    // built from triangles of three distinct points in range.
    drop_unusable_triangles(type_name, o.points.size() / 3, o.indices, o.unmapped);
    Mesh mesh = processors::tessellated::build_flat_shaded_mesh(o.points, o.indices);
    mesh.validate_indices();
    mesh.in_rtc_frame = o.rebased ? 1 : 0;
    return mesh;
}

} // namespace tessik::geometry::program::construct

namespace tessik::geometry::processors {

using core::AttributeValue;

namespace triangulated_plan {

// Attributes are read by position, and the first unreadable required one ends the lowering with
// its error. A missing index map or closed flag is no error.
Result<TriangulatedFaceSetPlan> lower(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                      const std::optional<tessellated::Offset>& offset) {
    if (item.attribute_count() == 0)
        return std::unexpected(Error::geometry("TriangulatedFaceSet missing Coordinates"));
    const auto* coordinates = item.get(0)->get_if<AttributeValue::EntityRef>();
    if (!coordinates)
        return std::unexpected(Error::geometry("Expected entity reference for Coordinates"));
    TriangulatedFaceSetPlan plan;
    // The offset is applied while the points are read, so `rebased` below has to record that one
    // was given; it ends up as `in_rtc_frame` on the mesh.
    auto points = tessellated::read_point_list(decoder, coordinates->id, offset);
    if (!points) return std::unexpected(std::move(points.error()));
    plan.points = std::move(*points);
    auto indices = tessellated::indices::read_triangle_coord_index(item, decoder);
    if (!indices) return std::unexpected(std::move(indices.error()));
    plan.coord_indices = std::move(*indices);
    plan.index_map = tessellated::indices::read_pn_index(item, 4);
    // The count check guards `get(2)`; an entity with fewer attributes is treated as not closed.
    plan.closed = item.attribute_count() >= 3 && tessellated::orients_outward(item.get(2));
    if (item.ifc_type == core::IfcType(core::IfcType::IfcTriangulatedIrregularNetwork))
        plan.type_name = "IfcTriangulatedIrregularNetwork";
    plan.rebased = offset.has_value();
    return plan;
}

} // namespace triangulated_plan

Result<Mesh> TriangulatedFaceSetProcessor::process(const core::DecodedEntity& item,
                                                   core::EntityDecoder& decoder,
                                                   const core::IfcSchema&, TessellationQuality) {
    auto plan = triangulated_plan::lower(item, decoder, std::nullopt);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return std::move(*plan).evaluate();
}

// The optional is filled even on failure: the error travels inside the Result.
std::optional<Result<Mesh>> TriangulatedFaceSetProcessor::process_in_rtc_frame(
    const core::DecodedEntity& item, core::EntityDecoder& decoder, const core::IfcSchema&,
    TessellationQuality, const router::processor::Offset& offset) {
    auto plan = triangulated_plan::lower(item, decoder, offset);
    if (!plan) return Result<Mesh>(std::unexpected(std::move(plan.error())));
    return Result<Mesh>(std::move(*plan).evaluate());
}

// Stops after lowering. The plan moves to the heap unevaluated, so mapping, orientation and
// meshing wait until it is evaluated.
std::optional<Result<program::OwnedConstructor>>
TriangulatedFaceSetProcessor::lower_owned(const core::DecodedEntity& item,
                                          core::EntityDecoder& decoder, TessellationQuality,
                                          const std::optional<router::processor::Offset>& offset) {
    using Out = Result<program::OwnedConstructor>;
    auto plan = triangulated_plan::lower(item, decoder, offset);
    if (!plan) return Out(std::unexpected(std::move(plan.error())));
    return Out(program::OwnedConstructor(program::construct::Boxed<TriangulatedFaceSetPlan>(
        new TriangulatedFaceSetPlan(std::move(*plan)))));
}

std::vector<core::IfcType> TriangulatedFaceSetProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcTriangulatedFaceSet),
            core::IfcType(core::IfcType::IfcTriangulatedIrregularNetwork)};
}

namespace {

// The texture triangles of a set: the map's own index when it has one (flipped with the set),
// else the set's indices before mapping, 1-based, the invalid index kept.
std::vector<std::array<std::uint32_t, 3>> texture_triangles(const texture::ResolvedTextureMap& map,
                                                            std::span<const std::uint32_t> coord,
                                                            bool flipped) {
    std::vector<std::array<std::uint32_t, 3>> out;
    if (map.coord_index) {
        out = *map.coord_index;
        // The geometry triangles have already been turned, so the second and third texture corners
        // swap too; otherwise those two corners would take each other's coordinates.
        if (flipped)
            for (auto& t : out) std::swap(t[1], t[2]);
        return out;
    }
    // In this case `coord` was already flipped with the set where needed, so `flipped` must not be
    // applied again. Indices 0, 4, 2 give the texture triangle 1, 5, 3.
    out.reserve(coord.size() / 3);
    for (std::size_t t = 0; t + 2 < coord.size(); t += 3) {
        std::array<std::uint32_t, 3> tri;
        for (int k = 0; k < 3; ++k)
            tri[k] = coord[t + k] == tessellated::INVALID_INDEX ? tessellated::INVALID_INDEX
                                                                : coord[t + k] + 1;
        out.push_back(tri);
    }
    return out;
}

} // namespace

Result<TexturedMesh> TriangulatedFaceSetProcessor::process_with_texture_rebased(
    const core::DecodedEntity& item, core::EntityDecoder& decoder,
    const texture::ResolvedTextureMap& map, const std::optional<tessellated::Offset>& offset) {
    auto plan = triangulated_plan::lower(item, decoder, offset);
    if (!plan) return std::unexpected(std::move(plan.error()));
    const std::string_view type_name = plan->type_name;
    auto o = std::move(*plan).oriented();
    // Passing false counts the bad triangles without removing them. Removing one would shift the
    // later ones against their texture triangles, which are matched by position.
    program::construct::drop_unusable_triangles(type_name, o.points.size() / 3, o.indices,
                                                o.unmapped, false);
    const auto tex = texture_triangles(map, o.unmapped ? *o.unmapped : o.indices, o.flipped);
    const std::size_t n = o.points.size() / 3;
    const std::size_t triples = o.indices.size() / 3;
    TexturedMesh out;
    out.mesh = Mesh::with_capacity(triples * 3, triples * 3);
    out.texture_coords.reserve(triples * 6);
    for (std::size_t i = 0; i < triples; ++i) {
        const std::uint32_t* corner = &o.indices[3 * i];
        // Skips the triangle while `i` still advances, so `tex[i]` stays the partner of the next
        // one.
        if (corner[0] >= n || corner[1] >= n || corner[2] >= n) continue;
        const auto normal = tessellated::flat_normal(o.points, corner[0], corner[1], corner[2]);
        for (int k = 0; k < 3; ++k) {
            const std::size_t base = 3 * std::size_t(corner[k]);
            out.mesh.positions.insert(out.mesh.positions.end(),
                                      {o.points[base], o.points[base + 1], o.points[base + 2]});
            out.mesh.normals.insert(out.mesh.normals.end(), normal.begin(), normal.end());
            // The list's size before the push is the new vertex's number, so indices run 0, 1, 2
            // and on. No vertex is shared, which lets neighbouring triangles differ in normal and
            // texture coordinates.
            out.mesh.indices.push_back(static_cast<std::uint32_t>(out.mesh.indices.size()));
            // The default for a corner without a usable texture index equals a stored coordinate
            // of (0, 0) after the v flip below.
            float u = 0.0f, v = 1.0f;
            if (i < tex.size()) {
                const std::uint32_t t = tex[i][k];
                // Indices are 1-based, so 0 is unusable and the last usable one equals the list's
                // size. Index 3 reads entry 2, and a stored v of 0.25 comes out as 0.75.
                if (t >= 1 && t <= map.texture_coords.size()) {
                    u = map.texture_coords[t - 1][0];
                    v = 1.0f - map.texture_coords[t - 1][1];
                }
            }
            out.texture_coords.push_back(u);
            out.texture_coords.push_back(v);
        }
    }
    out.mesh.validate_indices();
    out.mesh.in_rtc_frame = o.rebased ? 1 : 0;
    return out;
}

// Counts the corners that the textured path would give its default coordinates, without building
// the mesh. It has to follow that path's rules for mapping, skipping and index range, or the count
// drifts from the mesh. An empty result means the count could not be worked out, which is not the
// same as zero.
std::optional<std::uint64_t>
TriangulatedFaceSetProcessor::fabricated_uv_corners(const core::DecodedEntity& item,
                                                    core::EntityDecoder& decoder,
                                                    const texture::ResolvedTextureMap& map) {
    if (item.attribute_count() == 0) return std::nullopt;
    const auto* coordinates = item.get(0)->get_if<AttributeValue::EntityRef>();
    if (!coordinates) return std::nullopt;
    decoder.build_index();
    const auto span = decoder.lookup(coordinates->id);
    const std::string_view bytes = decoder.bytes();
    // The span is checked against the buffer first, because `substr` throws on a start past the
    // end.
    if (!span || span->start > span->end || span->end > bytes.size()) return std::nullopt;
    const auto list =
        core::fast_parse::coordinate_list_span(bytes.substr(span->start, span->end - span->start));
    if (!list) return std::nullopt;
    const auto values = core::fast_parse::coordinates::try_parse_coordinates_direct(*list);
    if (!values) return std::nullopt;
    // Just the number of points matters here, so no offset is applied to the values.
    const std::size_t n = values->size() / 3;
    auto coord = tessellated::indices::read_triangle_coord_index(item, decoder);
    if (!coord) return std::nullopt;
    const auto index_map = tessellated::indices::read_pn_index(item, 4);
    // Flipping swaps corners inside a triangle and cannot change a count, so false serves for
    // either direction. `coord` is still unmapped here, as the fallback to the set's own indices
    // needs.
    const auto tex = texture_triangles(map, *coord, false);
    const auto mapped = [&](std::uint32_t i) {
        if (!index_map) return i;
        return i < index_map->size() ? (*index_map)[i] : tessellated::INVALID_INDEX;
    };
    std::uint64_t count = 0;
    for (std::size_t i = 0; i + 1 <= coord->size() / 3; ++i) {
        const std::uint32_t* c = &(*coord)[3 * i];
        if (mapped(c[0]) >= n || mapped(c[1]) >= n || mapped(c[2]) >= n) continue;
        // For two usable triangles, two texture coordinates and a single texture triangle {1, 0,
        // 2}, the 0 adds 1 and the second triangle adds 3, giving 4.
        if (i >= tex.size()) {
            count += 3;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t t = tex[i][k];
            if (t == 0 || t > map.texture_coords.size()) ++count;
        }
    }
    return count;
}

} // namespace tessik::geometry::processors
