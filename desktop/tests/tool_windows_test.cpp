// The floating windows over the native viewport and their top-level forms: tool windows and
// tool popups, popups, the tables and export windows. Commands are called as pages call them,
// through the dispatcher on the shell's test double; the surfaces are the surface layer's own,
// over a native main window of 1400 x 900 with its left dock, tool strip and a right panel.
#include "lib/ipc/dispatcher.hpp"
#include "native_panels/layout.hpp"
#include "native_panels/surfaces.hpp"
#include "panel_state/shared_state.hpp"
#include "shell/test_shell.hpp"
#include "tool_window/commands.hpp"
#include "tool_window/export_window.hpp"
#include "tool_window/popups.hpp"
#include "tool_window/tables_window.hpp"
#include "tool_window/tool_windows.hpp"
#include "tool_window/tools.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

namespace quovix::tool_window {
namespace {

using Json = nlohmann::json;
using shell::RecordedCall;

// Tests use this view as the usual caller. A button's anchor is measured from the corner of the
// calling web view, so with this one at (44, 48) an anchor x of 1250 lands at 1294 in the window.
constexpr const char* TOOL_STRIP = "native-app-tools";
constexpr const char* RIGHT_PANEL = "native-renderer-right";
constexpr const char* MAIN_WINDOW_UNAVAILABLE = "Native main window is unavailable";

// The parse is told not to throw: text that is not JSON gives a discarded value, which is no
// string, so the raw text comes back. A reply that is not an error gives a marker holding its
// text, so a mismatch shows what came instead.
std::string error_of(const RecordedCall& call) {
    if (call.reply.kind != ipc::Reply::Kind::error) return "<no error: " + call.reply.text + ">";
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : call.reply.text;
}

// The commands tested here return nothing, which arrives as the JSON text null. A reply carrying
// any other value counts as a failure, as does a call not yet answered.
bool succeeded(const RecordedCall& call) {
    return call.answered && call.reply.kind == ipc::Reply::Kind::json && call.reply.text == "null";
}

Json anchor(double x, double y, double width, double height) {
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// All the suites below are aliases of this fixture. A test starts in the web viewer mode, with
// only the window "main", and moves to the native mode by calling native_mode() first. Commands
// publish into the hub that hub_ points to, so tests read results there without a page.
class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        register_commands(dispatcher_, shell_.app());
        shell_.install_main_poster();
        // The handler captures the fixture and hands each invocation on by move, so a call made
        // through shell_ runs the same argument decoding and error replies as a call from a page.
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        hub_ = panel_state::manage(shell_.app());
        // The web viewer's window: the caller of the web viewer mode, and a window that is not
        // the native main window in the native mode.
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "Quovix", {1400, 900}, "quovix://localhost/index.html", true}));
    }
    void TearDown() override {
        // The order counts: surfaces close while the app and hub are still in place, then the
        // surface layer's own state is cleared, then queued work runs, and only after that is the
        // hub taken away from the app.
        native_panels::close_all(shell_.app());
        // is_open() and has_modal() take no app, so what they report lives outside the fixture.
        // Without this reset, an open surface or recorded anchor of one test could show up in the
        // next.
        native_panels::testing::reset();
        shell_.drain();
        panel_state::unmanage(shell_.app());
    }

    // The native main window with the web views the surfaces are laid out against.
    void native_mode() {
        // The window itself has no page; its pages are the child web views added below. Its
        // presence is what lets tool windows open at all: without it they are refused as
        // unavailable. A failed ASSERT in here leaves only this helper, and the calling test goes
        // on.
        shell::WindowConfig config;
        config.label = "native-renderer";
        config.title = "Quovix — Native";
        config.size = {1400, 900};
        config.webview = false;
        ASSERT_TRUE(shell_.app().create_window(config));
        // The views tile the window: the top bar ends at 48 and the bottom bar runs from 868 to
        // 900, the side panels take 44 pixels each, and the tool strip spans 44 to 1356 below the
        // top bar. Changing a rectangle here moves the anchored positions expected further down.
        const std::pair<const char*, shell::Rect> views[] = {
            {"native-app-top", {0, 0, 1400, 48}},       {"native-app-bottom", {0, 868, 1400, 32}},
            {"native-renderer-left", {0, 48, 44, 820}}, {RIGHT_PANEL, {1356, 48, 44, 820}},
            {TOOL_STRIP, {44, 48, 1312, 44}},
        };
        for (const auto& [label, bounds] : views)
            ASSERT_TRUE(shell_.app().create_child_webview(
                "native-renderer", label, bounds,
                std::string("quovix://localhost/index.html?panel=") + label));
    }

    // `from` is the label of the calling web view, which matters beyond the reply: it decides
    // which view an anchor is measured from and whether that anchor is accepted.
    std::shared_ptr<const RecordedCall> call(const std::string& from, const std::string& command,
                                             const Json& args = Json::object()) {
        auto c = shell_.invoke(from, command, args.dump());
        // Replies may come through the shell's queue, so it is run until the call is answered.
        // These checks are EXPECT because gtest's ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; })) << command;
        // A command has to answer exactly once; a second reply would pass unnoticed if only
        // `answered` were checked.
        EXPECT_EQ(c->replies, 1) << command;
        return c;
    }
    std::shared_ptr<const RecordedCall> tools(const std::string& command, const Json& args) {
        return call(TOOL_STRIP, command, args);
    }

    // Keep the two kinds of nothing apart: an empty optional means the key holds no value, while
    // Json(nullptr) means it holds null. A closed popup leaves null, a disposed one leaves no key.
    // A key holding an id set also gives an empty optional.
    std::optional<Json> value(std::string_view key) {
        return hub_->with_hub([&](panel_state::StateHub& hub) { return hub.value(key); });
    }
    // The revision moves only when a write changes the stored value, so comparing it before and
    // after shows whether an equal value was written silently.
    std::optional<std::uint64_t> rev(std::string_view key) {
        return hub_->with_hub([&](panel_state::StateHub& hub) { return hub.rev(key); });
    }
    void set(std::string_view key, Json v) {
        panel_state::set_shared(*hub_, key, std::move(v), "main");
    }

    // A surface whose page has reported in, as its first height report does.
    void report_ready(const std::string& label, double height = 180) {
        // The first height report is what marks a surface as ready, and toggles behave differently
        // before and after it. It also resizes the surface, so a test that checks bounds
        // afterwards must pass the height it expects.
        ASSERT_TRUE(native_panels::fit_content(shell_.app(), label, height));
        shell_.drain();
    }
    // Having a view is not the same as being open: a closed surface can keep its web view for the
    // next opening. Use native_panels::is_open() to ask whether it is showing.
    bool has_view(const std::string& label) const { return shell_.webview(label) != nullptr; }
    // Counts rather than looks up, so that a second view created under the same label would be
    // noticed.
    int views_named(const std::string& label) {
        int n = 0;
        for (const auto& l : shell_.app().webview_labels()) n += l == label;
        return n;
    }
    // A missing view gives an empty rectangle, so a comparison fails with a readable message
    // instead of following a null pointer.
    shell::Rect bounds(const std::string& label) const {
        const auto* view = shell_.webview(label);
        return view ? view->bounds : shell::Rect{};
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<panel_state::SharedState> hub_;
};

