// The soak, stream and lifecycle checks' judgements and the residency and label checks' replies,
// reports and figures, with a stand-in renderer inbox where a check talks to the renderer.

#include <gtest/gtest.h>

#include "app/harness/dispatch.hpp"
#include "app/harness/lifecycle_checks.hpp"
#include "app/harness/residency_checks.hpp"
#include "base/runtime/channel.hpp"
#include "viewer/native_renderer/api.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/scene/model.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using namespace quovix;
namespace nr = quovix::native_renderer;
using nlohmann::json;

namespace {

// The map is moved into the returned function, so the lookup does not depend on the caller's
// variables. A name that is present with an empty value gives an empty string, not an absent one.
// The transparent comparator lets a string_view be looked up without building a string.
harness::EnvLookup env_of(std::map<std::string, std::string, std::less<>> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The process id keeps test processes running side by side out of each other's folders. The folder
// is cleared but not created: tests that write files themselves create it, and the others leave
// that to the check under test.
std::filesystem::path fresh_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("quovix-lifecycle-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir;
}

// Parsing throws when the file is missing or empty, so a report that was never written fails the
// test.
json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// The counters the checks read, back to a fresh process's values.
void reset_counters() {
    // These are process-wide, so a test that sets them resets them again at its end; a ready flag
    // left behind would make a later check see a finished load.
    nr::MODEL_READY = false;
    nr::PENDING_JOBS = 0;
    nr::BATCHES_ADDED = 0;
    nr::load::FIRST_EXPRESS = 0;
    nr::ENTITY_COUNT_AT_COMMAND = 0;
    nr::ENTITY_TOTAL = 0;
    nr::ENTITY_HIDDEN = 0;
}

// A renderer inbox answered on a thread of its own by `serve` until it returns false or no
// command comes for 5 s; removed again when the scope ends.
class StandInRenderer {
public:
    explicit StandInRenderer(std::function<bool(nr::RenderCommand&)> serve) {
        // The sending end becomes the process-wide renderer inbox, and the receiving end moves
        // into the thread. `serve` runs on that thread, so whatever it captures by reference must
        // be declared before this object.
        auto [tx, rx] = runtime::channel<nr::RenderCommand>();
        nr::api::set_render_tx(std::move(tx));
        thread_ = std::jthread([rx = std::move(rx), serve = std::move(serve)]() mutable {
            for (;;) {
                // The time limit bounds how long leaving the scope can take when a check sends
                // fewer commands than expected.
                auto command = rx.recv_for(std::chrono::seconds(5));
                if (!command || !serve(*command)) return;
            }
        });
    }
    ~StandInRenderer() {
        // This runs before the members are destroyed, so the inbox is already withdrawn when the
        // thread is joined.
        nr::api::set_render_tx(std::nullopt);
    }

private:
    // A jthread joins when destroyed, so after the scope ends the test can read what `serve`
    // recorded without a lock.
    std::jthread thread_;
};

} // namespace

TEST(LifecycleChecks, CloseModesNameTheirWebViewOrAreRefused) {
    struct Case {
        std::string_view value;
        std::string_view webview; // empty: not a keyboard close
        std::string_view refusal; // empty: accepted
    };
    // The match is exact in case and spacing: "Close" and "close " are refused. Once the "alt-f4-"
    // prefix fits, the complaint is about the child and does not quote the value; otherwise it
    // quotes the value as given, even an empty one.
    const Case cases[] = {
        {"alt-f4-top", "native-app-top", ""},
        {"alt-f4-left", "native-renderer-left", ""},
        {"alt-f4-right", "native-renderer-right", ""},
        {"alt-f4-tools", "native-app-tools", ""},
        {"alt-f4-bottom", "native-app-bottom", ""},
        {"alt-f4-", "", "unknown child for Alt+F4 test"},
        {"alt-f4-Left", "", "unknown child for Alt+F4 test"},
        {"Close", "", "unknown native close test mode: Close"},
        {"close ", "", "unknown native close test mode: close "},
        {"", "", "unknown native close test mode: "},
    };
    for (const Case& c : cases) {
        const auto mode = harness::close_mode(c.value);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(mode) << c.value;
            EXPECT_EQ(mode.error(), c.refusal) << c.value;
            // A refused mode holds no value, so the row ends here, before the checks below look
            // inside it.
            continue;
        }
        ASSERT_TRUE(mode) << c.value;
        ASSERT_TRUE(std::holds_alternative<harness::KeyboardClose>(*mode)) << c.value;
        EXPECT_EQ(std::get<harness::KeyboardClose>(*mode).webview, c.webview);
    }
    // These two modes have types of their own and name no web view, so they stand outside the
    // table.
    EXPECT_TRUE(std::holds_alternative<harness::CloseViewer>(*harness::close_mode("close")));
    EXPECT_TRUE(std::holds_alternative<harness::FallBack>(*harness::close_mode("fallback")));
}

