// The effects pause while the camera moves: when it begins and ends, and what it logs.
#include "viewer/native_renderer/frame/frame_pause.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quovix::native_renderer::frame {
namespace {

using namespace std::chrono_literals;
using Instant = EffectsPause::Instant;
using Line = std::optional<std::string_view>;

// Times are handed to update() with the frame, so the tests step through them from this fixed
// instant without sleeping.
const Instant T0 = Instant{} + 100s;
const CameraKey STILL = {0.5f, 0.25f, 10.0f, 1, 2, 3, 0.96f, 0};

// Differs from STILL in one element only, so a change in a single value is enough to count as
// motion.
CameraKey turned(float yaw) {
    CameraKey k = STILL;
    k[0] = yaw;
    return k;
}

// effects_in_motion keeps its default here; the tests that need it or a capture set the field on
// the returned frame.
EffectsPause::Frame frame(Instant now, CameraKey camera, bool effects_on = true) {
    return {.now = now, .camera = camera, .capture = false, .effects_on = effects_on};
}

TEST(NativeEffectsPause, MotionPausesOnceAndTheEffectsResume150msAfterTheLastMove) {
    EffectsPause pause;
    EXPECT_EQ(pause.update(frame(T0, STILL)), Line{}) << "the first frame has nothing to compare";
    EXPECT_FALSE(pause.paused());
    EXPECT_EQ(pause.update(frame(T0 + 16ms, turned(0.6f))), Line{EFFECTS_PAUSED});
    EXPECT_TRUE(pause.paused());
    // This move restarts the wait. Counted from the first move the pause would end at 16 + 150 =
    // 166 ms, yet the check at 181 ms still finds it held.
    EXPECT_EQ(pause.update(frame(T0 + 32ms, turned(0.7f))), Line{}) << "logged once per pause";
    // Still from here: the pause runs to 32 + 150 ms.
    EXPECT_EQ(pause.update(frame(T0 + 48ms, turned(0.7f))), Line{});
    EXPECT_EQ(pause.update(frame(T0 + 181ms, turned(0.7f))), Line{});
    EXPECT_TRUE(pause.paused());
    // Exactly 150 ms after the move at 32 ms the pause is over, so the limit itself already counts
    // as resumed.
    EXPECT_EQ(pause.update(frame(T0 + 182ms, turned(0.7f))), Line{EFFECTS_RESUMED});
    EXPECT_FALSE(pause.paused());
    EXPECT_EQ(pause.update(frame(T0 + 300ms, turned(0.7f))), Line{});
}

TEST(NativeEffectsPause, EffectsThatAreOffPauseWithoutALine) {
    EffectsPause pause;
    (void)pause.update(frame(T0, STILL, false));
    // An empty Line means nothing to log; the state changes all the same, so callers must read
    // paused() and not infer it from the lines.
    EXPECT_EQ(pause.update(frame(T0 + 16ms, turned(1), false)), Line{});
    EXPECT_TRUE(pause.paused()) << "the pause still holds, for the points' effects";
    // 184 ms after the move the pause ends, as silently as it began.
    EXPECT_EQ(pause.update(frame(T0 + 200ms, turned(1), false)), Line{});
    EXPECT_FALSE(pause.paused());
}

TEST(NativeEffectsPause, MotionEffectsOnNeverPause) {
    EffectsPause pause;
    auto f = frame(T0, STILL);
    f.effects_in_motion = true;
    (void)pause.update(f);
    // The same move that pauses in the first test; only the flag differs.
    f.now += 16ms;
    f.camera = turned(2);
    EXPECT_EQ(pause.update(f), Line{});
    EXPECT_FALSE(pause.paused());
}

TEST(NativeEffectsPause, ACaptureClearsThePauseAndMotionDuringItDoesNotPause) {
    EffectsPause pause;
    (void)pause.update(frame(T0, STILL));
    // The capture can only clear a pause that exists, so the test stops here if none began.
    ASSERT_EQ(pause.update(frame(T0 + 16ms, turned(1))), Line{EFFECTS_PAUSED});
    auto f = frame(T0 + 20ms, turned(2));
    f.capture = true;
    // Only 4 ms after the move, and with the camera moved again, the capture ends the pause at
    // once instead of waiting for 166 ms.
    EXPECT_EQ(pause.update(f), Line{EFFECTS_RESUMED});
    EXPECT_FALSE(pause.paused());
    // f.capture is still set, so this further move is ignored too.
    f.now += 16ms;
    f.camera = turned(3);
    EXPECT_EQ(pause.update(f), Line{});
    EXPECT_FALSE(pause.paused());
}

TEST(NativeEffectsPause, ANaNInTheCameraCountsAsMotion) {
    EffectsPause pause;
    CameraKey odd = STILL;
    // NaN compares unequal to itself, so two frames with the very same key still differ.
    odd[2] = std::numeric_limits<float>::quiet_NaN();
    (void)pause.update(frame(T0, odd));
    EXPECT_EQ(pause.update(frame(T0 + 16ms, odd)), Line{EFFECTS_PAUSED});
}

} // namespace
} // namespace quovix::native_renderer::frame