// -- Tool windows ---------------------------------------------------------------------------

using ToolWindows = Windows;

TEST_F(ToolWindows, AToolOutsideTheSevenIsRefusedByEveryCommandAndOpensNothing) {
    native_mode();
    const Json anchored = anchor(10, 4, 32, 32);
    // The list covers five different commands, because each one takes a tool name of its own.
    // "native-section" is refused too: that is the label of a surface, not the name of a tool.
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
    // These are the labels the refused names would have produced, a surface's label being
    // "native-" followed by the tool.
    EXPECT_FALSE(has_view("native-laser"));
    EXPECT_FALSE(has_view("native-Section"));
    EXPECT_FALSE(has_view("native-native-section"));
    // The key is absent altogether, not an object with the tool set to false: the refusal comes
    // before anything is published.
    EXPECT_FALSE(value("native.toolWindows"));
    EXPECT_FALSE(native_panels::is_open("native-laser"));
}

TEST_F(ToolWindows, EachToolOpensItsPageAtItsRequestedSize) {
    native_mode();
    // The order of TOOLS shows in the final expectation: as each opening closes the window before
    // it, "grids" is left open only because it comes last.
    for (std::string_view tool : TOOLS) {
        SCOPED_TRACE(std::string(tool));
        const std::string label = "native-" + std::string(tool);
        ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", tool}})));
        const auto* view = shell_.webview(label);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(
            view->url.ends_with("index.html?panel=tool&tool=" + std::string(tool) + "&embedded=1"))
            << view->url;
        // Only grids and markup depart from the width of 340. For markup the centred rectangle is
        // x = (1400 - 540) / 2 = 430 and y = (900 - 180) / 2 = 360, where 180 is the height a
        // surface has until its page reports one.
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
    // The first write creates the object with this one member; tools that have not been opened are
    // not listed as false.
    EXPECT_EQ(value("native.toolWindows"), (Json{{"clip", true}}));
    ASSERT_TRUE(succeeded(*tools("native_tool_window_close", {{"tool", "clip"}})));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"clip", false}}));
    EXPECT_FALSE(native_panels::is_open("native-clip"));

    set("native.toolWindows", {{"section", true}});
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "walk"}})));
    // The new member is merged into the stored object. "section" stays true although no section
    // window is open, because it was written by hand: opening walk had no open section window to
    // close, so it published nothing for it.
    EXPECT_EQ(value("native.toolWindows"), (Json{{"section", true}, {"walk", true}}));

    // Opening the open window again writes an equal value: no change record.
    const auto before = rev("native.toolWindows");
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "walk"}})));
    EXPECT_EQ(rev("native.toolWindows"), before);
    // The second opening reuses the web view instead of creating another under the same label.
    EXPECT_EQ(views_named("native-walk"), 1);
}

TEST_F(ToolWindows, ClosingAWindowThatNeverOpenedSucceedsAndPublishesItClosed) {
    native_mode();
    // Closing publishes false without asking whether the window was open, so a page that wrongly
    // believes it open is corrected. It does not create a web view in order to close it.
    ASSERT_TRUE(succeeded(*tools("native_tool_window_close", {{"tool", "sun"}})));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"sun", false}}));
    EXPECT_FALSE(has_view("native-sun"));
}

// The tool's own page makes the calls, as it would after measuring its content. A height of 20 is
// raised to the minimum of 48. A height of 5000 is first limited to 1600 and then to the window,
// 900 less 8 pixels at either end, which is 884.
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

// native_mode() is deliberately not called. The null anchor of the toggle is decoded as no anchor,
// since the error that comes back is about the window and not about the argument.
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

// A 32 x 32 button in the tool strip near the window's right edge: its right edge is at
// 44 + 1250 + 32 = 1326 and its bottom at 48 + 6 + 32 = 86 in the window.
const Json BUTTON = anchor(1250, 6, 32, 32);

