// The one reader of a reference written alone in an attribute or list item ("#" and a decimal
// id). The conversions read such references under two rule sets that differ only in what may
// stand around the digits; both are this one function with its rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessik::exporter::schema_reference {

struct Rules {
    // "/* */" comments may stand before "#" and after the digits, like blanks.
    bool comments = false;
    // One "+" may stand right before the digits.
    bool plus_sign = false;
};

// Blanks (bytes 9 to 13 and 32) may stand around the text and between "#" and the digits; the
// digits must fit an unsigned 32-bit id. Anything else gives nothing.
std::optional<std::uint32_t> read(std::string_view text, Rules rules);

// Trimmed "#", optional blanks, an optional "+", digits; no comments. No text, no id.
inline std::optional<std::uint32_t> ref_id(std::optional<std::string_view> text) {
    return text ? read(*text, Rules{.comments = false, .plus_sign = true}) : std::nullopt;
}
// The same rules as `ref_id`, under the name the structural axes use.
inline std::optional<std::uint32_t> reference(std::string_view text) {
    return ref_id(text);
}
// Blanks and comments around, no sign: a slot as the structural links read it.
inline std::optional<std::uint32_t> slot_ref(std::string_view text) {
    return read(text, Rules{.comments = true, .plus_sign = false});
}

// Blanks (and, when asked, comments) skipped from `pos`; nothing for an unclosed comment.
std::optional<std::size_t> skip_trivia(std::string_view text, std::size_t pos, bool comments);

} // namespace tessik::exporter::schema_reference
