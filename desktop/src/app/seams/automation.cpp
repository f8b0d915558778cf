/*
 * Notes each start and shutdown without running a server; the answer of start is shared state
 * behind a mutex, so a test may replace it from another thread.
 */
#include "app/seams/automation.hpp"

#include "app/seams/record.hpp"

#include <mutex>

namespace quovix::seams::automation {
namespace {

std::mutex g_mutex;
// Default-constructed, this expected holds success.
std::expected<void, std::string> g_start_result;

} // namespace

std::expected<void, std::string> start(shell::App&) {
    record("automation::start");
    std::lock_guard lock(g_mutex);
    return g_start_result;
}

void shutdown() {
    record("automation::shutdown");
}

namespace testing {
void set_start_result(std::expected<void, std::string> result) {
    std::lock_guard lock(g_mutex);
    g_start_result = std::move(result);
}
} // namespace testing

} // namespace quovix::seams::automation
