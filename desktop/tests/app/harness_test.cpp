// The self-checks' switches and start-up choice, and the harness's waits and probes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

#include "app/harness/dispatch.hpp"
#include "app/harness/federation_check.hpp"
#include "app/harness/graphics_check.hpp"
#include "app/harness/points_check.hpp"
#include "app/harness/probes.hpp"
#include "app/harness/report.hpp"
#include "app/harness/renderer_checks.hpp"
#include "app/harness/switches.hpp"
#include "app/seams/record.hpp"
#include "../support/env_support.hpp"
#include "system/shell/test_shell.hpp"
#include "state/panel_state/hub.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/intake.hpp"

#include <cmath>
#include <limits>

using namespace quovix;
using harness::Check;

namespace {

// Lets a test name its environment without touching the process. The returned lookup owns the map,
// so it may outlive the argument. A variable that is not set gives nullopt, while one set to an
// empty text gives "", and some switches tell the two apart. The transparent comparison finds a
// string_view without building a string.
harness::EnvLookup env_of(std::map<std::string, std::string, std::less<>> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

} // namespace

// Where a case sets two switches, the dispatch order decides and not the environment: the points
// check wins over the benchmark, close over graphics, the sun panel over federation, and the
// benchmark over the pick check. The map in a case sorts its names, so the order in which they are
// written there means nothing.
TEST(HarnessSwitches, TheFirstSwitchOnInDispatchOrderChoosesTheCheck) {
    struct Case {
        std::map<std::string, std::string, std::less<>> env;
        std::optional<Check> check;
        std::string value;
        // Filled by the soak check alone; for the other checks in the table it must stay 0.
        std::uint64_t seconds = 0;
    };
    // The pick switch is on only at exactly "1", so "true" and " 1" leave it off, while the label
    // switch is on even when empty. The soak length must be a whole number above 0 that fits 64
    // bits: "+30" is taken, "10s" is not, and 18446744073709551616 is one more than the largest
    // value. The close, capture and grids cases also pass a text on with the choice.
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
        // ASSERT, because the lines below read both optionals; the case where both are empty ends
        // at the next line.
        ASSERT_EQ(choice.has_value(), c.check.has_value()) << label;
        if (!choice) continue;
        EXPECT_EQ(choice->check, *c.check) << label;
        EXPECT_EQ(choice->value, c.value) << label;
        EXPECT_EQ(choice->seconds, c.seconds) << label;
    }
}

// The capture switch leads to the benchmark waiter, which runs under a thread name of its own. The
// points check has none and leaves the name empty.
TEST(HarnessSwitches, NamedThreadsCarryTheirNames) {
    auto bench = harness::choose_check(env_of({{"QUOVIX_NATIVE_RENDERER_CAPTURE", "x.png"}}));
    ASSERT_TRUE(bench);
    EXPECT_EQ(bench->thread_name, "native-renderer-bench");
    auto points = harness::choose_check(env_of({{"QUOVIX_NATIVE_POINTS_TEST", "1"}}));
    ASSERT_TRUE(points);
    EXPECT_TRUE(points->thread_name.empty());
    EXPECT_TRUE(harness::bench_enabled(env_of({{"QUOVIX_NATIVE_RENDERER_BENCH", "1"}})));
    // The switch is compared as text, so "01" does not count although its number is 1.
    EXPECT_FALSE(harness::bench_enabled(env_of({{"QUOVIX_NATIVE_RENDERER_BENCH", "01"}})));
}

