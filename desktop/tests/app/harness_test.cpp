// The self-checks' switches and start-up choice, and the harness's waits and probes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <map>

#include "app/harness/dispatch.hpp"
#include "app/harness/probes.hpp"
#include "app/harness/renderer_checks.hpp"
#include "app/harness/switches.hpp"
#include "app/seams/record.hpp"
#include "system/shell/test_shell.hpp"
#include "state/panel_state/hub.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/intake.hpp"

#include <cmath>
#include <limits>

using namespace quovix;
using harness::Check;

namespace {

harness::EnvLookup env_of(std::map<std::string, std::string, std::less<>> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

} // namespace

TEST(HarnessSwitches, TheFirstSwitchOnInDispatchOrderChoosesTheCheck) {
    struct Case {
        std::map<std::string, std::string, std::less<>> env;
        std::optional<Check> check;
        std::string value;
        std::uint64_t seconds = 0;
    };
    const std::vector<Case> cases{
        {{}, std::nullopt, ""},
        {{{"QUOVIX_NATIVE_RENDERER_PICK_TEST", "true"}}, std::nullopt, ""},
        {{{"QUOVIX_NATIVE_RENDERER_PICK_TEST", " 1"}}, std::nullopt, ""},
        {{{"QUOVIX_NATIVE_RENDERER_PICK_TEST", "1"}}, Check::Pick, ""},
        {{{"QUOVIX_NATIVE_POINTS_TEST", "1"}, {"QUOVIX_NATIVE_RENDERER_BENCH", "1"}}, Check::Points, ""},
        {{{"QUOVIX_NATIVE_LABEL_TEST", ""}}, Check::Labels, ""},
        {{{"QUOVIX_NATIVE_CLOSE_TEST", "alt-f4-left"}, {"QUOVIX_NATIVE_GRAPHICS_TEST", "1"}}, Check::Close, "alt-f4-left"},
        {{{"QUOVIX_NATIVE_RENDERER_SOAK_SECONDS", "0"}}, std::nullopt, ""},
        {{{"QUOVIX_NATIVE_RENDERER_SOAK_SECONDS", "-5"}}, std::nullopt, ""},
        {{{"QUOVIX_NATIVE_RENDERER_SOAK_SECONDS", "10s"}}, std::nullopt, ""},
        {{{"QUOVIX_NATIVE_RENDERER_SOAK_SECONDS", "18446744073709551616"}}, std::nullopt, ""},
        {{{"QUOVIX_NATIVE_RENDERER_SOAK_SECONDS", "+30"}}, Check::Soak, "", 30},
        {{{"QUOVIX_NATIVE_RENDERER_CAPTURE", "/tmp/shot.png"}}, Check::BenchWaiter, "/tmp/shot.png"},
        {{{"QUOVIX_NATIVE_RENDERER_BENCH", "1"}, {"QUOVIX_NATIVE_RENDERER_PICK_TEST", "1"}}, Check::BenchWaiter, ""},
        {{{"QUOVIX_NATIVE_GRIDS_TEST", "1"}}, Check::Smoke, "QUOVIX_NATIVE_GRIDS_TEST"},
        {{{"QUOVIX_NATIVE_RENDERER_FEDERATION_TEST", "1"}, {"QUOVIX_NATIVE_SUN_PANEL_TEST", "1"}}, Check::SunPanel, ""},
    };
    for (const auto& c : cases) {
        auto choice = harness::choose_check(env_of(c.env));
        std::string label = c.env.empty() ? "(none)" : c.env.begin()->first + "=" + c.env.begin()->second;
        ASSERT_EQ(choice.has_value(), c.check.has_value()) << label;
        if (!choice) continue;
        EXPECT_EQ(choice->check, *c.check) << label;
        EXPECT_EQ(choice->value, c.value) << label;
        EXPECT_EQ(choice->seconds, c.seconds) << label;
    }
}

TEST(HarnessSwitches, NamedThreadsCarryTheirNames) {
    auto bench = harness::choose_check(env_of({{"QUOVIX_NATIVE_RENDERER_CAPTURE", "x.png"}}));
    ASSERT_TRUE(bench);
    EXPECT_EQ(bench->thread_name, "native-renderer-bench");
    auto points = harness::choose_check(env_of({{"QUOVIX_NATIVE_POINTS_TEST", "1"}}));
    ASSERT_TRUE(points);
    EXPECT_TRUE(points->thread_name.empty());
    EXPECT_TRUE(harness::bench_enabled(env_of({{"QUOVIX_NATIVE_RENDERER_BENCH", "1"}})));
    EXPECT_FALSE(harness::bench_enabled(env_of({{"QUOVIX_NATIVE_RENDERER_BENCH", "01"}})));
}

// Every switch reaches a check: one not built yet fails by its stand-in, named, with the
// failure line the common rule gives; the stand-in's call is recorded under its registry row.
TEST(HarnessDispatch, AChecksNotBuiltYetFailsWithItsNameAndItsStandInRow) {
    struct Case {
        const char* variable;
        const char* value;
        const char* seam;
        const char* line;
    };
    const Case cases[] = {
        {"QUOVIX_NATIVE_POINTS_TEST", "1", "harness::points_test",
         "native points test failed: native points test is not built yet"},
        {"QUOVIX_NATIVE_LABEL_TEST", "", "harness::label_test",
         "native dense label test failed: native dense label test is not built yet"},
        {"QUOVIX_NATIVE_CLOSE_TEST", "close", "harness::close_test",
         "native lifecycle test failed: native lifecycle test is not built yet"},
        {"QUOVIX_NATIVE_GRAPHICS_TEST", "1", "harness::graphics_test",
         "native graphics test failed: native graphics test is not built yet"},
        {"QUOVIX_NATIVE_D29_TEST", "1", "harness::residency_pressure_test",
         "D29 test failed: D29 test is not built yet"},
        {"QUOVIX_NATIVE_D22_RELOAD_TEST", "1", "harness::spill_reload_test",
         "D22 residency test failed: D22 residency test is not built yet"},
        {"QUOVIX_NATIVE_BCF_PANEL_TEST", "1", "harness::bcf_panel_test",
         "native BCF test failed: native BCF test is not built yet"},
        {"QUOVIX_NATIVE_SUN_PANEL_TEST", "1", "harness::sun_panel_test",
         "native sun panel test failed: native sun panel test is not built yet"},
        {"QUOVIX_NATIVE_RENDERER_FEDERATION_TEST", "1", "harness::federation_test",
         "native renderer federation hub test failed: native renderer federation hub test is "
         "not built yet"},
        {"QUOVIX_NATIVE_RENDERER_STREAM_TEST", "1", "harness::stream_test",
         "native renderer stream test failed: native renderer stream test is not built yet"},
        {"QUOVIX_NATIVE_RENDERER_SOAK_SECONDS", "+30", "harness::soak_test",
         "native renderer soak test failed: native renderer soak test is not built yet"},
        {"QUOVIX_NATIVE_RENDERER_SMOKE", "1", "harness::smoke_test",
         "native renderer smoke test failed: native renderer smoke test is not built yet"},
        {"QUOVIX_NATIVE_TOOL_UI_TEST", "1", "harness::smoke_test",
         "native renderer smoke test failed: native renderer smoke test is not built yet"},
    };
    shell::TestShell shell;
    for (const auto& c : cases) {
        const auto env = env_of({{c.variable, c.value}});
        const auto choice = harness::choose_check(env);
        ASSERT_TRUE(choice) << c.variable;
        seams::reset();
        const auto result = harness::run_check(shell.app(), *choice, env);
        ASSERT_FALSE(result) << c.variable;
        EXPECT_EQ(harness::failed_line(choice->check, result.error()), c.line);
        EXPECT_TRUE(harness::logs_outcome(choice->check)) << c.variable;
        EXPECT_EQ(seams::call_names(), std::vector<std::string>{c.seam}) << c.variable;
    }
    seams::reset();
}

// The benchmark waiter's limit follows the number rule, 600 s when it gives nothing or 0; the
// waiter itself logs nothing.
TEST(HarnessDispatch, TheBenchmarkWaiterWaitsForItsFlagWithinItsLimit) {
    struct Case {
        std::optional<std::string> value;
        std::chrono::seconds limit;
    };
    const Case cases[] = {
        {std::nullopt, std::chrono::seconds(600)}, {"0", std::chrono::seconds(600)},
        {"5", std::chrono::seconds(5)},            {"+5", std::chrono::seconds(5)},
        {"5s", std::chrono::seconds(600)},         {"-5", std::chrono::seconds(600)},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string, std::less<>> vars;
        if (c.value) vars.emplace(std::string(harness::BENCH_TIMEOUT_ENV), *c.value);
        EXPECT_EQ(harness::bench_limit(env_of(vars)), c.limit) << c.value.value_or("(unset)");
    }
    // A limit beyond any run stays a limit and does not wrap the deadline round.
    const auto huge = harness::bench_limit(
        env_of({{std::string(harness::BENCH_TIMEOUT_ENV), "18446744073709551615"}}));
    EXPECT_GT(huge, std::chrono::hours(24 * 365));
    EXPECT_LT(std::chrono::steady_clock::now().time_since_epoch() + huge,
              std::chrono::steady_clock::duration::max() / 2);
    EXPECT_FALSE(harness::logs_outcome(Check::BenchWaiter));

    std::atomic<bool> done{false};
    EXPECT_FALSE(harness::wait_for_bench(done, std::chrono::milliseconds(20),
                                         std::chrono::milliseconds(5)));
    done = true;
    EXPECT_TRUE(harness::wait_for_bench(done, std::chrono::hours(1)));
}

TEST(HarnessProbes, MaxStepIdCountsOnlyNumberedInstances) {
    EXPECT_EQ(harness::max_step_id_of("#12= #7 = #40 # 5="), 12);
    EXPECT_EQ(harness::max_step_id_of("#99999999999999999999=IFCWALL(); #3=X();"), 3);
    EXPECT_EQ(harness::max_step_id_of("no ids here #"), 0);
    auto missing = harness::max_step_id("/nonexistent/model.ifc");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "read /nonexistent/model.ifc: No such file or directory");
    const std::string path = testing::TempDir() + "harness_step.ifc";
    std::ofstream(path) << "DATA;\n#1=IFCPROJECT();\n#250 =IFCWALL();\nENDSEC;\n";
    EXPECT_EQ(harness::max_step_id(path).value_or(-1), 250);
}

