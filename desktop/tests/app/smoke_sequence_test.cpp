// The renderer smoke's pure parts and the GUI check driver's waits, probes and page values.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "app/harness/smoke.hpp"
#include "app/harness/wait_figures.hpp"
#include "app/native_feedback/driver.hpp"
#include "models/native_files/queue_smoke.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/test_shell.hpp"

using namespace quovix;
using harness::SmokeBranch;
using namespace std::chrono_literals;

namespace {

// Builds a lookup over a private copy of the map, so a test sets its switches without touching the
// process environment. A missing name gives nullopt, which stays distinct from a name set to an
// empty text. The transparent std::less<> lets find take the string_view directly, with no
// temporary string.
harness::EnvLookup env_of(std::map<std::string, std::string, std::less<>> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The target is fixed at (1, 2, 3), so the expected numbers in the pose tests are all offsets from
// that point: an eye at (1, 2, 13) is 10 straight above it.
native_renderer::CameraPoseV1 pose(native_renderer::Vec3 eye, bool orthographic) {
    native_renderer::CameraPoseV1 p;
    p.eye = eye;
    p.target = {1.0f, 2.0f, 3.0f};
    p.projection = orthographic ? native_renderer::CameraProjection::orthographic
                                : native_renderer::CameraProjection::perspective;
    return p;
}

} // namespace

TEST(SmokeSequence, TheFirstSwitchRowChoosesTheBranch) {
    const std::string on = "1";
    struct Case {
        std::map<std::string, std::string, std::less<>> env;
        SmokeBranch branch;
    };
    // Each row pins one precedence. Surfaces wins over L14 once open formats is on, memory UI wins
    // over grids, and grids wins over tool UI. The rows with "true" and "0" show that a switch
    // being present is not enough: with open formats at "true" and grids at "1", the choice is
    // Grids.
    const std::vector<Case> cases{
        {{}, SmokeBranch::Full},
        {{{"QUOVIX_NATIVE_OPEN_FORMATS_TEST", on}, {"QUOVIX_NATIVE_SURFACES_TEST", on},
          {"QUOVIX_NATIVE_L14_TEST", on}},
         SmokeBranch::Surfaces},
        {{{"QUOVIX_NATIVE_OPEN_FORMATS_TEST", on}, {"QUOVIX_NATIVE_L14_TEST", on}},
         SmokeBranch::Federation},
        {{{"QUOVIX_NATIVE_OPEN_FORMATS_TEST", on}}, SmokeBranch::OpenFormats},
        // Alone, the surfaces and federation switches select nothing.
        {{{"QUOVIX_NATIVE_SURFACES_TEST", on}, {"QUOVIX_NATIVE_L14_TEST", on}}, SmokeBranch::Full},
        {{{"QUOVIX_NATIVE_OPEN_FORMATS_TEST", "true"}, {"QUOVIX_NATIVE_GRIDS_TEST", on}},
         SmokeBranch::Grids},
        {{{"QUOVIX_NATIVE_MEMORY_UI_TEST", on}, {"QUOVIX_NATIVE_GRIDS_TEST", on}},
         SmokeBranch::MemoryUi},
        {{{"QUOVIX_NATIVE_TOOL_UI_TEST", on}, {"QUOVIX_NATIVE_GRIDS_TEST", on}},
         SmokeBranch::Grids},
        {{{"QUOVIX_NATIVE_TOOL_UI_TEST", on}}, SmokeBranch::ToolUi},
        {{{"QUOVIX_NATIVE_TOOL_UI_TEST", "0"}}, SmokeBranch::Full},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(harness::choose_smoke_branch(env_of(cases[i].env)), cases[i].branch) << i;
}

// The welcome scene looks straight down in an orthographic view; a tilt of 0.9995 still counts.
TEST(SmokeSequence, TheWelcomePoseMustBeAnOrthographicTopView) {
    // The sine that belongs to a cosine of 0.9995, about 0.0316. Using the pair as x and z offsets
    // keeps the eye at distance 10 from the target, so only the angle changes between rows.
    const float tilt = std::sqrt(1.0f - 0.9995f * 0.9995f);
    struct Case {
        native_renderer::Vec3 eye;
        bool orthographic;
        bool top;
    };
    // The accepted limit lies between the second and third rows: a cosine of 0.9995 passes and
    // 0.998, with its sine of 0.0632, does not. The fourth row is straight down but in
    // perspective. The last has the eye 10 below the target looking up, so the sign of the
    // direction counts and not just its alignment with z.
    const Case cases[] = {
        {{1.0f, 2.0f, 13.0f}, true, true},
        {{1.0f + 10.0f * tilt, 2.0f, 3.0f + 10.0f * 0.9995f}, true, true},
        {{1.0f + 10.0f * 0.0632f, 2.0f, 3.0f + 10.0f * 0.998f}, true, false},
        {{1.0f, 2.0f, 13.0f}, false, false},
        {{1.0f, 2.0f, -7.0f}, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(harness::welcome_top_view(pose(c.eye, c.orthographic)), c.top)
            << c.eye[0] << "," << c.eye[2] << (c.orthographic ? " ortho" : " persp");
}

TEST(SmokeSequence, TheWelcomeTiltKeepsDistanceTargetAndProjection) {
    // The eye starts 20 above the target, and that 20 is the distance the tilt has to keep.
    const auto top = pose({1.0f, 2.0f, 23.0f}, true);
    const auto tilted = harness::welcome_tilted(top);
    EXPECT_EQ(tilted.target, top.target);
    EXPECT_EQ(tilted.projection, top.projection);
    EXPECT_NEAR(tilted.eye[0], 1.0f, 1e-6f);
    // The eye swings towards negative y by 0.55 of the distance, 20 * 0.55 = 11. The z share is
    // then sqrt(1 - 0.55 * 0.55) = 0.83516467, which puts the eye near (1, -9, 19.7).
    EXPECT_NEAR(tilted.eye[1], 2.0f - 11.0f, 1e-4f);
    EXPECT_NEAR(tilted.eye[2], 3.0f + 20.0f * 0.83516467f, 1e-4f);
    const float dy = tilted.eye[1] - tilted.target[1];
    const float dz = tilted.eye[2] - tilted.target[2];
    EXPECT_NEAR(std::sqrt(dy * dy + dz * dz), 20.0f, 1e-4f);
    // A vertical share of 0.835 is far below the accepted limit, so the tilted pose can be told
    // apart from the welcome pose it came from.
    EXPECT_FALSE(harness::welcome_top_view(tilted));
}

TEST(SmokeSequence, TheTemporaryScreenshotMustBeANonEmptyPng) {
    // The eight bytes are the PNG signature; what follows is filler, so a passing row shows that
    // the check does not decode the image.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
    struct Case {
        std::uint32_t width, height;
        std::string bytes;
        bool ok;
    };
    // The size and the bytes are judged separately: a zero width or height fails even with a good
    // signature, and 640 x 480 fails when the signature is cut to seven of its eight bytes or
    // there are no bytes at all.
    const Case cases[] = {
        {640, 480, png, true},
        {0, 0, png, false},
        {640, 0, png, false},
        {640, 480, png.substr(0, 7), false},
        {640, 480, "GIF89a\0\0rest", false},
        {640, 480, "", false},
    };
    for (const auto& c : cases) {
        const auto result = harness::smoke_png_check(c.width, c.height, c.bytes);
        EXPECT_EQ(result.has_value(), c.ok) << c.width << "x" << c.height << " " << c.bytes.size();
        // Every rejected row gives the same error, whether the size or the bytes were at fault.
        // The error is read only on failure, since an accepted row has none.
        if (!result) EXPECT_EQ(result.error(), harness::NOT_A_PNG);
    }
}

// A window is centred in its monitor's work area, or put at its corner when it is larger.
TEST(SmokeSequence, AWindowMovesToTheMiddleOfAMonitorsWorkArea) {
    // The rectangle is x, y, width, height. Half the spare room is added to the area's origin:
    // 1600 + (1280 - 1180) / 2 = 1650 and 0 + (800 - 720) / 2 = 40. Leaving out the origin would
    // put the window on another monitor.
    EXPECT_EQ(harness::centred_in({1600, 0, 1280, 800}, 1180, 720), std::pair(1650, 40));
    EXPECT_EQ(harness::centred_in({0, 0, 1600, 1000}, 1400, 900), std::pair(100, 50));
    // 1400 x 900 exceeds 1280 x 776 both ways, so halving the negative room would start the window
    // outside the area; the corner (1600, 24) is used instead.
    EXPECT_EQ(harness::centred_in({1600, 24, 1280, 776}, 1400, 900), std::pair(1600, 24));
}

TEST(SmokeSequence, ThePanelScriptUsesThePageHookElseSetExpanded) {
    const std::string open = harness::panel_script(true);
    const std::string closed = harness::panel_script(false);
    EXPECT_NE(open.find("__quovixNativeSetPanel(true)"), std::string::npos) << open;
    EXPECT_NE(open.find("setExpanded(true)"), std::string::npos) << open;
    EXPECT_NE(closed.find("__quovixNativeSetPanel(false)"), std::string::npos) << closed;
    // The word may not occur anywhere in the closing script, so the setExpanded path must carry
    // false as well. This also means that adding an unrelated "true" to the script breaks this
    // test.
    EXPECT_EQ(closed.find("true"), std::string::npos) << closed;
}

// The test creates no page window of its own; the error names the rejected side, so the side is
// what is reported and not a page that fails to answer.
TEST(SmokeSequence, AnUnknownPanelSideFailsAtOnce) {
    shell::TestShell shell;
    const auto result = harness::smoke_set_panel_from_page(shell.app(), "top", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "unknown smoke-test panel side: top");
}

TEST(OpenQueueSmoke, TwoRecordsWithDifferentOffsetsMakeTheScene) {
    const auto record = [](std::int64_t offset) {
        panel_state::ModelRecord r;
        r.offset = offset;
        return r;
    };
    // Exactly two records are needed, not at least two: three with different offsets fail just as
    // a single one or an equal pair does.
    EXPECT_TRUE(native_files::two_distinct_ranges({record(0), record(1000)}));
    EXPECT_FALSE(native_files::two_distinct_ranges({record(0), record(0)}));
    EXPECT_FALSE(native_files::two_distinct_ranges({record(0)}));
    EXPECT_FALSE(native_files::two_distinct_ranges({record(0), record(1000), record(2000)}));
}

// Page values are JSON, with the two line separators a script literal cannot hold escaped.
TEST(GuiDriver, PageValuesAreJsonWithLineSeparatorsEscaped) {
    EXPECT_EQ(native_feedback::js_string("a\"b\\c\n"), R"("a\"b\\c\n")");
    EXPECT_EQ(native_feedback::js_string("x\u2028y\u2029z"), R"("x\u2028y\u2029z")");
    // The closing script tag goes through unchanged; of this text only the separator is rewritten.
    EXPECT_EQ(native_feedback::js_literal({{"k", "</script>\u2028"}}), R"({"k":"</script>\u2028"})");
    EXPECT_EQ(native_feedback::js_string("Стена А"), "\"Стена А\"");
}

TEST(GuiDriver, TheProbeWritesItsTokenOnlyWhenTheConditionHolds) {
    const std::string script = native_feedback::probe_script("a && b", 42);
    // The inner parentheses keep the operators of the condition together. The newline before they
    // close means that a condition ending in a line comment cannot swallow them.
    EXPECT_NE(script.find("((a && b\n))"), std::string::npos) << script;
    EXPECT_NE(script.find("value:42"), std::string::npos) << script;
    EXPECT_NE(script.find("'shared_state_set'"), std::string::npos) << script;
    EXPECT_NE(script.find("\"feedback.dom\""), std::string::npos) << script;

    struct Case {
        native_feedback::Json value;
        bool matches;
    };
    // The type counts as well as the value: 42.0 equals 42 as a number but is stored as a float
    // and is refused. Signed and unsigned 42 both match, so the way the integer was stored makes
    // no difference.
    const Case cases[] = {{42, true},      {41, false}, {false, false},     {"x", false},
                          {1.5, false},    {42.0, false}, {-42, false},     {nullptr, false},
                          {43u, false},    {42u, true}};
    for (const auto& c : cases)
        EXPECT_EQ(native_feedback::token_matches(c.value, 42), c.matches) << c.value.dump();
}

TEST(GuiDriver, WaitPassesAtOnceAndTimesOutWithItsLabel) {
    // The first duration is the pause between tests of the condition, the second the limit for the
    // whole wait.
    const native_feedback::Timing quick{5ms, 60ms};
    int calls = 0;
    EXPECT_TRUE(native_feedback::wait("ready", [&] { return ++calls > 0; }, quick));
    // One call proves that the condition is tested before the first pause, so a state that already
    // holds costs no poll interval.
    EXPECT_EQ(calls, 1);

    const auto start = std::chrono::steady_clock::now();
    const auto never = native_feedback::wait("Colour applied to hub", [] { return false; }, quick);
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), "feedback verify timed out: Colour applied to hub");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);

    // Tested once more after the limit: a state reached at the limit still counts.
    const auto late_start = std::chrono::steady_clock::now();
    // The condition cannot hold before 62 ms, which is past the 60 ms limit, so only a test made
    // after the limit can pass. With 40 ms pauses the tests fall near 0, 40 and 80 ms, and the
    // last one succeeds.
    EXPECT_TRUE(native_feedback::wait(
        "late", [&] { return std::chrono::steady_clock::now() - late_start > 62ms; },
        {40ms, 60ms}));
}

// Gives each test its own shell, a shared state attached to that shell's app, and a view of a
// blank page. The page runs nothing of its own that answers probes, so the tests write the answers
// into the shared state themselves.
class GuiDriverHub : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = panel_state::manage(shell_.app());
        shell::WindowConfig page;
        page.label = "page";
        page.url = "about:blank";
        ASSERT_TRUE(shell_.app().create_window(page));
        view_ = shell_.app().webview("page");
        // The tests dereference the view without checking it. A fatal failure here keeps the test
        // body from running.
        ASSERT_TRUE(view_);
    }
    // Runs before the members are destroyed, so the app still exists when the state is detached
    // from it.
    void TearDown() override { panel_state::unmanage(shell_.app()); }

    // Declared first and therefore destroyed last, after the state and the view that were obtained
    // from its app.
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> state_;
    std::optional<shell::WebView> view_;
};

