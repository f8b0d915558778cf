#include "state/renderer_settings/caches.hpp"

#include "models/geometry_stream/disk_cache.hpp"
// Upward, left so: the program's own caches (no installed ones) clear the point-cloud cache
// through its stand-in, whose call tests read without running start-up.
#include "app/seams/caches.hpp"
#include "viewer/native_geometry_cache/directory.hpp"

#include <mutex>

namespace quovix::renderer_settings {
namespace {

Caches program_caches() {
    Caches c;
    c.webview_usage = [] {
        const auto usage = geometry_stream::disk_cache_usage();
        return DiskUsage{usage.bytes, usage.entries};
    };
    // Entries still being written stay: a stream in progress keeps its files. Every entry the
    // usage figures count is gone afterwards.
    c.clear_webview = [](shell::App& app) { geometry_stream::clear_disk_cache(app, false); };
    c.native_usage = [] {
        const native_geometry_cache::DirUsage u = native_geometry_cache::dir_usage();
        return CacheFigures{u.bytes, u.entries, u.protected_bytes, u.hits, u.misses, u.sealed};
    };
    // Entries of open models stay, and so do the files of writers still at work.
    c.clear_native = [] { native_geometry_cache::clear_current(); };
    // The point-cloud cache does not exist yet: empty, and its clear is a stand-in.
    c.scan_usage = [] { return CacheFigures{}; };
    c.clear_scan = [] { seams::native_scan_cache::clear_current(); };
    c.prune_shared_budget = [] { native_geometry_cache::prune_shared_budget(); };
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

namespace testing {
Caches inert_caches() {
    Caches c;
    c.webview_usage = [] { return DiskUsage{}; };
    c.clear_webview = [](shell::App&) {};
    c.native_usage = c.scan_usage = [] { return CacheFigures{}; };
    c.clear_native = c.clear_scan = c.prune_shared_budget = [] {};
    return c;
}
} // namespace testing

} // namespace quovix::renderer_settings
