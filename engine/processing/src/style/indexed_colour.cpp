/*
 * Decodes indexed colour maps and uses them to colour single triangles of a face set.
 * resolve_indexed_colour_map_full turns a record into a palette plus one zero-based palette
 * position per face, and split_mesh_by_indexed_colour cuts a mesh into one part per colour by
 * pairing triangle t with face t. The split indexes the palette unchecked and relies on the
 * resolver having clamped each position. The other functions tell which face sets have more than
 * one position in use and whether an element's representations lead to a mapped face set.
 */
#include "indexed_colour.hpp"

#include <algorithm>
#include <cmath>

namespace tessik::processing {

using V = core::generated::schema::Variant;

// The colour used by the most faces. Positions 2, 0, 2, 0 count as 2, 0, 2 and give colour 0; with
// no faces the first colour wins. The palette must not be empty, or at() throws; the resolver
// returns no map with an empty one.
Rgba FullIndexedColourMap::dominant() const {
    std::vector<std::uint32_t> counts(colours.size(), 0);
    for (const std::uint32_t c : face_colours)
        if (c < counts.size()) ++counts[c];
    // max_element keeps the first of equal counts, the lowest position.
    const auto best = std::max_element(counts.begin(), counts.end());
    return colours.at(static_cast<std::size_t>(best - counts.begin()));
}

// Some neighbours differ exactly when not all positions are equal, so one pass is enough.
// Positions are compared, not colours: two entries with the same RGBA still count as varying. An
// empty list does not vary.
bool FullIndexedColourMap::varies() const {
    return std::adjacent_find(face_colours.begin(), face_colours.end(), std::not_equal_to<>()) !=
           face_colours.end();
}

namespace style {

namespace {

// A NaN fails both comparisons and so counts as outside.
bool unit_interval(double v) {
    return v >= 0.0 && v <= 1.0;
}

} // namespace

std::optional<FullIndexedColourMap> resolve_indexed_colour_map_full(const core::DecodedEntity& map,
                                                                    core::EntityDecoder& decoder) {
    if (map.attribute_count() < 2) return std::nullopt;
    const auto face_set = detail::ref_at(map, 0);
    if (!face_set) return std::nullopt;
    // One opacity applies to the whole palette; when the attribute has no number the colours are
    // opaque.
    float opacity = 1.0f;
    if (const auto o = map.get_float(1))
        opacity = std::min(1.0f, std::max(0.0f, static_cast<float>(*o)));
    // Must come before get(3) is dereferenced below.
    if (map.attribute_count() < 4) return std::nullopt;
    const auto list_id = detail::ref_at(map, 2);
    const auto* index = map.get(3)->get_if<core::AttributeValue::List>();
    if (!list_id || index == nullptr || index->empty()) return std::nullopt;
    auto list = decoder.decode_by_id(*list_id);
    if (!list) return std::nullopt;
    const core::AttributeValue* colour_list = list->get(0);
    const auto* entries = colour_list ? colour_list->get_if<core::AttributeValue::List>() : nullptr;
    if (entries == nullptr) return std::nullopt;

    FullIndexedColourMap full;
    full.mapped_to = *face_set;
    full.source_id = map.id;
    bool exact = true;
    full.colours.reserve(entries->size());
    for (const core::AttributeValue& entry : *entries) {
        const auto* numbers = entry.get_if<core::AttributeValue::List>();
        std::optional<double> rgb[3];
        if (numbers != nullptr && numbers->size() >= 3)
            for (std::size_t c = 0; c < 3; ++c) rgb[c] = numbers->float_at(c);
        if (!rgb[0] || !rgb[1] || !rgb[2]) {
            // An unreadable entry is dropped, so later entries move up one position.
            exact = false;
            continue;
        }
        // A component outside 0..1 is kept as it is and only clears the exact flag; the entry is
        // not dropped, so positions do not shift.
        if (!unit_interval(*rgb[0]) || !unit_interval(*rgb[1]) || !unit_interval(*rgb[2]))
            exact = false;
        full.colours.push_back({static_cast<float>(*rgb[0]), static_cast<float>(*rgb[1]),
                                static_cast<float>(*rgb[2]), opacity});
    }
    if (full.colours.empty()) return std::nullopt;
    const auto last = static_cast<std::int64_t>(full.colours.size() - 1);
    full.face_colours.reserve(index->size());
    for (std::size_t i = 0; i < index->size(); ++i) {
        const auto v = index->int_at(i);
        if (!v) {
            // An unreadable index still takes a slot, at the first colour. Leaving it out would
            // shift the later faces and break the match of one entry per triangle.
            exact = false;
            full.face_colours.push_back(0);
            continue;
        }
        // Indices in the record start at 1. With three colours, last is 2: index 1 becomes 0 and 3
        // becomes 2, while 0 is clamped to 0 and 7 to 2, and those two clear the exact flag.
        if (*v < 1 || *v > last + 1) exact = false;
        // Compared before the subtraction, which would overflow for the smallest integer.
        const std::int64_t position = *v < 1 ? 0 : std::min(*v - 1, last);
        full.face_colours.push_back(static_cast<std::uint32_t>(position));
    }
    full.exact = exact ? 1 : 0;
    return full;
}

std::optional<std::vector<std::tuple<std::uint32_t, Rgba, geometry::Mesh>>>
split_mesh_by_indexed_colour(const geometry::Mesh& mesh, const FullIndexedColourMap& map) {
    const std::size_t triangles = mesh.indices.size() / 3;
    // Face t colours triangle t, so the counts have to agree; a mesh that gained or lost triangles
    // cannot be matched. A map with a single position in use has nothing to split.
    if (mesh.indices.size() <= 2 || triangles != map.face_colours.size() || !map.varies())
        return std::nullopt;
    std::vector<std::optional<geometry::Mesh>> groups(map.colours.size());
    // Normals are carried over only when they run parallel to the positions; otherwise the parts
    // get none from here.
    const bool normals = mesh.normals.size() == mesh.positions.size();
    const std::size_t values = mesh.positions.size();
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* corner = &mesh.indices[3 * t];
        // Drops a triangle with a corner beyond the positions. With 9 values, vertex 2 ends at 8
        // and passes, vertex 3 would end at 11 and fails. The arithmetic is done in size_t because
        // 3 * v can overflow 32 bits.
        if (std::any_of(corner, corner + 3,
                        [&](std::uint32_t v) { return 3 * std::size_t{v} + 2 >= values; }))
            continue;
        auto& slot = groups[map.face_colours[t]];
        // A group is made when its first triangle arrives, so colours without triangles give no
        // part.
        if (!slot) slot = mesh.empty_like();
        geometry::Mesh& group = *slot;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t at = 3 * std::size_t{corner[k]};
            // Each corner gets a vertex of its own, even where the source triangles share one, so
            // no index remapping is needed. The position is taken before the insert, which makes
            // it the index of the vertex about to be added.
            const auto next = static_cast<std::uint32_t>(group.positions.size() / 3);
            group.positions.insert(group.positions.end(), mesh.positions.begin() + at,
                                   mesh.positions.begin() + at + 3);
            if (normals)
                group.normals.insert(group.normals.end(), mesh.normals.begin() + at,
                                     mesh.normals.begin() + at + 3);
            group.indices.push_back(next);
        }
    }
    std::vector<std::tuple<std::uint32_t, Rgba, geometry::Mesh>> parts;
    for (std::size_t c = 0; c < groups.size(); ++c)
        if (groups[c])
            parts.emplace_back(static_cast<std::uint32_t>(c), map.colours[c],
                               std::move(*groups[c]));
    // Skipped triangles can leave a single colour although the map varies; that is no split
    // either.
    if (parts.size() < 2) return std::nullopt;
    return parts;
}

