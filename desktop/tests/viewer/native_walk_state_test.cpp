// Walk and fly stepping on a fake clock: the substeps of a frame gap, the walking and flying
// speeds, the keys' bookkeeping (auto-repeat, releases, idle spells) and when the mode asks for
// frames. The body's substep is replaced by a free mover where the test is about the step
// itself; the scene-less cases go through the real body.
#include "viewer/native_walk/walk_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quovix::native_walk {
namespace {

using native_renderer::camera::Camera;
using namespace std::chrono_literals;

constexpr float HALF_PI = std::numbers::pi_v<float> / 2.0f;
// The clock starts 100 s after the epoch, so a time base taken from a key press can't be confused
// with a default TimePoint.
const TimePoint T0 = TimePoint{} + 100s;

// Looking along +y from (0, -5, 1.7) at distance 5: forward is +y, right is +x.
Camera north_camera(float distance = 5.0f) {
    Camera c;
    c.yaw = -HALF_PI;
    c.pitch = 0.0f;
    c.distance = distance;
    // The target shifts with the distance so that the eye stays put: at distance 10 the target is
    // at y = 5, and 5 - 10 puts the eye back at y = -5.
    c.target = {0.0f, distance - 5.0f, 1.7f};
    return c;
}

// Builds an active state directly, with no body placed, no keys held and no time base. The speed
// setting stays at its default, and the tests that don't set it expect the speeds of 0.3, such as
// 2.5 units a second for a plain walk.
WalkState walking(std::string mode, bool collision = false) {
    WalkState w;
    w.active = true;
    w.settings.active = true;
    w.settings.mode = std::move(mode);
    w.settings.collision = collision;
    return w;
}

// Presses go through key() so that the first one also starts the time base. After hold(w, keys,
// T0), a step at T0 + 100ms therefore sees a gap of exactly 0.1 s.
void hold(WalkState& w, const std::vector<std::uint16_t>& keys, TimePoint at) {
    for (std::uint16_t k : keys) w.key(k, true, at);
}

// The body's substep replaced by free motion; every call recorded.
struct FreeMover {
    // The arguments of one substep. The displacement covers that substep alone, not the whole
    // frame.
    struct Call {
        Vec3 displacement;
        float dt;
        bool crouch;
        float climb;
    };
    std::vector<Call> calls;
    // Leaves the Character untouched and returns the eye plus the full displacement, so whatever
    // the camera moves by is what step_with asked for. Nothing here lands, falls or collides.
    Vec3 operator()(Character&, const Vec3& eye, const Vec3& d, const Settings&, bool crouch,
                    float dt, float climb) {
        calls.push_back({d, dt, crouch, climb});
        return {eye[0] + d[0], eye[1] + d[1], eye[2] + d[2]};
    }
};

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

float length(const Vec3& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

TEST(WalkStep, AFrameGapIsCappedAndCutIntoSubstepsOfAtMostATwelfthOfATenth) {
    struct Case {
        const char* name;
        std::optional<std::chrono::nanoseconds> gap; // none: no step before
        int substeps;
        // The total time expected to be simulated after the cap, shared equally by the substeps.
        float seconds;
    };
    // The substep count is the capped gap times 120, rounded up: 100 ms gives 12, 20 ms gives 2.4
    // and so 3, and 5 ms gives 0.6 and so 1. Without an earlier step, walking takes a single
    // substep of 1/120 s.
    const std::vector<Case> cases{
        {"a second's stall runs as 0.1 s", 1s, 12, 0.1f},
        {"0.1 s", 100ms, 12, 0.1f},
        {"20 ms", 20ms, 3, 0.02f},
        {"5 ms", 5ms, 1, 0.005f},
        {"the first step after a pause", std::nullopt, 1, 1.0f / 120.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WalkState w = walking("walk");
        hold(w, {KEY_W}, T0);
        // The press in hold() has already set the time base, so it must be cleared again to get a
        // step that has no predecessor.
        if (!c.gap) w.last_step.reset();
        Camera cam = north_camera();
        const Vec3 eye0 = cam.eye();
        FreeMover mover;
        const TimePoint now = T0 + c.gap.value_or(0s);
        ASSERT_TRUE(w.step_with(cam, now, mover));
        // The time base moves to now even when the gap was capped. Of a 1 s stall, 0.9 s is
        // dropped and not carried over to the next step.
        EXPECT_EQ(w.last_step, now);
        ASSERT_EQ(int(mover.calls.size()), c.substeps);
        for (const auto& call : mover.calls) {
            // The substeps are equal parts of the gap, not full twelfths and a remainder: 20 ms
            // runs as three of about 6.67 ms.
            EXPECT_NEAR(call.dt, c.seconds / float(c.substeps), 1e-6f);
            EXPECT_EQ(call.displacement, mover.calls.front().displacement);
        }
        // 2.5 units a second along +y, and the target follows the eye exactly.
        const Vec3 moved = minus(cam.eye(), eye0);
        EXPECT_NEAR(moved[1], 2.5f * c.seconds, 1e-5f);
        EXPECT_NEAR(moved[0], 0.0f, 1e-6f);
        EXPECT_NEAR(moved[2], 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(cam.distance, 5.0f);
        EXPECT_FLOAT_EQ(cam.yaw, -HALF_PI);
    }
}

TEST(WalkStep, WalkAndCollidingFlySpeedsFollowTheKeysAndTheSetting) {
    struct Case {
        const char* name;
        std::string mode;
        std::vector<std::uint16_t> keys;
        float speed_setting;
        // Walking speeds scale with the setting relative to 0.3, so 0.6 turns 2.5 into 5.0. Shift
        // selects 6.0, Z selects 1.2 and wins over Shift, and Alt halves whichever was selected.
        float units_per_second;
        // Compared only when the expected speed is above zero; in the rows that stand still the
        // value is a filler.
        Vec3 direction; // unit
    };
    const Vec3 north{0, 1, 0}, east{1, 0, 0};
    // Each component of a unit diagonal: 0.5 + 0.5 = 1 under the root.
    const float d = std::sqrt(0.5f);
    const std::vector<Case> cases{
        {"walk", "walk", {KEY_W}, 0.3f, 2.5f, north},
        {"up arrow", "walk", {KEY_UP}, 0.3f, 2.5f, north},
        {"back", "walk", {KEY_S}, 0.3f, 2.5f, {0, -1, 0}},
        {"right", "walk", {KEY_D}, 0.3f, 2.5f, east},
        {"w and s cancel", "walk", {KEY_W, KEY_DOWN}, 0.3f, 0.0f, north},
        {"run", "walk", {KEY_W, KEY_SHIFT}, 0.3f, 6.0f, north},
        {"crouch", "walk", {KEY_W, KEY_Z}, 0.3f, 1.2f, north},
        {"crouch ignores shift", "walk", {KEY_W, KEY_Z, KEY_SHIFT}, 0.3f, 1.2f, north},
        {"slow walk", "walk", {KEY_W, KEY_ALT}, 0.3f, 1.25f, north},
        {"slow run", "walk", {KEY_W, KEY_SHIFT, KEY_ALT}, 0.3f, 3.0f, north},
        {"slow crouch", "walk", {KEY_W, KEY_Z, KEY_ALT}, 0.3f, 0.6f, north},
        {"double speed setting", "walk", {KEY_W}, 0.6f, 5.0f, north},
        {"diagonal is no faster", "walk", {KEY_W, KEY_D}, 0.3f, 2.5f, {d, d, 0}},
        {"E moves nobody walking", "walk", {KEY_E}, 0.3f, 0.0f, north},
        // Flying at distance 5 with collisions: max(0.24 * 5, 1.2) * 0.3 = 0.36.
        {"colliding flight", "fly", {KEY_W}, 0.3f, 0.36f, north},
        {"colliding flight up", "fly", {KEY_E}, 0.3f, 0.36f, {0, 0, 1}},
        {"colliding flight, shift", "fly", {KEY_W, KEY_SHIFT}, 0.3f, 0.72f, north},
        {"colliding diagonal is no faster", "fly", {KEY_W, KEY_D}, 0.3f, 0.36f, {d, d, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Collisions are on so that flight, too, goes through the mover; without them the fly rows
        // would record no calls. Walking uses the mover either way.
        WalkState w = walking(c.mode, true);
        w.speed = c.speed_setting;
        hold(w, c.keys, T0);
        Camera cam = north_camera();
        const Vec3 eye0 = cam.eye();
        FreeMover mover;
        (void)w.step_with(cam, T0 + 100ms, mover);
        const Vec3 moved = minus(cam.eye(), eye0);
        // The step lasts 0.1 s, so a walk that moved 0.25 units comes out as 2.5 units a second.
        EXPECT_NEAR(length(moved) / 0.1f, c.units_per_second, 1e-4f);
        // A body that stood still has length 0, and dividing by it would give NaN for the
        // direction.
        if (c.units_per_second > 0) {
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(moved[i] / length(moved), c.direction[i], 1e-4f) << i;
        }
        // Reading front() relies on the mover being called even when the keys cancel out or move
        // nobody. The crouch flag it receives is simply whether Z is held.
        EXPECT_EQ(mover.calls.front().crouch, w.held(KEY_Z));
    }
}

TEST(WalkStep, WalkingIsLevelAndHandsTheClimbInput) {
    // Looking down at the floor does not walk into it; E and Q reach the body as the climb.
    WalkState w = walking("walk");
    // Q arrives as a climb of -1 and adds no displacement of its own while walking.
    hold(w, {KEY_W, KEY_Q}, T0);
    Camera cam = north_camera();
    cam.pitch = 0.6f;
    const Vec3 eye0 = cam.eye();
    FreeMover mover;
    (void)w.step_with(cam, T0 + 100ms, mover);
    const Vec3 moved = minus(cam.eye(), eye0);
    // The full 2.5 * 0.1 = 0.25 shows that the pitch doesn't shorten the stride. A forward vector
    // merely flattened from the view would give 0.25 * cos(0.6), about 0.21.
    EXPECT_NEAR(moved[1], 0.25f, 1e-5f);
    EXPECT_NEAR(moved[2], 0.0f, 1e-6f);
    EXPECT_EQ(mover.calls.front().climb, -1.0f);
}

TEST(WalkStep, ABlockedBodyReportsNoMotion) {
    WalkState w = walking("walk");
    hold(w, {KEY_W}, T0);
    Camera cam = north_camera();
    const Camera before = cam;
    // Returns the eye it was given, as a body pressed against a wall would, whatever displacement
    // is asked for.
    auto wall = [](Character&, const Vec3& eye, const Vec3&, const Settings&, bool, float, float) {
        return eye;
    };
    // The result follows the motion achieved and not the keys: W is held, yet the step reports
    // false.
    EXPECT_FALSE(w.step_with(cam, T0 + 100ms, wall));
    // The whole camera is compared, so moving the target along with the eye must not leave a trace
    // when the eye stays.
    EXPECT_EQ(cam, before);
}

TEST(WalkStep, FreeFlightIsFasterDiagonallyAndScalesWithTheDistance) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> keys;
        float distance;
        float speed_setting;
        float units_per_second;
    };
    // Free flight adds the key directions without normalising them: W and D give (1, 1, 0), of
    // length sqrt 2. Colliding flight normalises the same pair.
    const float r2 = std::sqrt(2.0f);
    // max(0.24 * distance, 1.2) * speed setting (not divided by the normal speed).
    const std::vector<Case> cases{
        {"forward", {KEY_W}, 10.0f, 0.3f, 2.4f * 0.3f},
        {"diagonal is sqrt 2 faster", {KEY_W, KEY_D}, 10.0f, 0.3f, 2.4f * 0.3f * r2},
        {"forward, up and right",
         {KEY_W, KEY_D, KEY_E},
         10.0f,
         0.3f,
         2.4f * 0.3f * std::sqrt(3.0f)},
        {"near the floor of 1.2", {KEY_W}, 2.0f, 0.3f, 1.2f * 0.3f},
        {"far", {KEY_W}, 100.0f, 0.3f, 24.0f * 0.3f},
        {"shift doubles", {KEY_W, KEY_SHIFT}, 10.0f, 0.3f, 2.4f * 0.6f},
        {"alt halves", {KEY_W, KEY_ALT}, 10.0f, 0.3f, 2.4f * 0.15f},
        {"speed setting 1", {KEY_W}, 10.0f, 1.0f, 2.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Collisions stay off here, and that is what separates free flight from the colliding
        // flight of the speed table.
        WalkState w = walking("fly");
        w.speed = c.speed_setting;
        hold(w, c.keys, T0);
        // The eye is the same for every distance, so only the speed differs. At distance 2 the
        // product 0.24 * 2 = 0.48 is below 1.2 and the floor applies; at 100 it is 24.
        Camera cam = north_camera(c.distance);
        const Vec3 eye0 = cam.eye();
        FreeMover never;
        EXPECT_TRUE(w.step_with(cam, T0 + 50ms, never));
        EXPECT_TRUE(never.calls.empty()) << "free flight passes no body";
        EXPECT_NEAR(length(minus(cam.eye(), eye0)) / 0.05f, c.units_per_second, 1e-4f);
    }
}

TEST(WalkStep, TheFirstFreeStepMovesNothingAndFreeStepsResetTheBody) {
    WalkState w = walking("fly");
    // The key is put into the set directly, because key() would start the time base and this test
    // needs a first step without one.
    w.held_keys = {KEY_W};
    // Set to values a reset must change, as if the body had been left in the middle of walking.
    w.body = {.has_feet = true,
              .feet = {1, 2, 3},
              .vertical_speed = -4.0f,
              .grounded = true,
              .crouched = true,
              .jump_requested = true};
    Camera cam = north_camera();
    const Camera before = cam;
    // True although the camera hasn't moved: the flight has a velocity, and the next step needs
    // this one as its time base.
    EXPECT_TRUE(w.step_in_scene(cam, T0, {}, [](std::uint32_t, const Vec3&) { return true; }));
    EXPECT_EQ(cam.target, before.target) << "no time base yet: dt is 0";
    EXPECT_NE(w.fly_velocity, Vec3{});
    EXPECT_FALSE(w.body.has_feet || w.body.grounded || w.body.crouched || w.body.jump_requested);
    EXPECT_EQ(w.body.vertical_speed, 0.0f);
    EXPECT_TRUE(
        w.step_in_scene(cam, T0 + 20ms, {}, [](std::uint32_t, const Vec3&) { return true; }));
    // The first step left T0 as the time base, so this one covers 20 ms. At distance 5 the speed
    // is 1.2 * 0.3 = 0.36, which makes 0.0072 units.
    EXPECT_NEAR(cam.target[1] - before.target[1], 1.2f * 0.3f * 0.02f, 1e-6f);
}

TEST(WalkStep, InactiveMovesNothingAndZeroesTheFlight) {
    for (const char* mode : {"walk", "fly"}) {
        SCOPED_TRACE(mode);
        WalkState w = walking(mode);
        hold(w, {KEY_W, KEY_D}, T0);
        w.fly_velocity = {1, 1, 0};
        // Switched off after the presses, so the keys are still in the held set when the step
        // runs.
        w.active = false;
        Camera cam = north_camera();
        const Camera before = cam;
        FreeMover mover;
        EXPECT_FALSE(w.step_with(cam, T0 + 50ms, mover));
        EXPECT_EQ(cam, before);
        EXPECT_TRUE(mover.calls.empty());
        // A step while inactive clears the flight velocity in both modes, so no old flight is left
        // for when the mode is switched on again.
        EXPECT_EQ(w.fly_velocity, Vec3{});
        EXPECT_FALSE(w.in_motion()) << "keys held while off ask for no frames";
    }
}

TEST(WalkKeys, AutoRepeatChangesNothing) {
    WalkState w = walking("walk");
    w.key(KEY_SPACE, true, T0);
    EXPECT_TRUE(w.body.jump_requested);
    // The first press with no other key held starts the time base.
    EXPECT_EQ(w.last_step, T0);
    w.body.jump_requested = false; // the jump was taken
    w.key(KEY_SPACE, true, T0 + 300ms);
    EXPECT_FALSE(w.body.jump_requested) << "holding Space does not jump again";
    EXPECT_EQ(w.last_step, T0);
    EXPECT_EQ(w.held_keys, std::set<std::uint16_t>{KEY_SPACE});
    // A fresh press while another key is held keeps the time base.
    w.key(KEY_W, true, T0 + 400ms);
    // Restarting the base here would lose the time since the last step for the key that was
    // already down.
    EXPECT_EQ(w.last_step, T0);
}

TEST(WalkKeys, APressAfterAnIdleSpellRestartsTheTimeBase) {
    WalkState w = walking("walk");
    w.key(KEY_W, true, T0);
    FreeMover mover;
    Camera cam = north_camera();
    (void)w.step_with(cam, T0 + 10ms, mover);
    w.key(KEY_W, false, T0 + 20ms);
    // No key was held before this press, so the base moves to it. Otherwise the gap would run from
    // T0 + 10ms, be capped at 0.1 s and walk 0.25 units instead of 0.1.
    w.key(KEY_W, true, T0 + 5s);
    EXPECT_EQ(w.last_step, T0 + 5s);
    const Vec3 eye0 = cam.eye();
    (void)w.step_with(cam, T0 + 5s + 40ms, mover);
    EXPECT_NEAR(cam.eye()[1] - eye0[1], 2.5f * 0.04f, 1e-5f) << "the idle 5 s are not walked";
}

TEST(WalkKeys, ReleasingOneOfTwoKeysStopsFlightUntilTheNextStep) {
    WalkState w = walking("fly");
    hold(w, {KEY_W, KEY_D}, T0);
    Camera cam = north_camera();
    FreeMover mover;
    (void)w.step_with(cam, T0 + 10ms, mover);
    // The velocity holds the summed key directions before any speed is applied: D gives +x and W
    // gives +y.
    EXPECT_NEAR(w.fly_velocity[0], 1.0f, 1e-6f);
    EXPECT_NEAR(w.fly_velocity[1], 1.0f, 1e-6f);
    w.key(KEY_D, false, T0 + 15ms);
    // A release zeroes the whole velocity, not just the share of the released key. The next step
    // rebuilds it from the keys still held, here W alone.
    EXPECT_EQ(w.fly_velocity, Vec3{});
    EXPECT_TRUE(w.held(KEY_W));
    w.key(KEY_E, false, T0 + 16ms); // never held: nothing changes
    (void)w.step_with(cam, T0 + 20ms, mover);
    EXPECT_NEAR(w.fly_velocity[0], 0.0f, 1e-6f);
    EXPECT_NEAR(w.fly_velocity[1], 1.0f, 1e-6f);
    w.key(KEY_W, false, T0 + 25ms);
    // With no key held and the velocity zeroed by the release, flight is idle at once and needs no
    // final step.
    EXPECT_FALSE(w.in_motion());
}

TEST(WalkKeys, CancelStopsEverything) {
    WalkState w = walking("fly");
    hold(w, {KEY_W, KEY_SPACE}, T0);
    w.fly_velocity = {0, 1, 0};
    w.cancel_motion();
    EXPECT_TRUE(w.held_keys.empty());
    EXPECT_FALSE(w.body.jump_requested);
    EXPECT_EQ(w.fly_velocity, Vec3{});
    // With the base cleared, the time spent cancelled can't count as a gap later.
    EXPECT_FALSE(w.last_step);
    EXPECT_FALSE(w.in_motion());
}

TEST(WalkFrames, TheModeAsksForFramesOnlyWhileSomethingMoves) {
    // Placed, on the ground and with no vertical speed: the one state in which an idle walker
    // needs no frames.
    const Character resting{.has_feet = true, .grounded = true};
    struct Case {
        const char* name;
        std::string mode;
        bool active;
        std::set<std::uint16_t> keys;
        Vec3 flight;
        Character body;
        bool frames;
    };
    // Flight looks at the keys and the velocity and ignores the body, so its idle row is quiet
    // though the body isn't placed. Walking asks for frames when any one of these holds: a key is
    // down, the body has no feet yet, it is off the ground, a jump is asked for, or its vertical
    // speed reaches about 0.01. A speed of -0.01 still asks and -0.009 does not. Shift alone
    // counts as a held key.
    const std::vector<Case> cases{
        {"off", "walk", false, {KEY_W}, {}, {}, false},
        {"flying, idle", "fly", true, {}, {}, {}, false},
        {"flying, a key held", "fly", true, {KEY_W}, {}, {}, true},
        {"flying, still moving", "fly", true, {}, {0, 1, 0}, {}, true},
        {"walking, resting", "walk", true, {}, {}, resting, false},
        {"walking, a key held", "walk", true, {KEY_SHIFT}, {}, resting, true},
        {"walking, not yet placed", "walk", true, {}, {}, {}, true},
        {"walking, airborne", "walk", true, {}, {}, {.has_feet = true}, true},
        {"walking, settling",
         "walk",
         true,
         {},
         {},
         {.has_feet = true, .vertical_speed = -0.01f, .grounded = true},
         true},
        {"walking, nearly still",
         "walk",
         true,
         {},
         {},
         {.has_feet = true, .vertical_speed = -0.009f, .grounded = true},
         false},
        {"walking, a jump asked",
         "walk",
         true,
         {},
         {},
         {.has_feet = true, .grounded = true, .jump_requested = true},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WalkState w = walking(c.mode);
        w.active = c.active;
        // The fields are set directly, since key() would also touch the time base and could hide
        // which condition a row depends on.
        w.held_keys = c.keys;
        w.fly_velocity = c.flight;
        w.body = c.body;
        EXPECT_EQ(w.in_motion(), c.frames);
    }
}

TEST(WalkStep, WithoutGeometryTheBodyWalksAtItsSpeed) {
    // The real body in an empty scene: 0.1 s of W is 0.25 level units, whatever gravity does.
    WalkState w = walking("walk");
    hold(w, {KEY_W}, T0);
    Camera cam = north_camera();
    const Vec3 eye0 = cam.eye();
    // Nothing to stand on or bump into, so the height is left unchecked and only the level motion
    // has a known answer.
    const SceneGeometry empty;
    EXPECT_TRUE(
        w.step_in_scene(cam, T0 + 100ms, empty, [](std::uint32_t, const Vec3&) { return true; }));
    const Vec3 moved = minus(cam.eye(), eye0);
    EXPECT_NEAR(moved[0], 0.0f, 1e-5f);
    EXPECT_NEAR(moved[1], 0.25f, 1e-5f);
}

} // namespace
} // namespace quovix::native_walk
