// The hand-over of a path to the web viewer of "main": records the call (the window's label and
// the path) and hands the path to the page's open hook (open_hook::open_ifc_in_webview).
#pragma once

#include <string>

namespace quovix::shell {
class Window;
} // namespace quovix::shell

namespace quovix::seams::launch_paths {

void open_ifc_in_webview(shell::Window& window, const std::string& path);

} // namespace quovix::seams::launch_paths