TEST_F(ToolPopups, AToggleOpensBelowTheButtonClosesWhenReadyAndReopensAtTheSameAnchor) {
    native_mode();
    ASSERT_TRUE(
        succeeded(*tools("native_tool_popup_toggle", {{"tool", "section"}, {"anchor", BUTTON}})));
    // Right-aligned with the button, 6 pixels below it.
    const shell::Rect below{1326 - 340, 86 + 6, 340, 180};
    // The rectangle is x = 1326 - 340 = 986 and y = 92. The tool's width is 340, so its right edge
    // meets the button's at 1326.
    EXPECT_EQ(bounds("native-section"), below);
    EXPECT_EQ(value("native.toolWindows"), (Json{{"section", true}}));

    // Its page has not reported in: a second press opens it again instead of closing it.
    ASSERT_TRUE(
        succeeded(*tools("native_tool_popup_toggle", {{"tool", "section"}, {"anchor", BUTTON}})));
    EXPECT_TRUE(native_panels::is_open("native-section"));

    // From here on the page counts as ready, so the next toggle closes. The default height of 180
    // equals the surface's current one, which is why the reopened surface can be compared with the
    // same rectangle.
    report_ready("native-section");
    // Closing needs no anchor, and leaving it out does not erase the one recorded by the earlier
    // toggles.
    ASSERT_TRUE(succeeded(*tools("native_tool_popup_toggle", {{"tool", "section"}})));
    EXPECT_FALSE(native_panels::is_open("native-section"));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"section", false}}));

    // No anchor this time: the one recorded before still places it.
    ASSERT_TRUE(succeeded(*tools("native_tool_popup_toggle", {{"tool", "section"}})));
    EXPECT_TRUE(native_panels::is_open("native-section"));
    EXPECT_EQ(bounds("native-section"), below);
    // The close kept the web view, so reopening shows the same one and does not load the page
    // again under a second view.
    EXPECT_EQ(views_named("native-section"), 1);
}

TEST_F(ToolPopups, ARefusedAnchorIsRepliedAndOpensNothing) {
    native_mode();
    // The first two anchors have the right members but a width of zero or a negative height; the
    // third is well formed but comes from the wrong window. Each goes through all three commands
    // that take an anchor, the grids one included, to show they share the same refusal.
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
    // The checks come after all the cases, so a refused toggle that had already created a view or
    // published a state would be caught here.
    EXPECT_FALSE(has_view("native-points"));
    EXPECT_FALSE(has_view("native-grids"));
    EXPECT_FALSE(value("native.toolWindows"));
}

// An anchor belongs to the view that sends it. Sent by native-walk to place native-walk, it would
// make the window's position depend on itself.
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
    // Grids is 280 wide, so its left edge is 1326 - 280 = 1046, and its top is 92 as for the other
    // tools.
    EXPECT_EQ(bounds("native-grids"), (shell::Rect{1326 - 280, 92, 280, 180}));

    // An anchor recorded while open moves the window at once: now under a button further left.
    ASSERT_TRUE(succeeded(*tools("native_tool_popup_anchor",
                                 {{"tool", "grids"}, {"anchor", anchor(900, 6, 32, 32)}})));
    // The anchor of 900 with a width of 32 ends at 932 in the strip, 976 in the window, so the
    // left edge becomes 976 - 280 = 696. The generic command moves what the grids command placed:
    // both use one record.
    EXPECT_EQ(bounds("native-grids"), (shell::Rect{44 + 932 - 280, 92, 280, 180}));

    // Without this report the toggle below would open the window again instead of closing it.
    report_ready("native-grids");
    ASSERT_TRUE(succeeded(*tools("native_grids_popup_toggle", {{"anchor", BUTTON}})));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"grids", false}}));
    ASSERT_TRUE(succeeded(*tools("native_grids_popup_toggle", {{"anchor", BUTTON}})));
    // The toggles carried BUTTON, which replaced the anchor further left, so the window is back at
    // 1046.
    EXPECT_EQ(bounds("native-grids"), (shell::Rect{1326 - 280, 92, 280, 180}));
    EXPECT_EQ(value("native.toolWindows"), (Json{{"grids", true}}));
}

TEST_F(ToolPopups, AnAnchorThatIsNotAnAnchorIsTheArgumentDecodersRefusal) {
    native_mode();
    // These fail on their shape, before the command runs, and so give the decoder's message. An
    // anchor with four numbers but an impossible size passes the decoder and is refused later as
    // "Invalid panel anchor".
    const Json bad[] = {
        Json{{"x", 1}, {"y", 2}, {"width", 3}},                  // a member missing
        Json{{"x", 1}, {"y", 2}, {"width", "3"}, {"height", 4}}, // not a number
        Json::array({1, 2, 3, 4}),
    };
    for (const Json& a : bad) {
        SCOPED_TRACE(a.dump());
        for (const char* command : {"native_grids_popup_anchor", "native_grids_popup_toggle"}) {
            const std::string error = error_of(*tools(command, {{"anchor", a}}));
            // Only the beginning is compared: it names the argument and the command, while what
            // follows depends on which of the three mistakes was made.
            EXPECT_TRUE(error.starts_with("invalid args `anchor` for command `" +
                                          std::string(command) + "`"))
                << error;
        }
    }
    EXPECT_FALSE(has_view("native-grids"));
}

// -- Popups ---------------------------------------------------------------------------------

using Popups = Windows;

