/*
 * Steps over one coordinate of a point tuple and returns its value with the offset at which the
 * caller goes on.
 */
#include "decoder/point_coordinates.hpp"

#include <string_view>

#include "parser/step_skip.hpp"
#include "tessik/core/parser/numeric_literal.hpp"

namespace tessik::core::decoder {

std::optional<std::pair<double, std::size_t>>
parse_point_coordinates_end(const char* bytes, std::size_t len, std::size_t start) {
    const std::string_view b(bytes, len);
    auto at = parser::detail::skip_blanks_and_comments(b, start);
    if (!at || *at >= len) return std::nullopt;
    auto number = parser::numeric_literal::parse_step_numeric(b.substr(*at));
    if (!number) return std::nullopt;
    // The length counts from the first byte of the number, not from start. For "( 1.5 ," with
    // start 1, the number begins at 2, has length 3, and the result is offset 6, the comma.
    auto after = parser::detail::skip_blanks_and_comments(b, *at + number->length);
    if (!after) return std::nullopt;
    return std::pair{number->value, *after};
}

} // namespace tessik::core::decoder