// The panel checks' own lines: the sun check's failure through the common rule under its
// focused name, the BCF check's both ways by itself (none when its model never loaded).
TEST(HarnessDispatch, ThePanelChecksLogTheirFailuresUnderTheirOwnNames) {
    EXPECT_EQ(harness::failed_line(Check::SunPanel, "sun opened Settings"),
              "native sun panel focused test failed: sun opened Settings");
    EXPECT_TRUE(harness::logs_outcome(Check::SunPanel));
    // The words appear twice because the error passed in happens to equal the end of the prefix;
    // neither is dropped.
    EXPECT_EQ(harness::failed_line(Check::BcfPanel, "BCF test failed"),
              "native BCF test failed: BCF test failed");
    EXPECT_FALSE(harness::logs_outcome(Check::BcfPanel));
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
        // Leaves the variable out altogether for the first case, as unset and "0" are separate
        // ways to the default.
        if (c.value) vars.emplace(std::string(harness::BENCH_TIMEOUT_ENV), *c.value);
        EXPECT_EQ(harness::bench_limit(env_of(vars)), c.limit) << c.value.value_or("(unset)");
    }
    // A limit beyond any run stays a limit and does not wrap the deadline round.
    const auto huge = harness::bench_limit(
        env_of({{std::string(harness::BENCH_TIMEOUT_ENV), "18446744073709551615"}}));
    EXPECT_GT(huge, std::chrono::hours(24 * 365));
    // The limit gets added to the present time, so it has to be cut down before it is turned into
    // clock ticks. Half the clock's range is left free as a margin for that sum.
    EXPECT_LT(std::chrono::steady_clock::now().time_since_epoch() + huge,
              std::chrono::steady_clock::duration::max() / 2);
    EXPECT_FALSE(harness::logs_outcome(Check::BenchWaiter));

    std::atomic<bool> done{false};
    // The flag stays false, so the wait has to give up after about 20 ms, looking every 5 ms.
    EXPECT_FALSE(harness::wait_for_bench(done, std::chrono::milliseconds(20),
                                         std::chrono::milliseconds(5)));
    done = true;
    // The flag is already set, so the hour must not be waited; a wait that slept first would hold
    // up the test for its whole interval.
    EXPECT_TRUE(harness::wait_for_bench(done, std::chrono::hours(1)));
}

TEST(HarnessProbes, MaxStepIdCountsOnlyNumberedInstances) {
    // Only a number directly after the hash and followed by an equals sign counts, with spaces
    // allowed before the sign. So 12 and 7 count, 40 is a mere reference, and "# 5=" is no id,
    // which leaves 12 as the largest.
    EXPECT_EQ(harness::max_step_id_of("#12= #7 = #40 # 5="), 12);
    // Twenty nines do not fit a 64-bit number. That id is passed over and neither wraps nor ends
    // the scan, so the 3 behind it is found.
    EXPECT_EQ(harness::max_step_id_of("#99999999999999999999=IFCWALL(); #3=X();"), 3);
    EXPECT_EQ(harness::max_step_id_of("no ids here #"), 0);
    auto missing = harness::max_step_id("/nonexistent/model.ifc");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "read /nonexistent/model.ifc: No such file or directory");
    const std::string path = testing::TempDir() + "harness_step.ifc";
    std::ofstream(path) << "DATA;\n#1=IFCPROJECT();\n#250 =IFCWALL();\nENDSEC;\n";
    // The wall's id has a space before its equals sign and still counts. The -1 turns a failed
    // read into a plain mismatch.
    EXPECT_EQ(harness::max_step_id(path).value_or(-1), 250);
}

TEST(HarnessProbes, WaitUntilTestsAtOnceThenPollsToItsLimit) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(harness::wait_until("ready", [] { return true; }));
    // Returning in less than one interval shows that the condition is tested before the first
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, harness::WAIT_POLL);
    int polls = 0;
    // The condition comes true at the third test, well inside the limit, so the wait must go on
    // after the first two failures.
    auto late = harness::wait_until("the third poll", [&] { return ++polls == 3; }, std::chrono::milliseconds(2000),
                                    std::chrono::milliseconds(1));
    EXPECT_TRUE(late);
    auto never = harness::wait_until("the model", [] { return false; }, std::chrono::milliseconds(30),
                                     std::chrono::milliseconds(5));
    ASSERT_FALSE(never);
    // The first argument is used only to name what was waited for in this text.
    EXPECT_EQ(never.error(), "timed out waiting for the model");
}

