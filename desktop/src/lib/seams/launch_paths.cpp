#include "lib/seams/launch_paths.hpp"

#include "lib/seams/record.hpp"
#include "shell/shell.hpp"

namespace quovix::seams::launch_paths {

void open_ifc_in_webview(shell::Window& window, const std::string& path) {
    record("launch_paths::open_ifc_in_webview", window.label() + " " + path);
}

} // namespace quovix::seams::launch_paths
