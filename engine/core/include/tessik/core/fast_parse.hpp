// Fast paths for the big numeric lists of tessellated geometry (point coordinates, triangle
// indices), parsed in one pass over the raw record bytes.
//
// All or nothing: a reader yields the full result or declines, and declining just sends the
// caller back to the entity decoder for the same attribute. The accepted syntax is a narrow
// STEP subset on purpose; nulls, typed values, references, strings, malformed lists and
// out-of-range numbers all decline. Nothing is allocated besides the output vector.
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
