// Which direction can serve as the axis of an IFC2X3 structural member once it is written as
// IFC4: the ProfileOrientation of the profile-property relationships that relate it, when they
// agree and the direction has three ratios that are not all zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema_reference.hpp"
#include "step_index.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::exporter::schema_structural_axes {

struct StructuralAxes {
    // Related object -> the direction its relationships name; none when they disagree or name
    // no direction.
    core::IdMap<std::optional<std::uint32_t>> orientations;
    // Directions with three ratios, not all zero.
    core::IdSet directions;

    // Only the last record of each id in the index takes part.
    static StructuralAxes scan(std::string_view source, const step_index::RecordIndex& index);

    // The member's direction when it has one and that direction is usable.
    std::optional<std::uint32_t> axis(std::uint32_t member) const;
};

// The items, untrimmed, of the parenthesised list the text begins with (after blanks and
// comments); nothing when it begins with anything else or the list does not close.
std::optional<std::vector<std::string>> list_items(std::string_view text);

using schema_reference::reference;

} // namespace tessik::exporter::schema_structural_axes
