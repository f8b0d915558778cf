// Opening files from the native side: in the main window's web viewer, and in the native
// layout's top strip. A page installs its open hooks (`window.__devOpen` for one path,
// `window.__quovixOpenPaths` for several, `window.__quovixNativeOpenPaths` in the top strip) only
// once it has mounted, so the script looks for the hook every 50 ms, for at most 20 s: a page
// that never mounts does not keep a timer running for ever. The main window's scripts first mark
// an open as pending (its splash waits for it).
//
// Paths go into the script as JSON string literals, byte for byte: quotes, backslashes, line
// feeds and U+2028 reach the hook unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {
class WebView;
}

namespace quovix::open_hook {

inline constexpr int retry_ms = 50;
inline constexpr int give_up_ms = 20000;

// The script that hands one path to `window.__devOpen`.
std::string dev_open_script(std::string_view path);
// The script that hands several paths to `window.__quovixOpenPaths`.
std::string open_paths_script(const std::vector<std::string>& paths);

// The script that hands several paths to the native layout's top strip, whose hook is
// `window.__quovixNativeOpenPaths`. That page has no splash to hold, so nothing is marked
// pending; when the hook never appears the script gives up after 20 s with one console warning.
std::string native_open_paths_script(const std::vector<std::string>& paths);

// Evaluates dev_open_script(path) in `view`; an evaluation error is dropped.
void open_ifc_in_webview(shell::WebView& view, std::string_view path);

} // namespace quovix::open_hook
