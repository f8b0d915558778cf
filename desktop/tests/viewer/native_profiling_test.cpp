/*
 * Checks the profiling helpers by feeding them fixed settings, samples and instants, so that the
 * reports come out as exact strings without waiting on a clock. Small value types collect frame
 * costs, phases, intake passes or GPU ticks, then give a line or a median and empty themselves for
 * the next window. A few cases go through process-wide state instead, which testing::reset clears
 * before they record anything. The closing cases drive GpuPassProfiler on a recording fake device,
 * where each frame must begin, ask for pass writes, resolve, submit and request the readback in
 * that order.
 */
#include "viewer/native_renderer/profiling/gpu_pass_profiler.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"

#include "system/gpu/fake.hpp"
#include "system/gpu/testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quovix::native_renderer::profile {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(NativeProfiling, TheProfileSwitchIsOnOnlyForExactlyOne) {
    // The value is compared as text, neither trimmed nor parsed: "01" and "1 " both stay off
    // although a number parser could read them as 1.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false}, {"", false},    {"true", false}, {"01", false},
        {"1 ", false},         {"yes", false}, {"1", true}};
    for (const auto& [value, on] : cases)
        EXPECT_EQ(profiling_on_from(value), on) << value.value_or("unset");
}

TEST(NativeProfiling, TheSlowFrameThresholdFallsBackTo100ForAnyBadValue) {
    // One leading plus is accepted, but a sign alone, a second sign, a leading blank or trailing
    // letters make the whole value bad. Zero is a real threshold and must not be mistaken for a
    // missing one.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
        {std::nullopt, 100}, {"", 100},    {"-5", 100},
        {"abc", 100},        {"12x", 100}, {" 5", 100},
        {"+", 100},          {"++5", 100}, {"0", 0},
        {"+250", 250},       {"40", 40},   {"18446744073709551616", 100}, // one above u64
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(slow_frame_from(value), milliseconds(expected)) << value.value_or("unset");
    // The largest u64 is a valid, if unreachable, threshold.
    EXPECT_GT(slow_frame_from("18446744073709551615"), milliseconds(1'000'000'000'000));
}

