// The small decisions the frame takes before it draws, each over plain values: whether the
// window leaves a viewport to draw into, the window size that brings a requested capture
// viewport, whether the model bounds are refreshed this frame, and whether the loop should draw
// again without waiting for a command.
#pragma once

#include "viewer/native_renderer/layout.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace quovix::native_renderer::frame {

using Instant = std::chrono::steady_clock::time_point;

// False before the first layout, when the strips leave no viewport height or the viewport has
// no width: the frame then ends with success and draws nothing.
bool has_drawable_area(const std::optional<layout::Layout>& layout);

struct WindowPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowPixels&) const = default;
};
// The window size whose viewport is exactly `viewport` with the panels and strips as they are;
// none when the viewport is already that size.
std::optional<WindowPixels> capture_window_size(WindowPixels viewport,
                                                const layout::Layout& layout);

// The model bounds are refreshed when the geometry count changed, but at most every 500 ms
// while loads are pending and bounds exist.
inline constexpr std::chrono::milliseconds BOUNDS_REFRESH_WHILE_LOADING{500};
struct BoundsRefresh {
    std::uint64_t key = 0; // the geometry count sum at the last refresh
    std::optional<Instant> refreshed_at;
    // Whether to refresh now; when true the key and instant are taken.
    bool due(std::uint64_t geometry_count, std::uint64_t pending_jobs, bool have_bounds,
             Instant now);
};

// What keeps frames coming without a command, in the order checked.
struct ContinuousInputs {
    bool walk_in_motion = false;
    bool point_check_running = false;
    bool residency_pending = false;
    bool effects_paused = false;
    bool soak_configured = false;
    bool model_ready = false;
    std::uint64_t pending_jobs = 0;
    bool bench_done = false;
    bool bench_configured = false;
    bool capture_configured = false;
};
bool wants_continuous_frames(const ContinuousInputs& in);

} // namespace quovix::native_renderer::frame
