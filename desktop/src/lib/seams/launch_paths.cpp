#include "lib/seams/launch_paths.hpp"

#include "lib/seams/record.hpp"
#include "shell/shell.hpp"

namespace quovix::seams::launch_paths {
namespace {

std::optional<std::string> first_path(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (!args[i].empty() && !args[i].starts_with("-")) return args[i];
    return std::nullopt;
}

} // namespace

std::optional<std::string> ifc_path_from_args(const std::vector<std::string>& args) {
    auto path = first_path(args);
    record("launch_paths::ifc_path_from_args", path.value_or(""));
    return path;
}

std::optional<std::string> native_path_from_args(const std::vector<std::string>& args) {
    auto path = first_path(args);
    record("launch_paths::native_path_from_args", path.value_or(""));
    return path;
}

void open_ifc_in_webview(shell::Window& window, const std::string& path) {
    record("launch_paths::open_ifc_in_webview", window.label() + " " + path);
}

void open_path_in_native_layout(shell::App&, const std::string& path) {
    record("launch_paths::open_path_in_native_layout", path);
}

} // namespace quovix::seams::launch_paths
