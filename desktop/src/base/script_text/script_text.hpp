// Text spliced into a script the program evaluates in a web view. Any outside text (a path, a
// model's name, an event's JSON) goes in as a JSON string literal, which is also a valid
// JavaScript string literal once U+2028 and U+2029 are escaped: older JavaScript treats them as
// line ends inside a string.
#pragma once

#include <string>
#include <string_view>

namespace quovix::script_text {

// `text` as a quoted JSON string literal, safe to splice into a script: quote, backslash and
// control characters escaped, U+2028 and U+2029 written as \u2028 and \u2029, and each invalid
// UTF-8 byte replaced by U+FFFD so the script stays valid text.
std::string json_string(std::string_view text);

// JSON text (an event's payload, say) made safe to splice into a script: U+2028 and U+2029
// escaped, which JSON allows raw inside strings. The JSON itself is not checked.
std::string script_safe_json(std::string_view json_text);

bool valid_utf8(std::string_view text);

// `text` with each byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD, as
// json_string replaces them: file names and other outside bytes turned into text.
std::string lossy_utf8(std::string_view text);

} // namespace quovix::script_text
