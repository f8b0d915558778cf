// The pause of the screen-space effects (shadows, ambient occlusion) while the camera moves: a
// frame whose camera differs from the last frame's pauses them for 150 ms more, so navigation
// stays smooth and the effects come back once the view has been still that long. A capture
// (screenshot, BCF snapshot, capture path) never pauses them, and clears a pause in force, so
// what is captured has its effects. Renderer thread only.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace quovix::native_renderer::frame {

inline constexpr std::string_view LOG_TARGET = "native_renderer::frame";
inline constexpr std::string_view EFFECTS_PAUSED =
    "native effects: AO/shadows paused while the camera moves";
inline constexpr std::string_view EFFECTS_RESUMED = "native effects: AO/shadows resumed";
inline constexpr std::chrono::milliseconds EFFECTS_PAUSE{150};
// When set to "1", the effects keep running while the camera moves.
inline constexpr std::string_view MOTION_EFFECTS_ENV = "QUOVIX_NATIVE_MOTION_EFFECTS";

// Tells camera views apart, compared exactly: yaw, pitch, distance, the target's three
// coordinates, the vertical FOV and orthographic as 0 or 1.
using CameraKey = std::array<float, 8>;

class EffectsPause {
public:
    using Instant = std::chrono::steady_clock::time_point;

    struct Frame {
        Instant now;
        CameraKey camera{};
        bool capture = false;           // a screenshot or BCF capture pending, or a capture path
        bool effects_on = false;        // shadows or ambient occlusion switched on
        bool effects_in_motion = false; // MOTION_EFFECTS_ENV is "1"
    };

    // One frame's step; the line to log at info level when the pause began or ended.
    std::optional<std::string_view> update(const Frame& frame);
    // Whether the effects are paused for this frame.
    bool paused() const { return until_.has_value(); }

private:
    std::optional<Instant> until_;
    std::optional<CameraKey> last_camera_;
};

// MOTION_EFFECTS_ENV, read once per process.
bool effects_in_motion();

} // namespace quovix::native_renderer::frame
