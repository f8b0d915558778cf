#include "base/app_config/app_config.hpp"

#include "base/user_dirs/user_dirs.hpp"

#include <mutex>

namespace quovix::app_config {
namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::optional<fs::path> g_config_dir;

} // namespace

std::optional<fs::path> resolve_config_dir(std::string_view application_id) {
    auto base = user_dirs::config_home();
    if (!base) return std::nullopt;
    return *base / application_id;
}

void init_flag_store(const std::optional<fs::path>& resolved) {
    std::lock_guard lock(g_mutex);
    if (!g_config_dir && resolved) g_config_dir = resolved;
}

std::optional<fs::path> config_dir() {
    std::lock_guard lock(g_mutex);
    return g_config_dir;
}

namespace testing {
void reset_config_dir() {
    std::lock_guard lock(g_mutex);
    g_config_dir.reset();
}
} // namespace testing

} // namespace quovix::app_config