// Frames are judged first (20 a second of the configured whole seconds), then growth above
// 128 MB; a memory figure that could not be read shows as 0.0 and makes no growth.
TEST(LifecycleChecks, TheSoakJudgesFramesThenGrowthAndShowsAMissingFigureAsZero) {
    struct Case {
        harness::SoakFigures figures;
        std::optional<std::string> verdict;
    };
    // The figures are configured seconds, elapsed seconds, frames, input events, then memory at
    // the start and at the end. 30 s asks for 30 × 20 = 600 frames, so 599 fails although its
    // average of 19.97 prints as 20.0. Growth of exactly 128.0 MB passes and 128.2 fails. With 300
    // frames and 800 MB of growth, the frame complaint is the one reported.
    const Case cases[] = {
        {{30, 30.0, 600, 0, 100.0, 228.0}, std::nullopt},
        {{30, 30.0, 599, 0, 100.0, 100.0}, "average FPS too low: 20.0"},
        {{30, 30.0, 300, 0, 100.0, 900.0}, "average FPS too low: 10.0"},
        {{30, 30.0, 900, 0, 100.0, 228.2}, "working set grew by 128.2 MB during soak"},
        {{30, 30.0, 900, 0, std::nullopt, 900.0}, std::nullopt},
        {{30, 30.0, 900, 0, 100.0, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(harness::soak_verdict(c.figures), c.verdict) << harness::soak_summary_line(c.figures);

    // The average uses the measured time before rounding: 1200 / 30.04 is 39.95, shown as 39.9,
    // where the printed 30.0 s would have given 40.0.
    EXPECT_EQ(harness::soak_summary_line({30, 30.04, 1200, 7, std::nullopt, std::nullopt}),
              "native renderer soak summary: elapsed=30.0s frames=1200 avg_fps=39.9 input_events=7 "
              "working_set=0.0 MB delta=+0.0 MB");
    // The memory shown is the end figure, and the delta is end minus start with its sign: 250.5 −
    // 300.0 = −49.5.
    EXPECT_EQ(harness::soak_summary_line({30, 30.0, 900, 0, 300.0, 250.5}),
              "native renderer soak summary: elapsed=30.0s frames=900 avg_fps=30.0 input_events=0 "
              "working_set=250.5 MB delta=-49.5 MB");
    EXPECT_EQ(harness::soak_start_line(30, 510.06),
              "native renderer soak started: 0.5 minutes; working_set=510.1 MB");
    EXPECT_EQ(harness::soak_start_line(90, std::nullopt),
              "native renderer soak started: 1.5 minutes; working_set=0.0 MB");
}

TEST(LifecycleChecks, TheStreamVerdictNeedsLaterEntitiesAndAllButOneHidden) {
    // The arguments are the entities known when the command arrived, the total, and the number
    // hidden after the load. An isolate leaves one entity showing, so 35466 in total must give
    // 35465 hidden.
    EXPECT_EQ(harness::stream_verdict(19002, 35466, 35465), std::nullopt);
    // The hidden count is right here, yet the result proves nothing about streaming, since no
    // entity arrived after the command. That question is settled before the hidden count is looked
    // at, as the next case with 0 hidden shows.
    EXPECT_EQ(harness::stream_verdict(35466, 35466, 35465),
              "inconclusive: all 35466 entities were already known when the command arrived");
    EXPECT_EQ(harness::stream_verdict(40000, 35466, 0),
              "inconclusive: all 35466 entities were already known when the command arrived");
    EXPECT_EQ(harness::stream_verdict(19002, 35466, 28499),
              "isolate did not follow streaming: 28499 of 35466 hidden, expected 35465");
    EXPECT_EQ(harness::stream_line(5, 10, 9),
              "native renderer stream test: isolate sent with 5 of 10 entities known; after load 9 hidden");
}

TEST(LifecycleChecks, AModelThatFinishedBeforeTheFirstLookIsInconclusiveAndSendsNothing) {
    reset_counters();
    auto [tx, rx] = runtime::channel<nr::RenderCommand>();
    nr::api::set_render_tx(std::move(tx));
    // A batch and a first entity are already there, so the ready flag is what makes the check give
    // up, not a lack of data.
    nr::BATCHES_ADDED = 3;
    nr::load::FIRST_EXPRESS = 7;
    nr::MODEL_READY = true;
    const auto outcome = harness::run_stream_test();
    nr::api::set_render_tx(std::nullopt);
    reset_counters();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), harness::STREAM_TOO_EARLY);
    EXPECT_FALSE(rx.try_recv()) << "no command while the outcome is already known";
}

// A stand-in renderer that applies the isolate while the model is half in, then finishes the
// load: with every later entity hidden the check passes after show-all; with two left showing
// it fails with the figures.
TEST(LifecycleChecks, AnIsolateSentMidStreamMustHideWhatArrivesAfterIt) {
    // With 10 entities in total, 9 hidden is the right result; 7 means two that should be hidden
    // are still showing.
    for (const std::uint64_t hidden_after_load : {9u, 7u}) {
        reset_counters();
        // Declared outside the inner block so that it outlives the renderer's thread, and read
        // after the block, when that thread has been joined.
        std::vector<nr::EntityCommand> seen;
        {
            StandInRenderer renderer([&](nr::RenderCommand& command) {
                auto* entities = std::get_if<nr::command::Entities>(&command);
                if (!entities) return true;
                seen.push_back(entities->entities);
                if (entities->entities.action == nr::EntityAction::isolate) {
                    // The figures are stored before the ready flag. The check runs on another
                    // thread and may read them as soon as the flag is set, so setting it first
                    // could let it judge stale numbers.
                    nr::ENTITY_COUNT_AT_COMMAND = 5;
                    nr::ENTITY_TOTAL = 10;
                    nr::ENTITY_HIDDEN = hidden_after_load;
                    nr::MODEL_READY = true;
                    return true;
                }
                // A second entity command is taken as the show-all that follows a pass. Nothing
                // should stay hidden after it, and returning false ends the thread.
                nr::ENTITY_HIDDEN = 0;
                return false;
            });
            nr::BATCHES_ADDED = 1;
            nr::load::FIRST_EXPRESS = 42;
            const auto outcome = harness::run_stream_test();
            if (hidden_after_load == 9) {
                EXPECT_TRUE(outcome) << outcome.error();
            } else {
                ASSERT_FALSE(outcome);
                EXPECT_EQ(outcome.error(), "isolate did not follow streaming: 7 of 10 hidden, expected 9");
            }
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].action, nr::EntityAction::isolate);
        // The isolate names the first entity that was loaded, the 42 stored above.
        EXPECT_EQ(seen[0].ids, std::vector<std::uint32_t>{42});
        EXPECT_EQ(seen.size(), hidden_after_load == 9 ? 2u : 1u) << "show-all only after a pass";
    }
    reset_counters();
}