std::shared_ptr<const core::IdSet> indexed_colour_split_guard_ids(const IndexedColourMaps& maps) {
    core::IdSet ids;
    for (const auto& [face_set, map] : maps)
        if (map.varies()) ids.insert(map.mapped_to);
    // Null stands for no face set at all, so callers have to test the pointer before using the
    // set.
    if (ids.empty()) return nullptr;
    return std::make_shared<const core::IdSet>(std::move(ids));
}

namespace {

// The MappedRepresentation of a mapped item's MappingSource.
std::optional<std::uint32_t> mapped_representation(const core::DecodedEntity& item,
                                                   core::EntityDecoder& decoder) {
    // Other items give none, which is how the walk in element_reaches_indexed_colour stops at
    // plain geometry.
    if (item.ifc_type.variant() != V::IfcMappedItem) return std::nullopt;
    const auto source = detail::ref_at(item, 0);
    if (!source) return std::nullopt;
    auto map = decoder.decode_by_id(*source);
    if (!map || map->attribute_count() < 2) return std::nullopt;
    return detail::ref_at(*map, 1);
}

std::optional<std::vector<std::uint32_t>>
element_representations(const core::DecodedEntity& element, core::EntityDecoder& decoder) {
    const auto shape_id = detail::ref_at(element, 6);
    if (!shape_id) return std::nullopt;
    return detail::shape_representations(*shape_id, decoder);
}

} // namespace

bool element_reaches_indexed_colour(const core::DecodedEntity& element,
                                    const IndexedColourMaps& maps, core::EntityDecoder& decoder) {
    if (element.attribute_count() < 7) return false;
    auto stack = element_representations(element, decoder);
    if (!stack) return false;
    core::IdSet visited;
    while (!stack->empty()) {
        const std::uint32_t r = stack->back();
        stack->pop_back();
        // A representation is expanded once. This ends the loop when mapped items refer back to
        // each other and saves work when many share one map.
        if (!visited.insert(r).second) continue;
        const auto items = detail::representation_items(r, decoder);
        if (!items) continue;
        for (const std::uint32_t i : *items) {
            // Only a map with more than one position in use counts; an item with a uniform map is
            // searched further like any other.
            if (auto it = maps.find(i); it != maps.end() && it->second.varies()) return true;
            auto item = decoder.decode_by_id(i);
            if (!item) continue;
            if (const auto mapped = mapped_representation(*item, decoder))
                stack->push_back(*mapped);
        }
    }
    return false;
}

// Unlike element_reaches_indexed_colour, this looks at direct items only, does not follow mapped
// items and accepts uniform maps too. The returned pointer refers into `maps` and is valid only as
// long as that entry is.
std::optional<std::pair<std::uint32_t, const FullIndexedColourMap*>>
find_indexed_colour_for_element(const core::DecodedEntity& element, const IndexedColourMaps& maps,
                                core::EntityDecoder& decoder) {
    const auto representations = element_representations(element, decoder);
    if (!representations) return std::nullopt;
    for (const std::uint32_t r : *representations) {
        const auto items = detail::representation_items(r, decoder);
        if (!items) continue;
        for (const std::uint32_t i : *items)
            if (auto it = maps.find(i); it != maps.end()) return std::pair{i, &it->second};
    }
    return std::nullopt;
}

} // namespace style
} // namespace tessik::processing
