// Tool windows and tool popups: the seven tools' transient surfaces, their requested sizes,
// "native.toolWindows", toggling below a toolbar button and recorded anchors.
#include "windows/tool_window/tool_windows.hpp"
#include "windows/tool_window/tools.hpp"
#include "../support/tool_windows_support.hpp"

#include <gtest/gtest.h>

namespace quovix::tool_window {
namespace {

using namespace tool_window_test;

// -- Tool windows ---------------------------------------------------------------------------

using ToolWindows = Windows;

TEST_F(ToolWindows, AToolOutsideTheSevenIsRefusedByEveryCommandAndOpensNothing) {
    native_mode();
    const Json anchored = anchor(10, 4, 32, 32);
    const std::pair<const char*, Json> calls[] = {
        {"native_tool_window_open", {{"tool", "laser"}}},
        {"native_tool_window_fit", {{"tool", "laser"}, {"height", 200}}},
        {"native_tool_window_close", {{"tool", "laser"}}},
        {"native_tool_popup_toggle", {{"tool", "laser"}, {"anchor", anchored}}},
        {"native_tool_popup_anchor", {{"tool", "laser"}, {"anchor", anchored}}},
        // Names are compared exactly.
        {"native_tool_window_open", {{"tool", "Section"}}},
        {"native_tool_popup_toggle", {{"tool", "native-section"}}},
    };
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(std::string(command) + " " + args.dump());
        EXPECT_EQ(error_of(*tools(command, args)), "Unknown native tool");
    }
    EXPECT_FALSE(has_view("native-laser"));
    EXPECT_FALSE(has_view("native-Section"));
    EXPECT_FALSE(has_view("native-native-section"));
    EXPECT_FALSE(value("native.toolWindows"));
    EXPECT_FALSE(native_panels::is_open("native-laser"));
}

TEST_F(ToolWindows, EachToolOpensItsPageAtItsRequestedSize) {
    native_mode();
    for (std::string_view tool : TOOLS) {
        SCOPED_TRACE(std::string(tool));
        const std::string label = "native-" + std::string(tool);
        ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", tool}})));
        const auto* view = shell_.webview(label);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(
            view->url.ends_with("index.html?panel=tool&tool=" + std::string(tool) + "&embedded=1"))
            << view->url;
        const int width = tool == "grids" ? 280 : tool == "markup" ? 540 : 340;
        EXPECT_EQ(tool_window_width(tool), width);
        // Unanchored, a surface sits in the middle of the whole client area.
        EXPECT_EQ(bounds(label), (shell::Rect{(1400 - width) / 2, (900 - 180) / 2, width, 180}));
        EXPECT_TRUE(native_panels::is_open(label));
    }
    // Each opening closed the tool window before it; only the last is open.
    EXPECT_EQ(value("native.toolWindows"), (Json{{"section", false},
                                                 {"clip", false},
                                                 {"walk", false},
                                                 {"sun", false},
                                                 {"points", false},
                                                 {"markup", false},
                                                 {"grids", true}}));
}

TEST_F(ToolWindows, OpeningAndClosingPublishTheToolAndKeepTheOtherMembers) {
    native_mode();
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "clip"}})));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"clip", true}}));
    ASSERT_TRUE(succeeded(*tools("native_tool_window_close", {{"tool", "clip"}})));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"clip", false}}));
    EXPECT_FALSE(native_panels::is_open("native-clip"));

    set("native.toolWindows", {{"section", true}});
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "walk"}})));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"section", true}, {"walk", true}}));

    // Opening the open window again writes an equal value: no change record.
    const auto before = rev("native.toolWindows");
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "walk"}})));
    EXPECT_EQ(rev("native.toolWindows"), before);
    EXPECT_EQ(views_named("native-walk"), 1);
}

TEST_F(ToolWindows, ClosingAWindowThatNeverOpenedSucceedsAndPublishesItClosed) {
    native_mode();
    ASSERT_TRUE(succeeded(*tools("native_tool_window_close", {{"tool", "sun"}})));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"sun", false}}));
    EXPECT_FALSE(has_view("native-sun"));
}

