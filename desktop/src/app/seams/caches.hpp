// Stand-ins for the point-cloud replay cache, which does not exist yet: start-up and the cache
// commands clear it, and the native viewer's start removes its abandoned entries (each records
// its call and does nothing); the native geometry cache's shared pruning finds no directory and
// no file in use. The viewer reaches them through its port (viewer/native_geometry_cache/
// scan_cache.hpp), which start-up fills with these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

namespace quovix::seams {

namespace native_scan_cache {
void clear_current();
void cleanup_abandoned_current();
// No directory: the cache is off.
std::optional<std::filesystem::path> root();
// No replay file is in use.
std::map<std::filesystem::path, std::uint64_t> protected_entries();
} // namespace native_scan_cache

} // namespace quovix::seams
