// The point-cloud replay cache as the native geometry cache's shared pruning and the viewer's
// start-up cleanup reach it: a port the program's start-up fills in (set_hooks). Without hooks
// the cache is off: no directory, no file in use, nothing to clean up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace quovix::native_geometry_cache::scan_cache {

struct Hooks {
    std::function<std::optional<std::filesystem::path>()> root;
    // The replay files in use, with their sizes: the pruning keeps them.
    std::function<std::map<std::filesystem::path, std::uint64_t>()> protected_entries;
    // Removes the entries a process that has ended left half written.
    std::function<void()> cleanup_abandoned_current;
};
void set_hooks(Hooks hooks);

std::optional<std::filesystem::path> root();
std::map<std::filesystem::path, std::uint64_t> protected_entries();
void cleanup_abandoned_current();

} // namespace quovix::native_geometry_cache::scan_cache
