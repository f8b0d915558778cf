/*
 * Passes the capture settings through to the renderer's capture module and keeps no state of its
 * own; overrides live in that module.
 */
#include "app/seams/capture.hpp"

#include "viewer/native_renderer/capture/capture.hpp"

namespace quovix::seams::capture {

namespace real = ::quovix::native_renderer::capture;

std::optional<std::string> capture_path() {
    return real::capture_path();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_viewport_size() {
    return real::capture_viewport_size();
}

void set_capture_path(std::optional<std::string> path) {
    // The outer optional says that an override is set, the inner one is its value: a wrapped
    // nullopt means no path, while the bare nullopt in reset lifts the override.
    real::testing::override_capture_path(
        std::optional<std::optional<std::string>>(std::move(path)));
}

void set_capture_viewport_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
    real::testing::override_capture_viewport_size(
        std::optional<std::optional<std::pair<std::uint32_t, std::uint32_t>>>(size));
}

void reset() {
    real::testing::override_capture_path(std::nullopt);
    real::testing::override_capture_viewport_size(std::nullopt);
}

} // namespace quovix::seams::capture
