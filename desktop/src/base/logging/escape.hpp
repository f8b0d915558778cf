// What the log's line writer does to the text it is given, so that no file name, page message or
// other outside text can start a line of its own (and so forge one).
#pragma once

#include <string>
#include <string_view>

namespace quovix::logging {

// `text` as one line of the log: LF as "\n", CR as "\r", every other control character (C0
// but the tab, DEL, the C1 controls and U+2028/U+2029) as "\xNN" per byte in lower-case hex.
// Tabs and other UTF-8 text stay as they are. log() passes the target and the message through
// it.
std::string escape_line(std::string_view text);

} // namespace quovix::logging
