#include "state/renderer_settings/caches.hpp"

#include <mutex>

namespace quovix::renderer_settings {
namespace {

// The program's own, as start-up installed them; empty members before that.
Caches& program() {
    static Caches c;
    return c;
}

std::mutex g_mutex;
std::optional<Caches> g_installed;

} // namespace

Caches caches() {
    std::lock_guard lock(g_mutex);
    if (g_installed) return *g_installed;
    return program();
}

void set_program_caches(Caches program_caches) {
    std::lock_guard lock(g_mutex);
    program() = std::move(program_caches);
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
