// Stand-ins for the launch-path filters and the two open hand-overs (to the web viewer of
// "main", and to the native layout's top strip). The filters answer the first argument after the
// program's own path that is neither empty nor an option; the real filters (by file extension)
// replace them. The hand-overs only record the path they were given.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quovix::shell {
class App;
class Window;
} // namespace quovix::shell

namespace quovix::seams::launch_paths {

// `args` include the program's own path first, which is never chosen.
std::optional<std::string> ifc_path_from_args(const std::vector<std::string>& args);
std::optional<std::string> native_path_from_args(const std::vector<std::string>& args);

void open_ifc_in_webview(shell::Window& window, const std::string& path);
void open_path_in_native_layout(shell::App& app, const std::string& path);

} // namespace quovix::seams::launch_paths
