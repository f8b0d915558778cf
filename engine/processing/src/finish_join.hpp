// Model finishes: how each styled surface reflects light (metal or not, how rough), read from
// its IfcSurfaceStyleRendering, and the join of each output mesh back to the styled item it came
// from, through the item the mesh names or else through the element's style sources of the
// mesh's exact colour.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "scan.hpp"
#include "style.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::processing {

using GeometryFinishes = core::IdMap<SpecularMaterial>;

namespace style {

// The finish of an IfcSurfaceStyle's first rendering that carries reflection data.
std::optional<SpecularMaterial> extract_surface_style_specular(std::uint32_t id,
                                                               core::EntityDecoder& decoder);
// Geometry item to the finish of its first styled item (items first styled by a fill have none).
GeometryFinishes resolve_geometry_finishes(std::span<const RecordSpan> styled_items,
                                           core::EntityDecoder& decoder);

// The colour of an item's style, or none when the item counts as unstyled.
using StyleColourLookup = std::function<std::optional<Rgba>(std::uint32_t)>;

// The finish of one mesh of element `express_id`; `style_sources` memoises each element's
// style sources.
std::optional<SpecularMaterial>
join_finish(std::uint32_t express_id, std::optional<std::uint32_t> source_item,
            const Rgba& mesh_colour, const StyleColourLookup& colour_of,
            const GeometryFinishes& finishes,
            core::IdMap<std::vector<std::uint32_t>>& style_sources, core::EntityDecoder& decoder);

} // namespace style

// The run's finishes, used on the driver's thread only.
class ModelFinishes {
public:
    // `decoder` is a decoder of its own over the run's index.
    static ModelFinishes from_spans(std::span<const RecordSpan> styled_items,
                                    core::EntityDecoder decoder);

    std::optional<SpecularMaterial> finish_for_mesh(const MeshData& mesh);

    const GeometryStyles& styles() const { return styles_; }
    const GeometryFinishes& finishes() const { return finishes_; }

private:
    explicit ModelFinishes(core::EntityDecoder decoder) : decoder_(std::move(decoder)) {}

    core::EntityDecoder decoder_;
    GeometryStyles styles_;
    GeometryFinishes finishes_;
    core::IdMap<std::vector<std::uint32_t>> style_sources_;
};

} // namespace tessik::processing
