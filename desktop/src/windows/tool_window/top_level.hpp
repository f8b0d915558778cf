// What the windows share for choosing and carrying out their top-level form. Without the native
// main window (the web viewer mode) the popup, tables, export and settings windows are top-level
// windows of their own. The commands run as tasks of the asynchronous runtime (and the self-checks
// call them from threads of their own), while windows live on the main loop: the window work is
// carried out there and awaited, through the surface layer's main-thread helper.
#pragma once

#include "windows/native_panels/main_thread.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quovix::tool_window::top_level {

using Status = std::expected<void, std::string>;

// `fn()` on the main loop; the helper's text when the loop does not run it.
template <class Fn>
Status on_main(shell::App& app, Fn fn) {
    return native_panels::on_main(app, std::move(fn),
                                  Status(std::unexpect, native_panels::MAIN_LOOP_SILENT));
}

// Whether the window shell knows the native main window "native-renderer": surfaces when it
// does, top-level windows when it does not. Any thread.
bool native_main_window_exists(shell::App& app);

// The form all of them take: resizable, centred when first shown, kept above the other windows,
// loading the app page `page` ("index.html?panel=..."; empty: nothing yet).
shell::WindowConfig window_config(std::string_view label, std::string title, shell::Size size,
                                  shell::Size min_size, std::string_view page);

// Makes the window (hidden, as every window is made), runs `prepare` on it, whose failure ends
// the open, then shows and focuses it: an opened window is one the user sees. Main loop only.
Status create_shown(shell::App& app, const shell::WindowConfig& config,
                    const std::function<Status(shell::Window&)>& prepare = {});

// Brings an existing window up, in this order: kept above other windows, shown, unminimised,
// focused; the first step that fails ends it with its text. `after_on_top` runs once the first
// step has succeeded (the export window raises its request counter there). Main loop only.
Status raise(shell::Window& window, const std::function<void()>& after_on_top = {});

} // namespace quovix::tool_window::top_level
