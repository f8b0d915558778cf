// What the GUI self-checks send the renderer on a user's behalf: the markup drawing check and
// the surfaces' key probe as requests, and clicks fed to the same input path as GTK's pointer
// events. Callable from any thread but the renderer's.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quovix::native_renderer::synthetic {

inline constexpr std::string_view SURFACES_TEST_ENV = "QUOVIX_NATIVE_SURFACES_TEST";
inline constexpr std::string_view SURFACES_NEED_TEST_MODE =
    "Surface input probe requires test mode";
inline constexpr std::string_view PANEL_CLOSE_REFUSED =
    "Alt+F4 panel test is Windows-only; Linux window managers handle close shortcuts globally";
inline constexpr std::string_view CAMERA_INPUT_REFUSED =
    "Native OS input smoke currently requires Win32; validate GTK input interactively on Linux";

// The markup drawing check on the renderer thread, waited for up to 10 s.
std::expected<void, std::string> markup_smoke();
// Only with the test switch exactly "1": every key released, then Escape (or A) pressed and
// left down, then a tool read so both have been handled when it returns.
std::expected<void, std::string> surface_input_smoke(bool escape);
// A left press and release at window pixel (x, y); with ctrl both add to the selection.
// Dropped when no renderer runs; nothing waits for it.
void click_native(int x, int y);
void ctrl_click_native(int x, int y);
// The window manager owns close shortcuts and the compositor owns real pointer input here.
std::expected<void, std::string> test_panel_close();
std::expected<void, std::string> exercise_camera_input();

} // namespace quovix::native_renderer::synthetic
