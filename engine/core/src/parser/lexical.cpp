/*
 * Finds where STEP comments, strings, keywords and bracketed lists begin and end, working on raw
 * bytes. The lexical functions settle where one comment, escape or string stops;
 * skip_string_or_comment wraps them for the header scans, so that a keyword or bracket in quoted
 * or commented text is not taken for a real one. find_keyword stands apart and compares plain
 * bytes, strings and comments included. Positions are offsets into the view passed in, and no
 * state outlives a call.
 */
#include "tessik/core/parser/lexical.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tessik::core::parser {

namespace {

const char* find_byte(const char* first, const char* last, char c) {
    return static_cast<const char*>(std::memchr(first, c, static_cast<std::size_t>(last - first)));
}

} // namespace

// Returns the offset just past the comment at pos, or none when no comment starts there or it is
// never closed. The search starts at pos + 2 so that the opening star cannot also close: slash,
// star, slash is still open.
std::optional<std::size_t> lexical::skip_step_comment(std::string_view bytes, std::size_t pos) {
    const std::size_t n = bytes.size();
    if (!(pos + 3 < n && bytes[pos] == '/' && bytes[pos + 1] == '*')) return std::nullopt;
    const char* base = bytes.data();
    std::size_t from = pos + 2;
    while (from < n) {
        const char* star = find_byte(base + from, base + n, '*');
        if (!star) return std::nullopt;
        std::size_t k = static_cast<std::size_t>(star - base);
        if (k + 1 < n && bytes[k + 1] == '/') return k + 2;
        // The next possible close takes the bytes at k + 1 and k + 2, so with fewer left there is
        // none.
        if (k + 2 >= n) return std::nullopt;
        from = k + 1;
    }
    return std::nullopt;
}

std::size_t lexical::string_escape_end(std::string_view bytes, std::size_t i) {
    const std::size_t n = bytes.size();
    const auto at = [&](std::size_t k) { return k < n ? bytes[k] : '\0'; };
    if (at(i + 1) == 'S' && at(i + 2) == '\\' && i + 3 < n) return i + 4;
    if (at(i + 1) == 'X' && (at(i + 2) == '2' || at(i + 2) == '4') && at(i + 3) == '\\') {
        const std::size_t width = at(i + 2) == '2' ? 4 : 8;
        std::size_t k = i + 4;
        const auto hex = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        };
        while (k < n && hex(bytes[k])) ++k;
        const std::size_t digits = k - (i + 4);
        if (digits != 0 && digits % width == 0 && bytes.substr(k, 4) == "\\X0\\") return k + 4;
    }
    if (at(i + 1) == '\\') return i + 2;
    return i + 1;
}

// Expects open to be the offset of the opening quote and returns that of the closing one. In
// 'it''s' the quotes at 3 and 4 are a pair, so the search resumes at 5 and returns 6.
std::optional<std::size_t> lexical::find_string_end(std::string_view bytes, std::size_t open) {
    const std::size_t n = bytes.size();
    const char* base = bytes.data();
    std::size_t from = open + 1;
    const char* q = nullptr; // the first quote at or after `from`, once searched
    while (from < n) {
        // A quote already found stays valid until from passes it, so a string with many escapes is
        // not searched again at each one.
        if (!q || q < base + from) q = find_byte(base + from, base + n, '\'');
        if (!q) return std::nullopt;
        std::size_t k = static_cast<std::size_t>(q - base);
        // An escape before the quote may take it as its character: step over the escapes.
        if (const char* s = find_byte(base + from, q, '\\')) {
            from = string_escape_end(bytes, static_cast<std::size_t>(s - base));
            continue;
        }
        if (k + 1 < n && bytes[k + 1] == '\'') {
            from = k + 2;
            continue;
        }
        return k;
    }
    return std::nullopt;
}

