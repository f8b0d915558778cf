/*
 * Keeps a deadline that camera movement pushes forward and a later frame or a capture clears,
 * returning a log line only at those two transitions and only with effects on.
 */
#include "viewer/native_renderer/frame/frame_pause.hpp"

#include "viewer/native_renderer/env.hpp"

namespace quovix::native_renderer::frame {

std::optional<std::string_view> EffectsPause::update(const Frame& f) {
    std::optional<std::string_view> line;
    // Exact comparison, as std::array compares: a NaN component counts as a change.
    const bool moved = last_camera_ && !(*last_camera_ == f.camera);
    if (moved && !f.effects_in_motion && !f.capture) {
        if (!until_ && f.effects_on) line = EFFECTS_PAUSED;
        // Moves at 0 and 100 ms leave the deadline at 250 ms, and only the first logs.
        until_ = f.now + EFFECTS_PAUSE;
    } else if (until_ && (f.capture || f.now >= *until_)) {
        until_.reset();
        if (f.effects_on) line = EFFECTS_RESUMED;
    }
    last_camera_ = f.camera;
    return line;
}

bool effects_in_motion() {
    static EnvCell cell;
    return env_is(cell, MOTION_EFFECTS_ENV, "1");
}

} // namespace quovix::native_renderer::frame
