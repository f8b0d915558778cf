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

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/processors/texture.hpp"
#include "tessik/processing/mesh_data.hpp"
#include "tessik/processing/style.hpp"

namespace tessik::processing {

// The per-face colours of one tessellated face set (an IfcIndexedColourMap).
struct FullIndexedColourMap {
    // The palette.
    std::vector<Rgba> colours;
    // One palette position (0-based) per face, in face order.
    std::vector<std::uint32_t> face_colours;
    // The face set the map colours.
    std::uint32_t mapped_to = 0;
    // The IfcIndexedColourMap record itself.
    std::uint32_t source_id = 0;
    // 1 when every face has a colour of the palette.
    std::uint8_t exact = 0;
};

// Representation item id (the face set) to its map.
using IndexedColourTable = std::unordered_map<std::uint32_t, FullIndexedColourMap>;

// Every IfcIndexedColourMap of the file that can be read, by the face set it colours.
IndexedColourTable read_indexed_colour_maps(std::span<const std::uint32_t> map_ids,
                                            core::EntityDecoder& decoder);

struct ColourPiece {
    std::uint32_t position = 0;
    Rgba colour{};
    geometry::Mesh mesh;
};

// One piece per palette position the faces use, in the order of first use; nothing when the map
// does not fit the mesh (a face count other than the triangle count, a position past the
// palette) or every face has the same colour.
std::vector<ColourPiece> split_mesh_by_indexed_colour(const geometry::Mesh& mesh,
                                                      const FullIndexedColourMap& entry);

struct ItemMarker {
    // 0 none, 1 the source item id, 2 the secondary item id.
    std::uint32_t tag = 0;
    std::uint32_t id = 0;
};

// How the body's normals came to be: 0 as produced, 1 recomputed after an outward flip, 2
// recomputed because their count was wrong.
enum class NormalsStatus : std::uint8_t { AsProduced = 0, Flipped = 1, Recounted = 2 };

struct BodyPart {
    Rgba colour{};
    const IndexedColourTable* indexed_colours = nullptr;
    std::uint32_t item_id = 0;
    geometry::Mesh mesh;
    ItemMarker body_marker;
    ItemMarker piece_marker;
    std::optional<geometry::processors::texture::TextureAttachment> texture;
    std::optional<std::string> material_name;
    std::optional<std::vector<float>> texture_coords;
    std::uint8_t mesh_kind = 0;
    NormalsStatus normals = NormalsStatus::AsProduced;
};

// The records of one body, in order; never fails. A texture is kept only with exactly two
// texture coordinates per vertex: a consumer (and the weld on the way) would read past a shorter
// list, so such a body is emitted untextured in its colour.
std::vector<MeshData> emit_body(BodyPart part, const MeshIdentity& identity);

} // namespace tessik::processing
