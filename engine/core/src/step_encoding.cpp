/*
 * Decodes the text forms of STEP files into UTF-8 strings, bytes or optional text. A string
 * literal loses its outer quotes, has ill-formed UTF-8 replaced and doubled quotes collapsed, and
 * then has its backslash directives decoded. Text that needs no change is returned as a borrowed
 * view of the input, so the caller must keep that input alive; changed text is owned by the
 * result. A directive that does not qualify is kept as literal text instead of failing.
 */
#include "tessik/core/step_encoding.hpp"

#include <cstring>

#include "step_codepages.hpp"
#include "tessik/core/parser/lexical.hpp"

namespace tessik::core::step_encoding {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Surrogates are excluded because they have no UTF-8 encoding of their own.
constexpr bool is_scalar_value(char32_t cp) {
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

constexpr int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is ill-formed; `bad_len` is then
// the length of its maximal subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad_len,
                          char32_t* cp = nullptr) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        if (cp) *cp = b;
        return 1;
    }
    std::size_t need;
    // Bounds for the first continuation byte. They are narrowed after E0 and F0 to reject overlong
    // forms, after ED to reject surrogates, and after F4 to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t value;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        value = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        value = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        bad_len = 1;
        return 0;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            // Counts the bytes accepted so far: E2 82 at the end of the text gives 2, so the pair
            // is later replaced as one unit.
            bad_len = j - i;
            return 0;
        }
        const auto c = static_cast<unsigned char>(s[j]);
        if (c < lo || c > hi) {
            bad_len = j - i;
            return 0;
        }
        // Each byte adds six bits. For E2 82 AC the value goes 2, then 130, then 8364, which is
        // U+20AC.
        value = (value << 6) | (c & 0x3F);
        // The special bounds apply to the first continuation byte; later ones take the full range.
        lo = 0x80;
        hi = 0xBF;
    }
    if (cp) *cp = value;
    return need + 1;
}

// First offset at which `s` is not well-formed UTF-8, or s.size().
std::size_t first_ill_formed(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(s, i, bad);
        if (len == 0) return i;
        i += len;
    }
    return s.size();
}

constexpr bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Appends the decoded \X2\ (width 4) or \X4\ (width 8) run, or returns false when the run does
// not qualify: empty, not a multiple of the width, or not all hex digits.
bool append_hex_run(std::string_view run, std::size_t width, std::string& out) {
    // All checks come before the first append, so a refused run leaves the output untouched and
    // the caller can write it literally.
    if (run.empty() || run.size() % width != 0) return false;
    for (char c : run)
        if (hex_value(static_cast<unsigned char>(c)) < 0) return false;
    auto group = [&](std::size_t g) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < width; ++k)
            v = (v << 4) | static_cast<std::uint32_t>(
                               hex_value(static_cast<unsigned char>(run[g * width + k])));
        return v;
    };
    const std::size_t count = run.size() / width;
    if (width == 8) {
        for (std::size_t g = 0; g < count; ++g) {
            const char32_t cp = group(g);
            append_code_point(out, is_scalar_value(cp) ? cp : REPLACEMENT);
        }
        return true;
    }
    for (std::size_t g = 0; g < count; ++g) {
        const std::uint32_t u = group(g);
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
        // extra increment skips the low half. A high half without a partner is replaced alone, and
        // the next group is then read on its own.
        if (u >= 0xD800 && u <= 0xDBFF && g + 1 < count) {
            const std::uint32_t low = group(g + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++g;
                continue;
            }
        }
        append_code_point(out, (u >= 0xD800 && u <= 0xDFFF) ? REPLACEMENT : char32_t{u});
    }
    return true;
}

} // namespace

// Does no validation: callers must already have replaced surrogates and values above U+10FFFF.
// U+00E9, for example, becomes the bytes C3 A9.
void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool append_utf8_lossy(std::string_view bytes, std::string& out) {
    bool replaced = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t bad_at = i + first_ill_formed(bytes.substr(i));
        out.append(bytes.data() + i, bad_at - i);
        if (bad_at == bytes.size()) break;
        std::size_t bad = 1;
        // Called for bad alone, which is at least 1 for an ill-formed sequence, so the loop always
        // moves forward.
        utf8_sequence(bytes, bad_at, bad);
        append_code_point(out, REPLACEMENT);
        replaced = true;
        i = bad_at + bad;
    }
    return replaced;
}

