/*
 * Plain decisions over values the caller passes in, touching no window or GPU state. Only
 * BoundsRefresh::due keeps something between calls: the count and instant of its last refresh.
 */
#include "viewer/native_renderer/frame/frame_updates.hpp"

namespace quovix::native_renderer::frame {
namespace {

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : 0;
}

} // namespace

bool has_drawable_area(const std::optional<layout::Layout>& layout) {
    if (!layout) return false;
    // Each step stops at zero because unsigned subtraction would wrap: height 50 with top 40 and
    // bottom 30 leaves 0, not about four billion pixels.
    const std::uint32_t strips =
        saturating_sub(saturating_sub(layout->height, layout->top), layout->bottom);
    return strips > layout->advice && layout->viewport_width > 0;
}

std::optional<WindowPixels> capture_window_size(WindowPixels viewport, const layout::Layout& l) {
    if (l.viewport_width == viewport.width && l.viewport_height() == viewport.height)
        return std::nullopt;
    return WindowPixels{viewport.width + l.left + l.right,
                        viewport.height + l.top + l.advice + l.bottom};
}

bool BoundsRefresh::due(std::uint64_t geometry_count, std::uint64_t pending_jobs, bool have_bounds,
                        Instant now) {
    if (geometry_count == key) return false;
    // A postponed refresh leaves key as it was, so the change still counts as new on later calls
    // and is taken once the interval has passed or the jobs are done.
    if (pending_jobs != 0 && have_bounds && refreshed_at &&
        now - *refreshed_at < BOUNDS_REFRESH_WHILE_LOADING)
        return false;
    key = geometry_count;
    refreshed_at = now;
    return true;
}

bool wants_continuous_frames(const ContinuousInputs& in) {
    return in.walk_in_motion || in.point_check_running || in.residency_pending ||
           in.effects_paused || in.soak_configured ||
           (in.model_ready && in.pending_jobs == 0 && !in.bench_done &&
            (in.bench_configured || in.capture_configured));
}

} // namespace quovix::native_renderer::frame
