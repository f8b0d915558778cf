/*
 * Decodes, repairs, trims and shortens UTF-8 text. sequence_length alone decides what is
 * well-formed; next and lossy build on it and take a result of 0 as one bad byte, so they move
 * forward on any input. trim reads through next, while cap_text looks only at the bytes around its
 * cut.
 */
#include "base/utf8/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace quovix::utf8 {

std::size_t sequence_length(std::string_view s) {
    if (s.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    // The bounds check comes first, so a sequence cut off by the end of the text is ill-formed and
    // nothing past the end is read.
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    std::uint8_t c = b(0);
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to 0, as stray
    // continuation bytes do.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0; // beyond U+10FFFF
        return 4;
    }
    return 0;
}

char32_t next(std::string_view s, std::size_t& pos) {
    const std::size_t n = sequence_length(s.substr(pos));
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i])); };
    char32_t c = REPLACEMENT;
    switch (n) {
    case 1:
        c = b(pos);
        break;
    case 2:
        c = ((b(pos) & 0x1F) << 6) | (b(pos + 1) & 0x3F);
        break;
    case 3:
        // The lead byte gives the top 4 bits and each continuation byte 6 more: E2 82 AC gives
        // 0x2000 | 0x80 | 0x2C = U+20AC.
        c = ((b(pos) & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
        break;
    case 4:
        c = ((b(pos) & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) |
            (b(pos + 3) & 0x3F);
        break;
    default:
        break;
    }
    pos += n == 0 ? 1 : n;
    return c;
}

std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const std::size_t n = sequence_length(s);
        if (n == 0) {
            out += REPLACEMENT_TEXT;
            s.remove_prefix(1);
        } else {
            out += s.substr(0, n);
            s.remove_prefix(n);
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim(std::string_view s) {
    // These start values survive when no character but white space is found, and then begin < end
    // fails and the result is empty. For "  a b " begin becomes 2 and end 5, so inner spaces stay.
    std::size_t begin = s.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t at = pos;
        if (!is_white_space(next(s, pos))) {
            begin = std::min(begin, at);
            end = pos;
        }
    }
    return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string cap_text(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return std::string(s);
    if (max_bytes < ELLIPSIS.size()) return {};
    // With max_bytes 6, "ab€cd" (7 bytes) starts at cut 3, inside the euro sign, and backs up to
    // 2; the result is "ab…", 5 bytes.
    std::size_t cut = max_bytes - ELLIPSIS.size();
    // Back up over continuation bytes to the start of the sequence the cut falls in; at most
    // three, so that a run of stray continuation bytes is still cut somewhere.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80;
         ++back)
        --cut;
    std::string out(s.substr(0, cut));
    out += ELLIPSIS;
    return out;
}

} // namespace quovix::utf8
