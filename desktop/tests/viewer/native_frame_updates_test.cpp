// The frame's small decisions before it draws.
#include "viewer/native_renderer/frame/frame_updates.hpp"

#include <gtest/gtest.h>

namespace quovix::native_renderer::frame {
namespace {

using namespace std::chrono_literals;

// Checks the small decisions taken before a frame is drawn: whether there is any area to draw
// into, which window size a capture needs, when the bounds are computed again and whether another
// frame should follow at once. The cases share one 1400 by 900 layout at scale 1.0, built afresh
// on each call, so an edit in one case cannot reach another.
layout::Layout app() {
    return layout::Layout::for_window(1400, 900, 1.0, layout::PanelVisibility::initial(true));
}

TEST(NativeFrameUpdates, OnlyAViewportWithHeightAndWidthIsDrawn) {
    EXPECT_FALSE(has_drawable_area(std::nullopt)) << "no layout yet";
    EXPECT_TRUE(has_drawable_area(app()));
    auto covered = app();
    covered.height = 48 + 32 + 44; // the strips take it all
    EXPECT_FALSE(has_drawable_area(covered));
    covered.height += 1;
    EXPECT_TRUE(has_drawable_area(covered));
    auto tiny = app();
    tiny.height = 20; // less than the strips: no underflow
    EXPECT_FALSE(has_drawable_area(tiny));
    auto narrow = app();
    narrow.viewport_width = 0;
    EXPECT_FALSE(has_drawable_area(narrow));
}

TEST(NativeFrameUpdates, ACaptureViewportAsksForTheWindowAroundIt) {
    // What surrounds the viewport takes 88 pixels of width and 124 of height: 1400 - 88 = 1312 and
    // 900 - 124 = 776, so the window already fits and no size is asked for. For 800 by 600 the
    // sums are 888 and 724.
    EXPECT_EQ(capture_window_size({1312, 776}, app()), std::nullopt);
    EXPECT_EQ(capture_window_size({800, 600}, app()), (WindowPixels{888, 724}));
}

TEST(NativeFrameUpdates, BoundsFollowTheGeometryButAtMostTwiceASecondWhileLoading) {
    const Instant t0 = Instant{} + 10s;
    // One object runs through these calls, so their order matters. A granted refresh restarts the
    // half second: the one at t0 holds back the counts 9 and 12 until t0 + 500ms.
    BoundsRefresh r;
    EXPECT_FALSE(r.due(0, 0, false, t0)) << "nothing changed";
    EXPECT_TRUE(r.due(5, 1, false, t0)) << "no bounds yet: at once";
    EXPECT_FALSE(r.due(9, 1, true, t0 + 100ms)) << "loading: wait";
    EXPECT_FALSE(r.due(12, 1, true, t0 + 499ms));
    EXPECT_TRUE(r.due(12, 1, true, t0 + 500ms));
    EXPECT_TRUE(r.due(13, 0, true, t0 + 501ms)) << "the loads are done: at once";
    EXPECT_FALSE(r.due(13, 0, true, t0 + 900ms));
}

TEST(NativeFrameUpdates, FramesContinueForMotionWorkOrARunToCapture) {
    EXPECT_FALSE(wants_continuous_frames({}));
    const ContinuousInputs each[] = {{.walk_in_motion = true},
                                     {.point_check_running = true},
                                     {.residency_pending = true},
                                     {.effects_paused = true},
                                     {.soak_configured = true}};
    for (const auto& in : each) EXPECT_TRUE(wants_continuous_frames(in));
    // A benchmark needs the model ready, no pending jobs and its run not yet done; the steps below
    // break one condition at a time.
    ContinuousInputs bench{.model_ready = true, .bench_configured = true};
    EXPECT_TRUE(wants_continuous_frames(bench));
    bench.pending_jobs = 1;
    EXPECT_FALSE(wants_continuous_frames(bench)) << "still loading";
    bench.pending_jobs = 0;
    bench.bench_done = true;
    EXPECT_FALSE(wants_continuous_frames(bench));
    ContinuousInputs capture{.model_ready = true, .capture_configured = true};
    EXPECT_TRUE(wants_continuous_frames(capture));
    capture.model_ready = false;
    EXPECT_FALSE(wants_continuous_frames(capture));
}

} // namespace
} // namespace quovix::native_renderer::frame