namespace {

// Lower rank = rarer anchor letter in IFC keywords.
constexpr std::array<unsigned char, 26> LETTER_RANK = {
    22, 9, 23, 11, 25, 20, 10, 7, 24, 0, 2, 16, 8, 18, 19, 15, 3, 17, 14, 21, 13, 6, 4, 5, 12, 1};

bool equal_fold(const unsigned char* a, const unsigned char* b, std::size_t m) {
    for (std::size_t i = 0; i < m; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

} // namespace

// Returns the offset of the first match, ignoring ASCII case and without checking word boundaries.
// Only the rarest upper-case letter of the keyword is searched for, or its first byte if it has
// none. In IFCWALL that is W with rank 4, so a is 3, and a W at offset 10 makes 7 the start to
// compare.
std::optional<std::size_t> keyword::find_keyword(std::string_view haystack,
                                                 std::string_view keyword) {
    const std::size_t n = haystack.size();
    const std::size_t m = keyword.size();
    if (m == 0 || m > n) return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(keyword.data());
    const auto* h = reinterpret_cast<const unsigned char*>(haystack.data());

    std::size_t a = 0;
    int best = 255;
    for (std::size_t i = 0; i < m; ++i) {
        if (k[i] >= 'A' && k[i] <= 'Z' && LETTER_RANK[k[i] - 'A'] < best) {
            best = LETTER_RANK[k[i] - 'A'];
            a = i;
        }
    }
    const unsigned char anchor = k[a];
    const bool letter = (anchor >= 'A' && anchor <= 'Z') || (anchor >= 'a' && anchor <= 'z');
    const unsigned char up = letter ? static_cast<unsigned char>(anchor & ~0x20) : anchor;
    const unsigned char low = letter ? static_cast<unsigned char>(anchor | 0x20) : anchor;

    // The next upper- and lower-case anchor at or after the search position (null: not searched
    // for yet; the end: there is none), each searched for again only once the search has passed
    // it. Searching for both from every candidate scanned to the end for a case that never
    // comes, once per candidate of the other: a file of upper-case extrusions with no lower-case
    // x took seconds to be told it holds no texture map.
    const unsigned char* const end = h + n;
    const unsigned char* next_up = nullptr;
    // A non-letter anchor has one form, so the second search is marked exhausted from the start.
    const unsigned char* next_low = up == low ? end : nullptr;
    const auto next_of = [&](const unsigned char*& next, unsigned char byte, std::size_t from) {
        if (next == end || (next != nullptr && next >= h + from)) return;
        const void* found = std::memchr(h + from, byte, n - from);
        next = found ? static_cast<const unsigned char*>(found) : end;
    };
    std::size_t pos = a;
    while (pos + (m - a) <= n) {
        // Two-byte search: the earlier of the upper- and lower-case anchor.
        next_of(next_up, up, pos);
        next_of(next_low, low, pos);
        const unsigned char* hit = std::min(next_up, next_low);
        if (hit == end) return std::nullopt;
        std::size_t hpos = static_cast<std::size_t>(hit - h);
        if (hpos >= a && (hpos - a) + m <= n && equal_fold(h + hpos - a, k, m)) return hpos - a;
        if ((hpos >= a) && (hpos - a) + m > n) return std::nullopt;
        pos = hpos + 1;
    }
    return std::nullopt;
}

namespace {

// EndSearch means an unterminated string or comment: nothing after it can be told to lie outside,
// so the callers give up.
enum class Skip { NotSkipped, Skipped, EndSearch };

// At position i: steps over a string or a comment starting there.
Skip skip_string_or_comment(std::string_view text, std::size_t& i) {
    const char c = text[i];
    if (c == '\'') {
        auto end = lexical::find_string_end(text, i);
        if (!end) return Skip::EndSearch;
        i = *end + 1;
        return Skip::Skipped;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        auto end = lexical::skip_step_comment(text, i);
        if (!end) return Skip::EndSearch;
        i = *end;
        return Skip::Skipped;
    }
    return Skip::NotSkipped;
}

} // namespace

// Finds keyword as a whole word outside strings and comments, with an accepted follower after
// optional blanks and comments. Mode 0 accepts only '(', mode 1 only ';', other values both. DATA,
// two blanks and ';' give a match at 0 with the follower at 6.
std::optional<header::scan::KeywordMatch>
header::scan::find_keyword_then(std::string_view text, std::string_view keyword, int mode) {
    const std::size_t n = text.size();
    const std::size_t m = keyword.size();
    if (m == 0 || m > n) return std::nullopt;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* k = reinterpret_cast<const unsigned char*>(keyword.data());
    const unsigned char first = ascii_lower(k[0]);
    std::size_t i = 0;
    while (i < n) {
        if (m > n - i) return std::nullopt;
        switch (skip_string_or_comment(text, i)) {
        case Skip::EndSearch:
            return std::nullopt;
        case Skip::Skipped:
            continue;
        case Skip::NotSkipped:
            break;
        }
        if (ascii_lower(t[i]) == first && (i == 0 || !is_ascii_word_byte(t[i - 1])) &&
            equal_fold(t + i, k, m) && i + m < n && !is_ascii_word_byte(t[i + m])) {
            std::size_t j = i + m;
            while (j < n) {
                if (is_step_blank(t[j])) {
                    ++j;
                    continue;
                }
                if (t[j] == '/' && j + 1 < n && t[j + 1] == '*') {
                    auto end = lexical::skip_step_comment(text, j);
                    // j stays on the slash, which is no accepted follower; the outer loop then
                    // meets the same open comment and ends the search.
                    if (!end) break;
                    j = *end;
                    continue;
                }
                break;
            }
            if (j < n && ((t[j] == '(' && mode != 1) || (t[j] == ';' && mode != 0)))
                return KeywordMatch{i, j};
        }
        ++i;
    }
    return std::nullopt;
}

// Returns the offset of the bracket that closes the one at open. For (a,')',(b)) from 0, the
// quoted bracket at 4 is skipped, depth falls to 1 at 9 and to 0 at 10, which is the result.
std::optional<std::size_t> header::scan::close_paren(std::string_view text, std::size_t open) {
    const std::size_t n = text.size();
    std::size_t depth = 0;
    std::size_t i = open;
    while (i < n) {
        switch (skip_string_or_comment(text, i)) {
        case Skip::EndSearch:
            return std::nullopt;
        case Skip::Skipped:
            continue;
        case Skip::NotSkipped:
            break;
        }
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            // Reached only if open is not at an opening bracket; without this test the unsigned
            // depth would wrap.
            if (depth == 0) return std::nullopt;
            if (--depth == 0) return i;
        }
        ++i;
    }
    return std::nullopt;
}

} // namespace tessik::core::parser
