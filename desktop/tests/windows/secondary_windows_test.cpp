// The tables and export windows: one modal surface each over the native main window, or a
// top-level window raised when opened again; the export window's request counter and the close
// guard of its top-level form.
#include "windows/tool_window/export_window.hpp"
#include "windows/tool_window/tables_window.hpp"
#include "../support/tool_windows_support.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quovix::tool_window {
namespace {

using namespace tool_window_test;

// -- Tables window --------------------------------------------------------------------------

using TablesWindow = Windows;

TEST_F(TablesWindow, OpensOneModalSurfaceThatClosesToolWindowsButMarkup) {
    native_mode();
    ASSERT_TRUE(succeeded(*tools("native_tool_window_open", {{"tool", "markup"}})));
    // The popup hangs from the markup window, so the two fates can be told apart: markup survives
    // the modal surface while its popup is closed.
    ASSERT_TRUE(
        succeeded(*call("native-markup", "native_popup_open", {{"id", "m"}, {"anchor", BUTTON}})));
    ASSERT_TRUE(succeeded(*call("native-app-top", "tables_window_open")));
    const auto* view = shell_.webview("native-tables");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->url.ends_with("index.html?panel=tables&embedded=1")) << view->url;
    // Centred in the 1400 x 900 client area: (1400 - 1200) / 2 is 100 and (900 - 800) / 2 is 50.
    EXPECT_EQ(bounds("native-tables"), (shell::Rect{100, 50, 1200, 800}));
    EXPECT_TRUE(native_panels::has_modal());
    EXPECT_TRUE(native_panels::is_open("native-markup"));
    EXPECT_FALSE(native_panels::is_open("native-popup-m"));

    // Whether or not the page's keys exist, and the second time too: one web view. With the
    // left panel open it keeps right of the dock and shrinks to the room there.
    set("tables.window.mode", "chart");
    // The panel's right edge is now at 404. With a gap of 8 the surface starts at 412, and with 8
    // kept free on the right its width is 1400 - 412 - 8, or 980; the height still fits and stays
    // 800.
    ASSERT_TRUE(shell_.app().webview("native-renderer-left")->set_bounds({0, 48, 404, 820}));
    ASSERT_TRUE(succeeded(*call("native-app-top", "tables_window_open")));
    EXPECT_EQ(views_named("native-tables"), 1);
    EXPECT_EQ(bounds("native-tables"), (shell::Rect{412, 50, 980, 800}));
    // In native mode the label names a web view only; no top-level window may appear beside it.
    EXPECT_FALSE(shell_.window("native-tables"));
}

TEST_F(TablesWindow, AnInitializationScriptGoesToTheSurfacesWebView) {
    native_mode();
    const std::string script = "window.__tablesCheck = true;";
    // The operation is called directly because the script is a parameter of it, while the command
    // as used here passes none.
    ASSERT_TRUE(tables_window::open_window(shell_.app(), script));
    const auto* view = shell_.webview("native-tables");
    ASSERT_NE(view, nullptr);
    // The script is searched for, so other scripts in the surface's view do not matter; the
    // top-level test below demands the exact list.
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
    // This window is shown and focused at once, unlike a top-level popup, which stays hidden until
    // its page shows it.
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    EXPECT_EQ(shell_.webview("native-tables")->url, "quovix://localhost/index.html?panel=tables");
    // Opening without a script must add none, not even an empty one.
    EXPECT_TRUE(shell_.webview("native-tables")->init_scripts.empty());

    // Focus moves to main first; otherwise the window would still hold it from the first open and
    // the later focus check would prove nothing.
    ASSERT_TRUE(shell_.app().window("main")->focus());
    shell_.set_minimised("native-tables", true);
    ASSERT_TRUE(succeeded(*call("main", "tables_window_open")));
    window = shell_.window("native-tables");
    EXPECT_FALSE(window->minimised);
    EXPECT_TRUE(window->focused);
    // A lookup by label cannot tell one window from two, so the labels are counted.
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
    EXPECT_EQ(view->init_scripts, std::vector<std::string>{script});
    EXPECT_EQ(view->url, "quovix://localhost/index.html?panel=tables");
}

// -- Export window --------------------------------------------------------------------------

using ExportWindow = Windows;

