// Stand-in for the hand-over of a path to the web viewer of "main"; it only records the path it
// was given (the window's label and the path).
#pragma once

#include <string>

namespace quovix::shell {
class Window;
} // namespace quovix::shell

namespace quovix::seams::launch_paths {

void open_ifc_in_webview(shell::Window& window, const std::string& path);

} // namespace quovix::seams::launch_paths
