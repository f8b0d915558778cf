// Stand-in for the native renderer's start. Until the renderer exists its start always takes the
// fallback a failed native start takes: window "main" becomes the viewer for this run (shown and
// focused, its page told through the "quovix-webview-fallback" event), so a stored "native" mode
// never leaves the program without a window.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::seams::native_renderer {

inline constexpr std::string_view ENABLE_ENV = "QUOVIX_NATIVE_RENDERER";
inline constexpr std::string_view FALLBACK_EVENT_SCRIPT =
    "window.dispatchEvent(new Event('quovix-webview-fallback'));";

// Whether this run uses the native renderer: QUOVIX_NATIVE_RENDERER exactly "1" (the stored
// mode joins in when the renderer settings exist), or what a test set.
bool enabled();
// Starts the native viewer; here: the web view fallback, which always succeeds.
std::expected<void, std::string> start(shell::App& app);
// True once the fallback has handed the viewer role to "main"; never cleared in a run.
bool webview_fallback_active();

// Tests.
void set_enabled_answer(std::optional<bool> answer);
void reset_fallback();

} // namespace quovix::seams::native_renderer
