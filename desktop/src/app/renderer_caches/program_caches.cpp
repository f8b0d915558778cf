#include "app/renderer_caches/program_caches.hpp"

#include "models/native_scan_cache/store.hpp"
#include "models/geometry_stream/disk_cache.hpp"
#include "viewer/native_geometry_cache/directory.hpp"

namespace quovix::renderer_settings {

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
    c.scan_usage = [] {
        const native_scan_cache::ScanCacheUsage u = native_scan_cache::dir_usage();
        return CacheFigures{u.bytes, u.entries, u.protected_bytes, u.hits, u.misses, u.sealed};
    };
    // Replay files of loaded scans stay, and so do the files of writers still at work.
    c.clear_scan = [] { native_scan_cache::clear_current(); };
    c.prune_shared_budget = [] { native_geometry_cache::prune_shared_budget(); };
    return c;
}

} // namespace quovix::renderer_settings
