// The tool-window and small panel checks: what they accept from the hub, the renderer and the
// pages, and the BCF round trip against a page double.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "../support/env_support.hpp"
#include "app/native_feedback/panels.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "app/native_feedback/tool_windows.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/store.hpp"
#include "system/shell/test_shell.hpp"

using namespace quovix;
using native_feedback::Json;
using namespace std::chrono_literals;

namespace {

// Looks a tool up by name and returns a reference into the table itself, so the storage behind
// `tool_rows()` must outlive the call. An unknown name throws, which gtest reports as a failure of
// the calling test, instead of letting the test go on with some other row.
const native_feedback::ToolRow& row(std::string_view tool) {
    for (const auto& r : native_feedback::tool_rows())
        if (r.tool == tool) return r;
    throw std::logic_error("no such tool");
}

} // namespace

TEST(ToolWindowSmoke, TheToolTableTypesTheValuesItChecks) {
    const auto& rows = native_feedback::tool_rows();
    // The size is asserted, not just expected, because the next lines index rows 0 to 2 and must
    // not run on a shorter table.
    ASSERT_EQ(std::size(rows), 3u);
    EXPECT_EQ(rows[0].tool, "section");
    EXPECT_EQ(rows[1].tool, "clip");
    EXPECT_EQ(rows[2].tool, "walk");
    // Each row holds its value twice, as text and as a number. They are compared for exact
    // equality: a text that parses to even a slightly different double would have the checks
    // compare against something other than what the text says.
    for (const auto& r : rows)
        EXPECT_EQ(std::stod(std::string(r.value_text)), r.value) << r.tool;
    EXPECT_EQ(row("walk").input, "#walk-speed-number");
    EXPECT_EQ(row("walk").event, "change");
    EXPECT_EQ(row("clip").hub_field, "margin");
}

