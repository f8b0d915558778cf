// Assembly sub-meshes: how one body of an element (a styled sub-mesh, a representation-map mesh
// or a plain part) becomes its output records. A textured body is one record with its texture;
// an untextured body whose item has per-face indexed colours is cut into one record per colour;
// any other body is one record in its colour.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "indexed_colour.hpp"
#include "mesh_data.hpp"
#include "style.hpp"
#include "tessik/geometry/geom_hash.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/mesh_orient.hpp"
#include "tessik/geometry/processors/texture.hpp"

namespace tessik::processing {

struct ItemMarker {
    // 0 none, 1 the source item id, 2 the secondary item id.
    std::uint32_t tag = 0;
    std::uint32_t id = 0;
};

// How the body's normals came to be: 0 as produced, 1 recomputed after an outward flip, 2
// recomputed because their count was wrong.
enum class NormalsStatus : std::uint8_t { AsProduced = 0, Flipped = 1, Recounted = 2 };

// When a body is folded into the session's geometry hasher: before anything else (body
// sub-meshes), after its normals are repaired and only untextured (plain part meshes), or never
// (representation-map meshes).
enum class HashMode : std::uint8_t { First = 0, Untextured = 1, Never = 2 };

struct BodyPart {
    Rgba colour{};
    const IndexedColourMaps* indexed_colours = nullptr;
    std::uint32_t item_id = 0;
    geometry::Mesh mesh;
    ItemMarker body_marker;
    ItemMarker piece_marker;
    std::optional<geometry::processors::texture::TextureAttachment> texture;
    std::optional<std::string> material_name;
    std::optional<std::vector<float>> texture_coords;
    std::uint8_t mesh_kind = 0;
    // The site placement of a site frame: the records are turned into the site's axes.
    std::optional<std::span<const double>> site_matrix;
    NormalsStatus normals = NormalsStatus::AsProduced;
    HashMode hash_mode = HashMode::Never;
    // The item's own face count, for telling whether per-face colours line up with the body's
    // triangles: tag 0 a triangulated face set (or network) whose coordinate index list holds
    // `count` triangles, 1 a polygonal face set, 2 anything else.
    std::uint64_t source_faces_tag = 2;
    std::uint64_t source_faces = 0;
    // How the texture coordinates were obtained (the codes of `AppearanceTrace::uv_source`);
    // 255 when nothing says.
    std::uint8_t uv_source = 255;
    // What the mesh's outward orientation found; the hasher reads it.
    geometry::mesh_orient::OrientVerdict verdict;
};

// The records of one body, in order; never fails. A texture is kept only with exactly two
// texture coordinates per vertex: a consumer (and the weld on the way) would read past a shorter
// list, so such a body is emitted untextured in its colour.
// With `hasher`, the body is folded into it as the part's hash mode says.
std::vector<MeshData> emit_body(BodyPart part, const MeshIdentity& identity,
                                geometry::geom_hash::GeometryHasher* hasher = nullptr);

} // namespace tessik::processing
