// Stepping over blanks and comments, shared by the in-place readers.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "tessik/core/parser/lexical.hpp"

namespace tessik::core::parser::detail {

// The offset of the first byte at or after `pos` that is neither a blank nor inside a complete
// comment; may be the end of `bytes` or a "/" that opens no comment. None when a comment opened
// there is never closed.
inline std::optional<std::size_t> skip_blanks_and_comments(std::string_view bytes,
                                                           std::size_t pos) {
    const std::size_t n = bytes.size();
    // Machine-written records mostly have nothing to skip between their tokens.
    if (pos < n && !is_step_blank(static_cast<unsigned char>(bytes[pos])) && bytes[pos] != '/')
        return pos;
    while (pos < n) {
        const auto c = static_cast<unsigned char>(bytes[pos]);
        if (is_step_blank(c)) {
            ++pos;
            continue;
        }
        if (c == '/' && pos + 1 < n && bytes[pos + 1] == '*') {
            auto end = lexical::skip_step_comment(bytes, pos);
            if (!end) return std::nullopt;
            pos = *end;
            continue;
        }
        break;
    }
    return pos;
}

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace tessik::core::parser::detail
