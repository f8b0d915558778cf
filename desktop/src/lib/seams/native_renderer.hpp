// Stand-in for the native renderer's start. Until the renderer exists its start always takes the
// fallback a failed native start takes: window "main" becomes the viewer for this run (shown and
// focused, its page told through the "quovix-webview-fallback" event) and reopens the files a
// switch to the native viewer carried over, so a stored "native" mode never leaves the program
// without a window nor loses the files.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::seams::native_renderer {

inline constexpr std::string_view FALLBACK_EVENT_SCRIPT =
    "window.dispatchEvent(new Event('quovix-webview-fallback'));";

// Starts the native viewer; here: the web view fallback, which always succeeds. The paths it
// reopens are this run's start-up paths or, while there are none, those taken now from the
// resume file.
std::expected<void, std::string> start(shell::App& app);
// The script that hands `paths` to the main window's open hook, at most once per document.
std::string reopen_script(const std::vector<std::string>& paths);
// True once the fallback has handed the viewer role to "main"; never cleared in a run.
bool webview_fallback_active();

// Tests.
void reset_fallback();

} // namespace quovix::seams::native_renderer
