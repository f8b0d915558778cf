/*
 * Holds a capture path and a viewport size, each unset until its setter is called. One mutex
 * guards both, and the getters return copies, so a result stays usable after another thread
 * replaces the value.
 */
#include "lib/seams/capture.hpp"

#include <mutex>

namespace quovix::seams::capture {
namespace {

std::mutex g_mutex;
std::optional<std::string> g_path;
std::optional<std::pair<std::uint32_t, std::uint32_t>> g_viewport;

} // namespace

std::optional<std::string> capture_path() {
    std::lock_guard lock(g_mutex);
    return g_path;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_viewport_size() {
    std::lock_guard lock(g_mutex);
    return g_viewport;
}

void set_capture_path(std::optional<std::string> path) {
    std::lock_guard lock(g_mutex);
    g_path = std::move(path);
}

void set_capture_viewport_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
    std::lock_guard lock(g_mutex);
    g_viewport = size;
}

} // namespace quovix::seams::capture
