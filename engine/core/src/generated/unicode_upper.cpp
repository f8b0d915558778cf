// Full default upper-casing of UTF-8 text over the generated mapping table.
#include "tessik/core/generated/unicode_upper.hpp"

#include <algorithm>

namespace tessik::core::generated::detail {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool continuation(unsigned char c) noexcept {
    return (c & 0xC0) == 0x80;
}

// Decodes the sequence at `p` (with `left` bytes available). Gives the code point and its
// length, or length 0 and the number of bytes of the ill-formed subpart to replace.
struct Decoded {
    std::uint32_t code_point;
    std::size_t length;
    std::size_t bad;
};

Decoded decode(const unsigned char* p, std::size_t left) noexcept {
    const unsigned char c = p[0];
    std::size_t need;
    std::uint32_t cp;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return {0, 0, 1};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        // The first continuation byte has the narrowed range; the others any continuation.
        const bool ok = i < left && (i == 1 ? (p[i] >= low && p[i] <= high) : continuation(p[i]));
        if (!ok) return {0, 0, i};
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    return {cp, need + 1, 0};
}

const UpperMapping* find_mapping(std::uint32_t cp) noexcept {
    const UpperMapping* end = UPPER_MAPPINGS + UPPER_MAPPING_COUNT;
    const UpperMapping* it =
        std::lower_bound(UPPER_MAPPINGS, end, cp, [](const UpperMapping& m, std::uint32_t value) {
            return m.code_point < value;
        });
    return it != end && it->code_point == cp ? it : nullptr;
}

// Feeds the upper-case form of `text` to `emit` piece by piece; stops when `emit` says false.
template <class Emit>
bool upper_case_pieces(std::string_view text, Emit&& emit) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            const char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            if (!emit(std::string_view(&upper, 1))) return false;
            ++i;
            continue;
        }
        const Decoded d = decode(p + i, n - i);
        if (d.length == 0) {
            if (!emit(REPLACEMENT)) return false;
            i += d.bad;
            continue;
        }
        const UpperMapping* m = find_mapping(d.code_point);
        const std::string_view piece =
            m ? std::string_view(m->utf8, m->length) : text.substr(i, d.length);
        if (!emit(piece)) return false;
        i += d.length;
    }
    return true;
}

} // namespace

bool upper_case_into(std::string_view text, char* out, std::size_t capacity,
                     std::size_t& length) noexcept {
    length = 0;
    return upper_case_pieces(text, [&](std::string_view piece) {
        if (piece.size() > capacity - length) return false;
        std::copy(piece.begin(), piece.end(), out + length);
        length += piece.size();
        return true;
    });
}

std::string upper_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    upper_case_pieces(text, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

} // namespace tessik::core::generated::detail