// A test run scales the checks' fixed limits: down to the floor for the long ones, not at all
// for the short ones, up for any; a refused factor leaves every limit as it is.
TEST(HarnessProbes, TheWaitScaleShortensLongLimitsToTheFloorAndLengthensAny) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case {
        std::optional<std::string> scale;
        milliseconds limit, scaled;
    };
    // A shortened limit stops at 20 s: 600 * 0.01 would be 6 and 30 * 0.5 would be 15, and both
    // become 20, while 1800 * 0.02 = 36 stands. A limit of 20 s or less is not shortened but can
    // still grow, as 3 * 2 = 6 shows. The factor must be a finite number above 0 with nothing
    // around it, so a plus sign, a space, a unit or 1e400, which is beyond a double, leaves the
    // limit unchanged.
    const Case cases[] = {
        {std::nullopt, seconds(300), seconds(300)},
        {"1", seconds(300), seconds(300)},
        {"0.1", seconds(300), seconds(30)},
        {"0.1", seconds(1800), seconds(180)},
        {"0.02", seconds(1800), seconds(36)},
        {"1e-2", seconds(600), seconds(20)}, // the floor
        {"0.02", seconds(300), seconds(20)},
        {"0.5", seconds(30), seconds(20)},
        {"0.02", seconds(20), seconds(20)}, // short waits stay whole
        {"0.02", seconds(3), seconds(3)},
        {"2", seconds(3), seconds(6)},
        {"2.5", milliseconds(100), milliseconds(250)},
        {"0", seconds(300), seconds(300)},
        {"-0.5", seconds(300), seconds(300)},
        {"+0.5", seconds(300), seconds(300)},
        {" 0.5", seconds(300), seconds(300)},
        {"0.5s", seconds(300), seconds(300)},
        {"", seconds(300), seconds(300)},
        {"nan", seconds(300), seconds(300)},
        {"inf", seconds(300), seconds(300)},
        {"1e400", seconds(300), seconds(300)},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string, std::less<>> vars;
        if (c.scale) vars.emplace(std::string(harness::WAIT_SCALE_ENV), *c.scale);
        EXPECT_EQ(harness::scaled_limit(c.limit, env_of(vars)), c.scaled)
            << c.scale.value_or("(unset)") << " of " << c.limit.count() << " ms";
    }
    // A huge factor is still a deadline that does not wrap round.
    const auto huge = harness::scaled_limit(
        seconds(300), env_of({{std::string(harness::WAIT_SCALE_ENV), "1e300"}}));
    // The product lies far beyond what a duration can hold, and converting such a double to an
    // integer is undefined in C++, so it has to be capped first. The result must stay long and
    // still leave room to be added to the present time.
    EXPECT_GE(huge, std::chrono::hours(24 * 30));
    EXPECT_LT(std::chrono::steady_clock::now().time_since_epoch() + huge,
              std::chrono::steady_clock::duration::max() / 2);

    // The benchmark waiter's own 600 s is scaled, never below the 90 s a run needs; a time-out
    // the user gave is not scaled.
    const std::string scale(harness::WAIT_SCALE_ENV), timeout(harness::BENCH_TIMEOUT_ENV);
    // 600 * 0.25 = 150. In the lines below, 600 * 0.02 = 12 is raised to 90, and a time-out of "0"
    // falls back to the default before scaling, 600 * 0.2 = 120. The given 5 s and 700 s pass
    // through, even with a factor of 3.
    EXPECT_EQ(harness::bench_limit(env_of({{scale, "0.25"}})), seconds(150));
    EXPECT_EQ(harness::bench_limit(env_of({{scale, "0.02"}})), seconds(90));
    EXPECT_EQ(harness::bench_limit(env_of({{scale, "0.2"}, {timeout, "0"}})), seconds(120));
    EXPECT_EQ(harness::bench_limit(env_of({{scale, "0.1"}, {timeout, "5"}})), seconds(5));
    EXPECT_EQ(harness::bench_limit(env_of({{scale, "3"}, {timeout, "700"}})), seconds(700));
}

// wait_until takes the factor from the process environment.
TEST(HarnessProbes, WaitUntilWaitsItsScaledLimit) {
    // Set in the real environment, because wait_until takes no lookup through which a test could
    // hand it a factor.
    env_test::ScopedEnv scale(std::string(harness::WAIT_SCALE_ENV), "4");
    int polls = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // The comma counts the test and then answers false, so the wait runs to its end.
    auto never = harness::wait_until("the scaled limit", [&] { return ++polls, false; },
                                     std::chrono::milliseconds(25), std::chrono::milliseconds(5));
    // The 25 ms given to the wait times the factor 4.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), "timed out waiting for the scaled limit");
    EXPECT_GT(polls, 1);
}

