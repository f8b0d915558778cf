// Unsigned decimal numbers from text that outside files, headers and the environment give: an
// optional "+", then digits only, and a value that fits in 64 bits. Anything else (blanks, a
// sign "-", a fraction, no digits, too many) is no number, rather than a wrapped or partial one.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quovix::decimal {

inline std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace quovix::decimal