TEST(NativeProfiling, PercentileRoundsTheIndexHalfAwayFromZero) {
    std::vector<float> hundred;
    // Runs from 100 down to 1, so percentile has to sort first. Once sorted, the value at index i
    // is i + 1, which makes the expected results easy to read off.
    for (int i = 1; i <= 100; ++i) hundred.push_back(static_cast<float>(101 - i)); // unsorted
    struct Case {
        std::vector<float> samples;
        double q;
        float expected;
    };
    // The index is q times (n - 1), rounded. For two samples 0.49 gives index 0 and so 10, while
    // 0.5 gives index 1 and so 20. For the hundred, 0.95 x 99 = 94.05 picks index 94, whose value
    // is 95. No samples give 0 instead of an index out of range.
    const std::vector<Case> cases = {
        {{}, 0.5, 0.0f},         {{10, 20}, 0.5, 20.0f}, // index 0.5 rounds to 1
        {{20, 10}, 0.49, 10.0f}, {{30, 10, 20}, 0.5, 20.0f}, {hundred, 0.95, 95.0f}, // index 94.05
        {hundred, 0.0, 1.0f},    {hundred, 1.0, 100.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(percentile(c.samples, c.q), c.expected) << c.samples.size() << " at " << c.q;
}

TEST(NativeProfiling, TheFrameCostRingGivesItsUpperMedianAndEmptiesOnEveryRead) {
    FrameCostRing ring;
    for (float v : {4.0f, 1.0f, 3.0f, 2.0f}) ring.push(v);
    // Sorted, the costs are 1, 2, 3, 4. With an even count the upper of the two middle values is
    // taken, index 2, and not their mean of 2.5.
    EXPECT_EQ(ring.take_median(), 3.0f);
    EXPECT_EQ(ring.take_median(), std::nullopt); // emptied

    ring.push(100.0f);
    ring.push(100.0f);
    EXPECT_EQ(ring.take_median(), std::nullopt); // two are too few, and are dropped all the same
    for (float v : {7.0f, 8.0f, 9.0f}) ring.push(v);
    // Had the two dropped 100s still been in the ring, the sorted costs would be 7, 8, 9, 100, 100
    // and the median 9.
    EXPECT_EQ(ring.take_median(), 8.0f);

    // Only the last eight are kept.
    for (int i = 1; i <= 9; ++i) ring.push(static_cast<float>(i));
    // The ninth push drops the oldest cost, 1, and the rest stay in order of arrival. The upper
    // median of these eight is at index 4, which is 6.
    EXPECT_EQ(ring.costs, (std::vector<float>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(ring.take_median(), 6.0f);
}

TEST(NativeProfiling, TheProcessRingTakesFrameCostsInMilliseconds) {
    // The ring behind record_frame_cost is shared by the whole process, so costs left by another
    // test would shift this median.
    testing::reset();
    for (int ms : {1, 2, 3, 4}) record_frame_cost(milliseconds(ms));
    EXPECT_EQ(take_recent_frame_cost_ms(), 3.0f);
    EXPECT_EQ(take_recent_frame_cost_ms(), std::nullopt);
    record_frame_cost(milliseconds(5));
    record_frame_cost(milliseconds(6));
    EXPECT_EQ(take_recent_frame_cost_ms(), std::nullopt);
}

TEST(NativeProfiling, AFrameProfileTimesEachPhaseFromTheMarkBefore) {
    const Instant t0{};
    FrameProfile p = FrameProfile::start_at(t0);
    p.mark("prepare", t0 + milliseconds(2));
    // Marks are given as instants, not lengths: main lasts from the mark at 2 ms to the one at 5
    // ms, hence 3 ms. The first phase counts from the start instant.
    p.mark("main", t0 + milliseconds(5));
    EXPECT_EQ(p.phases(),
              (std::vector<Phase>{{"prepare", milliseconds(2)}, {"main", milliseconds(3)}}));
}

TEST(NativeProfiling, ASlowFrameIsLoggedFromItsThresholdOn) {
    // The phases add up to exactly 100 ms. The 0.5 ms of prepare is left out of the line's list
    // but still counts towards the total. 98.25 and 1.25 lie halfway between two printed values
    // and come out as 98.2 and 1.2.
    const std::vector<Phase> phases = {{"prepare", microseconds(500)},
                                       {"main", microseconds(98'250)},
                                       {"present", microseconds(1'250)}};
    const std::string line = "native slow frame: 100.0 ms main=98.2 present=1.2"; // prepare < 1 ms
    EXPECT_EQ(slow_frame_line(phases, milliseconds(100)), line); // exactly at the threshold
    EXPECT_EQ(slow_frame_line(phases, microseconds(100'001)), std::nullopt);
    EXPECT_EQ(slow_frame_line({}, milliseconds(0)), "native slow frame: 0.0 ms"); // 0: every frame
}

TEST(NativeProfiling, TheFrameProfileAveragesOver120FramesAndStartsOver) {
    FrameProfileTotals totals;
    // The first frame has no main phase, so main is marked in 119 frames only. Its average is
    // still taken over all 120, giving 2.38 and not 2.40, which keeps the phase averages adding up
    // to the total.
    const std::vector<Phase> first = {{"prepare", milliseconds(1)}};
    const std::vector<Phase> later = {{"prepare", milliseconds(1)}, {"main", microseconds(2400)}};
    EXPECT_EQ(totals.add(first), std::nullopt);
    // Adds frames 2 to 119, none of which may report; the call after the loop is the 120th.
    for (int i = 1; i < 119; ++i) EXPECT_EQ(totals.add(later), std::nullopt);
    // prepare 120 ms, main 2.4 x 119 = 285.6 ms over 120 frames; names in order of first mark.
    EXPECT_EQ(totals.add(later),
              "native frame profile (ms/frame over 120): total=3.38 prepare=1.00 main=2.38");
    EXPECT_EQ(totals.frames, 0u);
    EXPECT_TRUE(totals.totals.empty());
}

TEST(NativeProfiling, FrameMetricsReportEveryFiveSecondsAndClearTheirSamples) {
    const Instant t0{};
    FrameMetrics metrics(t0);
    std::vector<std::string> lines;
    // Frames 10 ms apart reach 5 s exactly at k = 500, so only the last call may report. Only the
    // first four carry an input, with latencies of 1 to 4 ms: p50 falls on index 1.5, rounded to
    // 2, which is 3 ms, and p95 on 2.85, rounded to 3, which is 4 ms.
    for (int k = 1; k <= 500; ++k) {
        const Instant now = t0 + milliseconds(10 * k);
        std::optional<Instant> input;
        if (k <= 4) input = now - milliseconds(k);
        if (auto line = metrics.presented_at(now, input)) lines.push_back(*line);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "native renderer perf: fps=100.0; frame_ms p50=10.00 p95=10.00; "
                        "input_ms p50=3.00 p95=4.00 n=4");
    // The next window has no input: its samples did not carry over.
    for (int k = 1; k <= 250; ++k)
        if (auto line = metrics.presented_at(t0 + milliseconds(5000 + 20 * k), std::nullopt))
            lines.push_back(*line);
    // The second window runs from 5 s to 10 s with 250 frames 20 ms apart, hence 50 fps. Frame
    // times kept from the first window would pull the p50 away from 20.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "native renderer perf: fps=50.0; frame_ms p50=20.00 p95=20.00; input_ms n/a");
}

TEST(NativeProfiling, IntakeLinesAreWrittenOnlyWithWorkAndResetEitherWay) {
    IntakePasses passes;
    EXPECT_EQ(intake_passes_line(passes, "model 3", true), std::nullopt);
    passes.note(milliseconds(12), 2);
    passes.note(milliseconds(30), 5);
    // Asking for the line consumes the passes even when it is not written. Otherwise work gathered
    // with profiling off would show up in a later model's line.
    EXPECT_EQ(intake_passes_line(passes, "model 3", false), std::nullopt); // profiling off
    EXPECT_EQ(passes.passes, 0u);                                          // still reset
    passes.note(milliseconds(12), 2);
    passes.note(milliseconds(30), 5);
    EXPECT_EQ(intake_passes_line(passes, "model 3", true),
              "native intake passes model 3: 2 passes, 7 commands, 42 ms in total, longest 30 ms");
    EXPECT_EQ(passes.total, Duration{});

    IntakeProfile stages;
    EXPECT_EQ(intake_profile_line(stages, "model 3"), std::nullopt);
    const Instant t0{};
    IntakeTimer timer(t0);
    // Each mark adds the time since the timer's previous mark to the named stage. Prepare gets 2
    // ms and later 1 ms, shown as 3 with two marks in brackets; records gets the 10 ms between
    // them.
    timer.mark("prepare", t0 + milliseconds(2), stages);
    timer.mark("records", t0 + milliseconds(12), stages);
    timer.mark("prepare", t0 + milliseconds(13), stages);
    EXPECT_EQ(intake_profile_line(stages, "model 3"),
              "native intake profile model 3 (ms on the render thread): total=13 prepare=3 (2) "
              "records=10 (1)");
    EXPECT_TRUE(stages.stages.empty());

    // A timer without a start instant is switched off: its marks add no stage, so callers can mark
    // without asking whether profiling is on.
    IntakeTimer off(std::nullopt);
    off.mark("prepare", t0 + milliseconds(5), stages);
    EXPECT_TRUE(stages.stages.empty());
}

TEST(NativeProfiling, TheProcessIntakeLogsNothingWithoutPassesOrStages) {
    testing::reset();
    intake_log("model 1"); // must neither fail nor leave anything behind
    IntakeProfile empty;
    EXPECT_EQ(intake_profile_line(empty, "model 1"), std::nullopt);
}

// The staging buffer's bytes: for each pass (begin, end) as little-endian u64.
std::vector<std::uint8_t>
timestamps(const std::array<std::pair<std::uint64_t, std::uint64_t>, 8>& t) {
    // Eight passes of two 8-byte stamps make 128 bytes. Pass i begins at byte 16 x i and ends its
    // entry 8 bytes further on, so pass 4 has its begin at byte 64 and its end at byte 72.
    std::vector<std::uint8_t> bytes(128);
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t b = 0; b < 8; ++b) {
            // Shifting the value out byte by byte gives little-endian order whatever the byte
            // order of the host.
            bytes[16 * i + b] = static_cast<std::uint8_t>(t[i].first >> (8 * b));
            bytes[16 * i + 8 + b] = static_cast<std::uint8_t>(t[i].second >> (8 * b));
        }
    return bytes;
}

TEST(NativeProfiling, GpuTimestampsAreWrittenOnlyWhileNothingIsPending) {
    GpuPassTimes g;
    EXPECT_FALSE(g.resolve_after_passes()); // nothing written
    EXPECT_TRUE(g.write_pass(0));
    EXPECT_TRUE(g.write_pass(4));
    EXPECT_FALSE(g.write_pass(8)); // no such pass
    EXPECT_TRUE(g.resolve_after_passes());
    // One bit for each pass: passes 0 and 4 set bits 0 and 4. The refused pass 8 has left no bit
    // behind.
    EXPECT_EQ(g.pending, 0b10001);
    EXPECT_TRUE(g.wants_readback(MapState::idle));
    EXPECT_FALSE(g.wants_readback(MapState::mapping));

    // Not mapped yet (or the mapping failed): the results stay pending and nothing is written.
    EXPECT_FALSE(g.begin_frame(std::nullopt, nullptr));
    EXPECT_EQ(g.pending, 0b10001);
    // While results are pending a pass must not write, since its stamps would belong to another
    // frame than the one being read.
    EXPECT_FALSE(g.write_pass(0));
    EXPECT_FALSE(g.resolve_after_passes());
    EXPECT_EQ(g.written, 0);

    const auto bytes = timestamps({{{10, 20}, {0, 0}, {0, 0}, {0, 0}, {100, 50}, {}, {}, {}}});
    // The period is in nanoseconds per tick: 10 ticks x 100,000 ns = 1,000,000 ns, the 1 ms
    // expected for pass 0.
    g.period_ns = 1e5f; // 10 ticks are 1 ms
    EXPECT_TRUE(g.begin_frame(bytes, nullptr));
    EXPECT_EQ(g.pending, 0);
    EXPECT_EQ(g.frames, 1u);
    EXPECT_DOUBLE_EQ(g.totals[0], 1.0);
    EXPECT_EQ(g.totals[4], 0.0); // ran backwards: ignored
    EXPECT_FALSE(g.wants_readback(MapState::idle));
}

TEST(NativeProfiling, TheGpuProfileLineAveragesEveryPassOver120Frames) {
    GpuPassTimes g;
    g.period_ns = 1.0f;
    // hiz 0.5 ms, shadows 0.25 ms, main 2 ms; ao_blur never writes.
    const auto bytes =
        timestamps({{{1000, 501'000}, {0, 250'000}, {}, {}, {7, 2'000'007}, {}, {}, {5, 4}}});
    std::optional<std::string> line;
    for (int frame = 0; frame < 120; ++frame) {
        // Marks four passes as written, then resolves and reads them. The read clears the pending
        // bits, without which write_pass would refuse from the second frame on.
        for (std::uint32_t pass : {0u, 1u, 4u, 7u}) ASSERT_TRUE(g.write_pass(pass));
        ASSERT_TRUE(g.resolve_after_passes());
        EXPECT_EQ(line, std::nullopt);
        g.begin_frame(bytes, &line);
    }
    // Pass 7 does write, but its end of 4 lies before its begin of 5, so oit_comp stays at 0.00.
    // The total is the sum of the passes: 0.50 + 0.25 + 2.00.
    EXPECT_EQ(line,
              "native gpu profile (ms/frame over 120): total=2.75 hiz=0.50 shadows=0.25 ao=0.00 "
              "ao_blur=0.00 main=2.00 oit_depth=0.00 oit_accum=0.00 oit_comp=0.00");
    EXPECT_EQ(g.frames, 0u);
    EXPECT_EQ(g.totals, (std::array<double, 8>{}));
}

// A device on the recording fake, with timestamp queries either offered and requested or absent
// from both the adapter and the request. The journal it exposes holds what was created and
// submitted.
struct FakeDevice {
    explicit FakeDevice(bool timestamps = true) {
        gpu::fake::Options options;
        if (!timestamps) options.features = gpu::Features{};
        instance = gpu::fake::create_instance(options);
        gpu::DeviceDesc desc;
        desc.label = "profile test device";
        if (timestamps) desc.required_features = gpu::Feature::timestamp_query;
        device = *instance.request_adapter({})->request_device(desc);
    }
    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(device); }
    // Declared before the device, so the device is destroyed first and the instance it came from
    // outlives it.
    gpu::Instance instance;
    gpu::Device device;
};

TEST(NativeGpuPassProfiler, ExistsOnlyWithProfilingAndTimestampQueries) {
    FakeDevice with;
    EXPECT_FALSE(GpuPassProfiler::create(with.device, false));
    FakeDevice without(false);
    EXPECT_FALSE(GpuPassProfiler::create(without.device, true));
    EXPECT_TRUE(without.journal().buffers.empty());

    auto p = GpuPassProfiler::create(with.device, true);
    ASSERT_TRUE(p);
    const auto& j = with.journal();
    // One query set also proves that the refused create on this same device made none. The 16
    // queries are a begin and an end for eight passes, and at 8 bytes each they fill the 128-byte
    // resolve buffer.
    ASSERT_EQ(j.query_sets.size(), 1u);
    EXPECT_EQ(j.query_sets[0].desc, (gpu::QuerySetDesc{.label = "native gpu pass timestamps",
                                                       .type = gpu::QueryType::timestamp,
                                                       .count = 16}));
    ASSERT_TRUE(j.buffer("native gpu timestamps resolve"));
    EXPECT_EQ(j.buffer("native gpu timestamps resolve")->desc.size, 128u);
    EXPECT_EQ(j.buffer("native gpu timestamps resolve")->desc.usage,
              gpu::BufferUsage::query_resolve | gpu::BufferUsage::copy_src);
    ASSERT_TRUE(j.buffer("native gpu timestamps staging"));
    EXPECT_EQ(j.buffer("native gpu timestamps staging")->desc.usage,
              gpu::BufferUsage::map_read | gpu::BufferUsage::copy_dst);
    p->release(with.device);
}

TEST(NativeGpuPassProfiler, ResultsAreReadFramesLaterAndAFailedMappingIsRetried) {
    FakeDevice f;
    auto p = GpuPassProfiler::create(f.device, true);
    ASSERT_TRUE(p);
    // One frame in the order the profiler needs. The readback is requested only after the submit,
    // because the resolved stamps reach the staging buffer through the submitted commands.
    auto frame = [&] {
        p->begin_frame(f.device);
        const auto hiz = p->pass_writes(0);
        const auto main = p->pass_writes(4);
        auto encoder = f.device.create_command_encoder({.label = "frame"});
        p->resolve(encoder);
        f.device.queue().submit(encoder.finish());
        p->request_readback(f.device);
        return std::pair(hiz, main);
    };
    const auto [hiz, main] = frame();
    ASSERT_TRUE(hiz);
    // Pass i owns queries 2i and 2i + 1, so pass 4 gets 8 and 9. The same layout places its stamps
    // in the staging bytes.
    EXPECT_EQ(hiz->beginning_index, 0u);
    EXPECT_EQ(hiz->end_index, 1u);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->beginning_index, 8u);
    EXPECT_EQ(main->end_index, 9u);
    const auto& commands = f.journal().submissions.back().back().commands;
    EXPECT_EQ(std::ranges::count_if(commands,
                                    [](const auto& c) {
                                        return std::holds_alternative<gpu::cmd::ResolveQuerySet>(c);
                                    }),
              1);
    EXPECT_EQ(p->times().pending, 0b10001);
    EXPECT_EQ(p->map_state(), MapState::mapping);

    // Until the mapping completes no pass writes timestamps and nothing is resolved again.
    const std::size_t before = f.journal().submissions.size();
    const auto [hiz2, main2] = frame();
    EXPECT_FALSE(hiz2);
    EXPECT_FALSE(main2);
    ASSERT_GT(f.journal().submissions.size(), before);
    EXPECT_TRUE(
        std::ranges::none_of(f.journal().submissions.back().back().commands, [](const auto& c) {
            return std::holds_alternative<gpu::cmd::ResolveQuerySet>(c);
        }));

    // Polling completes the mapping but reads nothing. The next begin_frame takes the results,
    // unmaps and clears the pending bits, so the frame count rises only there.
    f.device.poll(true);
    EXPECT_EQ(p->map_state(), MapState::mapped);
    p->begin_frame(f.device);
    EXPECT_EQ(p->map_state(), MapState::idle);
    EXPECT_EQ(p->times().pending, 0);
    EXPECT_EQ(p->times().frames, 1u);

    // A mapping that fails (the device was lost) leaves the next results pending.
    frame();
    ASSERT_EQ(p->times().pending, 0b10001);
    p->begin_frame(f.device); // still mapping: nothing read
    gpu::testing::inject_fault(f.device, gpu::testing::Fault::device_lost);
    f.device.queue().submit(f.device.create_command_encoder({.label = "lost"}).finish());
    f.device.poll(true);
    // Idle with results still pending is the state in which wants_readback says yes, so the next
    // request tries the mapping again. The frame count stays at 1 because nothing was read.
    EXPECT_EQ(p->map_state(), MapState::idle);
    EXPECT_EQ(p->times().pending, 0b10001);
    EXPECT_EQ(p->times().frames, 1u);
}

} // namespace
} // namespace quovix::native_renderer::profile
