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
// The same for files dropped on the native viewer, which may add to the open models: the hook
// gets `add` as its second argument.
std::string native_drop_paths_script(const std::vector<std::string>& paths, bool add);

// `script` wrapped to run only in a page of the program's own scheme, and at most once per web
// view session under `key` (the page's session storage, which a reload keeps).
std::string once_per_session_script(std::string_view script, std::string_view key);

// Hands `path` to the page's `__devOpen` with dev_open_script, once: evaluated in the page shown
// now, and installed as an init script for the page being loaded, since a window created a
// moment ago still shows the blank document its own page is about to replace (a script's timers
// die with that document). Whichever runs first in the app's page takes the path; a reload
// does not open it again. Errors are dropped.
void open_ifc_in_webview(shell::WebView& view, std::string_view path);

} // namespace quovix::open_hook