TEST_F(ToolWindows, FitPassesTheHeightToTheSurfaceAndItsRefusal) {
    native_mode();
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "section"}})));
    ASSERT_TRUE(succeeded(
        *call("native-section", "native_tool_window_fit", {{"tool", "section"}, {"height", 20}})));
    EXPECT_EQ(bounds("native-section").height, 48);
    ASSERT_TRUE(succeeded(*call("native-section", "native_tool_window_fit",
                                {{"tool", "section"}, {"height", 5000}})));
    // 1600 does not fit: the surface shrinks to the window less its margins.
    EXPECT_EQ(bounds("native-section").height, 900 - 16);
    // JSON has no NaN; the operation itself refuses it.
    EXPECT_EQ(native_tool_window_fit(shell_.app(), "section", std::nan("")).error(),
              "Invalid panel height");
}

TEST_F(ToolWindows, InTheWebViewerModeOpeningIsRefusedAndNothingIsPublished) {
    EXPECT_EQ(error_of(*call("main", "native_tool_window_open", {{"tool", "clip"}})),
              MAIN_WINDOW_UNAVAILABLE);
    EXPECT_EQ(error_of(*call("main", "native_tool_popup_toggle",
                             {{"tool", "markup"}, {"anchor", nullptr}})),
              MAIN_WINDOW_UNAVAILABLE);
    EXPECT_FALSE(value("native.toolWindows"));
    EXPECT_FALSE(has_view("native-clip"));
}

// -- Tool popups ----------------------------------------------------------------------------

using ToolPopups = Windows;

TEST_F(ToolPopups, AToggleOpensBelowTheButtonClosesWhenReadyAndReopensAtTheSameAnchor) {
    native_mode();
    ASSERT_TRUE(
        succeeded(*tools("native_tool_popup_toggle", {{"tool", "section"}, {"anchor", BUTTON}})));
    // Right-aligned with the button, 6 pixels below it.
    const shell::Rect below{1326 - 340, 86 + 6, 340, 180};
    EXPECT_EQ(bounds("native-section"), below);
    EXPECT_EQ(value("native.toolWindows"), (Json{{"section", true}}));

    // Its page has not reported in: a second press opens it again instead of closing it.
    ASSERT_TRUE(
        succeeded(*tools("native_tool_popup_toggle", {{"tool", "section"}, {"anchor", BUTTON}})));
    EXPECT_TRUE(native_panels::is_open("native-section"));

    report_ready("native-section");
    ASSERT_TRUE(succeeded(*tools("native_tool_popup_toggle", {{"tool", "section"}})));
    EXPECT_FALSE(native_panels::is_open("native-section"));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"section", false}}));

    // No anchor this time: the one recorded before still places it.
    ASSERT_TRUE(succeeded(*tools("native_tool_popup_toggle", {{"tool", "section"}})));
    EXPECT_TRUE(native_panels::is_open("native-section"));
    EXPECT_EQ(bounds("native-section"), below);
    EXPECT_EQ(views_named("native-section"), 1);
}

// A page measured before its view had its width sends a far too tall height, then the right
// one: the last fit decides, and it holds through closing, an anchor sent again and a reopen
// (no starting or remembered height comes back), in logical pixels at every window scale.
TEST_F(ToolPopups, TheLastFitHoldsThroughAReopenAtEveryScale) {
    native_mode();
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        shell_.set_scale("native-renderer", scale);
        ASSERT_TRUE(succeeded(
            *tools("native_tool_popup_toggle", {{"tool", "section"}, {"anchor", BUTTON}})));
        for (const double height : {245.0, 101.4})
            ASSERT_TRUE(succeeded(*call("native-section", "native_tool_window_fit",
                                        {{"tool", "section"}, {"height", height}})));
        const shell::Rect fitted{1326 - 340, 86 + 6, 340, 102};
        EXPECT_EQ(bounds("native-section"), fitted);
        ASSERT_TRUE(succeeded(*tools("native_tool_popup_toggle", {{"tool", "section"}})));
        ASSERT_FALSE(native_panels::is_open("native-section"));
        ASSERT_TRUE(succeeded(
            *tools("native_tool_popup_anchor", {{"tool", "section"}, {"anchor", BUTTON}})));
        ASSERT_TRUE(succeeded(
            *tools("native_tool_popup_toggle", {{"tool", "section"}, {"anchor", BUTTON}})));
        EXPECT_TRUE(native_panels::is_open("native-section"));
        EXPECT_EQ(bounds("native-section"), fitted);
        ASSERT_TRUE(succeeded(*tools("native_tool_popup_toggle", {{"tool", "section"}})));
    }
}