// A missing or non-numeric field reads as -1, so it never passes for a small typed value.
TEST(ToolWindowSmoke, HubFieldsAreNumbersOrMinusOne) {
    // Integers count as numbers, so 3 reads as 3.0, while the text "4.4" does not. The last two
    // documents are not objects at all: the lookup has to give -1 for them too, rather than throw.
    const struct {
        Json doc;
        double want;
    } cases[] = {
        {Json{{"speed", 4.4}}, 4.4},
        {Json{{"speed", 3}}, 3},
        {Json{{"speed", "4.4"}}, -1},
        {Json{{"speed", nullptr}}, -1},
        {Json{{"other", 4.4}}, -1},
        {Json::array({4.4}), -1},
        {Json(nullptr), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(native_feedback::hub_number(c.doc, "speed"), c.want) << c.doc.dump();
}

// The tolerance is absolute and works in both directions: 4.4005 and 4.3995 are 0.0005 off and
// pass, 4.402 and 4.398 are 0.002 off and fail. The -1 case is what `hub_number` gives for a
// missing field, so an absent speed ends as a failure here.
TEST(ToolWindowSmoke, AWalkSpeedWithinAThousandthPassesBothHubAndRenderer) {
    const auto& walk = row("walk");
    const struct {
        double speed;
        bool passes;
    } cases[] = {{4.4, true}, {4.4005, true}, {4.3995, true}, {4.402, false}, {4.398, false},
                 {-1, false}};
    // Each speed goes through both paths, the hub field read by `hub_number` and the renderer's
    // report, and the two have to reach the same verdict.
    for (const auto& c : cases) {
        EXPECT_EQ(native_feedback::within_tolerance(
                      native_feedback::hub_number(Json{{"speed", c.speed}}, "speed"), walk.value),
                  c.passes)
            << c.speed;
        EXPECT_EQ(native_feedback::renderer_shows_value(
                      walk, Json{{"walk", true}, {"walkSpeed", c.speed}}),
                  c.passes)
            << c.speed;
    }
    // NaN makes every ordered comparison false. A tolerance test written as "fail when the
    // difference is larger" would therefore accept it; this line holds the test to the form that
    // rejects it.
    EXPECT_FALSE(native_feedback::within_tolerance(std::nan(""), 4.4));
    // The speed alone is not walking.
    EXPECT_FALSE(native_feedback::renderer_shows_value(walk, {{"walk", false}, {"walkSpeed", 4.4}}));
}

TEST(ToolWindowSmoke, TheRendererShowsTheSectionFractionAndTheClipMargin) {
    const auto& section = row("section");
    const auto& clip = row("clip");
    const struct {
        const native_feedback::ToolRow* row;
        Json report;
        bool shows;
    } cases[] = {
        {&section, {{"plane", Json::array({2, 0.27, false})}}, true},
        {&section, {{"plane", Json::array({2, 0.2709, false})}}, true},
        {&section, {{"plane", Json::array({2, 0.272, false})}}, false},
        // The typed percentage itself is not the fraction.
        {&section, {{"plane", Json::array({2, 27, false})}}, false},
        {&section, {{"plane", Json::array({2})}}, false},
        {&section, {{"plane", nullptr}}, false},
        {&clip, {{"clipMargin", 1.2505}}, true},
        {&clip, {{"clipMargin", 1.26}}, false},
        {&clip, {{"clipMargin", nullptr}}, false},
        {&clip, Json::array(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(native_feedback::renderer_shows_value(*c.row, c.report), c.shows)
            << c.row->tool << " " << c.report.dump();
}

// Keeping a tool on is judged by its own flag, not by its value. The second clip case has only the
// section's flag and plane, which must not count for the clip. The last walk case shows that the
// text "true" and the number 1 are no substitutes for a JSON boolean.
TEST(ToolWindowSmoke, AClosedWindowKeepsItsToolOnInHubAndRenderer) {
    const struct {
        std::string_view tool;
        Json hub;
        bool hub_keeps;
        Json report;
        bool renderer_keeps;
    } cases[] = {
        {"section", {{"sectionEnabled", true}}, true, {{"plane", Json::array({2, 0.27, false})}}, true},
        {"section", {{"sectionEnabled", false}}, false, {{"plane", nullptr}}, false},
        {"clip", {{"clipEnabled", true}}, true, {{"clipMargin", 1.25}}, true},
        {"clip", {{"sectionEnabled", true}}, false, {{"plane", Json::array({2, 0.27, false})}}, false},
        {"walk", {{"active", true}}, true, {{"walk", true}}, true},
        {"walk", {{"active", "true"}}, false, {{"walk", 1}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(native_feedback::hub_keeps_tool(row(c.tool), c.hub), c.hub_keeps)
            << c.tool << " " << c.hub.dump();
        EXPECT_EQ(native_feedback::renderer_keeps_tool(row(c.tool), c.report), c.renderer_keeps)
            << c.tool << " " << c.report.dump();
    }
}

// A pixel of slack on each side, no more; the box must have a size, and be this picker's.
TEST(ToolWindowSmoke, APickerPopoverMayOverhangItsViewByOnePixel) {
    // Builds a picker record for a view of 300 by 600. The rectangle's width and height are
    // derived from its edges, so (10, 10, 10, 300) has width 0 and is refused although all its
    // edges lie within the view. With one pixel of slack, edges of -1 and 301 pass, and -2 and 302
    // do not.
    const auto record = [](double left, double top, double right, double bottom) {
        return Json{{"kind", "presets"},
                    {"width", 300},
                    {"height", 600},
                    {"expanded", "true"},
                    {"rect",
                     {{"left", left},
                      {"top", top},
                      {"right", right},
                      {"bottom", bottom},
                      {"width", right - left},
                      {"height", bottom - top}}}};
    };
    const struct {
        Json record;
        bool inside;
    } cases[] = {
        {record(10, 10, 200, 300), true},
        {record(-1, -1, 301, 601), true},
        {record(-2, 10, 200, 300), false},
        {record(10, -2, 200, 300), false},
        {record(10, 10, 302, 300), false},
        {record(10, 10, 200, 602), false},
        {record(10, 10, 10, 300), false},
        {Json{{"kind", "presets"}, {"width", 300}, {"height", 600}}, false},
        {Json(nullptr), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(native_feedback::picker_inside(c.record, "presets"), c.inside) << c.record.dump();
    // Another picker's record left in the hub does not count.
    EXPECT_FALSE(native_feedback::picker_inside(record(10, 10, 200, 300), "multi"));
}

TEST(ToolWindowSmoke, AnAbsentMarkupIsPutBackAsTheDefaultDocumentSwitchedOff) {
    const Json fallback = native_feedback::default_markup();
    ASSERT_TRUE(fallback.is_object());
    EXPECT_EQ(fallback["enabled"], false);
    EXPECT_TRUE(fallback.contains("items"));
    EXPECT_TRUE(fallback["textEdit"].is_null());
    EXPECT_EQ(native_feedback::markup_to_restore(nullptr), fallback);
    // This document has no "textEdit", yet it has to come back equal: a markup that exists is
    // restored as it is, and the defaults are not merged into it.
    const Json mine = {{"enabled", true}, {"items", Json::array()}};
    EXPECT_EQ(native_feedback::markup_to_restore(mine), mine);
}

// Only the file name is replaced, the folder stays. A bare "settings.json" has no folder, so the
// result path is relative too and resolves against the working directory.
TEST(SmallPanelChecks, TheBcfResultLiesBesideTheTestSettingsFile) {
    EXPECT_EQ(native_feedback::bcf_result_path("/tmp/run/prefs/settings.json"),
              std::filesystem::path("/tmp/run/prefs/bcf.result.json"));
    EXPECT_EQ(native_feedback::bcf_result_path("settings.json"),
              std::filesystem::path("bcf.result.json"));
}

// An empty `error` means the verdict is a pass. The rules the cases pin down: "success" must be
// the boolean true, an error text beside a true success is ignored, and a failure without a usable
// text (absent, or the number 5) falls back to "BCF test failed".
TEST(SmallPanelChecks, OnlyABooleanSuccessPassesTheBcfRoundTrip) {
    const struct {
        Json result;
        std::optional<std::string> error;
    } cases[] = {
        {{{"success", true}}, std::nullopt},
        {{{"success", true}, {"error", "ignored"}}, std::nullopt},
        {{{"success", false}}, "BCF test failed"},
        {{{"success", false}, {"error", "import lost the viewpoint"}}, "import lost the viewpoint"},
        {{{"success", "true"}}, "BCF test failed"},
        {{{"success", 1}}, "BCF test failed"},
        {{{"success", false}, {"error", 5}}, "BCF test failed"},
        {Json("done"), "BCF test failed"},
    };
    for (const auto& c : cases) {
        const auto verdict = native_feedback::bcf_verdict(c.result);
        if (!c.error) {
            EXPECT_TRUE(verdict) << c.result.dump();
        } else {
            // Asserted so that `error()` is read only from a verdict that holds an error.
            ASSERT_FALSE(verdict) << c.result.dump();
            EXPECT_EQ(verdict.error(), *c.error);
        }
    }
}

// The ambient value may stray by about a thousandth from 0.23: 0.2305 passes, 0.2315 is 0.0015 off
// and fails. `contour_probe` picks a setting that differs from the current one, "off" for "crease"
// and "crease" for anything else, so that switching to it is a change that can be observed.
TEST(SmallPanelChecks, TheSunCheckKeepsAmbientAndTogglesContours) {
    EXPECT_TRUE(native_feedback::ambient_kept(0.23));
    EXPECT_TRUE(native_feedback::ambient_kept(0.2305));
    EXPECT_TRUE(native_feedback::ambient_kept(0.2295));
    EXPECT_FALSE(native_feedback::ambient_kept(0.2315));
    EXPECT_FALSE(native_feedback::ambient_kept(0.34));
    EXPECT_FALSE(native_feedback::ambient_kept(std::nan("")));
    EXPECT_EQ(native_feedback::contour_probe("crease"), "off");
    EXPECT_EQ(native_feedback::contour_probe("off"), "crease");
    EXPECT_EQ(native_feedback::contour_probe("silhouette"), "crease");
}

TEST(SmallPanelChecks, ThePointsCheckWantsTheExactSizeAndRestoresADefaultStyle) {
    EXPECT_TRUE(native_feedback::point_size_is({{"pointSize", 7}}, 7));
    EXPECT_TRUE(native_feedback::point_size_is({{"pointSize", 7.0}}, 7));
    EXPECT_FALSE(native_feedback::point_size_is({{"pointSize", 7.0001}}, 7));
    EXPECT_FALSE(native_feedback::point_size_is({{"pointSize", "7"}}, 7));
    EXPECT_FALSE(native_feedback::point_size_is(Json::object(), 7));
    // The extra parentheses around the expected value are needed: the preprocessor does not group
    // by braces, so the commas inside them would split the macro's arguments.
    EXPECT_EQ(native_feedback::point_style_to_restore(nullptr), (Json{{"size", 4}, {"mode", 0}}));
    const Json mine = {{"size", 2}, {"mode", 3}};
    EXPECT_EQ(native_feedback::point_style_to_restore(mine), mine);
}

// The conditions are script text, and this test only searches that text; nothing is executed.
TEST(SmallPanelChecks, TheAdviceConditionAsksForSettingsExactlyWhenExpected) {
    ASSERT_EQ(std::size(native_feedback::ADVICE_VARIANTS), 2u);
    EXPECT_TRUE(native_feedback::ADVICE_VARIANTS[0].settings);
    EXPECT_FALSE(native_feedback::ADVICE_VARIANTS[1].settings);
    const std::string with = native_feedback::advice_shown_condition(true);
    const std::string without = native_feedback::advice_shown_condition(false);
    // The `!!` turns the found value into a boolean before the strict comparison. The condition is
    // thus an equality, not a minimum: with false expected, a value that is present fails it just
    // as a missing one does with true.
    EXPECT_NE(with.find("if(!!s!==true)return false"), std::string::npos);
    EXPECT_NE(without.find("if(!!s!==false)return false"), std::string::npos);
    for (const std::string& c : {with, without}) {
        EXPECT_NE(c.find("W>=900&&ar.height>120"), std::string::npos);
        EXPECT_NE(c.find("elementFromPoint"), std::string::npos);
    }
}

namespace {

// The right panel as a page double: it answers every probe as if its condition held, and runs
// the BCF hook by writing `result` to "native.bcf.test".
class BcfPanelPage : public ::testing::Test {
protected:
    // The page's label must be the one `run` looks up, or no script would ever be answered. The
    // process id in the folder's name keeps test processes running side by side apart, and the
    // removal clears what an earlier process with the same id may have left.
    void SetUp() override {
        shell_.install_main_poster();
        state_ = panel_state::manage(shell_.app());
        shell::WindowConfig page;
        page.label = "native-renderer-right";
        page.url = "about:blank";
        ASSERT_TRUE(shell_.app().create_window(page));
        dir_ = std::filesystem::temp_directory_path() /
               ("quovix-bcf-check-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    // What the page does with a script the check hands it.
    void respond(const std::string& source) {
        // The probe's token is read from the script: ",value:" is seven characters long, so the
        // number starts at `at + 7`, and `stoull` stops at the first character that is no digit.
        // From ",value:42}" it reads 42. Writing that token back under `DOM_KEY` is what tells the
        // check its condition held. Scripts matching neither branch get no answer.
        const auto at = source.find(",value:");
        if (source.find("feedback.dom") != std::string::npos && at != std::string::npos) {
            const std::uint64_t token = std::stoull(source.substr(at + 7));
            panel_state::set_shared(*state_, native_feedback::DOM_KEY, Json(token), "page");
        } else if (source.find("__quovixBcfTest()") != std::string::npos) {
            panel_state::set_shared(*state_, "native.bcf.test", result_, "page");
        }
    }
    void TearDown() override {
        panel_state::unmanage(shell_.app());
        std::filesystem::remove_all(dir_);
    }

    // Runs the check on a thread of its own while this one plays the main thread. The check waits
    // for work done by the main loop, so calling it directly here would leave nobody to drain the
    // queue.
    native_feedback::CheckResult run() {
        std::atomic<bool> done{false};
        native_feedback::CheckResult result;
        // `result` is written before `done` is set and is read only after the join, so the two
        // threads never touch it at once.
        std::thread check([&] {
            result = native_feedback::bcf_panel_test(shell_.app());
            done = true;
        });
        // The main loop and the page in one: the scripts the loop delivered are answered on
        // the same thread, as a page would between two tasks.
        std::size_t seen = 0;
        // The deadline ends only the loop. The join below still waits for the check to give up by
        // itself, and the expectation before it records that time ran out.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            // Drain first, then answer: a script appears in the view only once the loop has
            // delivered it. `seen` lives outside the loop, so each script is answered once however
            // many rounds follow.
            shell_.drain();
            if (const auto* view = shell_.webview("native-renderer-right"))
                for (; seen < view->scripts.size(); ++seen) respond(view->scripts[seen]);
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_TRUE(done.load());
        check.join();
        shell_.drain();
        return result;
    }

    // A missing file gives an empty string, which `Json::parse` refuses by throwing, so a test
    // that parses the result also fails when no file was written.
    std::string read_result() const {
        std::ifstream in(dir_ / "bcf.result.json");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared first and so destroyed last: the shell outlives the state that was set up on its
    // app.
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> state_;
    std::filesystem::path dir_;
    Json result_;
};

} // namespace

TEST_F(BcfPanelPage, AFailedRoundTripWithoutTextStillLeavesItsResultFile) {
    // Only the folder of this path matters to the result file; the fixture never creates a
    // settings.json there.
    env_test::ScopedEnv settings(std::string(native_feedback::TEST_SETTINGS_ENV),
                                 (dir_ / "settings.json").string());
    result_ = {{"success", false}, {"topics", 0}};
    const auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "BCF test failed");
    EXPECT_EQ(Json::parse(read_result()), result_);
    // Checks the layout as well as the content: the file is indented by two spaces, with each
    // member on its own line.
    EXPECT_NE(read_result().find("\n  \"success\": false"), std::string::npos) << read_result();
    EXPECT_EQ(native_feedback::doc(shell_.app(), "dock.right"), "bcf");
}

TEST_F(BcfPanelPage, ASuccessfulRoundTripPassesOnceTheTopicIsShown) {
    env_test::ScopedEnv settings(std::string(native_feedback::TEST_SETTINGS_ENV),
                                 (dir_ / "settings.json").string());
    result_ = {{"success", true}, {"error", nullptr}};
    const auto outcome = run();
    // `outcome.error()` is evaluated only when the expectation fails, because gtest builds the
    // message in the failing branch alone.
    EXPECT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(Json::parse(read_result()), result_);
}

// The page would report success here, so the failure can come only from the missing settings path.
TEST_F(BcfPanelPage, WithoutTestPreferencesNoResultIsWritten) {
    env_test::ScopedEnv settings(std::string(native_feedback::TEST_SETTINGS_ENV), std::nullopt);
    result_ = {{"success", true}};
    const auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "test preferences missing");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bcf.result.json"));
}

// The "missing" folder is never created, so opening the result file fails. The error has to carry
// both the file's name and the system's reason, even though the round trip itself succeeded.
TEST_F(BcfPanelPage, AnUnwritableResultFolderFailsWithItsText) {
    env_test::ScopedEnv settings(std::string(native_feedback::TEST_SETTINGS_ENV),
                                 (dir_ / "missing" / "settings.json").string());
    result_ = {{"success", true}};
    const auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("bcf.result.json: No such file or directory"), std::string::npos)
        << outcome.error();
}

TEST(SmallPanelChecks, TheToolUiSmokeSetsItsDocksThenLooksUpToolsBeforeRight) {
    shell::TestShell shell;
    shell.install_main_poster();
    auto state = panel_state::manage(shell.app());
    // Used twice on the same shell: first with no windows, then with the tools window alone. The
    // error moving from "tools panel missing" to "right panel missing" proves the order of the
    // lookups.
    const auto run = [&] {
        std::atomic<bool> done{false};
        native_feedback::CheckResult result;
        std::thread check([&] {
            result = native_feedback::tool_ui_smoke(shell.app());
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            shell.drain();
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_TRUE(done.load());
        check.join();
        return result;
    };
    auto none = run();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "tools panel missing");
    // These documents are set although the run failed, which shows that the check writes them
    // before it looks for any panel.
    EXPECT_EQ(native_feedback::doc(shell.app(), "dock.right"), "color");
    EXPECT_EQ(native_feedback::doc(shell.app(), "camera.projection"), "perspective");
    shell::WindowConfig tools;
    tools.label = "native-app-tools";
    tools.url = "about:blank";
    ASSERT_TRUE(shell.app().create_window(tools));
    auto no_right = run();
    ASSERT_FALSE(no_right);
    EXPECT_EQ(no_right.error(), "right panel missing");
    panel_state::unmanage(shell.app());
}

// A main loop that answers after the check gave up (5 s) must not run the check's request
// then: it refers to the check's stack, gone by now (ASan reports the use if it does).
TEST(SmallPanelChecks, AMainThreadTaskRunLateDoesNothing) {
    shell::TestShell shell;
    shell.install_main_poster();
    shell::WindowConfig page;
    page.label = "page";
    page.url = "about:blank";
    ASSERT_TRUE(shell.app().create_window(page));
    const auto view = shell.app().webview("page");
    ASSERT_TRUE(view);
    native_feedback::CheckResult sent;
    // Nothing drains the shell while this thread runs, so `evaluate` has to run into its time
    // limit. The 64 added spaces make the script a temporary too long for the usual in-object
    // string buffer, so its characters sit on the heap and are freed once the call is over.
    std::thread check([&] {
        std::string script = "window.__late = true;";
        sent = native_feedback::evaluate(shell.app(), *view, script + std::string(64, ' '));
    });
    check.join();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "the main thread did not answer");
    // At least one task must have run now, or the empty script list below would prove nothing: the
    // request was still queued, was executed late, and delivered no script.
    EXPECT_GE(shell.drain(), 1u);
    EXPECT_TRUE(shell.webview("page")->scripts.empty());
}

// A sun check that fails at its first step still puts the sun block and the contour setting
// back as they were (the check's own settings file, as in a self-check run).
TEST(SmallPanelChecks, AFailedSunCheckLeavesTheSunBlockAsItFoundIt) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quovix-sun-check-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto prefs = dir / "settings.json";
    {
        // The inner block closes the stream, which flushes the text to disk before the settings
        // are read back.
        std::ofstream out(prefs);
        out << R"({"edge_enhancement":"off","sun":{"enabled":true,"hour":9.5,"intensity":0.5,)"
               R"("ambient":0.4,"softness":0.1}})";
    }
    env_test::ScopedEnv on("QUOVIX_NATIVE_SUN_PANEL_TEST", "1");
    env_test::ScopedEnv file("QUOVIX_NATIVE_TEST_SETTINGS_FILE", prefs.string());
    const auto before = renderer_settings::renderer_settings_get().stored;
    // Shows that the file was really read, so that the comparison at the end is against these
    // values and not against defaults. 9.5 is exact in a float, hence the plain equality.
    ASSERT_EQ(before.sun.hour, 9.5f);
    ASSERT_EQ(before.edge_enhancement, "off");

    shell::TestShell shell;
    shell.install_main_poster();
    auto state = panel_state::manage(shell.app());
    std::atomic<bool> done{false};
    native_feedback::CheckResult result;
    std::thread check([&] {
        result = native_feedback::sun_panel_test(shell.app());
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        shell.drain();
        std::this_thread::sleep_for(2ms);
    }
    check.join();
    ASSERT_FALSE(result);
    // No window was created, so the check stops at its search for the tools and never gets to a
    // real panel.
    EXPECT_EQ(result.error(), "tools missing");
    const auto after = renderer_settings::renderer_settings_get().stored;
    EXPECT_EQ(after.sun, before.sun);
    EXPECT_EQ(after.edge_enhancement, "off");
    panel_state::unmanage(shell.app());
    std::filesystem::remove_all(dir);
}

// The BCF panel runs its side of the check only when the switch is exactly "1".
TEST(SmallPanelChecks, TheBcfPanelIsToldToTestOnlyWithTheSwitchExactlyOne) {
    shell::TestShell shell;
    ipc::Dispatcher dispatcher;
    ipc::register_app_commands(dispatcher);
    // The handler captures the dispatcher by reference, so commands may be invoked only while it
    // is alive.
    shell.app().set_ipc_handler(
        [&](ipc::Invocation&& inv) { return dispatcher.handle(std::move(inv)); });
    const ipc::Caller right{"native-renderer-right", "native-renderer", "quovix", true};
    const struct {
        std::optional<std::string> value;
        const char* reply;
    } cases[] = {{std::nullopt, "false"}, {"1", "true"}, {"0", "false"}, {"true", "false"},
                 {" 1", "false"}, {"", "false"}};
    for (const auto& c : cases) {
        // The variable changes for each case after the commands were registered once, so the
        // command has to read it at every call; a value cached at the start would fail the "1"
        // case. The comparison neither trims nor interprets: " 1" and "true" both give "false".
        env_test::ScopedEnv bcf("QUOVIX_NATIVE_BCF_PANEL_TEST", c.value);
        auto call = shell.invoke_as(right, "native_bcf_test_enabled", ipc::JsonText{"{}"});
        // The reply must be there as soon as the call returns, since nothing drains the shell in
        // between.
        ASSERT_TRUE(call->answered);
        EXPECT_EQ(call->reply.text, c.reply) << c.value.value_or("<unset>");
    }
}