// The id becomes part of a window label, a page address and the keys "popup.<id>.doc" and the
// like. A dot would blur the keys: "popup.a.b.doc" begins with "popup.a.", the prefix cleared for
// the popup "a". Length is counted in bytes and letters are ASCII, so the two bytes of an accented
// letter fail.
TEST(PopupIds, LettersDigitsAndHyphensUpToSixtyFourPass) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},    {std::string(65, 'a'), false},
        {"a_b", false}, {"a.b", false},
        {"a b", false}, {"caf\xC3\xA9", false},
        {"a/b", false}, {std::string(64, 'Z'), true},
        {"x", true},    {"0f8c2c0e-6a43-4b1e-9d6a-3b5f1c9e2a77", true},
    };
    for (const auto& [id, valid] : cases) EXPECT_EQ(valid_popup_id(id), valid) << id;
}

TEST(PopupSizes, TheDocumentsKindChoosesTheSurfacesSize) {
    // Builds n options; for a select only their number matters to the size, not what they contain.
    auto options = [](int n) {
        Json list = Json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"value", i}, {"label", "option"}});
        return list;
    };
    // The select heights fit 80 + 34 per option, held between 120 and 520: 2 options give 148 and
    // 12 give 488, while 1 gives 114 and is raised to 120, and 20 give 760 and are cut to 520.
    // Options that are missing or not an array count as none. A multi is 520 high whatever its
    // options. Kinds are matched exactly, so "Sort", a number or a document that is no object gets
    // the default 480 x 560.
    const std::pair<Json, PopupSize> cases[] = {
        {{{"kind", "select"}, {"options", options(2)}}, {320, 148}},
        {{{"kind", "select"}, {"options", options(20)}}, {320, 520}},
        {{{"kind", "select"}, {"options", options(12)}}, {320, 488}},
        {{{"kind", "select"}, {"options", options(1)}}, {320, 120}},
        {{{"kind", "select"}}, {320, 120}},
        {{{"kind", "select"}, {"options", "many"}}, {320, 120}},
        {{{"kind", "sort"}}, {340, 320}},
        {{{"kind", "multi"}, {"options", options(30)}}, {380, 520}},
        {{{"kind", "inspection"}}, {600, 560}},
        {{{"kind", "Sort"}}, {480, 560}},
        {{{"kind", 3}}, {480, 560}},
        {{{"title", "no kind"}}, {480, 560}},
        {Json::array({"select"}), {480, 560}},
        {Json(nullptr), {480, 560}},
    };
    for (const auto& [document, size] : cases)
        EXPECT_EQ(popup_surface_size(&document), size) << document.dump();
    // A null pointer stands for a popup without a document, as opposed to a document that is
    // itself null; both get the default size.
    EXPECT_EQ(popup_surface_size(nullptr), (PopupSize{480, 560}));
}

// Only a string title is added after the dash. A number is not converted to text, and no document
// gives the bare name.
TEST(PopupTitles, AStringTitleFollowsTheProductsName) {
    const Json titled{{"title", "Sort by"}};
    const Json markup{{"title", "<img src=x onerror=alert(1)>"}};
    const Json numbered{{"title", 7}};
    EXPECT_EQ(popup_window_title(&titled), "Quovix — Sort by");
    // A title is the window's text, never markup.
    EXPECT_EQ(popup_window_title(&markup), "Quovix — <img src=x onerror=alert(1)>");
    EXPECT_EQ(popup_window_title(&numbered), "Quovix");
    EXPECT_EQ(popup_window_title(nullptr), "Quovix");
}

TEST_F(Popups, EveryCommandRefusesABadIdBeforeTouchingAnything) {
    native_mode();
    set("popup.a_b.doc", {{"kind", "sort"}});
    // Too short, too long and a wrong character, each through all three commands, since each
    // checks the id for itself.
    for (const std::string& id : {std::string(), std::string(65, 'a'), std::string("a_b")})
        for (const char* command :
             {"native_popup_open", "native_popup_close", "native_popup_dispose"}) {
            SCOPED_TRACE(std::string(command) + " " + id);
            EXPECT_EQ(error_of(*tools(command, {{"id", id}})), "Invalid popup id");
        }
    // Close would have set this document to null and dispose would have removed it; finding it
    // unchanged shows that the id was checked first.
    EXPECT_EQ(value("popup.a_b.doc"), (Json{{"kind", "sort"}}));
    for (const auto& label : shell_.app().webview_labels())
        EXPECT_FALSE(label.starts_with("native-popup-")) << label;

    // The longest id that passes the check also has to work all the way through to an open
    // surface.
    const std::string longest(64, 'q');
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", longest}})));
    EXPECT_TRUE(native_panels::is_open("native-popup-" + longest));
}

