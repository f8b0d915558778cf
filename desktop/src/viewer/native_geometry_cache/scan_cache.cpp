#include "viewer/native_geometry_cache/scan_cache.hpp"

#include <mutex>

namespace quovix::native_geometry_cache::scan_cache {
namespace {

struct Installed {
    std::mutex mutex;
    Hooks hooks;
};

// Never destroyed: the detached start-up cleanup may still call while the process exits.
Installed& installed() {
    static Installed& i = *new Installed;
    return i;
}

Hooks hooks() {
    std::lock_guard lock(installed().mutex);
    return installed().hooks;
}

} // namespace

void set_hooks(Hooks h) {
    std::lock_guard lock(installed().mutex);
    installed().hooks = std::move(h);
}

std::optional<std::filesystem::path> root() {
    if (const auto h = hooks(); h.root) return h.root();
    return std::nullopt;
}

std::map<std::filesystem::path, std::uint64_t> protected_entries() {
    if (const auto h = hooks(); h.protected_entries) return h.protected_entries();
    return {};
}

void cleanup_abandoned_current() {
    if (const auto h = hooks(); h.cleanup_abandoned_current) h.cleanup_abandoned_current();
}

} // namespace quovix::native_geometry_cache::scan_cache
