// The tables window: the tables feature (schedules and charts) undocked into a large window of
// its own, the page "index.html?panel=tables". Its content is set up through the hub
// ("tables.config", "tables.window.mode"), which the opening page writes first; this side only
// opens the window: a modal 1200 x 800 surface over the native main window, or, in the web
// viewer mode, a top-level window.
//
// Call these from worker threads: the window work is carried out on the main loop and waited
// for.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::tables_window {

using Status = std::expected<void, std::string>;

inline constexpr std::string_view LABEL = "native-tables";
inline constexpr std::string_view PAGE = "index.html?panel=tables";
inline constexpr double WIDTH = 1200;
inline constexpr double HEIGHT = 800;

// Opens the window without an initialization script.
Status tables_window_open(shell::App& app);
// Opens it, or shows and raises the one that is open. A given `init_script` is installed in a
// window made now, to run before the page's own scripts; it is installed as it is, so a caller
// that puts outside values into it must encode them (script_text::json_string). A window that
// exists already keeps the scripts it was made with.
Status open_window(shell::App& app, std::optional<std::string> init_script);

} // namespace quovix::tables_window
