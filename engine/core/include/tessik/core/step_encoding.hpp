// Decoding of STEP string and binary literals into Unicode text and raw bytes.
//
// Lenient on purpose, with no error results: bad UTF-8 and non-scalar code points turn into
// U+FFFD, an escape that breaks its own rule is kept verbatim, and a malformed binary or an
// unquoted literal gives nothing. The usual string (no quotes, backslashes or bad bytes) comes
// back as a view of the input, without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessik::core::step_encoding {

// Either a view of the caller's bytes (decoding changed nothing) or an owned UTF-8 string.
class DecodedText {
public:
    DecodedText() = default;
    static DecodedText borrowed(std::string_view text) { return DecodedText(text); }
    static DecodedText owned(std::string text) { return DecodedText(std::move(text)); }

    bool is_borrowed() const { return std::holds_alternative<std::string_view>(text_); }
    std::string_view view() const {
        if (auto* v = std::get_if<std::string_view>(&text_)) return *v;
        return std::get<std::string>(text_);
    }
    std::string into_string() && {
        if (auto* v = std::get_if<std::string_view>(&text_)) return std::string(*v);
        return std::move(std::get<std::string>(text_));
    }
    bool operator==(std::string_view other) const { return view() == other; }

private:
    explicit DecodedText(std::string_view v) : text_(v) {}
    explicit DecodedText(std::string s) : text_(std::move(s)) {}
    std::variant<std::string_view, std::string> text_;
};

// A whole quoted literal, quotes included; absent unless it is at least 2 bytes long and both
// its first and last byte are "'".
std::optional<DecodedText> decode_step_literal(std::string_view quoted);

// The bytes between the quotes: UTF-8 repair, doubled quotes undone, then escapes decoded.
DecodedText decode_step_literal_inner(std::string_view inner);

// Decodes the backslash escapes of valid UTF-8 text whose doubled quotes are already undone.
DecodedText decode_ifc_string(std::string_view text);

// Memo of the search for the "\X0\" end marker within one string. Positions asked for only grow
// within a string, so the string is searched at most once from left to right.
class X0Search {
public:
    explicit X0Search(std::string_view text) : text_(text) {}
    std::optional<std::size_t> next_from(std::size_t position);

private:
    enum class State : std::uint8_t { NotSearched, Found, NoneFound };
    std::string_view text_;
    State state_ = State::NotSearched;
    std::size_t found_ = 0;
};

// A binary literal with or without its double quotes: the unused-bits digit (only 0) and pairs
// of hex digits.
std::optional<std::vector<std::uint8_t>> decode_step_binary(std::string_view text);

// Trims STEP blanks; absent when nothing or exactly "$" is left.
std::optional<std::string_view> optional_text(std::optional<std::string_view> text);

// Appends `bytes` to `out` as UTF-8, each ill-formed sequence replaced by U+FFFD (substitution
// of maximal subparts); true when something was replaced.
bool append_utf8_lossy(std::string_view bytes, std::string& out);

// `bytes` as valid UTF-8: borrowed when they already are.
DecodedText from_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_code_point(std::string& out, char32_t cp);

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode_white_space(std::string_view text);

} // namespace tessik::core::step_encoding
