// Per-face colours of tessellated face sets (IfcIndexedColourMap): the whole map of each face
// set, its dominant colour for places that need one colour, the set of face sets whose colours
// vary, and the cut of such a face set's mesh into one mesh per colour.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "style.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::processing {

// The per-face colours of one face set. `colours` and `face_colours` are never empty and every
// value of `face_colours` is a position in `colours`.
struct FullIndexedColourMap {
    std::vector<Rgba> colours;
    // One per face, in the face set's order.
    std::vector<std::uint32_t> face_colours;
    // The face set's express id.
    std::uint32_t mapped_to = 0;
    // The IfcIndexedColourMap record's own express id.
    std::uint32_t source_id = 0;
    // 1 when every colour entry had three numbers in 0..1 and every index named a colour.
    std::uint8_t exact = 0;

    // The colour most faces use; among equal counts the lowest position.
    Rgba dominant() const;
    // Whether the faces use at least two different positions.
    bool varies() const;

    bool operator==(const FullIndexedColourMap&) const = default;
};

// Face set express id to its map.
using IndexedColourMaps = core::IdMap<FullIndexedColourMap>;
// Face set express id to its dominant colour.
using IndexedColourDominants = core::IdMap<Rgba>;

namespace style {

// The map of a decoded IfcIndexedColourMap; none when it lacks its face set, colours or
// indices, or no colour entry is readable.
std::optional<FullIndexedColourMap> resolve_indexed_colour_map_full(const core::DecodedEntity& map,
                                                                    core::EntityDecoder& decoder);

// One mesh per colour the faces use, in ascending colour position, each with the source mesh's
// frame; none when the mesh's triangles do not match the map's faces one for one, all faces
// share one colour, or fewer than two meshes would result.
std::optional<std::vector<std::tuple<std::uint32_t, Rgba, geometry::Mesh>>>
split_mesh_by_indexed_colour(const geometry::Mesh& mesh, const FullIndexedColourMap& map);

// The face sets whose colours vary, shared with every worker's router; none when there are none.
std::shared_ptr<const core::IdSet> indexed_colour_split_guard_ids(const IndexedColourMaps& maps);

// Whether the element's representation, mapped items included, holds a face set whose colours
// vary.
bool element_reaches_indexed_colour(const core::DecodedEntity& element,
                                    const IndexedColourMaps& maps, core::EntityDecoder& decoder);

// The first item of the element's representations (mapped items not entered) that has a map.
std::optional<std::pair<std::uint32_t, const FullIndexedColourMap*>>
find_indexed_colour_for_element(const core::DecodedEntity& element, const IndexedColourMaps& maps,
                                core::EntityDecoder& decoder);

} // namespace style
} // namespace tessik::processing