TEST_F(Popups, ASurfaceIsSizedByItsDocument) {
    native_mode();
    set("popup.p1.doc", {{"kind", "select"}, {"options", Json::array({"a", "b"})}});
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "p1"}})));
    const auto* view = shell_.webview("native-popup-p1");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->url.ends_with("index.html?panel=popup&id=p1&embedded=1")) << view->url;
    // Two options make the surface 80 + 2 * 34 = 148 high, so it is centred at x = 540 and y =
    // 376.
    EXPECT_EQ(bounds("native-popup-p1"),
              (shell::Rect{(1400 - 320) / 2, (900 - 148) / 2, 320, 148}));

    // Anchored, its record was made by the anchor at the remembered 340 x 180: the width is the
    // popup's at once, the height once its page reports the same height.
    set("popup.a1.doc", {{"kind", "select"}, {"options", Json::array({"a", "b"})}});
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "a1"}, {"anchor", BUTTON}})));
    // The right edge follows the button at 1326 and the width is already the select's 320, so x is
    // 1006. Only the height still waits for the page.
    EXPECT_EQ(bounds("native-popup-a1"), (shell::Rect{1326 - 320, 92, 320, 180}));
    report_ready("native-popup-a1", 148);
    EXPECT_EQ(bounds("native-popup-a1"), (shell::Rect{1326 - 320, 92, 320, 148}));

    const std::pair<Json, shell::Size> kinds[] = {
        {{{"kind", "sort"}}, {340, 320}},
        {{{"kind", "multi"}}, {380, 520}},
        {{{"kind", "inspection"}}, {600, 560}},
        {{{"kind", "presets"}}, {480, 560}},
    };
    // Numbering starts at 2 because p1 is already open under its own document.
    int n = 2;
    for (const auto& [document, size] : kinds) {
        const std::string id = "p" + std::to_string(n++);
        set("popup." + id + ".doc", document);
        ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", id}})));
        const shell::Rect r = bounds("native-popup-" + id);
        // Only the size is compared; where the surface lands follows from centring it.
        EXPECT_EQ((shell::Size{r.width, r.height}), size) << document.dump();
    }
    // No document at all.
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "bare"}})));
    const shell::Rect r = bounds("native-popup-bare");
    EXPECT_EQ((shell::Size{r.width, r.height}), (shell::Size{480, 560}));
}

// The open command doubles as a toggle for surfaces. Before the page reports in, a second press is
// taken as another request to open; after it, as a request to close.
TEST_F(Popups, OpeningAnOpenPopupClosesItOnlyOnceItsPageIsReady) {
    native_mode();
    set("popup.p.doc", {{"kind", "sort"}});
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "p"}})));
    // Still loading: opened again, not closed.
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "p"}})));
    EXPECT_TRUE(native_panels::is_open("native-popup-p"));
    EXPECT_EQ(value("popup.p.doc"), (Json{{"kind", "sort"}}));

    report_ready("native-popup-p", 320);
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "p"}})));
    EXPECT_FALSE(native_panels::is_open("native-popup-p"));
    // The opening page learns of the close from its document.
    EXPECT_EQ(value("popup.p.doc"), Json(nullptr));
    // Closed but not disposed, the popup keeps its web view.
    EXPECT_EQ(views_named("native-popup-p"), 1);
}

TEST_F(Popups, APopupAnchoredInAToolWindowSparesItAndAnUnanchoredOneClosesIt) {
    native_mode();
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "section"}})));
    report_ready("native-section");
    // The caller is the section window itself, so the anchor ties the popup to that window and
    // opening the popup leaves it showing.
    ASSERT_TRUE(succeeded(*call("native-section", "native_popup_open",
                                {{"id", "inner"}, {"anchor", anchor(10, 10, 80, 24)}})));
    EXPECT_TRUE(native_panels::is_open("native-section"));
    EXPECT_TRUE(native_panels::is_open("native-popup-inner"));

    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "clip"}})));
    // The same kind of call without an anchor: coming from the clip window's page is not enough to
    // spare it. The anchor is what ties the two together.
    ASSERT_TRUE(succeeded(*call("native-clip", "native_popup_open", {{"id", "loose"}})));
    EXPECT_TRUE(native_panels::is_open("native-popup-loose"));
    EXPECT_FALSE(native_panels::is_open("native-clip"));
    // The default is true, so a missing member fails the check as well; the state must have been
    // published as false.
    EXPECT_EQ(value("native.toolWindows")->value("clip", true), false);
}

// For surfaces, close writes null to the document without looking for an open popup. Top-level
// popups differ: there the null follows from a window being destroyed, so closing one that is not
// open leaves its document alone.
TEST_F(Popups, CloseSucceedsForAPopupThatNeverOpenedAndNullsItsDocument) {
    native_mode();
    set("popup.never.doc", {{"kind", "multi"}});
    ASSERT_TRUE(succeeded(*tools("native_popup_close", {{"id", "never"}})));
    EXPECT_EQ(value("popup.never.doc"), Json(nullptr));
}

TEST_F(Popups, DisposeLeavesNoKeyOfThePopupAndEveryViewHearsNull) {
    native_mode();
    set("popup.d.doc", {{"kind", "sort"}});
    set("popup.d.action", {{"seq", "1"}, {"action", "key"}, {"value", "name"}});
    set("popup.d.extra", 1);
    set("popup.dd.doc", {{"kind", "multi"}}); // another popup whose id begins the same way
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "d"}})));
    report_ready("native-popup-d", 320);

    ASSERT_TRUE(succeeded(*tools("native_popup_dispose", {{"id", "d"}})));
    // The change events wait in the shell's queue; they must be delivered before the tool strip's
    // events are read below.
    shell_.drain();
    const auto snapshot = hub_->with_hub([](panel_state::StateHub& hub) { return hub.snapshot(); });
    // The prefix ends with a dot, which is what separates "popup.d." from the keys of the popup
    // "dd". The key "popup.d.extra" has to go too, although no command here gives it a meaning.
    for (const auto& [key, entry] : snapshot) EXPECT_FALSE(key.starts_with("popup.d.")) << key;
    EXPECT_TRUE(snapshot.contains("popup.dd.doc"));
    // Unlike close, dispose removes the web view itself, so a later open with this id starts with
    // a newly created page.
    EXPECT_FALSE(has_view("native-popup-d"));
    EXPECT_FALSE(native_panels::is_open("native-popup-d"));

    // The tool strip's page heard both keys turn null before they went.
    std::vector<std::string> nulled;
    for (const auto& event : shell_.events(TOOL_STRIP)) {
        // Text that does not parse gives a discarded value instead of an exception, and contains()
        // is false for it, so such an event is skipped.
        const Json change = Json::parse(event.json_text, nullptr, false);
        if (change.contains("value") && change["value"].is_null())
            nulled.push_back(change.value("key", ""));
    }
    EXPECT_NE(std::ranges::find(nulled, "popup.d.doc"), nulled.end());
    EXPECT_NE(std::ranges::find(nulled, "popup.d.action"), nulled.end());

    // Nothing open: disposing still succeeds and forgets.
    set("popup.d.doc", {{"kind", "sort"}});
    ASSERT_TRUE(succeeded(*tools("native_popup_dispose", {{"id", "d"}})));
    EXPECT_FALSE(value("popup.d.doc"));
}

