// The native viewport's frame rate over the frames presented in the last second.
#include "viewer/native_renderer/frame/native_frame_rate.hpp"

#include <gtest/gtest.h>

namespace quovix::native_renderer::native_frame_rate {
namespace {

using namespace std::chrono_literals;
using Instant = FrameRate::Instant;

const Instant T0 = Instant{} + 1000s;

TEST(NativeFrameRate, NoneUntilTheSecondFrameThenTheRateOfItsInterval) {
    FrameRate rate;
    EXPECT_EQ(rate.fps(), std::nullopt);
    rate.presented(T0);
    EXPECT_EQ(rate.fps(), std::nullopt) << "one frame has no interval";
    rate.presented(T0 + 16ms);
    EXPECT_EQ(rate.fps(), 63u); // 1 / 0.016 = 62.5, rounded half away from zero
}

TEST(NativeFrameRate, CountsOnlyTheLastSecond) {
    FrameRate rate;
    // Half a second at 10 ms, then 1.5 s at 50 ms: the 10 ms frames age out.
    Instant t = T0;
    rate.presented(t);
    for (int i = 0; i < 50; ++i) rate.presented(t += 10ms);
    EXPECT_EQ(rate.fps(), 100u);
    for (int i = 0; i < 30; ++i) rate.presented(t += 50ms);
    EXPECT_EQ(rate.fps(), 20u);
}

TEST(NativeFrameRate, FramesFurtherApartThanASecondKeepTheLastSample) {
    FrameRate rate;
    rate.presented(T0);
    rate.presented(T0 + 1500ms);
    EXPECT_EQ(rate.fps(), 1u); // round(1 / 1.5)
    rate.presented(T0 + 3000ms);
    EXPECT_EQ(rate.fps(), 1u) << "the older sample went, the newest stayed";
    rate.presented(T0 + 7000ms);
    EXPECT_EQ(rate.fps(), 0u); // round(1 / 4)
}

TEST(NativeFrameRate, FramesAtOneInstantGiveNoRate) {
    FrameRate rate;
    rate.presented(T0);
    rate.presented(T0);
    EXPECT_EQ(rate.fps(), std::nullopt) << "a zero total interval";
    rate.presented(T0 + 1ns);
    EXPECT_EQ(rate.fps(), 2000000000u);
}

} // namespace
} // namespace quovix::native_renderer::native_frame_rate
