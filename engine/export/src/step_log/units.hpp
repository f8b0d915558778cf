// Unit names from the front end and from the source's unit records brought to one upper-case
// form, and the source's length unit of a given name. Only reads the source.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "step_log/source.hpp"

namespace tessik::exporter::step_log::units {

// "millimetres" -> "MILLIMETRE", "US survey ft" -> "US SURVEY FOOT"; other texts their
// upper-case form with single spaces.
std::string normalize_map_unit_name(std::string_view text);
// The canonical length-unit name of an upper-case word without separators, or nothing.
std::optional<std::string> canonical(std::string_view upper_word);
// The id of the project's length unit with this normalized name, or nothing.
std::optional<std::uint32_t>
find_length_unit_reference(std::string_view name, const Source& source,
                           const std::function<bool(std::uint32_t)>& deleted);

} // namespace tessik::exporter::step_log::units