// The web viewer mode: a popup is a top-level window of its own.
TEST_F(Popups, ATopLevelPopupWindowIsBuiltHiddenAndRaisedOnTheSecondOpen) {
    set("popup.t.doc", {{"kind", "select"}, {"title", "Sort by"}, {"options", Json::array()}});
    // An anchor from "main" is refused in the native mode but accepted here, because a window
    // centred on its own has no use for it.
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "t"}, {"anchor", BUTTON}})));
    const auto* window = shell_.window("native-popup-t");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title, "Quovix — Sort by");
    // Whatever the kind.
    EXPECT_EQ(window->size, (shell::Size{480, 560}));
    EXPECT_EQ(window->min_size, (shell::Size{340, 260}));
    EXPECT_TRUE(window->resizable);
    EXPECT_TRUE(window->always_on_top);
    EXPECT_TRUE(window->centred);
    // The page shows it once its document has loaded.
    EXPECT_FALSE(window->visible);
    // The address has no embedded=1, the mark that surfaces inside the native window carry.
    EXPECT_EQ(shell_.webview("native-popup-t")->url,
              "quovix://localhost/index.html?panel=popup&id=t");

    // Minimised and still hidden, the window needs all three steps on the second open: restore,
    // show and focus. For a top-level popup a second open raises the window and does not toggle
    // it.
    shell_.set_minimised("native-popup-t", true);
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "t"}})));
    window = shell_.window("native-popup-t");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    EXPECT_FALSE(window->minimised);
    int windows = 0;
    for (const auto& label : shell_.app().window_labels()) windows += label == "native-popup-t";
    EXPECT_EQ(windows, 1);

    set("popup.n.doc", {{"kind", "sort"}, {"title", 12}});
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "n"}})));
    EXPECT_EQ(shell_.window("native-popup-n")->title, "Quovix");
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "none"}})));
    EXPECT_EQ(shell_.window("native-popup-none")->title, "Quovix");
}

TEST_F(Popups, DestroyingATopLevelPopupNullsItsDocumentOnce) {
    set("popup.t.doc", {{"kind", "multi"}, {"title", "Columns"}});
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "t"}})));
    const auto before = *rev("popup.t.doc");
    ASSERT_TRUE(succeeded(*call("main", "native_popup_close", {{"id", "t"}})));
    EXPECT_EQ(shell_.window("native-popup-t"), nullptr);
    EXPECT_EQ(value("popup.t.doc"), Json(nullptr));
    // Exactly one change: the document goes from an object to null once. A second notification
    // would tell the opening page of a close that did not happen.
    EXPECT_EQ(rev("popup.t.doc"), before + 1);

    // By the user, through the window's close button.
    set("popup.u.doc", {{"kind", "multi"}});
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "u"}})));
    // Closing by the user does not pass through the popup commands, yet the document still turns
    // null, so the page that opened the popup learns of it either way.
    EXPECT_TRUE(shell_.request_close("native-popup-u"));
    EXPECT_EQ(value("popup.u.doc"), Json(nullptr));

    // Nothing open: closing changes nothing.
    set("popup.v.doc", {{"kind", "sort"}});
    ASSERT_TRUE(succeeded(*call("main", "native_popup_close", {{"id", "v"}})));
    EXPECT_EQ(value("popup.v.doc"), (Json{{"kind", "sort"}}));
}

TEST_F(Popups, DisposingATopLevelPopupDestroysItsWindowAndForgetsItsKeys) {
    set("popup.t.doc", {{"kind", "sort"}});
    set("popup.t.action", {{"seq", "a"}, {"action", "dir"}, {"value", "asc"}});
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "t"}})));
    ASSERT_TRUE(succeeded(*call("main", "native_popup_dispose", {{"id", "t"}})));
    EXPECT_EQ(shell_.window("native-popup-t"), nullptr);
    // The action key can be checked strictly, as closing a window writes only the document.
    EXPECT_FALSE(value("popup.t.action"));
    // The destroyed event may come after the keys went, and then leaves a null document.
    const auto doc = value("popup.t.doc");
    EXPECT_TRUE(!doc || doc->is_null());
}

// -- Tables window --------------------------------------------------------------------------

using TablesWindow = Windows;

