/*
 * Turns held keys and elapsed time into shifts of the camera's target. `key` and `cancel_motion`
 * maintain the held keys; `step_with` reads them and either drives the body through substeps or,
 * without collisions, moves the target directly, while `step_in_scene` binds that step to a scene.
 * `last_step` is the shared time base: a press after idling restarts it, every step advances it
 * and a cancel drops it. `in_motion` tells whether more steps are needed.
 */
#include "viewer/native_walk/walk_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quovix::native_walk {

std::atomic<bool> WALK_ACTIVE{false};
std::atomic<std::uint32_t> WALK_SPEED_BITS{std::bit_cast<std::uint32_t>(0.3f)};
namespace {

using native_renderer::camera::Camera;

constexpr Vec3 ZERO{};

// Each input is the difference of two held terms: +1, 0 or -1.
struct Inputs {
    float forward = 0.0f;
    float side = 0.0f;
    float vertical = 0.0f;
};

// A letter and its arrow count once, so W with Up is still 1, and opposite keys cancel: W with S
// gives 0.
Inputs inputs(const WalkState& w) {
    const auto term = [&](std::uint16_t a, std::uint16_t b) {
        return (w.held(a) || w.held(b)) ? 1.0f : 0.0f;
    };
    return {.forward = term(KEY_W, KEY_UP) - term(KEY_S, KEY_DOWN),
            .side = term(KEY_D, KEY_RIGHT) - term(KEY_A, KEY_LEFT),
            .vertical = (w.held(KEY_E) ? 1.0f : 0.0f) - (w.held(KEY_Q) ? 1.0f : 0.0f)};
}

// The flight direction: forward along the view (its pitch included), sideways level, vertical
// straight up. Not normalised.
Vec3 flight_direction(const Camera& camera, const Inputs& in) {
    const float cy = std::cos(camera.yaw), sy = std::sin(camera.yaw);
    const auto p = native_renderer::camera::pitch_trig(camera.pitch);
    return {in.forward * -cy * p.cos + in.side * -sy, in.forward * -sy * p.cos + in.side * cy,
            in.forward * -p.sin + in.vertical};
}

// Walking ignores the pitch and the vertical keys: the body moves level.
Vec3 walk_direction(const Camera& camera, const Inputs& in) {
    // At yaw 0, W gives (-1, 0, 0) and D gives (0, 1, 0). Leaving the pitch out keeps the full
    // pace when looking down.
    const float cy = std::cos(camera.yaw), sy = std::sin(camera.yaw);
    return {in.forward * -cy + in.side * -sy, in.forward * -sy + in.side * cy, 0.0f};
}

float fly_base(const Camera& camera) {
    // Flight quickens with the camera's distance: 10 gives 2.4, and 5 or less gives the floor of
    // 1.2.
    return std::max(0.24f * camera.distance, 1.2f);
}

float seconds(TimePoint from, TimePoint to) {
    return std::chrono::duration<float>(to - from).count();
}

float length_squared(const Vec3& v) {
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

} // namespace

void WalkState::key(std::uint16_t code, bool pressed, TimePoint now) {
    // Taken before the insert below, which would make the set non-empty and hide the idle spell.
    const bool idle = held_keys.empty() && fly_velocity == ZERO;
    if (pressed) {
        if (!held_keys.insert(code).second) return; // an auto-repeat
        if (code == KEY_SPACE) body.jump_requested = true;
        if (idle) last_step = now;
        return;
    }
    // Any release of a held key zeroes the velocity; if other keys are still down, the next
    // free-flight step computes it anew.
    if (held_keys.erase(code) != 0) fly_velocity = ZERO;
}

void WalkState::cancel_motion() {
    // The body keeps its feet and vertical speed, so a walking body in mid-air still counts as in
    // motion.
    held_keys.clear();
    body.jump_requested = false;
    fly_velocity = ZERO;
    last_step.reset();
}

bool WalkState::step_in_scene(Camera& camera, TimePoint now, const SceneGeometry& scene,
                              Accept filter) {
    return step_with(
        camera, now,
        [&](Character& b, const Vec3& eye, const Vec3& d, const Settings& s, bool crouch, float dt,
            float climb) { return b.move_eye(eye, d, s, crouch, dt, climb, scene, filter); });
}

bool WalkState::step_with(Camera& camera, TimePoint now, MoveEye move) {
    const Inputs in = inputs(*this);
    const bool shift = held(KEY_SHIFT), alt = held(KEY_ALT);
    if (active && settings.colliding()) {
        // Without a time base the first step lasts one substep, 1/120 s. The cap of 0.1 s limits a
        // frame to 12 substeps.
        const float dt = last_step ? std::min(seconds(*last_step, now), MAX_STEP_SECONDS)
                                   : 1.0f / SUBSTEPS_PER_SECOND;
        last_step = now;
        const bool crouch = held(KEY_Z);
        Vec3 dir{};
        float base = 0.0f;
        if (settings.mode == "walk") {
            dir = walk_direction(camera, in);
            // Crouching outranks Shift. These are the paces at the normal speed of 0.3, since the
            // scale below divides by it.
            base = crouch ? 1.2f : shift ? 6.0f : 2.5f;
        } else {
            dir = flight_direction(camera, in);
            // The 0.3 cancels the division in the scale below, so a straight flight has the same
            // pace with and without collisions.
            base = fly_base(camera) * 0.3f * (shift ? 2.0f : 1.0f);
        }
        // Diagonal input is no faster than straight input.
        if (const float l2 = length_squared(dir); l2 > 1.0f) {
            const float l = std::sqrt(l2);
            for (float& c : dir) c /= l;
        }
        const float slow = alt ? 0.5f : 1.0f;
        // A gap of time running backwards (a clock change) moves nothing rather than backwards.
        const float span = std::max(dt, 0.0f);
        // A gap of 0.02 s gives ceil(2.4) = 3 substeps of about 0.0067 s. At least one runs even
        // for a zero gap, which also keeps the division by `n` defined.
        const int n = std::max(int(std::ceil(SUBSTEPS_PER_SECOND * span)), 1);
        const float dts = span / float(n);
        const float scale = dts * slow * (speed / 0.3f) * base;
        const Vec3 displacement{dir[0] * scale, dir[1] * scale, dir[2] * scale};
        const Vec3 eye0 = camera.eye();
        Vec3 eye = eye0;
        for (int i = 0; i < n; ++i)
            eye = move(body, eye, displacement, settings, crouch, dts, in.vertical);
        // The target follows the way the eye really went, not the displacement asked for, so a
        // blocked body holds the camera back too.
        const Vec3 moved{eye[0] - eye0[0], eye[1] - eye0[1], eye[2] - eye0[2]};
        for (int i = 0; i < 3; ++i) camera.target[i] += moved[i];
        return length_squared(moved) > 1e-12f;
    }

    // Free flight: the body is placed afresh when collisions come back.
    body.has_feet = false;
    // Clearing these keeps an old fall or a pending jump from carrying over into the next
    // colliding step.
    body.grounded = false;
    body.crouched = false;
    body.jump_requested = false;
    body.vertical_speed = 0.0f;
    const float dt =
        last_step ? std::clamp(seconds(*last_step, now), 0.0f, MAX_STEP_SECONDS) : 0.0f;
    last_step = now;
    if (!active) {
        fly_velocity = ZERO;
        return false;
    }
    fly_velocity = flight_direction(camera, in);
    if (fly_velocity == ZERO) return false;
    // Shift and Alt together cancel out. At speed 0.3, distance 5 and a gap of 0.1 s, a unit
    // direction moves the target by 1.2 * 0.3 * 0.1 = 0.036.
    float s = speed;
    if (shift) s *= 2.0f;
    if (alt) s *= 0.5f;
    const float scale = fly_base(camera) * s * dt;
    for (int i = 0; i < 3; ++i) camera.target[i] += fly_velocity[i] * scale;
    return true;
}

bool WalkState::in_motion() const {
    if (!active) return false;
    if (!held_keys.empty() || fly_velocity != ZERO) return true;
    if (settings.mode != "walk") return false;
    // A pending jump counts because Space may be released before the next step, leaving no held
    // key to ask for a frame.
    return !body.has_feet || !body.grounded || std::abs(body.vertical_speed) >= 0.01f ||
           body.jump_requested;
}

} // namespace quovix::native_walk