DecodedText from_utf8_lossy(std::string_view bytes) {
    if (first_ill_formed(bytes) == bytes.size()) return DecodedText::borrowed(bytes);
    std::string out;
    // One bad byte grows into a three-byte replacement character; the extra room absorbs a few of
    // these without reallocating.
    out.reserve(bytes.size() + 8);
    append_utf8_lossy(bytes, out);
    return DecodedText::owned(std::move(out));
}

// Removes whole characters, never parts of them. Ill-formed bytes are not white space and stop the
// trimming on their side.
std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e) {
        std::size_t bad = 0;
        char32_t cp = 0;
        const std::size_t len = utf8_sequence(text.substr(0, e), b, bad, &cp);
        if (len == 0 || !is_white_space(cp)) break;
        b += len;
    }
    while (e > b) {
        // Steps back over at most three continuation bytes to reach a lead byte, as no UTF-8
        // sequence is longer than four, and never back past the start already trimmed.
        std::size_t start = e - 1;
        while (start > b && e - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t bad = 0;
        char32_t cp = 0;
        const std::string_view tail = text.substr(0, e);
        const std::size_t len = utf8_sequence(tail, start, bad, &cp);
        // The sequence must end exactly at e; otherwise the last bytes are stray continuation
        // bytes and stay in the text.
        if (len != e - start || !is_white_space(cp)) break;
        e = start;
    }
    return text.substr(b, e - b);
}

// Remembers the last hit, or that none is left, so a string with many unterminated runs is not
// rescanned for each of them. This holds only if positions never decrease between calls: an
// earlier marker would not be noticed.
std::optional<std::size_t> X0Search::next_from(std::size_t position) {
    if (state_ == State::NoneFound) return std::nullopt;
    if (state_ == State::Found && found_ >= position) return found_;
    if (position > text_.size() || text_.size() - position < 4) {
        state_ = State::NoneFound;
        return std::nullopt;
    }
    const std::size_t at = text_.find("\\X0\\", position);
    if (at == std::string_view::npos) {
        state_ = State::NoneFound;
        return std::nullopt;
    }
    state_ = State::Found;
    found_ = at;
    return at;
}

DecodedText decode_ifc_string(std::string_view text) {
    const std::size_t n = text.size();
    const char* base = text.data();
    const void* first = n ? std::memchr(base, '\\', n) : nullptr;
    if (!first) return DecodedText::borrowed(text);

    std::string out;
    out.reserve(n);
    X0Search x0(text);
    unsigned part = 1;
    std::size_t copied = 0;
    std::size_t i = static_cast<std::size_t>(static_cast<const char*>(first) - base);
    while (true) {
        // Copies the plain stretch between the last directive and this backslash.
        out.append(base + copied, i - copied);
        // i is at a backslash.
        std::size_t next;
        if (i + 3 < n && text[i + 1] == 'S' && text[i + 2] == '\\') {
            std::size_t bad = 1;
            char32_t k = 0;
            std::size_t len = utf8_sequence(text, i + 3, bad, &k);
            if (len == 0) { // only reachable for text that is not valid UTF-8
                len = bad;
                k = REPLACEMENT;
            }
            // Adds 128 to the character: "\S\D" turns 68 into 196, U+00C4.
            char32_t cp = k + 128;
            // The range keeps the sum within 0xA0 to 0xFF, the columns of the table. An unassigned
            // byte, mapped to 0, keeps the plain sum.
            if (part >= step_codepages::FIRST_PART && k >= 32 && k <= 127) {
                const std::uint16_t mapped = step_codepages::upper_half_code_point(part, cp);
                if (mapped != 0) cp = mapped;
            }
            append_code_point(out, is_scalar_value(cp) ? cp : REPLACEMENT);
            next = i + 3 + len;
        } else if (i + 3 < n && text[i + 1] == 'P' && text[i + 3] == '\\') {
            const char p = text[i + 2];
            // A selects part 1 and E part 5. Another character leaves the part alone, yet the
            // directive is still removed from the text.
            if (p >= 'A' && p <= 'I') part = static_cast<unsigned>(p - 'A') + 1;
            next = i + 4;
        } else if (i + 4 < n && text[i + 1] == 'X' && text[i + 2] == '\\' &&
                   hex_value(static_cast<unsigned char>(text[i + 3])) >= 0 &&
                   hex_value(static_cast<unsigned char>(text[i + 4])) >= 0) {
            const int hh = hex_value(static_cast<unsigned char>(text[i + 3])) * 16 +
                           hex_value(static_cast<unsigned char>(text[i + 4]));
            append_code_point(out, static_cast<char32_t>(hh));
            next = i + 5;
        } else {
            // Zero means that nothing was decoded; a real continuation is at least i + 1, so the
            // two cannot be confused.
            next = 0;
            const bool x2 = text.substr(i, 4) == "\\X2\\";
            const bool x4 = !x2 && text.substr(i, 4) == "\\X4\\";
            if (x2 || x4) {
                if (auto e = x0.next_from(i + 4)) {
                    // In "\X2\00E9\X0\" at i = 0 the terminator is at 8, the run is "00E9" and
                    // reading resumes at 12.
                    if (append_hex_run(text.substr(i + 4, *e - (i + 4)), x2 ? 4 : 8, out))
                        next = *e + 4;
                }
            }
            if (next == 0) {
                // A doubled backslash stands for one. A backslash that starts no usable directive
                // is kept, and the characters after it are read as ordinary text.
                if (i + 1 < n && text[i + 1] == '\\') {
                    out += '\\';
                    next = i + 2;
                } else {
                    out += '\\';
                    next = i + 1;
                }
            }
        }
        copied = next;
        if (next >= n) break;
        const void* bs = std::memchr(base + next, '\\', n - next);
        if (!bs) {
            out.append(base + next, n - next);
            break;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(bs) - base);
    }
    return DecodedText::owned(std::move(out));
}

