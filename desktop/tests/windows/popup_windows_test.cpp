// Popups: the id check, sizes by the document's kind, surfaces anchored in the opening page, the
// top-level popup windows of the web viewer mode, closing and disposing with their hub keys.
#include "windows/tool_window/popups.hpp"
#include "../support/tool_windows_support.hpp"

#include <gtest/gtest.h>

namespace quovix::tool_window {
namespace {

using namespace tool_window_test;

// -- Popups ---------------------------------------------------------------------------------

using Popups = Windows;

// An id passes at 1 to 64 characters and fails when empty or at 65. The id is spliced into hub
// keys between dots, as in popup.x.doc, so an id such as d.x would put its keys under the prefix
// of popup d, and disposing d would reach them.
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
    auto options = [](int n) {
        Json list = Json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"value", i}, {"label", "option"}});
        return list;
    };
    // A select's height follows its option count: 80 plus 34 for each option, held between 120 and
    // 520. Two options give 148 and twelve give 488; one would give 114 and is lifted to 120,
    // twenty would give 760 and are cut to 520. A missing or non-array option list ends at the
    // lower bound. A multi stays at 520 whatever its options, and kinds match by exact case, so
    // "Sort" gets the default 480 x 560, as does anything that is not an object.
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
    // A null pointer, meaning no document, gets the same default as a JSON null. The parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(popup_surface_size(nullptr), (PopupSize{480, 560}));
}

TEST(PopupTitles, AStringTitleFollowsTheProductsName) {
    const Json titled{{"title", "Sort by"}};
    const Json markup{{"title", "<img src=x onerror=alert(1)>"}};
    const Json numbered{{"title", 7}};
    EXPECT_EQ(popup_window_title(&titled), "Quovix — Sort by");
    // A title is the window's text, never markup.
    EXPECT_EQ(popup_window_title(&markup), "Quovix — <img src=x onerror=alert(1)>");
    // A title that is not a string is dropped rather than converted, so 7 leaves the bare name
    // without the dash.
    EXPECT_EQ(popup_window_title(&numbered), "Quovix");
    EXPECT_EQ(popup_window_title(nullptr), "Quovix");
}

TEST_F(Popups, EveryCommandRefusesABadIdBeforeTouchingAnything) {
    // This puts popups on surfaces inside the native main window. Tests that leave it out get
    // top-level windows, whose rules for sizes, anchors and closing differ.
    native_mode();
    set("popup.a_b.doc", {{"kind", "sort"}});
    // The last id has a document stored under its key, so a close or dispose that ran before the
    // check would show as a change to it.
    for (const std::string& id : {std::string(), std::string(65, 'a'), std::string("a_b")})
        for (const char* command :
             {"native_popup_open", "native_popup_close", "native_popup_dispose"}) {
            SCOPED_TRACE(std::string(command) + " " + id);
            EXPECT_EQ(error_of(*tools(command, {{"id", id}})), "Invalid popup id");
        }
    // A close would have turned this null and a dispose would have removed the key.
    EXPECT_EQ(value("popup.a_b.doc"), (Json{{"kind", "sort"}}));
    for (const auto& label : shell_.app().webview_labels())
        EXPECT_FALSE(label.starts_with("native-popup-")) << label;

    // The longest allowed id must get through the whole command, label included, and not just
    // through the check.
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
    // Two options make the height 148, and without an anchor the surface is centred in the 1400 x
    // 900 client area, at 540, 376.
    EXPECT_EQ(bounds("native-popup-p1"),
              (shell::Rect{(1400 - 320) / 2, (900 - 148) / 2, 320, 148}));

    // Anchored, its record was made by the anchor at the remembered 340 x 180: the width is the
    // popup's at once, the height once its page reports the same height.
    set("popup.a1.doc", {{"kind", "select"}, {"options", Json::array({"a", "b"})}});
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "a1"}, {"anchor", BUTTON}})));
    // The surface's right edge lines up with the button's at 1326, which puts x at 1006, and its
    // top lies 6 pixels below the button's bottom at 86.
    EXPECT_EQ(bounds("native-popup-a1"), (shell::Rect{1326 - 320, 92, 320, 180}));
    report_ready("native-popup-a1", 148);
    EXPECT_EQ(bounds("native-popup-a1"), (shell::Rect{1326 - 320, 92, 320, 148}));

    const std::pair<Json, shell::Size> kinds[] = {
        {{{"kind", "sort"}}, {340, 320}},
        {{{"kind", "multi"}}, {380, 520}},
        {{{"kind", "inspection"}}, {600, 560}},
        {{{"kind", "presets"}}, {480, 560}},
    };
    // Numbering starts at 2 because p1 is taken; a fresh id each time means no surface starts from
    // an earlier popup's remembered size.
    int n = 2;
    for (const auto& [document, size] : kinds) {
        const std::string id = "p" + std::to_string(n++);
        set("popup." + id + ".doc", document);
        ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", id}})));
        const shell::Rect r = bounds("native-popup-" + id);
        EXPECT_EQ((shell::Size{r.width, r.height}), size) << document.dump();
    }
    // No document at all.
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "bare"}})));
    const shell::Rect r = bounds("native-popup-bare");
    EXPECT_EQ((shell::Size{r.width, r.height}), (shell::Size{480, 560}));
}

