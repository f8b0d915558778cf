/*
 * Rewrites the formatting library's shortest text for a double as plain decimal by moving the
 * point within its digits, so no precision is added or lost.
 */
#include "profiles/number_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace tessik::geometry::profiles::number_text {

std::string plain(double value) {
    // An infinity or NaN has no digits to shift, so the library's own text goes out as it is.
    if (!std::isfinite(value)) return fmt::format("{}", value);
    std::string shortest = fmt::format("{}", value);
    const auto e = shortest.find('e');
    if (e == std::string::npos) return shortest;
    // Shift the decimal point of the shortest digits by the exponent instead of printing it.
    const int exponent = std::atoi(shortest.c_str() + e + 1);
    std::string mantissa = shortest.substr(0, e);
    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    int point = 0; // digits before the decimal point in `mantissa`
    bool seen_point = false;
    for (char c : mantissa) {
        if (c == '.') {
            seen_point = true;
            continue;
        }
        digits.push_back(c);
        if (!seen_point) ++point;
    }
    // For 1.5e-07 the digits are "15" and the point moves from 1 to -6, giving six zeros after
    // "0." and the text 0.00000015. For 1.5e+20 it moves to 21, so 19 zeros follow the digits.
    point += exponent;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
              digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

} // namespace tessik::geometry::profiles::number_text
