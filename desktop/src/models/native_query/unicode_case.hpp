// Full Unicode letter case of UTF-8 text (GLib's case tables: "ß" upper-cases to "SS", "İ"
// lower-cases to "i̇"), as the front end's toLowerCase and toUpperCase would give it, so that a
// property name typed in the page finds the same members as the native side indexed. Ill-formed
// bytes are read as U+FFFD first. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quovix::native_query {

std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

} // namespace quovix::native_query