TEST_F(Popups, OpeningAnOpenPopupClosesItOnlyOnceItsPageIsReady) {
    native_mode();
    set("popup.p.doc", {{"kind", "sort"}});
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "p"}})));
    // Still loading: opened again, not closed.
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "p"}})));
    EXPECT_TRUE(native_panels::is_open("native-popup-p"));
    // The intact document shows that no close ran in between, since closing nulls it.
    EXPECT_EQ(value("popup.p.doc"), (Json{{"kind", "sort"}}));

    report_ready("native-popup-p", 320);
    ASSERT_TRUE(succeeded(*tools("native_popup_open", {{"id", "p"}})));
    EXPECT_FALSE(native_panels::is_open("native-popup-p"));
    // The opening page learns of the close from its document.
    EXPECT_EQ(value("popup.p.doc"), Json(nullptr));
    // Closing keeps the web view for the next open; only disposing removes it.
    EXPECT_EQ(views_named("native-popup-p"), 1);
}

TEST_F(Popups, APopupAnchoredInAToolWindowSparesItAndAnUnanchoredOneClosesIt) {
    native_mode();
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "section"}})));
    report_ready("native-section");
    // The command comes from the section tool's own page and carries an anchor, which makes the
    // popup belong to that tool window and spares it.
    ASSERT_TRUE(succeeded(*call("native-section", "native_popup_open",
                                {{"id", "inner"}, {"anchor", anchor(10, 10, 80, 24)}})));
    EXPECT_TRUE(native_panels::is_open("native-section"));
    EXPECT_TRUE(native_panels::is_open("native-popup-inner"));

    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "clip"}})));
    // Without an anchor the popup has no tie to the window that asked for it, so clip is closed
    // like any other transient surface.
    ASSERT_TRUE(succeeded(*call("native-clip", "native_popup_open", {{"id", "loose"}})));
    EXPECT_TRUE(native_panels::is_open("native-popup-loose"));
    EXPECT_FALSE(native_panels::is_open("native-clip"));
    // The fallback is true so that a missing member fails the check as well; clip has to be
    // published as closed.
    EXPECT_EQ(value("native.toolWindows")->value("clip", true), false);
}

TEST_F(Popups, CloseSucceedsForAPopupThatNeverOpenedAndNullsItsDocument) {
    native_mode();
    set("popup.never.doc", {{"kind", "multi"}});
    // On native surfaces the document is nulled even when there is nothing to close. The top-level
    // form differs: there a close without a window leaves the document alone.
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
    shell_.drain();
    const auto snapshot = hub_->with_hub([](panel_state::StateHub& hub) { return hub.snapshot(); });
    // The trailing dot belongs to the prefix: without it popup.dd.doc would match too, and
    // disposing d would wipe another popup's state.
    for (const auto& [key, entry] : snapshot) EXPECT_FALSE(key.starts_with("popup.d.")) << key;
    EXPECT_TRUE(snapshot.contains("popup.dd.doc"));
    // Unlike a close, a dispose takes the web view away as well.
    EXPECT_FALSE(has_view("native-popup-d"));
    EXPECT_FALSE(native_panels::is_open("native-popup-d"));

    // The tool strip's page heard both keys turn null before they went.
    std::vector<std::string> nulled;
    for (const auto& event : shell_.events(TOOL_STRIP)) {
        // With exceptions turned off, text that is not JSON parses to a discarded value, which
        // contains no members and is skipped below.
        const Json change = Json::parse(event.json_text, nullptr, false);
        if (change.contains("value") && change["value"].is_null())
            nulled.push_back(change.value("key", ""));
    }
    // Forgetting a key without first writing null would leave pages holding the last document they
    // had heard.
    EXPECT_NE(std::ranges::find(nulled, "popup.d.doc"), nulled.end());
    EXPECT_NE(std::ranges::find(nulled, "popup.d.action"), nulled.end());

    // Nothing open: disposing still succeeds and forgets.
    set("popup.d.doc", {{"kind", "sort"}});
    ASSERT_TRUE(succeeded(*tools("native_popup_dispose", {{"id", "d"}})));
    // The lookup itself is empty here: the key is gone, which is different from a key that holds
    // null, the state a close leaves.
    EXPECT_FALSE(value("popup.d.doc"));
}

