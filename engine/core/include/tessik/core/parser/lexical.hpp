// Low-level byte scanning used by all STEP readers: blanks, comments, strings, keyword search.
//
// Blank = byte 9..13 or 32. A comment opens with "/*", closes at the first "*/" after it, does
// not nest, and needs two bytes after the opener ("/*/" is not a comment, "/**/" is). A string
// ends at the first "'" that is neither doubled nor right after the three bytes \S\ (that escape
// takes the quote as its character). No allocation anywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessik::core::parser {

// The bytes 9 to 13 and 32, as one bit test.
constexpr bool is_step_blank(unsigned char b) {
    return b <= 32 && ((0x100003E00ull >> b) & 1) != 0;
}
static_assert([] {
    for (unsigned b = 0; b < 256; ++b)
        if (is_step_blank(static_cast<unsigned char>(b)) != ((b >= 9 && b <= 13) || b == 32))
            return false;
    return true;
}());

constexpr bool is_ascii_word_byte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

constexpr unsigned char ascii_lower(unsigned char b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
}

// Whether `text` spells `word`, ignoring ASCII case (record keywords are matched this way).
constexpr bool equals_ignoring_ascii_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(text[i])) !=
            ascii_lower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

namespace lexical {

// The offset just past the comment that starts exactly at `pos`, or none (no comment there, or
// the comment is unterminated).
std::optional<std::size_t> skip_step_comment(std::string_view bytes, std::size_t pos);

// `open` is the offset of a string's opening "'"; gives the offset of its closing "'", or none
// when the string never closes.
std::optional<std::size_t> find_string_end(std::string_view bytes, std::size_t open);

// `backslash` is the offset of a "\" inside a string; gives the offset just past the escape it
// starts, read as the string decoder reads it: "\S\" with the character after it (which may
// be a quote), a "\X2\" or "\X4\" hex run closed by "\X0\", an escaped "\\", else the
// backslash alone. Escapes are taken left to right, so in "\\S\'" the first two backslashes
// pair and the quote closes the string.
std::size_t string_escape_end(std::string_view bytes, std::size_t backslash);

} // namespace lexical

namespace keyword {

// The first offset where `keyword` (non-empty) occurs in `haystack`, ignoring ASCII case.
std::optional<std::size_t> find_keyword(std::string_view haystack, std::string_view keyword);

} // namespace keyword

namespace header::scan {

struct KeywordMatch {
    std::size_t keyword_start = 0;
    // Offset of the "(" or ";" that follows the keyword.
    std::size_t follower = 0;
};

// Follower wanted by `find_keyword_then`.
enum class Follower : int { Paren = 0, Semicolon = 1, Either = 2 };

// Finds `keyword` as a whole word outside strings and comments, followed (after blanks and
// comments) by the wanted follower.
std::optional<KeywordMatch> find_keyword_then(std::string_view text, std::string_view keyword,
                                              int mode);

// The ")" that closes the "(" at `open`, outside strings and comments.
std::optional<std::size_t> close_paren(std::string_view text, std::size_t open);

} // namespace header::scan

} // namespace tessik::core::parser