TEST_F(ToolPopups, ARefusedAnchorIsRepliedAndOpensNothing) {
    native_mode();
    const std::tuple<const char*, Json, std::string> cases[] = {
        {TOOL_STRIP, anchor(1250, 6, 0, 32), "Invalid panel anchor"},
        {TOOL_STRIP, anchor(1250, 6, 32, -1), "Invalid panel anchor"},
        // The web viewer's window is not the native main window.
        {"main", BUTTON, "Panel anchor must belong to the native main window"},
    };
    for (const auto& [from, a, error] : cases) {
        SCOPED_TRACE(a.dump());
        EXPECT_EQ(
            error_of(*call(from, "native_tool_popup_toggle", {{"tool", "points"}, {"anchor", a}})),
            error);
        EXPECT_EQ(error_of(*call(from, "native_grids_popup_toggle", {{"anchor", a}})), error);
        EXPECT_EQ(
            error_of(*call(from, "native_tool_popup_anchor", {{"tool", "points"}, {"anchor", a}})),
            error);
    }
    EXPECT_FALSE(has_view("native-points"));
    EXPECT_FALSE(has_view("native-grids"));
    EXPECT_FALSE(value("native.toolWindows"));
}

TEST_F(ToolPopups, AWindowCannotAnchorToItself) {
    native_mode();
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "walk"}})));
    EXPECT_EQ(error_of(*call("native-walk", "native_tool_popup_anchor",
                             {{"tool", "walk"}, {"anchor", BUTTON}})),
              "A panel cannot anchor to itself");
}

TEST_F(ToolPopups, TheGridsCommandsAreTheToolCommandsForGrids) {
    native_mode();
    // Recorded while closed, used by the next open.
    ASSERT_TRUE(succeeded(*tools("native_grids_popup_anchor", {{"anchor", BUTTON}})));
    EXPECT_FALSE(has_view("native-grids"));
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "grids"}})));
    EXPECT_EQ(bounds("native-grids"), (shell::Rect{1326 - 280, 92, 280, 180}));

    // An anchor recorded while open moves the window at once: now under a button further left.
    ASSERT_TRUE(succeeded(*tools("native_tool_popup_anchor",
                                 {{"tool", "grids"}, {"anchor", anchor(900, 6, 32, 32)}})));
    EXPECT_EQ(bounds("native-grids"), (shell::Rect{44 + 932 - 280, 92, 280, 180}));

    report_ready("native-grids");
    ASSERT_TRUE(succeeded(*tools("native_grids_popup_toggle", {{"anchor", BUTTON}})));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"grids", false}}));
    ASSERT_TRUE(succeeded(*tools("native_grids_popup_toggle", {{"anchor", BUTTON}})));
    EXPECT_EQ(bounds("native-grids"), (shell::Rect{1326 - 280, 92, 280, 180}));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"grids", true}}));
}

TEST_F(ToolPopups, AnAnchorThatIsNotAnAnchorIsTheArgumentDecodersRefusal) {
    native_mode();
    const Json bad[] = {
        Json{{"x", 1}, {"y", 2}, {"width", 3}},                  // a member missing
        Json{{"x", 1}, {"y", 2}, {"width", "3"}, {"height", 4}}, // not a number
        Json::array({1, 2, 3, 4}),
    };
    for (const Json& a : bad) {
        SCOPED_TRACE(a.dump());
        for (const char* command : {"native_grids_popup_anchor", "native_grids_popup_toggle"}) {
            const std::string error = error_of(*tools(command, {{"anchor", a}}));
            EXPECT_TRUE(error.starts_with("invalid args `anchor` for command `" +
                                          std::string(command) + "`"))
                << error;
        }
    }
    EXPECT_FALSE(has_view("native-grids"));
}

} // namespace
} // namespace quovix::tool_window