namespace fs = std::filesystem;

// Reads in binary, so line ends are compared exactly as written. A file that cannot be opened
// gives an empty text, not an error.
std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names in a folder, sorted.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so the comparisons below need the
    // sort.
    std::ranges::sort(out);
    return out;
}

TEST(HarnessReport, WrittenWholeThroughAPartFileIntoMissingFolders) {
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const fs::path root = fs::path(testing::TempDir()) / ("harness_report_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path report = root / "a" / "b" / "report.json";
    // Neither "a" nor "b" exists yet, so the writer has to create them. The keys are passed out of
    // order on purpose; the text below has them sorted, indented by two spaces and ended by a
    // newline.
    ASSERT_TRUE(harness::write_report(report, {{"zeta", 1}, {"alpha", {{"y", true}, {"x", nullptr}}}}));
    EXPECT_EQ(text_of(report),
              "{\n  \"alpha\": {\n    \"x\": null,\n    \"y\": true\n  },\n  \"zeta\": 1\n}\n");
    EXPECT_EQ(listing(report.parent_path()), std::vector<std::string>{"report.json"});

    // A second report replaces the first; a link at the report's name is replaced, never
    // written through.
    const fs::path elsewhere = root / "elsewhere.json";
    std::ofstream(elsewhere) << "keep";
    fs::remove(report);
    fs::create_symlink(elsewhere, report);
    const nlohmann::json failed = harness::failure_report("graphics report path missing");
    ASSERT_TRUE(harness::write_report(report, failed));
    // The link itself has to give way to a plain file. Opening the name for writing would follow
    // the link and overwrite the file at its far end, which the check on elsewhere.json would
    // show.
    EXPECT_FALSE(fs::is_symlink(report));
    EXPECT_EQ(text_of(report),
              "{\n  \"error\": \"graphics report path missing\",\n  \"success\": false\n}\n");
    EXPECT_EQ(text_of(elsewhere), "keep");
    EXPECT_EQ(failed.dump(), R"({"error":"graphics report path missing","success":false})");

    // A report that cannot be written says why and leaves nothing behind.
    const fs::path folder = root / "a" / "taken";
    // A folder with something in it stands at the report's name, so the finished file cannot be
    // moved there. The listing of the parent then shows that no part file stays behind.
    fs::create_directories(folder / "inside");
    auto onto_folder = harness::write_report(folder, {{"k", 1}});
    EXPECT_FALSE(onto_folder);
    EXPECT_EQ(listing(root / "a"), (std::vector<std::string>{"b", "taken"}));
    EXPECT_EQ(listing(folder), std::vector<std::string>{"inside"});
    // Here the parent of the report is a plain file, so the folder cannot be made; that file must
    // keep its content.
    auto under_file = harness::write_report(elsewhere / "report.json", {{"k", 1}});
    EXPECT_FALSE(under_file);
    EXPECT_EQ(text_of(elsewhere), "keep");
    fs::remove_all(root);
}

TEST(HarnessProbes, FirstExpressAndFilterGroupsReadTheNewestRecord) {
    auto& log = native_renderer::load::FIRST_EXPRESS_LOG;
    {
        // The log is shared by the whole process and guarded by its own mutex. The inner block
        // gives the lock back before the lookups below read the log.
        std::lock_guard lock(log.mutex);
        log.entries.push_back({9001, 11});
        log.entries.push_back({9002, 20});
        log.entries.push_back({9001, 37});
    }
    // Model 9001 was recorded twice, first with 11 and then with 37, and the later record wins.
    EXPECT_EQ(harness::first_express_of(9001).value_or(0), 37u);
    EXPECT_EQ(harness::first_express_of(9999).error(), "no first express id was recorded for renderer model 9999");
    {
        std::lock_guard lock(log.mutex);
        // Takes off exactly the three records added above and leaves earlier ones in place, so the
        // shared log is as it was for other tests. The number has to follow the pushes.
        log.entries.resize(log.entries.size() - 3);
    }
    panel_state::StateHub hub;
    // A value that is not set and a value that is not an array both count as no groups; only an
    // array gives its length.
    EXPECT_EQ(harness::hub_filter_groups(hub), 0u);
    hub.set("filter.groups", nlohmann::json::object(), "hub");
    EXPECT_EQ(harness::hub_filter_groups(hub), 0u);
    hub.set("filter.groups", nlohmann::json::array({1, 2, 3}), "hub");
    EXPECT_EQ(harness::hub_filter_groups(hub), 3u);
}

// The federation paths are one file twice, then another; empty pieces are dropped, nothing is
// trimmed, and the refusal quotes the pieces it saw.
TEST(HarnessFederation, PathsMustBeOneFileTwiceThenAnother) {
    struct Case {
        const char* text;
        std::optional<std::array<std::string, 3>> paths;
        // Only the end of the message, the quoted list of pieces; the fixed part is added in the
        // comparison.
        const char* refusal;
    };
    // The same file must come first and second: "a;c;a" has the right pieces in the wrong order.
    // Since nothing is trimmed, " a" and "a" are two different files, and an empty text gives an
    // empty list.
    const Case cases[] = {
        {"a.ifc;a.ifc;c.ifc", std::array<std::string, 3>{"a.ifc", "a.ifc", "c.ifc"}, ""},
        {";a.ifc;;a.ifc;c.ifc;", std::array<std::string, 3>{"a.ifc", "a.ifc", "c.ifc"}, ""},
        {"a;c;a", std::nullopt, R"(["a", "c", "a"])"},
        {"a.ifc;a.ifc", std::nullopt, R"(["a.ifc", "a.ifc"])"},
        {"a;a;c;c", std::nullopt, R"(["a", "a", "c", "c"])"},
        {" a;a;c", std::nullopt, R"([" a", "a", "c"])"},
        {"", std::nullopt, "[]"},
    };
    for (const auto& c : cases) {
        const auto got = harness::split_fed_paths(c.text);
        if (c.paths) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.paths) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(),
                      std::string("QUOVIX_NATIVE_RENDERER_FED_PATHS must be `A;A;C` (A twice), got ") + c.refusal);
        }
    }
}

