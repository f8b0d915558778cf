// The update window: the page that asks whether to install a newer version. Beside the native
// viewport it is a hidden surface of the main window that the page shows when it has something
// to show; in the web viewer mode it is a small window of its own whose close only hides it,
// so that a check in progress keeps its page.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::update_window {

using Status = std::expected<void, std::string>;

inline constexpr std::string_view LABEL = "native-update";
inline constexpr std::string_view PAGE = "index.html?panel=update";
inline constexpr std::string_view TITLE = "Quovix";
inline constexpr int SURFACE_WIDTH = 480, SURFACE_HEIGHT = 380;
inline constexpr int WINDOW_WIDTH = 480, WINDOW_HEIGHT = 360;
inline constexpr int MAIN_WINDOW_TRIES = 50;
inline constexpr std::string_view NOT_READY = "Native main window is not ready for the update panel";

// Opens the update window; an open one is left as it is. `native_mode`: the native viewer is
// in use, so the main window "native-renderer" is waited for (MAIN_WINDOW_TRIES looks, `pause`
// apart) before the surface is made. Call from a pool thread, never the main loop.
Status update_window_open(shell::App& app, bool native_mode,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(100));

} // namespace quovix::update_window
