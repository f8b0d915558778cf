// The style tables a run's jobs read, and the deferred style replay: the styled items the
// prepass left unresolved are resolved once after the first chunk has reached the sink, the
// run's styles are replaced by the complete ones, and the sink receives one list of colour
// corrections for the elements already delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "indexed_colour.hpp"
#include "job.hpp"
#include "prepass.hpp"
#include "scan.hpp"
#include "style.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::processing {

// The run's style tables, shared read-only with the workers. Only the replay changes them,
// between two chunks, when no job runs; a holder of the old geometry styles keeps reading them
// until it lets go.
struct RunStyles {
    // Geometry item (or coloured face set) to its style, indexed colour dominants merged.
    std::shared_ptr<const GeometryStyles> geometry_styles;
    std::shared_ptr<const IndexedColourMaps> indexed_colour_maps;
    // Object to the colours of its materials.
    std::shared_ptr<const ElementMaterialColours> element_material_colours;
    // Style source id to colour: the colours of `geometry_styles`, what the job metadata reads.
    core::IdMap<Rgba> style_colours;

    // The tables of a finished prepass; its merged geometry styles and maps move in.
    static RunStyles from_prepass(ResolvedPrepass& prepass);
    // Installs new geometry styles and the style colours made from them.
    void replace_styles(std::shared_ptr<const GeometryStyles> styles);
};

// One corrected element: the job's express id and its new colour.
using ColourUpdate = std::pair<std::uint32_t, Rgba>;

namespace pass_metadata {

// The jobs whose style colour differs from the colour they carry, in job order; the
// decoder's refused record ids are appended to `refused`.
std::vector<ColourUpdate> build_color_updates_for_jobs(std::span<const EntityJob> jobs,
                                                       const core::IdMap<Rgba>& style_colours,
                                                       std::string_view bytes,
                                                       const ProcessingIndex& index,
                                                       std::vector<std::uint32_t>& refused);

// Resolves the deferred styled items, installs the complete styles in `styles` and sends the
// corrections of the processed jobs through `on_color_update` (not called without any).
void replay_deferred_styles(std::string_view bytes, const ProcessingIndex& index, RunStyles& styles,
                            ProcessingSink& sink, std::span<const EntityJob> processed,
                            std::span<const ByteSpan> deferred,
                            const IndexedColourDominants& dominants,
                            std::vector<std::uint32_t>& refused);

} // namespace pass_metadata
} // namespace tessik::processing
