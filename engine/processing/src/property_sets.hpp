// Property sets of spaces and zones: the values their IfcRelDefinesByProperties relations attach
// (single, list, enumerated, reference and bounded values), resolved lazily into each such job's
// property map, under the property name and under "set name.property name".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "job.hpp"
#include "tessik/core/decoder.hpp"

namespace tessik::processing {

// Writes the properties of every job of type IfcSpace, IfcSpaceType, IfcSpatialZone,
// IfcSpatialZoneType or IfcZone that some relation reaches (an empty map when none of its
// properties is usable); other jobs are untouched. Only property sets related to such a job are
// decoded; unreadable records are skipped. Never fails.
void resolve_space_zone_properties_lazy(
    std::span<EntityJob> jobs, core::EntityDecoder& decoder,
    std::span<const std::pair<std::size_t, std::size_t>> relation_spans);

// The text of one value: "#id" for a reference, trimmed strings and enumerations without their
// dots, integers, reals as their shortest positional decimal, list members joined with "; ";
// none for null, derived and a list without any text.
std::optional<std::string> attribute_value_to_string(const core::AttributeValue& value);

} // namespace tessik::processing
