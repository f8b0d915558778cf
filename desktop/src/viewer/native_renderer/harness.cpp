#include "viewer/native_renderer/harness.hpp"

#include <mutex>

namespace quovix::native_renderer::harness {
namespace {

struct Installed {
    std::mutex mutex;
    Hooks hooks;
};

// Never destroyed: the renderer thread may still ask while the process runs its exit handlers.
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

bool bench_enabled() {
    const auto h = hooks();
    return h.bench_enabled && h.bench_enabled();
}

void start_requested_test(shell::App& app) {
    if (const auto h = hooks(); h.start_requested_test) h.start_requested_test(app);
}

} // namespace quovix::native_renderer::harness
