// The scanner of STEP numeric literals and their correctly rounded conversion, for the in-place
// readers that convert straight to the precision they need.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include <fast_float/fast_float.h>

#include "tessik/core/parser/lexical.hpp"

namespace tessik::core::detail {

constexpr bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// The offset just past the literal at `pos` in p[0, n): optional sign, digits with at most one
// point (at least one digit in all), optional exponent with at least one digit, then the end, a
// blank, ")", "," or "/*". None when no such literal stands there.
inline std::optional<std::size_t> scan_step_literal(const char* p, std::size_t n, std::size_t pos) {
    std::size_t i = pos;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && is_digit_byte(p[i])) ++i, ++digits;
    if (i < n && p[i] == '.') {
        ++i;
        while (i < n && is_digit_byte(p[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (p[i] == 'E' || p[i] == 'e')) {
        ++i;
        if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
        const std::size_t first = i;
        while (i < n && is_digit_byte(p[i])) ++i;
        if (i == first) return std::nullopt;
    }
    if (i == n) return i;
    const auto c = static_cast<unsigned char>(p[i]);
    if (parser::is_step_blank(c) || c == ')' || c == ',' || (c == '/' && i + 1 < n && p[i + 1] == '*'))
        return i;
    return std::nullopt;
}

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
    auto past = scan_step_literal(p, n, pos);
    if (!past) return std::nullopt;
    auto value = convert_step_literal<T>(p, pos, *past);
    if (!value) return std::nullopt;
    return std::pair{*value, *past};
}

} // namespace tessik::core::detail
