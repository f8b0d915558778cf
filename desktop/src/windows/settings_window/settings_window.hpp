// The settings window: the front end's settings page (role "settings"), opened at a section when
// one is asked for. In native renderer mode a modal surface of the native main window; in the
// web viewer mode a top-level window of its own, kept above the others. Both are labelled
// "native-settings".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::renderer_settings {

inline constexpr std::string_view SETTINGS_WINDOW = "native-settings";
inline constexpr std::string_view SETTINGS_PAGE = "index.html?panel=settings";
// {"request": n, "section": text}: the page scrolls to "geometry" or "graphics" whenever
// "request" changes.
inline constexpr std::string_view SETTINGS_SECTION_KEY = "settings.section";

// Open requests made in this process; each takes the next number, from 1.
extern std::atomic<std::uint64_t> SETTINGS_OPEN_REQUEST;

// Publishes the settings reply, writes "settings.section" with the next request number and the
// section ("" without one) even when the window is open already, then brings the window up: the
// surface when the native main window exists, else the top-level window (raised when it exists,
// made 500 x 640, at least 360 x 280, centred and kept on top otherwise). The error of the
// surface layer or the window shell is the answer; the hub keeps the new request either way.
std::expected<void, std::string> renderer_settings_open(shell::App& app,
                                                        std::optional<std::string_view> section);

// The asynchronous command renderer_settings_open {"section"?: string}.
void register_settings_window_commands(ipc::Dispatcher& dispatcher, shell::App& app);

namespace testing {
// Back to no request made, as in a fresh process.
void reset_open_requests();
} // namespace testing

} // namespace quovix::renderer_settings
