// The self-checks' switches and start-up choice, and the harness's waits and probes.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "app/harness/probes.hpp"
#include "app/harness/switches.hpp"
#include "state/panel_state/hub.hpp"
#include "viewer/native_renderer/load/intake.hpp"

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
