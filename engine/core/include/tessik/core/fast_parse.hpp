// One-pass readers for the long numeric lists of tessellated geometry, straight from the record
// bytes: point coordinate lists and triangle index lists.
//
// Each reader returns the complete result or declines (nothing). Declining is not an error: the
// caller reads the same attribute through the entity decoder instead. Only a strict subset of
// STEP is accepted; null and typed values, references, strings, malformed lists and numbers out
// of range all decline. The output vector is the only allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tessik::core::fast_parse {

// The value that marks a face whose indices cannot be used.
inline constexpr std::uint32_t INVALID_INDEX = 0xFFFFFFFFu;

// The bytes of a record's first attribute, from its "(" to the matching ")", when that
// attribute is a list. `record` runs from the record's "#" to its end. Strings are not
// recognised: a parenthesis inside one would be counted.
std::optional<std::string_view> coordinate_list_span(std::string_view record);

namespace coordinates {
// Same result as `comments::parse_coordinates` for every input; runs a loop without comment
// handling when the input holds no "/".
std::optional<std::vector<float>> try_parse_coordinates_direct(std::string_view list);
} // namespace coordinates

namespace comments {
// The numbers of an arbitrarily nested, comma-separated list, flattened in text order and
// correctly rounded straight to single precision. Values that overflow decline the list.
std::optional<std::vector<float>> parse_coordinates(std::string_view list);
// The same list in double precision.
std::optional<std::vector<double>> parse_coordinates_f64(std::string_view list);
} // namespace comments

namespace indices {
// A list of 1-based index triples as 0-based indices, exactly three per inner list. An index of
// 0 or above 32 bits becomes INVALID_INDEX; an inner list without exactly three integers gives
// three INVALID_INDEX values.
std::optional<std::vector<std::uint32_t>> read_coord_index(std::string_view attribute);
} // namespace indices

} // namespace tessik::core::fast_parse