DecodedText decode_step_literal_inner(std::string_view inner) {
    // Repair comes first, so the directive decoder receives valid UTF-8 on every path.
    DecodedText valid = from_utf8_lossy(inner);
    const bool has_quote = std::memchr(inner.data(), '\'', inner.size()) != nullptr;
    if (valid.is_borrowed() && !has_quote) return decode_ifc_string(inner);

    std::string text;
    if (has_quote) {
        const std::string_view v = valid.view();
        text.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            text += v[i];
            // Skips the second quote of a pair, so "it''s" becomes "it's". This has to happen
            // before the directives are decoded, or two quotes produced by \X\27\X\27 would also
            // merge into one.
            if (v[i] == '\'' && i + 1 < v.size() && v[i + 1] == '\'') ++i;
        }
    } else {
        text = std::move(valid).into_string();
    }
    DecodedText decoded = decode_ifc_string(text);
    // A borrowed result would point into the local text, which dies on return, so the string
    // itself is handed over.
    if (decoded.is_borrowed()) return DecodedText::owned(std::move(text));
    return decoded;
}

std::optional<DecodedText> decode_step_literal(std::string_view quoted) {
    // The length test keeps a single quote from serving as both the opening and the closing one.
    if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'') return std::nullopt;
    return decode_step_literal_inner(quoted.substr(1, quoted.size() - 2));
}

// The leading digit counts unused bits, so only 0, meaning whole bytes, is accepted. The digit
// plus pairs makes the length odd: "01F" gives the byte 0x1F, and "0" gives an empty vector rather
// than nullopt.
std::optional<std::vector<std::uint8_t>> decode_step_binary(std::string_view text) {
    if (!text.empty() && text.front() == '"') text.remove_prefix(1);
    if (!text.empty() && text.back() == '"') text.remove_suffix(1);
    if (text.empty() || text.size() % 2 == 0 || text.front() != '0') return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 1; i + 1 < text.size(); i += 2) {
        const int hi = hex_value(static_cast<unsigned char>(text[i]));
        const int lo = hex_value(static_cast<unsigned char>(text[i + 1]));
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

// Treats missing text, blank text and a lone "$", the STEP null, alike. The result is a view into
// the text passed in.
std::optional<std::string_view> optional_text(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    while (!t.empty() && parser::is_step_blank(static_cast<unsigned char>(t.front())))
        t.remove_prefix(1);
    while (!t.empty() && parser::is_step_blank(static_cast<unsigned char>(t.back())))
        t.remove_suffix(1);
    if (t.empty() || t == "$") return std::nullopt;
    return t;
}

} // namespace tessik::core::step_encoding
