// Opening files in the main window's web viewer from the native side. The page installs its open
// hooks (`window.__devOpen` for one path, `window.__quovixOpenPaths` for several) only once its
// viewer has mounted, so the script first marks an open as pending (the splash waits for it) and
// then looks for the hook every 50 ms, for at most 20 s: a page that never mounts its viewer does
// not keep a timer running for ever.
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

// Evaluates dev_open_script(path) in `view`; an evaluation error is dropped.
void open_ifc_in_webview(shell::WebView& view, std::string_view path);

} // namespace quovix::open_hook