TEST(HarnessProbes, WaitUntilTestsAtOnceThenPollsToItsLimit) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(harness::wait_until("ready", [] { return true; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, harness::WAIT_POLL);
    int polls = 0;
    auto late = harness::wait_until("the third poll", [&] { return ++polls == 3; }, std::chrono::milliseconds(2000),
                                    std::chrono::milliseconds(1));
    EXPECT_TRUE(late);
    auto never = harness::wait_until("the model", [] { return false; }, std::chrono::milliseconds(30),
                                     std::chrono::milliseconds(5));
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), "timed out waiting for the model");
}

TEST(HarnessProbes, FirstExpressAndFilterGroupsReadTheNewestRecord) {
    auto& log = native_renderer::load::FIRST_EXPRESS_LOG;
    {
        std::lock_guard lock(log.mutex);
        log.entries.push_back({9001, 11});
        log.entries.push_back({9002, 20});
        log.entries.push_back({9001, 37});
    }
    EXPECT_EQ(harness::first_express_of(9001).value_or(0), 37u);
    EXPECT_EQ(harness::first_express_of(9999).error(), "no first express id was recorded for renderer model 9999");
    {
        std::lock_guard lock(log.mutex);
        log.entries.resize(log.entries.size() - 3);
    }
    panel_state::StateHub hub;
    EXPECT_EQ(harness::hub_filter_groups(hub), 0u);
    hub.set("filter.groups", nlohmann::json::object(), "hub");
    EXPECT_EQ(harness::hub_filter_groups(hub), 0u);
    hub.set("filter.groups", nlohmann::json::array({1, 2, 3}), "hub");
    EXPECT_EQ(harness::hub_filter_groups(hub), 3u);
}