// The web viewer mode: a popup is a top-level window of its own.
TEST_F(Popups, ATopLevelPopupWindowIsBuiltHiddenAndRaisedOnTheSecondOpen) {
    set("popup.t.doc", {{"kind", "select"}, {"title", "Sort by"}, {"options", Json::array()}});
    // The anchor has no effect in this mode: the window is centred, and a request from main is
    // accepted, although native surfaces refuse an anchor from there.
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
    // The address lacks the embedded=1 that surfaces in the native window carry.
    EXPECT_EQ(shell_.webview("native-popup-t")->url,
              "quovix://localhost/index.html?panel=popup&id=t");

    // Minimised and still hidden, the window needs all three steps from the second open: restore,
    // show and focus.
    shell_.set_minimised("native-popup-t", true);
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "t"}})));
    // The window is looked up again so that the checks read its state after the second open.
    window = shell_.window("native-popup-t");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    EXPECT_FALSE(window->minimised);
    // Looking up by label would not reveal a second window with the same label, so the labels are
    // counted.
    int windows = 0;
    for (const auto& label : shell_.app().window_labels()) windows += label == "native-popup-t";
    EXPECT_EQ(windows, 1);

    set("popup.n.doc", {{"kind", "sort"}, {"title", 12}});
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "n"}})));
    EXPECT_EQ(shell_.window("native-popup-n")->title, "Quovix");
    // No document was ever stored for this id; the window still opens, under the bare name.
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
    // The close command and the window's destruction can both null the document, but the revision
    // may rise only once, so pages hear a single change.
    EXPECT_EQ(rev("popup.t.doc"), before + 1);

    // By the user, through the window's close button.
    set("popup.u.doc", {{"kind", "multi"}});
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "u"}})));
    // True means the window was allowed to go. No popup command runs here, so the null has to come
    // from the window's own destruction.
    EXPECT_TRUE(shell_.request_close("native-popup-u"));
    EXPECT_EQ(value("popup.u.doc"), Json(nullptr));

    // Nothing open: closing changes nothing.
    set("popup.v.doc", {{"kind", "sort"}});
    // With no window there is no destruction to null the document, so it stays as stored.
    ASSERT_TRUE(succeeded(*call("main", "native_popup_close", {{"id", "v"}})));
    EXPECT_EQ(value("popup.v.doc"), (Json{{"kind", "sort"}}));
}

TEST_F(Popups, DisposingATopLevelPopupDestroysItsWindowAndForgetsItsKeys) {
    set("popup.t.doc", {{"kind", "sort"}});
    set("popup.t.action", {{"seq", "a"}, {"action", "dir"}, {"value", "asc"}});
    ASSERT_TRUE(succeeded(*call("main", "native_popup_open", {{"id", "t"}})));
    ASSERT_TRUE(succeeded(*call("main", "native_popup_dispose", {{"id", "t"}})));
    EXPECT_EQ(shell_.window("native-popup-t"), nullptr);
    // The action key must be absent altogether, not null; only the document may be left behind as
    // null.
    EXPECT_FALSE(value("popup.t.action"));
    // The destroyed event may come after the keys went, and then leaves a null document.
    const auto doc = value("popup.t.doc");
    EXPECT_TRUE(!doc || doc->is_null());
}

} // namespace
} // namespace quovix::tool_window
