/*
 * Hands out start-up paths, planted ones before those of the renderer settings, and records how
 * many there were.
 */
#include "app/seams/renderer_settings.hpp"

#include "app/seams/record.hpp"
#include "state/renderer_settings/resume.hpp"

#include <mutex>

namespace quovix::seams::renderer_settings {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_planted;

} // namespace

std::vector<std::string> take_startup_paths() {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(g_mutex);
        // Swapping with the empty local also clears the plant, so it serves one take.
        paths.swap(g_planted);
    }
    // Planted paths leave the resume file untouched for a later take.
    if (paths.empty()) paths = quovix::renderer_settings::take_startup_paths();
    record("renderer_settings::take_startup_paths", std::to_string(paths.size()));
    return paths;
}

void set_startup_paths(std::vector<std::string> paths) {
    std::lock_guard lock(g_mutex);
    g_planted = std::move(paths);
}

} // namespace quovix::seams::renderer_settings
