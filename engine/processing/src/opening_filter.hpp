// The opening filter: trades fidelity for speed around doors and windows. Mode 0 changes
// nothing; mode 1 drops every door and window and cuts no opening at all; any other mode drops
// the opaque doors and windows and leaves the openings they fill uncut, keeping glazed ones.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "job.hpp"
#include "style.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::processing {

// What the style prepass knows that the filter reads.
struct OpeningFilterInputs {
    // Host express id to its openings.
    const core::IdMap<std::vector<std::uint32_t>>& void_index;
    // Opening express id to the element that fills it.
    const core::IdMap<std::uint32_t>& opening_fillings;
    // Representation item express id to its style.
    const core::IdMap<GeometryStyleInfo>& geometry_styles;
    // Object express id to the colours of its materials.
    const core::IdMap<std::vector<Rgba>>& element_material_colours;
};

struct OpeningFilterResult {
    // Door and window products whose geometry is not produced.
    core::IdSet skipped_ids;
    // Host express id to the openings to cut from it.
    core::IdMap<std::vector<std::uint32_t>> void_index;
};

// Only jobs of exactly IfcDoor or IfcWindow count as doors and windows. Never fails.
OpeningFilterResult apply_opening_filter(std::span<const EntityJob> jobs,
                                         const OpeningFilterInputs& inputs,
                                         core::EntityDecoder& decoder, std::uint8_t mode);

// Whether a door or window is judged opaque: not named or styled as glass, not transparent by
// its styles, its materials or its type's colour. A record that does not decode is opaque.
bool is_opaque_opening(const EntityJob& job, const OpeningFilterInputs& inputs,
                       core::EntityDecoder& decoder);

} // namespace tessik::processing
