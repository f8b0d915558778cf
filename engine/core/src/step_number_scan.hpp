// STEP numeric literals converted straight to the precision a reader needs, so that single
// precision values are rounded once from the text and never by way of a double.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include <fast_float/fast_float.h>

#include "tessik/core/parser/numeric_literal.hpp"

namespace tessik::core::detail {

constexpr bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// The literal p[first, past) converted with round-to-nearest-even to T; none when the
// conversion does not take the whole literal or the value is not finite.
template <class T>
std::optional<T> convert_step_literal(const char* p, std::size_t first, std::size_t past) {
    // The converter takes no leading "+"; negation is exact, so the sign may be applied after.
    if (p[first] == '+') ++first;
    T value{};
    auto res = fast_float::from_chars(p + first, p + past, value);
    if (res.ptr != p + past || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A literal at `pos`, converted: its value and the offset just past it.
template <class T>
std::optional<std::pair<T, std::size_t>> read_step_literal(const char* p, std::size_t n,
                                                           std::size_t pos) {
    auto shape = parser::numeric_literal::scan_step_literal(std::string_view(p + pos, n - pos));
    if (!shape) return std::nullopt;
    const std::size_t past = pos + shape->length;
    auto value = convert_step_literal<T>(p, pos, past);
    if (!value) return std::nullopt;
    return std::pair{*value, past};
}

} // namespace tessik::core::detail