// ---- the renderer checks' pure parts ----------------------------------------------------------

TEST(HarnessRendererChecks, APickWaitLooksAtTheCountBeforeTheClock) {
    std::atomic<std::uint64_t> picks{7};
    // Reached already: passes even with no time left.
    EXPECT_TRUE(harness::wait_for_pick(7, picks, std::chrono::milliseconds(0)));
    EXPECT_TRUE(harness::wait_for_pick(3, picks, std::chrono::milliseconds(0)));
    const auto missed = harness::wait_for_pick(8, picks, std::chrono::milliseconds(60));
    ASSERT_FALSE(missed);
    EXPECT_EQ(missed.error(), "native pick did not complete");
    // A pick that lands during the wait ends it.
    std::jthread late([&picks] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        picks.store(8);
    });
    EXPECT_TRUE(harness::wait_for_pick(8, picks, std::chrono::seconds(5)));
}

TEST(HarnessRendererChecks, TheCentreHalvesWhatThePanelsAndStripsLeave) {
    namespace layout = native_renderer::layout;
    struct Case {
        layout::Layout l;
        std::array<std::uint32_t, 2> centre;
    };
    const auto with = [](std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t right,
                         std::uint32_t top, std::uint32_t advice, std::uint32_t bottom) {
        layout::Layout l;
        l.width = w;
        l.height = h;
        l.left = left;
        l.right = right;
        l.top = top;
        l.advice = advice;
        l.bottom = bottom;
        return l;
    };
    const Case cases[] = {
        {with(1600, 1000, 0, 0, 0, 0, 0), {800, 500}},
        // 1600 - 300 - 340 = 960 wide from 300; 1000 - 40 - 30 - 28 = 902 high from 70.
        {with(1600, 1000, 300, 340, 40, 30, 28), {780, 521}},
        {with(1601, 1001, 1, 0, 0, 0, 0), {801, 500}},
        // Panels wider than the window: nothing left, the centre at the left panel's edge.
        {with(100, 80, 90, 90, 50, 40, 40), {90, 90}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(harness::viewport_centre(c.l), c.centre) << c.l.width << "x" << c.l.height;
}

TEST(HarnessRendererChecks, AProbePositionIsClickedAtItsTruncatedSaturatedPixel) {
    constexpr int MAX = std::numeric_limits<int>::max();
    constexpr int MIN = std::numeric_limits<int>::min();
    const std::pair<float, int> cases[] = {
        {412.9f, 412}, {0.4f, 0},   {-3.7f, -3},          {3e9f, MAX},
        {-3e9f, MIN},  {NAN, 0},    {INFINITY, MAX},      {-INFINITY, MIN},
    };
    for (const auto& [v, px] : cases) EXPECT_EQ(harness::click_pixel(v), px) << v;
}

TEST(HarnessRendererChecks, ThePickReportNamesTheOutcomeAndItsFiguresInSortedOrder) {
    const auto passed = harness::pick_report({});
    std::vector<std::string> keys;
    for (const auto& [key, value] : passed.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"chunkUploads", "error", "gpu", "indexUploads",
                                              "inputInjection", "residency", "scope", "success"}));
    EXPECT_TRUE(passed["error"].is_null());
    EXPECT_EQ(passed["success"], true);
    EXPECT_EQ(passed["scope"],
              "GPU/CPU pick, distance, hide/isolate, section and perspective/orthographic test");
    const auto failed = harness::pick_report(std::unexpected(std::string("raycast missed")));
    EXPECT_EQ(failed["error"], "raycast missed");
    EXPECT_EQ(failed["success"], false);
}
