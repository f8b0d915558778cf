/*
 * Turns one body of an element into its output records. emit_body tries three outcomes in a fixed
 * order: a textured record when the coordinates fit, then a cut by indexed colours, then a single
 * record in the body's colour. The mesh is moved into its record, so hashing, normal repair and
 * the vertex count must come before that move. The optional trace starts from what the body
 * brought in and is completed by the branch that emits the record.
 */
#include "assembly.hpp"

#include <algorithm>
#include <cmath>

#include "tessik/geometry/csg/normals.hpp"

namespace tessik::processing {

namespace {

// Id 0 or a tag other than 1 and 2 gives the default marker. Tag 1 with id 57 becomes {1, 57,
// false}, and tag 2 with the same id {1, 57, true}.
MeshMarker marker_of(const ItemMarker& marker) {
    if (marker.id == 0 || (marker.tag != 1 && marker.tag != 2)) return MeshMarker{};
    return MeshMarker{1, marker.id, marker.tag == 2};
}

// A decoded image brings pixels, size, row order and repeat settings; a reference brings the
// repeat settings alone, leaving the image fields at their defaults. A null shared image matches
// neither branch, so just the texture id is set.
MeshTextureData texture_data(const geometry::processors::texture::TextureAttachment& attachment) {
    MeshTextureData out;
    out.texture_id = attachment.texture_id;
    if (const auto* shared =
            std::get_if<std::shared_ptr<const geometry::processors::texture::MeshTexture>>(
                &attachment.source);
        shared != nullptr && *shared) {
        out.image = (*shared)->pixels;
        out.width = (*shared)->width;
        out.height = (*shared)->height;
        out.rows_bottom_up = (*shared)->rows_bottom_up;
        out.settings = {static_cast<std::uint8_t>((*shared)->repeat_s),
                        static_cast<std::uint8_t>((*shared)->repeat_t)};
    } else if (const auto* reference =
                   std::get_if<geometry::processors::texture::ImageReference>(&attachment.source)) {
        out.settings = {static_cast<std::uint8_t>(reference->repeat_s),
                        static_cast<std::uint8_t>(reference->repeat_t)};
    }
    return out;
}

// True when the normals had to be made again.
bool repair_normals(geometry::Mesh& mesh) {
    // Equal array sizes count as good normals; their values are not looked at.
    if (mesh.normals.size() == mesh.positions.size()) return false;
    geometry::csg::normals::calculate_normals(mesh);
    return true;
}

// How far an item's per-face colours can be trusted against the body's triangles: none when
// they line up, else the split state a trace reports.
std::optional<std::uint8_t> split_state(const BodyPart& part, const FullIndexedColourMap& entry) {
    const std::size_t triangles = part.mesh.indices.size() / 3;
    // Exactness is tested first, so an inexact map reports 0 whatever its counts. For 12
    // triangles, tag 0 with 12 source faces and 12 colours gives none, and with 10 colours gives
    // 1; tag 2 with 12 colours gives 2.
    if (entry.exact != 1) return 0;
    if (part.source_faces_tag == 0)
        return part.source_faces == triangles && entry.face_colours.size() == triangles
                   ? std::nullopt
                   : std::optional<std::uint8_t>(1);
    if (part.source_faces_tag == 1) return 1;
    return entry.face_colours.size() == triangles ? 2 : 1;
}

// What every trace of the body shares.
AppearanceTrace body_trace(const BodyPart& part) {
    AppearanceTrace t;
    t.texture_state = part.texture ? (part.body_marker.tag == 1 ? 1u : 0u) : 2u;
    t.item_id = part.body_marker.id;
    t.texture_id = part.texture ? part.texture->texture_id : 0;
    t.uv_source = part.uv_source == 255 ? 3 : part.uv_source;
    t.normals_status = static_cast<std::uint8_t>(part.normals);
    return t;
}

} // namespace

std::vector<MeshData> emit_body(BodyPart part, const MeshIdentity& identity,
                                geometry::geom_hash::GeometryHasher* hasher) {
    std::vector<MeshData> out;
    // The hash reads positions, indices, origin and verdict but no normals. The lambda
    // dereferences the hasher, so callers test it for null first.
    const auto hash = [&](const geometry::Mesh& mesh) {
        hasher->add_oriented_mesh(mesh.positions, mesh.indices, mesh.origin, part.verdict);
    };
    if (hasher != nullptr && part.hash_mode == HashMode::First) hash(part.mesh);
    const FullIndexedColourMap* entry = nullptr;
    if (part.indexed_colours != nullptr && !part.indexed_colours->empty()) {
        auto it = part.indexed_colours->find(part.item_id);
        if (it != part.indexed_colours->end()) entry = &it->second;
    }
    const bool tracing = identity.appearance_trace;
    std::optional<AppearanceTrace> trace;
    std::optional<std::uint8_t> split;
    if (tracing) {
        // Taken before an unfitting texture is dropped below, so the trace still carries that
        // texture's id and state.
        trace = body_trace(part);
        if (entry != nullptr) split = split_state(part, *entry);
    }
    const std::size_t vertices = part.mesh.vertex_count();
    // Four vertices need exactly 8 floats. A body that passes returns from this branch, so neither
    // its indexed colours nor HashMode::Untextured take effect.
    if (part.texture && part.texture_coords && part.texture_coords->size() == 2 * vertices) {
        if (repair_normals(part.mesh) && trace) trace->normals_status = 2;
        MeshData record =
            build_mesh_data(identity, std::move(part.mesh), part.colour,
                            std::move(part.material_name), marker_of(part.body_marker),
                            part.mesh_kind, part.site_matrix, std::move(part.texture_coords));
        record.texture = texture_data(*part.texture);
        if (trace) {
            trace->colour_source = entry != nullptr ? 1 : 2;
            if (entry != nullptr) trace->map_id = entry->source_id;
            trace->split_state = 4;
            record.appearance_trace = trace;
        }
        out.push_back(std::move(record));
        return out;
    }
    // A textured body whose coordinates did not fit is traced as such.
    if (trace && part.texture) trace->uv_source = 4;
    // Without a texture the coordinates mean nothing; with one they are dropped only when they
    // do not fit the positions, and the texture with them.
    part.texture_coords.reset();
    part.texture.reset();
    if (entry != nullptr) {
        if (auto pieces = style::split_mesh_by_indexed_colour(part.mesh, *entry)) {
            // Folded in once as the whole body, not per piece, so the number of colours does not
            // change what is hashed.
            if (hasher != nullptr && part.hash_mode == HashMode::Untextured) hash(part.mesh);
            out.reserve(pieces->size());
            for (auto& [position, colour, mesh] : *pieces) {
                // The result is kept because the mesh is moved away before the trace is written.
                const bool repaired = repair_normals(mesh);
                out.push_back(build_mesh_data(identity, std::move(mesh), colour, std::nullopt,
                                              marker_of(part.piece_marker), part.mesh_kind,
                                              part.site_matrix, std::nullopt));
                if (trace) {
                    AppearanceTrace piece = *trace;
                    if (repaired) piece.normals_status = 2;
                    // Tests whether a split state is present, not its value: state 0, an inexact
                    // map, still gives colour source 1.
                    piece.colour_source = split ? 1 : 0;
                    piece.split_state = split.value_or(255);
                    piece.map_id = entry->source_id;
                    piece.mapped_to = split ? 0 : entry->mapped_to;
                    piece.palette_index = static_cast<std::uint32_t>(position);
                    out.back().appearance_trace = piece;
                }
            }
            return out;
        }
    }
    // Reached without an indexed map or when the split yielded no pieces.
    const bool repaired = repair_normals(part.mesh);
    if (hasher != nullptr && part.hash_mode == HashMode::Untextured) hash(part.mesh);
    if (trace) {
        if (repaired) trace->normals_status = 2;
        trace->colour_source = entry != nullptr ? 1 : 2;
        if (entry != nullptr) {
            trace->map_id = entry->source_id;
            // The 3 stands when the faces line up but the palette colour differs; the check below
            // replaces it on a match.
            trace->split_state = split.value_or(3);
            if (!split) {
                // The faces line up: the colour is the map's when the first face's palette
                // colour is the body's, component by component.
                const std::uint32_t first =
                    entry->face_colours.empty() ? 0 : entry->face_colours[0];
                // The bound check comes first because a face may name a colour beyond the palette,
                // and the palette may be empty. With face colours {2, 0, 0} and three colours,
                // entry 2 is compared with the body's colour.
                if (first < entry->colours.size() && entry->colours[first] == part.colour) {
                    trace->colour_source = 0;
                    trace->split_state = 0;
                    trace->mapped_to = entry->mapped_to;
                    trace->palette_index = first;
                }
            }
        }
    }
    out.push_back(build_mesh_data(identity, std::move(part.mesh), part.colour,
                                  std::move(part.material_name), marker_of(part.body_marker),
                                  part.mesh_kind, part.site_matrix, std::nullopt));
    if (trace) out.back().appearance_trace = trace;
    return out;
}

} // namespace tessik::processing
