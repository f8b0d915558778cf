/*
 * Records the window label and path, then has the open hook script evaluated in that window's web
 * view.
 */
#include "lib/seams/launch_paths.hpp"

#include "lib/open_hook.hpp"
#include "lib/seams/record.hpp"
#include "shell/shell.hpp"

namespace quovix::seams::launch_paths {

void open_ifc_in_webview(shell::Window& window, const std::string& path) {
    record("launch_paths::open_ifc_in_webview", window.label() + " " + path);
    auto view = window.webview();
    open_hook::open_ifc_in_webview(view, path);
}

} // namespace quovix::seams::launch_paths
