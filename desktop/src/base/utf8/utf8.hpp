// UTF-8 as the program reads outside text: file names, user tags, the head and tail of model
// files. Ill-formed bytes never stop a reader; they stand for U+FFFD, one byte at a time. And
// the ASCII case folding that file extensions are compared with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quovix::utf8 {

inline constexpr char32_t REPLACEMENT = U'\uFFFD';
inline constexpr std::string_view REPLACEMENT_TEXT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of `s` (1 to 4), or 0 when there is none:
// overlong forms, surrogates and code points beyond U+10FFFF are ill-formed.
std::size_t sequence_length(std::string_view s);

// The code point at `pos`, advancing `pos` past it; an ill-formed byte is U+FFFD and one byte
// long. `pos` must be below the size.
char32_t next(std::string_view s, std::size_t& pos);

// `s` with each ill-formed byte replaced by U+FFFD.
std::string lossy(std::string_view s);

// Unicode's White_Space characters.
bool is_white_space(char32_t c);

// `s` without the white space at its start and end (an ill-formed byte is not white space).
std::string_view trim(std::string_view s);

// `s` with A-Z made a-z; every other byte unchanged.
std::string ascii_lower(std::string_view s);

// The most bytes of one text a page is sent (a name, a description, a property value): 4 KiB.
// A page that lays out a 64 MiB name stalls for minutes, and no one reads past a few lines.
inline constexpr std::size_t PAGE_TEXT_CAP = 4096;
inline constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6"; // U+2026

// `s` itself when it has at most `max_bytes` bytes; else its longest head that ends on a
// sequence boundary and leaves room for "…", with "…" appended (at most `max_bytes` bytes in
// all). A sequence is never split, so a cut text stays as well-formed as the input was.
std::string cap_text(std::string_view s, std::size_t max_bytes = PAGE_TEXT_CAP);

} // namespace quovix::utf8
