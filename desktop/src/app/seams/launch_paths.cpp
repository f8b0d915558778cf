/*
 * Records the window's label and the path, then gives the path to the open hook with that window's
 * web view, so the call is on record before the hook runs.
 */
#include "app/seams/launch_paths.hpp"

#include "bridge/open_hook/open_hook.hpp"
#include "app/seams/record.hpp"
#include "system/shell/shell.hpp"

namespace quovix::seams::launch_paths {

void open_ifc_in_webview(shell::Window& window, const std::string& path) {
    record("launch_paths::open_ifc_in_webview", window.label() + " " + path);
    auto view = window.webview();
    open_hook::open_ifc_in_webview(view, path);
}

} // namespace quovix::seams::launch_paths
