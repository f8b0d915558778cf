/*
 * Answers the harness calls with fixed results and passes a federation open to a replaceable
 * callback kept under a mutex, succeeding when none is set.
 */
#include "app/seams/native_viewer.hpp"

#include "app/seams/record.hpp"

#include <mutex>

namespace quovix::seams {

namespace harness {
bool bench_enabled() {
    return false;
}
void start_requested_test(shell::App&) {
    record("harness::start_requested_test");
}
} // namespace harness

namespace native_renderer::load {
namespace {
std::mutex g_open_mutex;
std::function<std::expected<void, std::string>(const std::string&)> g_open;
} // namespace

std::expected<void, std::string> open_federation(shell::App&, const std::string& path) {
    record("load::open_federation", path);
    std::function<std::expected<void, std::string>(const std::string&)> open;
    {
        // The callback is copied under the lock and called after its release, so it may itself
        // call set_federation_open without deadlocking on this non-recursive mutex.
        std::lock_guard lock(g_open_mutex);
        open = g_open;
    }
    if (open) return open(path);
    return {};
}

void set_federation_open(std::function<std::expected<void, std::string>(const std::string&)> open) {
    std::lock_guard lock(g_open_mutex);
    g_open = std::move(open);
}
} // namespace native_renderer::load

} // namespace quovix::seams
