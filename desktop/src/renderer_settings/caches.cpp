#include "renderer_settings/caches.hpp"

#include "geometry_stream/disk_cache.hpp"
#include "lib/seams/caches.hpp"

#include <mutex>

namespace quovix::renderer_settings {
namespace {

Caches program_caches() {
    Caches c;
    // The web viewer's disk cache.
    c.webview_usage = [] { return DiskUsage{}; };
    c.clear_webview = [](shell::App& app) { geometry_stream::clear_disk_cache(app, true); };
    // The native renderer's caches do not exist yet: empty, and nothing to clear or prune.
    c.native_usage = [] { return CacheFigures{}; };
    c.clear_native = [] {};
    c.scan_usage = [] { return CacheFigures{}; };
    c.clear_scan = [] {};
    c.prune_shared_budget = [] {};
    return c;
}

std::mutex g_mutex;
std::optional<Caches> g_installed;

} // namespace

Caches caches() {
    {
        std::lock_guard lock(g_mutex);
        if (g_installed) return *g_installed;
    }
    return program_caches();
}

void set_caches(std::optional<Caches> installed) {
    std::lock_guard lock(g_mutex);
    g_installed = std::move(installed);
}

} // namespace quovix::renderer_settings
