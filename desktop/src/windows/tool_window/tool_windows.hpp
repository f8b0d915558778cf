// Tool windows and tool popups: the small floating panels that hold the controls of the
// viewport's tools (section, clip box, walk, sun, point clouds, markup, grids). Each is a
// transient surface of the native main window with the page "index.html?panel=tool&tool=" and
// the tool's name; a toolbar button toggles its tool's window open below itself.
//
// Every operation reaches the surfaces through native_panels, which refuses when the native
// main window is absent; the surface layer's errors are passed on unchanged. Opening publishes
// the tool as open in "native.toolWindows"; the surface layer publishes it closed whenever it
// closes a tool window, whichever way.
//
// Call these from worker threads (the asynchronous commands' tasks, the self-checks), except
// native_tool_popup_anchor, which the window shell's main loop calls.
#pragma once

#include "windows/native_panels/surfaces.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::tool_window {

using Status = std::expected<void, std::string>;

// The starting height of every tool window; the page fits it to its content afterwards.
inline constexpr double TOOL_WINDOW_HEIGHT = 180;

// The requested width of a tool's window: 280 for "grids", 540 for "markup", 340 otherwise.
double tool_window_width(std::string_view tool);
// "index.html?panel=tool&tool=" followed by the tool.
std::string tool_window_page(std::string_view tool);

// Opens the tool's window (transient), then publishes it open. "Unknown native tool" for a name
// outside the seven.
Status native_tool_window_open(shell::App& app, std::string_view tool);
// The page's own height report and close request.
Status native_tool_window_fit(shell::App& app, std::string_view tool, double height);
Status native_tool_window_close(shell::App& app, std::string_view tool);

// Closes the tool's window when it is open and its page has reported in; otherwise records the
// anchor (when one is given; an anchor recorded before stays in force without one) and opens it.
// `webview` is the calling web view, in whose coordinates the anchor is given.
Status native_tool_popup_toggle(shell::App& app, std::string_view webview, std::string_view tool,
                                const std::optional<native_panels::Anchor>& anchor);
// The same for "grids", whose anchor is always given.
Status native_grids_popup_toggle(shell::App& app, std::string_view webview,
                                 const native_panels::Anchor& anchor);
// Records where the tool's window is anchored, without opening it.
Status native_tool_popup_anchor(shell::App& app, std::string_view webview, std::string_view tool,
                                const native_panels::Anchor& anchor);

} // namespace quovix::tool_window
