// The IFC4 assignments that tie one analytical structural member to the physical element it
// stands for, found before an IFC4 source is written as IFC2X3, and the arguments that turn each
// into the IFC2X3 connection of element and member.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "schema_reference.hpp"
#include "step_index.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::exporter::schema_structural_links {

struct StructuralLinks {
    // Endpoints of qualifying assignments: IFC2X3 elements that are not structural members, and
    // structural members.
    core::IdSet elements;
    core::IdSet members;

    // Only the last record of each id in the index takes part.
    static StructuralLinks scan(std::string_view source, const step_index::RecordIndex& index);

    // For an upper-case "IFCRELASSIGNSTOPRODUCT" linking a member to an element: the first four
    // attributes as they stand, then the element, then the member.
    std::optional<std::string> link(std::string_view type,
                                    std::span<const std::string> attributes) const;
};

// (related object, relating product) of an assignment with one related object and no
// RelatedObjectsType.
std::optional<std::pair<std::uint32_t, std::uint32_t>>
endpoints(std::span<const std::string> attributes);
std::optional<std::pair<std::uint32_t, std::uint32_t>>
endpoints(std::span<const std::string_view> attributes);

using schema_reference::slot_ref;

} // namespace tessik::exporter::schema_structural_links
