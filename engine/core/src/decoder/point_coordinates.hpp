// The decoder's one-coordinate step inside a point tuple.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

namespace tessik::core::decoder {

// Reads one coordinate of a tuple at `start` in bytes[0, len): blanks and comments, one finite
// numeric literal, blanks and comments. Gives the value and the offset of the byte after the
// trailing blanks and comments, where the caller expects "," or ")". None when there is no
// finite literal there or a comment is left open. Allocates nothing.
std::optional<std::pair<double, std::size_t>>
parse_point_coordinates_end(const char* bytes, std::size_t len, std::size_t start);

} // namespace tessik::core::decoder
