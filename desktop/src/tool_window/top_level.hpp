// What the top-level forms of the windows share (the popup, tables and export windows in the
// web viewer mode, where there is no native main window to float surfaces over): the page's
// address and the raising of a window that exists already. Main loop only.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quovix::shell {
class Window;
}

namespace quovix::tool_window::top_level {

// The app's address of a page such as "index.html?panel=tables".
std::string page_url(std::string_view page);

// Brings an existing window up, in this order: kept above other windows, shown, unminimised,
// focused; the first step that fails ends it with its text. `after_on_top` runs once the first
// step has succeeded (the export window raises its request counter there).
std::expected<void, std::string> raise(shell::Window& window,
                                       const std::function<void()>& after_on_top = {});

} // namespace quovix::tool_window::top_level