TEST_F(ExportWindow, TheRequestCounterStartsAtOneAndGrowsByOne) {
    // With nothing stored the count starts from zero, so the first request writes 1.
    export_window::request_options(shell_.app());
    EXPECT_EQ(value("export.window.request"), Json(1));
    export_window::request_options(shell_.app());
    EXPECT_EQ(value("export.window.request"), Json(2));

    // Only a non-negative integer with room to grow is raised, as 41 becomes 42. Floats,
    // negatives, strings, null and objects restart at 1, and so does the largest 64-bit value,
    // which would otherwise wrap to 0.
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
    const panel_state::ElementId ids[] = {5};
    panel_state::patch_shared(*hub_, "export.window.request", ids, {}, "main");
    export_window::request_options(shell_.app());
    // A key that holds an id set takes no value write; it stays the set.
    EXPECT_FALSE(value("export.window.request"));
}

TEST_F(ExportWindow, OpensAtTheSameTimeRaiseTheCounterOnceEach) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            // Reading and writing the counter must be one step under the hub's lock. If two
            // threads could both read 7 and both write 8, one request would be lost and the total
            // would end below 8 times 50.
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
    // Centred like the tables surface: (1400 - 480) / 2 is 460 and (900 - 700) / 2 is 100.
    EXPECT_EQ(bounds("native-export"), (shell::Rect{460, 100, 480, 700}));
    EXPECT_TRUE(native_panels::has_modal());
    EXPECT_EQ(value("export.window.request"), Json(1));
    report_ready("native-export", 700);
    // The page is already loaded and its view is reused, so the counter going from 1 to 2 is the
    // change that tells it of a new open.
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
    // The counter rises in this mode too, for the open that builds the window as well as for the
    // one that raises it.
    EXPECT_EQ(value("export.window.request"), Json(1));

    shell_.set_minimised("native-export", true);
    ASSERT_TRUE(succeeded(*call("main", "export_window_open")));
    EXPECT_FALSE(shell_.window("native-export")->minimised);
    EXPECT_TRUE(shell_.window("native-export")->focused);
    EXPECT_EQ(value("export.window.request"), Json(2));
    int windows = 0;
    for (const auto& label : shell_.app().window_labels()) windows += label == "native-export";
    EXPECT_EQ(windows, 1);
}

TEST_F(ExportWindow, ABusyTopLevelWindowRefusesToCloseWithTheNotice) {
    ASSERT_TRUE(succeeded(*call("main", "export_window_open")));
    set("export.window.status", {{"busy", true}});
    // False means the close was refused, so the window has to be there still and the user is told
    // why.
    EXPECT_FALSE(shell_.request_close("native-export"));
    ASSERT_NE(shell_.window("native-export"), nullptr);
    EXPECT_EQ(value("notice")->value("text", ""), export_window::BUSY_NOTICE);
    const auto seq = value("notice")->value("seq", 0);
    // Once per attempt.
    EXPECT_FALSE(shell_.request_close("native-export"));
    // The text is the same both times. The sequence number makes the second notice a different
    // value, and an equal value would be written without any change being reported.
    EXPECT_EQ(value("notice")->value("seq", 0), seq + 1);

    // Only a boolean true holds the window open; false, a string such as "yes" and a missing
    // member all let it close.
    const Json lets_go[] = {Json{{"busy", false}}, Json{{"busy", "yes"}}, Json::object()};
    for (const Json& status : lets_go) {
        SCOPED_TRACE(status.dump());
        // The first pass raises the window that was just refused its close; later passes build a
        // new one, since the pass before closed it.
        ASSERT_TRUE(succeeded(*call("main", "export_window_open")));
        set("export.window.status", status);
        EXPECT_TRUE(shell_.request_close("native-export"));
        EXPECT_EQ(shell_.window("native-export"), nullptr);
        // A later window does not start out busy.
        EXPECT_EQ(value("export.window.status"), (Json{{"busy", false}}));
    }
    // No key at all.
    ASSERT_TRUE(succeeded(*call("main", "export_window_open")));
    // The last close wrote the status back as not busy, so the key must be dropped to get the case
    // where none exists.
    hub_->with_hub([](panel_state::StateHub& hub) { hub.forget_popup("export.window.status"); });
    EXPECT_TRUE(shell_.request_close("native-export"));
    // The close writes the status even when there was no key, so the key exists afterwards.
    EXPECT_EQ(value("export.window.status"), (Json{{"busy", false}}));
}

} // namespace
} // namespace quovix::tool_window