TEST(ResidencyChecks, TheSmallBudgetFollowsTheNumberRule) {
    // A leading plus is accepted. An unset, empty, negative, exponent or overflowing value falls
    // back to 524,288 bytes, which is 512 KiB; the last row is 2^64, one more than 64 bits can
    // hold. The value 1 is taken as it is, so small budgets are not raised.
    const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
        {std::nullopt, 524'288}, {"+1000000", 1'000'000}, {"1e6", 524'288},
        {"", 524'288},           {"-1", 524'288},         {"1", 1},
        {"18446744073709551616", 524'288},
    };
    for (const auto& [value, budget] : cases) {
        std::map<std::string, std::string, std::less<>> vars;
        // The variable is added just when the row has a value, which keeps the unset row apart
        // from the empty one.
        if (value) vars.emplace(std::string(harness::D29_SMALL_BYTES_ENV), *value);
        EXPECT_EQ(harness::d29_small_budget(env_of(vars)), budget) << value.value_or("(unset)");
    }
}

// Only whole numbers at least 0 count, whether the JSON holds them signed or unsigned.
TEST(ResidencyChecks, PressureAndCorruptionCountOnlyWholeNumbers) {
    struct Case {
        const char* reply;
        bool hid;
        bool corrupt;
    };
    // Hidden geometry needs two things: entries that are not resident, and a proxy vertex count
    // that is present and a whole zero. So 0.0, -1 or a missing field fails, while -0 passes.
    // Corruption needs at least one read failure given as a whole number. Fields outside
    // "residency", an array in its place or a null reply give false without an error.
    const Case cases[] = {
        {R"({"residency":{"nonresidentEntries":3,"proxyVertices":0,"readFailures":1}})", true, true},
        {R"({"residency":{"nonresidentEntries":0,"proxyVertices":0,"readFailures":0}})", false, false},
        {R"({"residency":{"nonresidentEntries":3,"proxyVertices":12}})", false, false},
        {R"({"residency":{"nonresidentEntries":3,"proxyVertices":0.0}})", false, false},
        {R"({"residency":{"nonresidentEntries":3,"proxyVertices":-0}})", true, false},
        {R"({"residency":{"nonresidentEntries":3,"proxyVertices":-1}})", false, false},
        {R"({"residency":{"nonresidentEntries":2.5,"proxyVertices":0,"readFailures":1.0}})", false, false},
        {R"({"residency":{"nonresidentEntries":"3","proxyVertices":0,"readFailures":"2"}})", false, false},
        {R"({"residency":{"nonresidentEntries":3}})", false, false},
        {R"({"nonresidentEntries":3,"proxyVertices":0,"readFailures":4})", false, false},
        {R"({"residency":[3,0]})", false, false},
        {R"(null)", false, false},
    };
    for (const Case& c : cases) {
        const json reply = json::parse(c.reply);
        EXPECT_EQ(harness::pressure_hid_geometry(reply), c.hid) << c.reply;
        EXPECT_EQ(harness::corruption_detected(reply), c.corrupt) << c.reply;
    }
    // Built in C++ rather than parsed: a signed 0 still counts as none drawn as boxes.
    const json built = {{"residency", {{"nonresidentEntries", 4}, {"proxyVertices", 0}, {"readFailures", 2}}}};
    // The JSON library stores a parsed non-negative number as unsigned but a C++ int as signed. A
    // check that accepted just one of the two would miss replies built in code.
    EXPECT_TRUE(harness::pressure_hid_geometry(built));
    EXPECT_TRUE(harness::corruption_detected(built));
}

