// The three on-disk geometry caches the settings reply sizes and the cache commands prune and
// clear: the web viewer's geometry disk cache, the native geometry cache and the point-cloud
// scan cache. The native and scan caches belong to the native renderer; the scan cache does not
// exist yet and reports zeros. A test may put its own caches in place of these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace quovix::shell {
class App;
}

namespace quovix::renderer_settings {

// One cache's figures: directory size and entries, the working set of this process, and the
// process-wide hit, miss and sealed counters.
struct CacheFigures {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    std::uint64_t working_set_bytes = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t sealed = 0;
};

struct DiskUsage {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
};

struct Caches {
    std::function<DiskUsage()> webview_usage;
    std::function<void(shell::App&)> clear_webview;
    std::function<CacheFigures()> native_usage;
    std::function<void()> clear_native;
    std::function<CacheFigures()> scan_usage;
    std::function<void()> clear_scan;
    // Deletes the oldest native and scan cache entries until both fit the stored limit.
    std::function<void()> prune_shared_budget;
};

// The caches in use: the installed ones, or the program's own.
Caches caches();
// Installs a test's caches (every member set); std::nullopt restores the program's own.
void set_caches(std::optional<Caches> caches);
// The program's own caches. They live in modules above the settings, so start-up installs them
// (app/renderer_caches); before that every member is empty.
void set_program_caches(Caches program_caches);

namespace testing {
// Caches that hold nothing and whose clears and prune do nothing: for tests that run the cache
// commands without touching the user's folders.
Caches inert_caches();
} // namespace testing

} // namespace quovix::renderer_settings
