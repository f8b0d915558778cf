// Walk and fly navigation as the keyboard drives it: which keys are down, the walking body, the
// free-flight velocity, and the once-a-frame step that turns them into camera motion. Flying
// without collisions moves the camera freely; walking, and flying with collisions, move it
// through the collision-aware body. The camera keeps its yaw, pitch and distance: a step shifts
// its target by exactly the eye's displacement, so turning the head and moving compose.
// Time comes in as an argument, so that the motion is exact under a test's clock.
#pragma once

#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_walk/character.hpp"
#include "viewer/native_walk/settings.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

namespace quovix::native_walk {

using TimePoint = std::chrono::steady_clock::time_point;

// Kept for the process beside the renderer, so that a renderer started anew (after a lost
// device) walks on as the last one did when the hub holds no readable settings: whether walk or
// fly mode is on, and the f32 bits of the last sanitised speed.
extern std::atomic<bool> WALK_ACTIVE;
extern std::atomic<std::uint32_t> WALK_SPEED_BITS;

// Key codes of the walk (the viewport's web key codes).
inline constexpr std::uint16_t KEY_SHIFT = 16;
inline constexpr std::uint16_t KEY_ALT = 18;
inline constexpr std::uint16_t KEY_SPACE = 32;
inline constexpr std::uint16_t KEY_LEFT = 37;
inline constexpr std::uint16_t KEY_UP = 38;
inline constexpr std::uint16_t KEY_RIGHT = 39;
inline constexpr std::uint16_t KEY_DOWN = 40;
inline constexpr std::uint16_t KEY_A = 65;
inline constexpr std::uint16_t KEY_D = 68;
inline constexpr std::uint16_t KEY_E = 69;
inline constexpr std::uint16_t KEY_Q = 81;
inline constexpr std::uint16_t KEY_S = 83;
inline constexpr std::uint16_t KEY_W = 87;
inline constexpr std::uint16_t KEY_Z = 90;

// A frame gap longer than this counts as this, so that a stalled frame does not teleport.
inline constexpr float MAX_STEP_SECONDS = 0.1f;
// Colliding steps run in substeps of at most 1 / this many seconds.
inline constexpr float SUBSTEPS_PER_SECOND = 120.0f;

// One collision-aware substep of the body: (body, eye, displacement, settings, crouch, dt,
// climb) -> the new eye. `WalkState::step_in_scene` passes `Character::move_eye` on the scene.
using MoveEye = native_renderer::FunctionRef<Vec3(Character&, const Vec3&, const Vec3&,
                                                  const Settings&, bool, float, float)>;

struct WalkState {
    Settings settings;
    Character body;
    std::optional<TimePoint> last_step;
    std::set<std::uint16_t> held_keys;
    float speed = 0.3f;  // the sanitised speed setting; 0.3 is the normal speed
    Vec3 fly_velocity{}; // the unscaled direction of free flight in the last step
    bool active = false; // walk or fly mode is on

    // Records a key event. A press already held (an auto-repeat) changes nothing; a press after
    // an idle spell restarts the time base at `now`, so the pause is not walked through.
    void key(std::uint16_t code, bool pressed, TimePoint now);
    // Stops all motion: the pointer left the viewport or the focus went.
    void cancel_motion();
    // The frame's step: true when the camera moved.
    bool step_in_scene(native_renderer::camera::Camera& camera, TimePoint now,
                       const SceneGeometry& scene, Accept filter);
    // The same step with the body's substep given (`step_in_scene` passes the body's
    // `move_eye` over the scene and the filter).
    bool step_with(native_renderer::camera::Camera& camera, TimePoint now, MoveEye move);

    // Whether the mode needs frames drawn one after another: keys held, flight still moving, or
    // (walking) a body that is not yet at rest on a floor.
    bool in_motion() const;
    bool held(std::uint16_t code) const { return held_keys.contains(code); }
};

} // namespace quovix::native_walk