TEST_F(GuiDriverHub, DocGivesNullForAnAbsentKeyAndAnIdSet) {
    EXPECT_TRUE(native_feedback::doc(shell_.app(), "feedback.none").is_null());
    const std::int64_t ids[] = {5, 7};
    panel_state::patch_shared(*state_, "selection.ids", ids, {}, "hub");
    // The key has been patched with ids, yet doc reports null just as for a key never set. A null
    // from doc therefore does not prove that the key is unused.
    EXPECT_TRUE(native_feedback::doc(shell_.app(), "selection.ids").is_null());
    panel_state::set_shared(*state_, "feedback.gridAnchor", {{"x", 1}}, "hub");
    EXPECT_EQ(native_feedback::doc(shell_.app(), "feedback.gridAnchor"),
              native_feedback::Json({{"x", 1}}));
}

// Only the call's own token satisfies it: an older token, false, a text or 1.5 never do, and
// the probe key is reset to false first, so a stale token left in the hub does not either.
TEST_F(GuiDriverHub, DomIsSatisfiedOnlyByItsOwnToken) {
    // A page that answers the probe's own token passes within two polls.
    const std::uint64_t token = native_feedback::testing::peek_token();
    {
        std::atomic<bool> stop{false};
        // Plays the page's part. It writes again and again because the call resets the key when it
        // starts, and a single early answer could be wiped by that.
        std::thread page([&] {
            while (!stop) {
                std::this_thread::sleep_for(5ms);
                panel_state::set_shared(*state_, native_feedback::DOM_KEY,
                                        native_feedback::Json(token), "page");
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const auto result =
            native_feedback::dom(shell_.app(), *view_, "ready", "true", {50ms, 5'000ms});
        // The thread is stopped and joined before any check: destroying a thread that is still
        // joinable ends the process, and it uses locals of this block by reference.
        stop = true;
        page.join();
        EXPECT_TRUE(result) << result.error();
        // The limit is 5 s, so finishing within 1 s shows that the answer itself ended the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1'000ms);
        // peek_token reads the next token without taking it, and one call takes exactly one. The
        // value read beforehand was therefore the one this call waited for.
        EXPECT_EQ(native_feedback::testing::peek_token(), token + 1);
    }

    // That token is stale now: neither it nor false, a text or 1.5 satisfy a later call.
    const native_feedback::Timing quick{10ms, 150ms};
    // Each value is refused for the full 150 ms, so the loop takes at least 0.6 s. The first entry
    // is the token accepted above, now behind the counter.
    for (const native_feedback::Json& stale :
         {native_feedback::Json(token), native_feedback::Json(false), native_feedback::Json("x"),
          native_feedback::Json(1.5)}) {
        std::atomic<bool> stop{false};
        std::thread page([&] {
            while (!stop) {
                // Written every 5 ms against a 10 ms poll, so the wrong value keeps coming back
                // after the reset and the polls really do meet it.
                panel_state::set_shared(*state_, native_feedback::DOM_KEY, stale, "page");
                std::this_thread::sleep_for(5ms);
            }
        });
        const auto result = native_feedback::dom(shell_.app(), *view_, "stale", "true", quick);
        stop = true;
        page.join();
        // A fatal check returns from the test, so it has to come after the join.
        ASSERT_FALSE(result) << stale.dump();
        EXPECT_EQ(result.error(), "feedback verify timed out: stale");
    }
}

// A probe answered between two evaluations is timed from the script handed over to the token
// seen, never rounded up to the poll.
TEST_F(GuiDriverHub, AnAnsweredProbeIsTimedFromItsScript) {
    // The figures are shared by all waits in the process; without the reset, probes of earlier
    // tests would be counted and the count of 1 below would fail.
    harness::testing::reset_wait_figures();
    const std::uint64_t token = native_feedback::testing::peek_token();
    // Answers only once, so the 30 ms pause also leaves the call time to reset the key first; an
    // answer written before the reset would be lost.
    std::thread page([&] {
        std::this_thread::sleep_for(30ms);
        panel_state::set_shared(*state_, native_feedback::DOM_KEY, native_feedback::Json(token),
                                "page");
    });
    const auto result =
        native_feedback::dom(shell_.app(), *view_, "answered", "true", {400ms, 120'000ms});
    page.join();
    ASSERT_TRUE(result) << result.error();
    const harness::WaitFigures figures = harness::wait_figures();
    EXPECT_EQ(figures.probes, 1u);
    EXPECT_GE(figures.probe_longest, 30ms);
    // Found between polls: a figure rounded up to the interval would read 400 ms.
    EXPECT_LT(figures.probe_longest, 400ms);
    // The same call is also counted in the general waiting time, not just among the probes.
    EXPECT_GT(figures.waiting, harness::Duration::zero());
}

TEST(WaitFigures, TheLineGivesTheWaitingShareAndTheProbes) {
    using namespace std::chrono;
    struct Case {
        harness::Duration wall;
        harness::WaitFigures figures;
        const char* line;
    };
    // The figures are waiting time, number of probes, their total and the longest. Four probes
    // totalling 40 ms give a mean of 10.0 ms, and 6 s of 8 s gives 75 %. A wall time of zero reads
    // 0 % instead of dividing by zero, no probes leaves the mean out, and a single probe takes the
    // singular word.
    const Case cases[] = {
        {10s, {4s, 0, {}, {}}, "smoke took 10.0 s, 4.0 s of it waiting (40 %); no page probes"},
        // Waits of helper threads overlapping the check's own never read over the whole.
        {2s, {3s, 0, {}, {}}, "smoke took 2.0 s, 2.0 s of it waiting (100 %); no page probes"},
        {8s, {6s, 4, 40ms, 25ms},
         "smoke took 8.0 s, 6.0 s of it waiting (75 %); 4 page probes, round trip mean 10.0 ms, "
         "longest 25.0 ms"},
        {0s, {}, "smoke took 0.0 s, 0.0 s of it waiting (0 %); no page probes"},
        {1s, {0s, 1, 7ms, 7ms},
         "smoke took 1.0 s, 0.0 s of it waiting (0 %); 1 page probe, round trip mean 7.0 ms, "
         "longest 7.0 ms"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(harness::wait_figures_line("smoke", c.wall, c.figures), c.line);
}
