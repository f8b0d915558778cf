// Style prepass: per span list of the scan, one pass turns presentation and relation records
// into the lookup tables all colour decisions of the run read: item -> style, face set ->
// per-face colours, element -> materials and colours, host -> openings, opening -> filling
// element. Styled items that style geometry can be put off until the deferred replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "indexed_colour.hpp"
#include "scan.hpp"
#include "style.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/geometry/void_index.hpp"

namespace tessik::processing {

// (start, end) byte offsets of a record.
using ByteSpan = std::pair<std::size_t, std::size_t>;

struct ResolvedPrepass {
    // Styled items left for the replay, in file order.
    std::vector<ByteSpan> deferred_styled_items;
    // Keyed by the styled geometry item.
    GeometryStyles geometry_styles;
    IndexedColourDominants indexed_colour_dominants;
    IndexedColourMaps indexed_colour_maps;
    // Styled items without an Item (the styles of materials), by the styled item's own id.
    StyledItemColours styled_item_colours;
    MaterialRepresentations material_representations;
    ElementMaterials element_materials;
    ElementMaterialColours element_material_colours;
    geometry::VoidIndex void_index;
    // Opening express id to the element that fills it.
    core::IdMap<std::uint32_t> opening_fillings;
};

// What the two style maps start from instead of empty.
struct StyleSeeds {
    StyledItemColours styled_item_colours;
    GeometryStyles geometry_styles;
};

namespace prepass {

// A decoder over the same bytes and index as the run's own, configured as it is.
using DecoderFactory = std::function<core::EntityDecoder()>;

// The whole prepass; never fails, unreadable records are skipped. With `defer`, styled items
// that style geometry (and those that cannot be read) go to the deferred list instead. With
// `more_decoders` and more than one thread, the materials and the voids are read on decoders
// of their own beside the styles, and what those refuse joins `decoder`'s refused ids; the
// tables are the same either way.
ResolvedPrepass resolve_prepass_with_style_seeds(const PrepassSpans& spans,
                                                 core::EntityDecoder& decoder, bool defer,
                                                 bool keep_full_maps,
                                                 std::optional<StyleSeeds> seeds,
                                                 const DecoderFactory* more_decoders = nullptr);

// Resolves styled items into the three collections, adding to what they hold.
void resolve_styled_items_into(std::span<const RecordSpan> styled_items,
                               core::EntityDecoder& decoder, bool defer,
                               StyledItemColours& styled_item_colours,
                               GeometryStyles& geometry_styles, std::vector<ByteSpan>& deferred);

// Notes the style of a styled item whose Item is set; when several styled items point at the
// same item, the earliest one is kept.
void collect_geometry_style_info(GeometryStyles& geometry_styles,
                                 const core::DecodedEntity& styled_item,
                                 core::EntityDecoder& decoder);

// A new geometry styles map from the styled items at the spans (the replay's input).
GeometryStyles resolve_styled_item_spans(std::span<const ByteSpan> spans,
                                         core::EntityDecoder& decoder);

// Adds each face set's dominant colour as its style unless a styled item styles it already.
void merge_indexed_colours(GeometryStyles& geometry_styles,
                           const IndexedColourDominants& dominants);

} // namespace prepass
} // namespace tessik::processing