// Markup survives the opening of the tables, but a popup opened from it does not: the popup is
// closed even though it is anchored in the window that stays.
TEST_F(TablesWindow, OpensOneModalSurfaceThatClosesToolWindowsButMarkup) {
    native_mode();
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "markup"}})));
    ASSERT_TRUE(
        succeeded(*call("native-markup", "native_popup_open", {{"id", "m"}, {"anchor", BUTTON}})));
    ASSERT_TRUE(succeeded(*call("native-app-top", "tables_window_open")));
    const auto* view = shell_.webview("native-tables");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->url.ends_with("index.html?panel=tables&embedded=1")) << view->url;
    // Centred in the window: (1400 - 1200) / 2 = 100 and (900 - 800) / 2 = 50.
    EXPECT_EQ(bounds("native-tables"), (shell::Rect{100, 50, 1200, 800}));
    EXPECT_TRUE(native_panels::has_modal());
    EXPECT_TRUE(native_panels::is_open("native-markup"));
    EXPECT_FALSE(native_panels::is_open("native-popup-m"));

    // Whether or not the page's keys exist, and the second time too: one web view. With the
    // left panel open it keeps right of the dock and shrinks to the room there.
    set("tables.window.mode", "chart");
    // The left panel now ends at 404. With 8 pixels of margin the surface starts at 412 and may
    // reach 1392, which leaves 980 of its 1200 pixels; the height of 800 still fits, so the top
    // stays at 50.
    ASSERT_TRUE(shell_.app().webview("native-renderer-left")->set_bounds({0, 48, 404, 820}));
    ASSERT_TRUE(succeeded(*call("native-app-top", "tables_window_open")));
    EXPECT_EQ(views_named("native-tables"), 1);
    EXPECT_EQ(bounds("native-tables"), (shell::Rect{412, 50, 980, 800}));
    // In the native mode the tables are a child web view, so no window of that label may exist.
    EXPECT_FALSE(shell_.window("native-tables"));
}

TEST_F(TablesWindow, AnInitializationScriptGoesToTheSurfacesWebView) {
    native_mode();
    const std::string script = "window.__tablesCheck = true;";
    ASSERT_TRUE(tables_window::open_window(shell_.app(), script));
    const auto* view = shell_.webview("native-tables");
    ASSERT_NE(view, nullptr);
    // The script is searched for among the view's scripts, so others may stand beside it. The
    // top-level case below expects it to be the only one.
    EXPECT_NE(std::ranges::find(view->init_scripts, script), view->init_scripts.end());
}

TEST_F(TablesWindow, WithoutTheNativeWindowItIsATopLevelWindowRaisedWhenOpenedAgain) {
    ASSERT_TRUE(succeeded(*call("main", "tables_window_open")));
    const auto* window = shell_.window("native-tables");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title, "Quovix — Tables");
    EXPECT_EQ(window->size, (shell::Size{1200, 800}));
    EXPECT_EQ(window->min_size, (shell::Size{720, 480}));
    EXPECT_TRUE(window->resizable);
    EXPECT_TRUE(window->always_on_top);
    EXPECT_TRUE(window->centred);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    EXPECT_EQ(shell_.webview("native-tables")->url, "quovix://localhost/index.html?panel=tables");
    // The command passes no script, and then none is registered, not even an empty one.
    EXPECT_TRUE(shell_.webview("native-tables")->init_scripts.empty());

    // Focus is moved away first; otherwise the window would still be focused from its creation and
    // the check below would prove nothing.
    ASSERT_TRUE(shell_.app().window("main")->focus());
    shell_.set_minimised("native-tables", true);
    ASSERT_TRUE(succeeded(*call("main", "tables_window_open")));
    window = shell_.window("native-tables");
    EXPECT_FALSE(window->minimised);
    EXPECT_TRUE(window->focused);
    int windows = 0;
    for (const auto& label : shell_.app().window_labels()) windows += label == "native-tables";
    EXPECT_EQ(windows, 1);
}

TEST_F(TablesWindow, ATopLevelWindowGetsItsScriptBeforeItsPageLoads) {
    // A value spliced into a script goes in as a JSON string literal, line separators escaped.
    const std::string script = "window.__tablesCheck = \"a\\u2028b\";";
    ASSERT_TRUE(tables_window::open_window(shell_.app(), script));
    const auto* view = shell_.webview("native-tables");
    ASSERT_NE(view, nullptr);
    // The script is part of the window's initialization, which web views run before the page's own
    // code, so the page can rely on the value from its first line.
    EXPECT_EQ(view->init_scripts, std::vector<std::string>{script});
    EXPECT_EQ(view->url, "quovix://localhost/index.html?panel=tables");
}

// -- Export window --------------------------------------------------------------------------

using ExportWindow = Windows;

TEST_F(ExportWindow, TheRequestCounterStartsAtOneAndGrowsByOne) {
    export_window::request_options(shell_.app());
    EXPECT_EQ(value("export.window.request"), Json(1));
    export_window::request_options(shell_.app());
    EXPECT_EQ(value("export.window.request"), Json(2));

    // Only a stored non-negative integer is counted on from; anything else starts again at 1,
    // including 2.0, which is a floating-point number in JSON terms, and a negative number. The
    // largest 64-bit value also restarts at 1, since adding one would wrap it to 0.
    const std::pair<Json, Json> stored[] = {
        {Json(41), Json(42)},      {Json(0), Json(1)},
        {Json(2.0), Json(1)},      {Json(-4), Json(1)},
        {Json("7"), Json(1)},      {Json(nullptr), Json(1)},
        {Json{{"n", 3}}, Json(1)}, {Json(std::numeric_limits<std::uint64_t>::max()), Json(1)},
    };
    for (const auto& [before, after] : stored) {
        SCOPED_TRACE(before.dump());
        set("export.window.request", before);
        export_window::request_options(shell_.app());
        EXPECT_TRUE(panel_state::stored_equal(*value("export.window.request"), after))
            << value("export.window.request")->dump();
    }
    // An id set under the key.
    hub_->with_hub([](panel_state::StateHub& hub) { hub.forget_popup("export.window.request"); });
    // The key held a number until it was forgotten just above; only then can the patch create it
    // as an id set. Despite its name, forget_popup is given a whole key here and removes a key
    // that belongs to no popup.
    const panel_state::ElementId ids[] = {5};
    panel_state::patch_shared(*hub_, "export.window.request", ids, {}, "main");
    export_window::request_options(shell_.app());
    // A key that holds an id set takes no value write; it stays the set.
    EXPECT_FALSE(value("export.window.request"));
}

