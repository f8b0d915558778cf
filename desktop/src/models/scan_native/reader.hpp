// The point-cloud reader as the open queue meets it, asking about a point-cloud file before it
// registers it: a port that app/ installs (set_hooks). Without hooks no point cloud can be read.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quovix::scan_native {

inline constexpr std::string_view NO_READER = "no point-cloud reader is installed";

struct Hooks {
    // Opens a reader of the point cloud at `path` (closed when the result goes), or says why not.
    std::function<std::expected<void, std::string>(const std::string& path)> native_reader;
};
void set_hooks(Hooks hooks);

// The installed reader's answer; NO_READER without one.
std::expected<void, std::string> native_reader(const std::string& path);

} // namespace quovix::scan_native