// The slack is 4096 bytes to either side and includes its ends: 1,004,096 and 995,904 match
// 1,000,000, while one byte further out does not.
TEST(HarnessFederation, GpuBytesAfterARemovalMayDifferByTheSlackOnly) {
    EXPECT_TRUE(harness::gpu_bytes_match(1'000'000, 1'000'000.0));
    EXPECT_TRUE(harness::gpu_bytes_match(1'004'096, 1'000'000.0));
    EXPECT_TRUE(harness::gpu_bytes_match(995'904, 1'000'000.0));
    EXPECT_FALSE(harness::gpu_bytes_match(1'004'097, 1'000'000.0));
    EXPECT_FALSE(harness::gpu_bytes_match(995'903, 1'000'000.0));
    // One group under a fixed key, holding only the given id.
    EXPECT_EQ(harness::isolation_group(4242).dump(), R"([{"ids":[4242],"key":"smoke","label":"smoke"}])");
}

// The graphics check's own rules: its failure line is its report, the colour switch may not
// allocate, the frame cap allows 2 frames a second over it, and a preset entry's figures.
TEST(HarnessGraphics, TheCheckLogsItsReportAndJudgesMemoryAndTheFrameCap) {
    EXPECT_FALSE(harness::logs_outcome(Check::Graphics));
    shell::TestShell shell;
    const auto choice = harness::choose_check(env_of({{"QUOVIX_NATIVE_GRAPHICS_TEST", "1"}}));
    ASSERT_TRUE(choice);
    // The process has no report path, so the check fails before it touches the renderer.
    ASSERT_FALSE(harness::process_env()("QUOVIX_NATIVE_GRAPHICS_REPORT"));
    const auto result = harness::run_check(shell.app(), *choice, harness::process_env());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "graphics report path missing");

    using native_renderer::GpuMemory;
    // The first figure is the bytes allocated and the second the bytes reserved. The second
    // reading differs from the first only in the reserved part, the third only in the allocated
    // part.
    const harness::GpuMemoryReply none, a{GpuMemory{100, 4096}}, b{GpuMemory{100, 8192}}, c{GpuMemory{164, 4096}};
    EXPECT_TRUE(harness::same_allocation(none, none));
    EXPECT_TRUE(harness::same_allocation(a, b)) << "only allocated bytes count";
    EXPECT_FALSE(harness::same_allocation(a, c));
    // One missing reading is a difference, whichever side it is on; two missing ones are equal.
    EXPECT_FALSE(harness::same_allocation(a, none));
    EXPECT_FALSE(harness::same_allocation(none, a));
    EXPECT_EQ(harness::memory_text(none), "None");
    EXPECT_EQ(harness::memory_text(c), "Some((164, 4096))");

    // The bound is included: with a cap of 30, a rate of 32.0 passes and 32.5 fails.
    EXPECT_FALSE(harness::fps_cap_failure("light", 30, 32.0));
    EXPECT_EQ(harness::fps_cap_failure("light", 30, 32.5).value_or(""), "light: FPS cap exceeded (32.5)");
    EXPECT_FALSE(harness::fps_cap_failure("maximum", 0, 500.0)) << "0 is no cap";

    const nlohmann::json settings = {{"colorPresentation", "calm"}, {"active", {{"backend", "vulkan"}}}, {"motionFps", 30}};
    // Only the colour entry goes. The other settings stay, so two presets can be compared apart
    // from their colours.
    EXPECT_EQ(harness::without_colour(settings), (nlohmann::json{{"active", {{"backend", "vulkan"}}}, {"motionFps", 30}}));
    // The saving is the first memory figure less the second, here 10 - 12 = -2, which is raised to
    // 0. The allocator's figures are turned from bytes into units of 2^20, so 3 << 20 reads 3.0.
    const auto entry = harness::preset_entry("saving", settings, 24.5, 10.0, 12.0, {{"x", 1}}, GpuMemory{3 << 20, 8 << 20});
    EXPECT_EQ(entry["preset"], "saving");
    EXPECT_EQ(entry["lightSavingsMb"], 0.0) << "never below 0";
    EXPECT_EQ(entry["allocator"], (nlohmann::json{{"allocatedMb", 3.0}, {"reservedMb", 8.0}}));
    EXPECT_EQ(entry["active"], (nlohmann::json{{"backend", "vulkan"}}));
    EXPECT_EQ(entry["resources"], (nlohmann::json{{"x", 1}}));
    // Without a memory reading the allocator entry is null and not a pair of zeros, which could be
    // taken for a measurement. The saving does not depend on it: 20 - 5 = 15.
    EXPECT_TRUE(harness::preset_entry("light", {}, 1.0, 20.0, 5.0, {}, none)["allocator"].is_null());
    EXPECT_EQ(harness::preset_entry("light", {}, 1.0, 20.0, 5.0, {}, none)["lightSavingsMb"], 15.0);
}

// The points check's release rule: 20 bytes a point must come back; it is judged only with both
// memory reports and a count, and a release of exactly 20 bytes a point passes.
TEST(HarnessPoints, RemovingTheScanMustReleaseTwentyBytesAPoint) {
    using native_renderer::GpuMemory;
    // With 1065 points, 1065 * 20 = 21,300 bytes must come back, so 78,700 allocated bytes pass
    // and 78,701 do not. The reserved figure stays the same in both, as it plays no part.
    const harness::GpuMemoryReply before{GpuMemory{100'000, 1'000'000}};
    const harness::GpuMemoryReply exact{GpuMemory{100'000 - 21'300, 1'000'000}};
    const harness::GpuMemoryReply short_by_one{GpuMemory{100'000 - 21'299, 1'000'000}};
    const harness::GpuMemoryReply grown{GpuMemory{150'000, 2'000'000}};
    EXPECT_FALSE(harness::release_failure(before, exact, 1065));
    EXPECT_EQ(harness::release_failure(before, short_by_one, 1065).value_or(""),
              "GPU allocations did not release point buffers: before=(100000, 1000000) after=(78701, 1000000) "
              "expected=21300");
    // 100,000 - 150,000 must not be worked out in unsigned numbers, where it would wrap to a huge
    // release and pass. Even a single point then asks for 20 bytes that did not come back.
    EXPECT_TRUE(harness::release_failure(before, grown, 1)) << "growth releases nothing";
    EXPECT_FALSE(harness::release_failure(before, std::nullopt, 1065)) << "no report: not judged";
    EXPECT_FALSE(harness::release_failure(std::nullopt, exact, 1065));
    // The same readings fail with a count of 1065. A count that is negative, fractional or null is
    // no count of points, so no failure is reported.
    EXPECT_FALSE(harness::release_failure(before, short_by_one, -1));
    EXPECT_FALSE(harness::release_failure(before, short_by_one, 2.5));
    EXPECT_FALSE(harness::release_failure(before, short_by_one, nlohmann::json()));
    EXPECT_EQ(harness::allocations_json(before), nlohmann::json::array({100'000, 1'000'000}));
    EXPECT_TRUE(harness::allocations_json(std::nullopt).is_null());
}

TEST(HarnessPoints, WithoutAReportPathTheCheckFailsAtOnce) {
    EXPECT_FALSE(harness::logs_outcome(Check::Points));
    // The test holds only without a report path: with one set, the check would go on past the
    // failure wanted here.
    ASSERT_FALSE(harness::process_env()("QUOVIX_NATIVE_POINTS_REPORT"));
    shell::TestShell shell;
    const auto result = harness::run_points_test(shell.app());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "environment variable not found");
}

// ---- the renderer checks' pure parts ----------------------------------------------------------

TEST(HarnessRendererChecks, APickWaitLooksAtTheCountBeforeTheClock) {
    std::atomic<std::uint64_t> picks{7};
    // Reached already: passes even with no time left.
    EXPECT_TRUE(harness::wait_for_pick(7, picks, std::chrono::milliseconds(0)));
    // A count that has gone past the wanted one passes too, since picks may land faster than they
    // are waited for.
    EXPECT_TRUE(harness::wait_for_pick(3, picks, std::chrono::milliseconds(0)));
    // Nothing raises the count to 8 yet, so the wait has to run out.
    const auto missed = harness::wait_for_pick(8, picks, std::chrono::milliseconds(60));
    ASSERT_FALSE(missed);
    EXPECT_EQ(missed.error(), "native pick did not complete");
    // A pick that lands during the wait ends it.
    std::jthread late([&picks] {
        // The delay lets the wait start with the count still too low. The thread is a jthread
        // declared after the counter, so it is joined before the counter goes away.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        picks.store(8);
    });
    EXPECT_TRUE(harness::wait_for_pick(8, picks, std::chrono::seconds(5)));
}

// The centre is the near edge plus half of the space left, worked out in whole unsigned pixels on
// each axis. Across, the near edge is the left panel; down, it is the top strip and the advice
// strip together.
TEST(HarnessRendererChecks, TheCentreHalvesWhatThePanelsAndStripsLeave) {
    namespace layout = native_renderer::layout;
    struct Case {
        layout::Layout l;
        std::array<std::uint32_t, 2> centre;
    };
    // Seven bare integers are easy to swap: after the width and height come left, right, top,
    // advice and bottom.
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
    // In the second case, 300 + 960 / 2 = 780 and 70 + 902 / 2 = 521. In the third, the odd height
    // shows that a half is dropped, 1001 / 2 = 500. In the last, 100 - 90 - 90 has to stop at 0,
    // as an unsigned difference would wrap and throw the centre far outside the window.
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

// Fractions are cut towards zero, so -3.7 gives -3 and not -4. A float outside the range of int,
// such as 3e9 against a largest int of 2,147,483,647, is clamped to the nearer end, and NaN
// becomes 0. Converting such values directly is undefined in C++, so they have to be sorted out
// before the cast.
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
    // Empty braces make a successful outcome, which the report shows as a null error beside
    // success set to true.
    const auto passed = harness::pick_report({});
    std::vector<std::string> keys;
    for (const auto& [key, value] : passed.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"chunkUploads", "error", "gpu", "indexUploads",
                                              "inputInjection", "residency", "scope", "success"}));
    EXPECT_TRUE(passed["error"].is_null());
    EXPECT_EQ(passed["success"], true);
    EXPECT_EQ(passed["scope"],
              "GPU/CPU pick, distance, hide/isolate, section and perspective/orthographic test");
    // A failure puts its text under the error key and turns success to false, so the two keys
    // cannot disagree.
    const auto failed = harness::pick_report(std::unexpected(std::string("raycast missed")));
    EXPECT_EQ(failed["error"], "raycast missed");
    EXPECT_EQ(failed["success"], false);
}