// Reading the counter and writing it back must be one step under the hub's lock. If two threads
// both read 7 and both wrote 8, one request would be lost; 8 threads with 50 requests each must
// end at exactly 400. It also requires request_options to work off the main thread.
TEST_F(ExportWindow, OpensAtTheSameTimeRaiseTheCounterOnceEach) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 50; ++i) export_window::request_options(shell_.app());
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(value("export.window.request"), Json(400));
}

TEST_F(ExportWindow, OpensOneModalSurfaceAndRaisesTheCounterAtEveryOpen) {
    native_mode();
    ASSERT_TRUE(succeeded(*call("native-app-top", "export_window_open")));
    const auto* view = shell_.webview("native-export");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->url.ends_with("index.html?panel=export&embedded=1")) << view->url;
    // Centred like the tables: (1400 - 480) / 2 = 460 and (900 - 700) / 2 = 100.
    EXPECT_EQ(bounds("native-export"), (shell::Rect{460, 100, 480, 700}));
    EXPECT_TRUE(native_panels::has_modal());
    EXPECT_EQ(value("export.window.request"), Json(1));
    // Even with the page ready, the second open counts as a new request. The page is not loaded
    // again, so the changed counter is what tells it that it was opened once more.
    report_ready("native-export", 700);
    ASSERT_TRUE(succeeded(*call("native-app-top", "export_window_open")));
    EXPECT_EQ(views_named("native-export"), 1);
    EXPECT_EQ(value("export.window.request"), Json(2));
}

TEST_F(ExportWindow, ATopLevelWindowIsRaisedWhenOpenedAgain) {
    ASSERT_TRUE(succeeded(*call("main", "export_window_open")));
    const auto* window = shell_.window("native-export");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title, "Quovix — Export");
    EXPECT_EQ(window->size, (shell::Size{480, 700}));
    EXPECT_EQ(window->min_size, (shell::Size{360, 280}));
    EXPECT_TRUE(window->always_on_top);
    EXPECT_TRUE(window->centred);
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(shell_.webview("native-export")->url, "quovix://localhost/index.html?panel=export");
    EXPECT_EQ(value("export.window.request"), Json(1));

    shell_.set_minimised("native-export", true);
    ASSERT_TRUE(succeeded(*call("main", "export_window_open")));
    EXPECT_FALSE(shell_.window("native-export")->minimised);
    EXPECT_TRUE(shell_.window("native-export")->focused);
    // Raising an existing window also counts as a request, as it does for the surface.
    EXPECT_EQ(value("export.window.request"), Json(2));
    int windows = 0;
    for (const auto& label : shell_.app().window_labels()) windows += label == "native-export";
    EXPECT_EQ(windows, 1);
}

TEST_F(ExportWindow, ABusyTopLevelWindowRefusesToCloseWithTheNotice) {
    ASSERT_TRUE(succeeded(*call("main", "export_window_open")));
    set("export.window.status", {{"busy", true}});
    // The result is false because the close was held back; the window must still exist, and the
    // user is told why through the "notice" key.
    EXPECT_FALSE(shell_.request_close("native-export"));
    ASSERT_NE(shell_.window("native-export"), nullptr);
    EXPECT_EQ(value("notice")->value("text", ""), export_window::BUSY_NOTICE);
    const auto seq = value("notice")->value("seq", 0);
    // Once per attempt.
    EXPECT_FALSE(shell_.request_close("native-export"));
    // The text is the same for each attempt, so without a growing seq the second notice would
    // equal the first and, as an equal value, change nothing.
    EXPECT_EQ(value("notice")->value("seq", 0), seq + 1);

    // Only the boolean true holds the window. The string "yes" and a status without the member
    // both let it go.
    const Json lets_go[] = {Json{{"busy", false}}, Json{{"busy", "yes"}}, Json::object()};
    for (const Json& status : lets_go) {
        SCOPED_TRACE(status.dump());
        // On the first pass the busy window from above is still open and is merely raised; later
        // passes create a new one. The status is set after opening, so it applies to the window
        // that is about to close.
        ASSERT_TRUE(succeeded(*call("main", "export_window_open")));
        set("export.window.status", status);
        EXPECT_TRUE(shell_.request_close("native-export"));
        EXPECT_EQ(shell_.window("native-export"), nullptr);
        // A later window does not start out busy.
        EXPECT_EQ(value("export.window.status"), (Json{{"busy", false}}));
    }
    // No key at all.
    ASSERT_TRUE(succeeded(*call("main", "export_window_open")));
    // Removes the key so that the close handler meets no status at all. It must allow the close,
    // and the destroyed window still leaves {"busy": false} behind, creating the key anew.
    hub_->with_hub([](panel_state::StateHub& hub) { hub.forget_popup("export.window.status"); });
    EXPECT_TRUE(shell_.request_close("native-export"));
    EXPECT_EQ(value("export.window.status"), (Json{{"busy", false}}));
}

} // namespace
} // namespace quovix::tool_window