TEST(ResidencyChecks, PicturesCompareByteForByteAndAnUnreadableOneFails) {
    const auto dir = fresh_dir("same");
    std::filesystem::create_directories(dir);
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    // The length is passed because the bytes contain a zero; without it the string would end after
    // "PNG" and the four files would come out identical.
    write("a.png", std::string("\x89PNG\0\1", 6));
    write("b.png", std::string("\x89PNG\0\1", 6));
    write("c.png", std::string("\x89PNG\0\2", 6));
    // These are the first five bytes of a.png, so a comparison that stopped at the shorter file's
    // end would wrongly call them the same.
    write("d.png", std::string("\x89PNG\0", 5));
    EXPECT_EQ(harness::same_files(dir / "a.png", dir / "b.png"), true);
    EXPECT_EQ(harness::same_files(dir / "a.png", dir / "c.png"), false);
    EXPECT_EQ(harness::same_files(dir / "a.png", dir / "d.png"), false);
    // A file that cannot be read is an error naming that file, not a "different" result, so a lost
    // picture is not mistaken for a changed one.
    const auto missing = harness::same_files(dir / "a.png", dir / "gone.png");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("gone.png"), std::string::npos) << missing.error();
    std::filesystem::remove_all(dir);
}

// The step's three ends short of a reply: the send's own text without a renderer, the closed
// channel's text for a reply dropped unanswered, and the renderer's refusal as it is.
TEST(ResidencyChecks, AResidencyStepTellsItsEndsApart) {
    nr::api::set_render_tx(std::nullopt);
    const auto absent = harness::residency_step(harness::FULL_BUDGET, false);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), nr::api::RENDERER_NOT_RUNNING);

    std::vector<std::pair<std::uint64_t, bool>> asked;
    int call = 0;
    StandInRenderer renderer([&](nr::RenderCommand& command) {
        auto* report = std::get_if<nr::command::ResidencyReport>(&command);
        if (!report) return true;
        // Recorded before any answer is sent, so once the third step has returned, the test can
        // read the list while the renderer is still in scope.
        asked.emplace_back(report->budget, report->corrupt);
        switch (call++) {
        // The command is destroyed at the end of the loop turn with its answer unsent, which
        // closes the reply channel and wakes the waiting step.
        case 0: return true; // dropped unanswered
        case 1: report->answer.send(std::unexpected(std::string("Residency test mode required"))); return true;
        default:
            report->answer.send(std::make_shared<const json>(json{{"success", true}, {"pending", 0}}));
            return false;
        }
    });
    const auto dropped = harness::residency_step(harness::FULL_BUDGET, false);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), harness::CHANNEL_CLOSED);
    const auto refused = harness::residency_step(524'288, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Residency test mode required");
    const auto answered = harness::residency_step(harness::FULL_BUDGET, true);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, (json{{"success", true}, {"pending", 0}}));
    // All three requests arrived in order with budget and corrupt flag unchanged, including the
    // two that failed. The full budget is 134,217,728 bytes, or 128 MiB.
    EXPECT_EQ(asked, (std::vector<std::pair<std::uint64_t, bool>>{
                         {134'217'728, false}, {524'288, false}, {134'217'728, true}}));
}

TEST(ResidencyChecks, TheSpillReloadCheckWithoutItsFolderWritesNothing) {
    reset_counters();
    // The model counts as loaded, so the check goes straight on to its folder and its first
    // picture.
    nr::MODEL_READY = true;
    const auto outcome = harness::run_spill_reload_test(env_of({}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "D22 report directory missing");

    // With its folder and no renderer, the first picture fails; the folder gets the failure.
    const auto dir = fresh_dir("d22") / "nested";
    nr::api::set_render_tx(std::nullopt);
    // Neither the folder nor its parent exists yet, so finding the report below also shows that
    // the check creates the whole path.
    const auto failed =
        harness::run_spill_reload_test(env_of({{std::string(harness::D22_REPORT_DIR_ENV), dir.string()}}));
    reset_counters();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), nr::api::RENDERER_NOT_RUNNING);
    EXPECT_EQ(read_json(dir / "reload.json"),
              (json{{"error", std::string(nr::api::RENDERER_NOT_RUNNING)}, {"success", false}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "before.png"));
    // The parent is removed because the check was given a folder nested inside the fresh one.
    std::filesystem::remove_all(dir.parent_path());
}

// The label report is the renderer's reply as it came, after the picture; a reply dropped
// unanswered leaves the failure object there instead, and no picture is asked for.
TEST(ResidencyChecks, TheLabelReportIsTheReplyOrTheFailure) {
    reset_counters();
    nr::MODEL_READY = true;
    const auto dir = fresh_dir("labels");
    const json reply = {{"success", true}, {"requested", 1000}, {"displayed", 12}, {"noOverlaps", true}};
    // Both rounds use the same folder, and the answered one runs first. The failure object found
    // in the second round has therefore replaced a good report, not merely filled an empty place.
    for (const bool answer : {true, false}) {
        std::vector<std::string> pictures;
        {
            StandInRenderer renderer([&](nr::RenderCommand& command) {
                if (auto* labels = std::get_if<nr::command::LabelRegression>(&command)) {
                    if (answer) labels->answer.send(std::make_shared<const json>(reply));
                    // After an answer the thread stays for the picture request. Without one it
                    // stops here, and the command is destroyed with its reply unsent.
                    return answer;
                }
                if (auto* shot = std::get_if<nr::command::Screenshot>(&command)) {
                    pictures.push_back(shot->path);
                    // The reply claims a picture without writing one, so this test covers the
                    // request and its path but not any image content.
                    shot->answer.send(nr::ScreenshotInfo{shot->path, 800, 600});
                }
                return false;
            });
            const auto outcome = harness::run_label_test(dir.string());
            EXPECT_EQ(outcome.has_value(), answer) << (outcome ? "" : outcome.error());
            if (!answer) EXPECT_EQ(outcome.error(), harness::CHANNEL_CLOSED);
        }
        if (answer) {
            EXPECT_EQ(read_json(dir / "labels.json"), reply);
            EXPECT_EQ(pictures, std::vector<std::string>{(dir / "labels.png").string()});
        } else {
            EXPECT_EQ(read_json(dir / "labels.json"),
                      (json{{"error", std::string(harness::CHANNEL_CLOSED)}, {"success", false}}));
            EXPECT_TRUE(pictures.empty());
        }
    }
    // An empty folder name fails at the folder and leaves no report in the working folder.
    const auto cwd = std::filesystem::current_path();
    const auto elsewhere = fresh_dir("labels-cwd");
    std::filesystem::create_directories(elsewhere);
    // An empty folder name joined with "labels.json" would point into the working folder, so the
    // test moves to an empty one where a stray report can be noticed.
    std::filesystem::current_path(elsewhere);
    const auto empty = harness::run_label_test("");
    // Restored before the results are judged, because the working folder belongs to the whole
    // process and this one is deleted below.
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(empty);
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "labels.json"));
    reset_counters();
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(elsewhere);
}

// The dense label check ends silently, its report telling the outcome; the others of this group
// log their failure by the common rule.
TEST(LifecycleChecks, OnlyTheDenseLabelCheckLeavesItsFailureUnlogged) {
    using harness::Check;
    EXPECT_FALSE(harness::logs_outcome(Check::Labels));
    for (Check check : {Check::Close, Check::ResidencyPressure, Check::SpillReload, Check::Stream, Check::Soak})
        EXPECT_TRUE(harness::logs_outcome(check)) << harness::check_name(check);
    // The check supplies the start of the line and the reason is added unchanged, so "D22" appears
    // twice here.
    EXPECT_EQ(harness::failed_line(Check::SpillReload, "D22 report directory missing"),
              "D22 residency test failed: D22 report directory missing");
    EXPECT_EQ(harness::failed_line(Check::ResidencyPressure, "D29 report path missing"),
              "D29 test failed: D29 report path missing");
}
