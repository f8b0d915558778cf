// The surfaces over the native viewer on the shell's test double: a 1400 x 900 "native-renderer"
// window at scale 1 or 2 with its docked web views, the surface registry, layout, backdrop and
// focus, the page commands, the tool windows' hub key and the settings window in both forms.
#include "bridge/ipc/dispatcher.hpp"
#include "windows/native_panels/commands.hpp"
#include "windows/native_panels/layout.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "state/panel_state/shared_state.hpp"
#include "windows/settings_window/settings_window.hpp"
#include "windows/marketplace_window/marketplace_window.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/test_shell.hpp"
#include "windows/tool_window/tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace quovix::native_panels {
namespace {

using panel_state::Json;
using shell::Rect;

// NaN makes every ordered comparison false, so a limit written with < or > alone lets it through.
// The tests feed it to anchors and heights to hold both to an outright refusal.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The parameter is the display scale, so each TEST_P runs at scale 1 and again at 2 with the same
// expected logical figures. A layout that forgets the scale, or applies it twice, passes at 1 and
// fails at 2.
class Surfaces : public ::testing::TestWithParam<int> {
protected:
    // The surface registry and the settings request counter are reached without the app and
    // outlive a test, so they are reset before anything is built. The window has to exist before
    // its child web views, which name it as their parent. A fatal failure in here makes gtest skip
    // the test body, while TearDown still runs.
    void SetUp() override {
        testing::reset();
        renderer_settings::testing::reset_open_requests();
        set_delete_cancel({});
        shell_.install_main_poster();
        state_ = panel_state::manage(shell_.app());
        shell::WindowConfig viewer{"native-renderer", "Quovix", {1400, 900}, "", true};
        // The viewer window has no web view of its own. The docks, the strips, the backdrop and
        // the surfaces are child web views placed over it.
        viewer.webview = false;
        ASSERT_TRUE(shell_.app().create_window(viewer));
        shell_.set_scale("native-renderer", scale());
        // The docks and strips as the native layout places them, panels closed.
        add_child("native-renderer-left", {0, 48, 44, 820});
        // The figures tile the window: 1356 + 44 = 1400 across and 48 + 820 + 32 = 900 down. The
        // tools strip fills the width between the docks, 44 + 1312 = 1356. The expected positions
        // in the tests are worked out from these numbers.
        add_child("native-renderer-right", {1356, 48, 44, 820});
        add_child("native-app-top", {0, 0, 1400, 48});
        add_child("native-app-bottom", {0, 868, 1400, 32});
        add_child("native-app-tools", {44, 48, 1312, 44});
        register_commands(dispatcher_, shell_.app());
        renderer_settings::register_settings_window_commands(dispatcher_, shell_.app());
        marketplace_window::register_marketplace_window_commands(dispatcher_, shell_.app());
        // The handler captures the fixture, so shell_.invoke() from a web view ends in dispatcher_
        // and the commands registered above.
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& call) { return dispatcher_.handle(std::move(call)); });
    }
    // Tasks still posted to the main loop run first, while the registry and the shared state they
    // may use are there. Only then is the registry emptied and the state taken off the app.
    void TearDown() override {
        shell_.drain();
        testing::reset();
        panel_state::unmanage(shell_.app());
    }

    int scale() const { return GetParam(); }
    // ASSERT_TRUE returns from this helper, not from its caller. The same goes for open_modal and
    // open_transient: after a failure the test goes on and its later checks fail too.
    void add_child(const std::string& label, Rect bounds) {
        ASSERT_TRUE(shell_.app().create_child_webview("native-renderer", label, bounds,
                                                      "quovix://localhost/index.html"));
    }
    // Where a surface sits, in logical pixels, read back from the shell's physical figures.
    Rect placed(const std::string& label) {
        auto view = shell_.app().webview(label);
        EXPECT_TRUE(view) << label;
        if (!view) return {};
        auto bounds = view->physical_bounds();
        EXPECT_TRUE(bounds);
        const int s = scale();
        // The remainders must add up to 0, so that the division below loses nothing. At scale 2 a
        // physical x of 201 leaves 1 and fails here, where the integer division would quietly give
        // 100. At scale 1 the sum is 0 for any figures.
        EXPECT_EQ(bounds->x % s + bounds->y % s + bounds->width % s + bounds->height % s, 0);
        return {bounds->x / s, bounds->y / s, bounds->width / s, bounds->height / s};
    }
    // A missing web view also counts as not visible. Tests that need to tell hidden from never
    // made ask the shell for the web view as well.
    bool visible(const std::string& label) {
        auto view = shell_.app().webview(label);
        return view && view->visible();
    }
    // An empty result means the key has no value, which differs from a key that holds JSON null.
    // Comparing with Json(nullptr) therefore passes only if null was really published.
    std::optional<Json> hub(std::string_view key) {
        return state_->with_hub([&](panel_state::StateHub& h) { return h.value(key); });
    }
    // No notice and a notice without a text both give an empty string.
    std::string notice_text() {
        auto notice = hub("notice");
        return notice ? notice->value("text", "") : "";
    }
    // With `fit` the helper also plays the page's part: the first fit_content marks the surface
    // ready and shows it. With fit = false the surface stays open but hidden, the state between
    // the open and the page's first report.
    void open_modal(const std::string& label, double width, double height, bool fit = true) {
        ASSERT_TRUE(open(shell_.app(), label, "index.html?panel=x", width, height, false));
        if (fit) {
            ASSERT_TRUE(fit_content(shell_.app(), label, height));
        }
    }
    // As open_modal, but the last argument of open() is true. Opening a transient surface closes
    // the other transient ones, except the surface its anchor lies in, so the order of these calls
    // shapes what a test has open.
    void open_transient(const std::string& label, double width, double height, bool fit = true) {
        ASSERT_TRUE(open(shell_.app(), label, "index.html?panel=popup", width, height, true));
        if (fit) {
            ASSERT_TRUE(fit_content(shell_.app(), label, height));
        }
    }
    // A 32 x 32 button at (x, y) of web view `owner`.
    static Anchor button(double x, double y) { return {x, y, 32, 32}; }

    // Members are destroyed in reverse order, so the shell outlives the dispatcher and this handle
    // to the state.
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    std::shared_ptr<panel_state::SharedState> state_;
};

INSTANTIATE_TEST_SUITE_P(Scale, Surfaces, ::testing::Values(1, 2),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

// ---- layout ----

TEST_P(Surfaces, TablesAreCentredAndKeepClearOfAnOpenDock) {
    // Centred in 1400 x 900: x = (1400 - 1200) / 2 = 100 and y = (900 - 800) / 2 = 50. The closed
    // dock ends at 44, and with the 8 px margin at 52, so it does not touch the surface.
    open_modal("native-tables", 1200, 800);
    EXPECT_EQ(placed("native-tables"), (Rect{100, 50, 1200, 800}));
    // The left panel opens: the dock's edge is at 404.
    ASSERT_TRUE(shell_.app().webview("native-renderer-left")->set_bounds({0, 48, 404, 820}));
    // The new dock bounds reach the open surface through this call. The free span is now 404 + 8 =
    // 412 to 1400 - 8 = 1392, which leaves 980 of the wanted 1200. The right dock takes nothing
    // from the span: 1392 lies beyond its left edge at 1356.
    layout_all(shell_.app());
    EXPECT_EQ(placed("native-tables"), (Rect{412, 50, 980, 800}));
}

TEST_P(Surfaces, AWindowSmallerThanTheSurfaceShrinksItToTheMargins) {
    open_modal("native-tables", 1200, 800);
    shell_.window_event("native-renderer",
                        {shell::WindowEvent::Kind::resized, {300, 200}, scale(), false});
    layout_all(shell_.app());
    // On the left the dock and the margin count, 44 + 8 = 52, and the width is 300 - 44 - 16 =
    // 240, ending 8 px short of the window's edge. In height just the margins count: 200 - 16 =
    // 184, starting at 8.
    EXPECT_EQ(placed("native-tables"), (Rect{52, 8, 300 - 44 - 16, 200 - 16}));
}

TEST_P(Surfaces, APopupSitsBelowItsButtonOrAboveItWithoutRoomBelow) {
    struct Case {
        const char* name;
        const char* owner;
        Anchor anchor;
        double height;
        Rect want;
    };
    // The tools strip starts at (44, 48), the bottom strip at (0, 868).
    const Case cases[] = {
        // Near the top right: right-aligned with the button (right edge 44 + 1272 + 32 = 1348),
        // 6 px below it (48 + 6 + 32 + 6 = 92).
        {"below", "native-app-tools", button(1272, 6), 520, {1348 - 380, 92, 380, 520}},
        // In the status strip: no room below, room above: 6 px above (868 - 6 - 320).
        {"above", "native-app-bottom", button(1300, 0), 320, {1332 - 380, 542, 380, 320}},
        // Room on neither side: below, then clamped into the window (900 - 8 - 860).
        {"clamped", "native-app-top", button(1300, 400), 860, {1332 - 380, 32, 380, 860}},
        // Too wide to end at the button's right edge: left-aligned with the button, which
        // starts at 44 + 10 = 54, right of the dock's margin.
        {"left-aligned", "native-app-tools", button(10, 6), 200, {54, 92, 380, 200}},
    };
    // One label serves all the cases, so each round closes the popup before the next sets a new
    // anchor. The anchor is stored before the open because the placement reads it, and the fit
    // brings in the case's own height, since a reopened surface keeps its last fitted one. In the
    // clamped case below would start at 400 + 32 + 6 = 438 and end at 1298, and above would start
    // at 400 - 6 - 860 = -466, so neither fits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(remember(shell_.app(), "native-popup-p", c.owner, c.anchor));
        open_transient("native-popup-p", 380, c.height);
        EXPECT_EQ(placed("native-popup-p"), c.want);
        ASSERT_TRUE(close(shell_.app(), "native-popup-p"));
    }
}

TEST_P(Surfaces, AnAnchoredPopupKeepsItsDistanceToTheRightEdgeWhenTheWindowNarrows) {
    ASSERT_TRUE(remember(shell_.app(), "native-popup-p", "native-app-tools", button(1272, 6)));
    open_transient("native-popup-p", 300, 200);
    // The popup ends at the button's right edge, 1348, which is 1400 - 1348 = 52 px from the
    // window's right edge.
    EXPECT_EQ(placed("native-popup-p").x, 1348 - 300);
    shell_.window_event("native-renderer",
                        {shell::WindowEvent::Kind::resized, {1000, 900}, scale(), false});
    layout_all(shell_.app());
    // The 52 px are kept: the right edge moves to 1000 - 52 = 948 and x to 948 - 300 = 648. The
    // tools strip itself is not moved in this test, so the result comes from the stored distance
    // and the new window width, not from the strip's bounds. The top stays at 92.
    EXPECT_EQ(placed("native-popup-p"), (Rect{1348 - 400 - 300, 92, 300, 200}));
}

TEST_P(Surfaces, FittedHeightsAreClampedAndOnlyTheFirstFitShowsAndFocuses) {
    open_modal("native-settings", 500, 640, false);
    EXPECT_FALSE(visible("native-settings")) << "not shown before the page reports in";
    ASSERT_TRUE(fit_content(shell_.app(), "native-settings", 20));
    // A fitted height is held between 48 and 1600, so 20 becomes 48 here and 5000 becomes 1600
    // below. The entry may thus be taller than the 900 px window; keeping the surface inside the
    // window is the layout's work.
    EXPECT_EQ(find("native-settings")->height, 48);
    EXPECT_TRUE(visible("native-settings"));
    ASSERT_TRUE(fit_content(shell_.app(), "native-settings", 5000));
    EXPECT_EQ(find("native-settings")->height, 1600);
    // Infinity is refused like NaN and not clamped to 1600: the finite check comes before the
    // limits.
    for (double bad : {NaN, std::numeric_limits<double>::infinity()}) {
        auto refused = fit_content(shell_.app(), "native-settings", bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Invalid panel height");
    }
    EXPECT_EQ(find("native-settings")->height, 1600) << "a refused height changes nothing";
    const auto* view = shell_.webview("native-settings");
    // Two fits were accepted, yet the page was shown and focused once. Later fits come whenever
    // the content changes size and must not pull the focus back from where the user is working.
    EXPECT_EQ(view->shows, 1);
    EXPECT_EQ(view->focus_calls, 1);
    EXPECT_TRUE(fit_content(shell_.app(), "native-unknown", 100)) << "silently accepted";
    EXPECT_FALSE(find("native-unknown"));
}

TEST_P(Surfaces, BadAnchorsAndStrangersAreRefusedAndChangeNothing) {
    // A second top-level window, so that the "main" case below has an owner that exists but does
    // not belong to the native window. It gets the same error as the "nowhere" owner, which does
    // not exist at all.
    ASSERT_TRUE(shell_.app().create_window({"main", "Quovix", {800, 600}, "", true}));
    struct Case {
        const char* label;
        const char* owner;
        Anchor anchor;
        const char* error;
    };
    // In the first case no web view of that label exists yet, and still the error is the one about
    // anchoring to itself, so that check comes before the owner is looked up. The three invalid
    // anchors each have one bad figure: a zero width, a negative height and a NaN position.
    const Case cases[] = {
        {"native-popup-a", "native-popup-a", button(1, 1), "A panel cannot anchor to itself"},
        {"native-popup-a", "native-app-tools", {0, 0, 0, 32}, "Invalid panel anchor"},
        {"native-popup-a", "native-app-tools", {0, 0, 32, -1}, "Invalid panel anchor"},
        {"native-popup-a", "native-app-tools", {NaN, 0, 32, 32}, "Invalid panel anchor"},
        {"native-popup-a", "main", button(1, 1),
         "Panel anchor must belong to the native main window"},
        {"native-popup-a", "nowhere", button(1, 1),
         "Panel anchor must belong to the native main window"},
    };
    for (const Case& c : cases) {
        auto refused = remember(shell_.app(), c.label, c.owner, c.anchor);
        ASSERT_FALSE(refused) << c.error;
        EXPECT_EQ(refused.error(), c.error);
    }
    // A refused anchor leaves no registry entry behind.
    EXPECT_FALSE(find("native-popup-a"));
    // The top strip is a web view of the native window but was never opened as a surface.
    // Belonging to the window is not enough for a surface command.
    auto unknown = native_surface_show(shell_.app(), "native-app-top");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unknown in-app surface");
}

TEST_P(Surfaces, TheBackdropShowsOnlyWhileAModalSurfaceIsOpenAndReady) {
    open_transient("native-popup-p", 300, 200);
    EXPECT_FALSE(shell_.app().webview("native-surface-backdrop")) << "transient: no backdrop";
    EXPECT_FALSE(has_modal());
    open_modal("native-settings", 500, 640, false);
    // The backdrop's web view is made with the first modal open and stays hidden until that
    // surface is ready, so the window is not dimmed in front of nothing.
    ASSERT_TRUE(shell_.app().webview("native-surface-backdrop"));
    EXPECT_EQ(shell_.webview("native-surface-backdrop")->url,
              "quovix://localhost/index.html?panel=backdrop");
    EXPECT_TRUE(shell_.webview("native-surface-backdrop")->init_scripts.empty());
    EXPECT_TRUE(has_modal()) << "open and modal counts before the page is ready";
    EXPECT_FALSE(visible("native-surface-backdrop")) << "the page has not reported in";
    // This first fit makes the surface ready, and the backdrop appears with it. The order of the
    // two matters: the surface has to be raised above the backdrop, or the backdrop would cover it
    // and take its clicks.
    ASSERT_TRUE(fit_content(shell_.app(), "native-settings", 640));
    EXPECT_TRUE(visible("native-surface-backdrop"));
    EXPECT_EQ(placed("native-surface-backdrop"), (Rect{0, 0, 1400, 900}));
    EXPECT_GT(shell_.webview("native-settings")->raised, 0) << "stacked above the backdrop";
    ASSERT_TRUE(request_close(shell_.app(), "native-settings"));
    EXPECT_FALSE(visible("native-surface-backdrop"));
    EXPECT_FALSE(has_modal());
}

// ---- registry, open and close ----

TEST_P(Surfaces, OpeningSettingsClosesAPopupButNotTheMarkupToolWindow) {
    open_transient("native-markup", 540, 180);
    // Anchoring the popup in the markup window keeps that window open when the popup opens;
    // without the anchor the transient open would close it.
    ASSERT_TRUE(remember(shell_.app(), "native-popup-p", "native-markup", button(10, 10)));
    open_transient("native-popup-p", 300, 200);
    EXPECT_TRUE(is_open("native-markup")) << "its anchor's web view stays";
    open_modal("native-settings", 500, 640, false);
    EXPECT_FALSE(is_open("native-popup-p"));
    EXPECT_FALSE(visible("native-popup-p"));
    EXPECT_TRUE(is_open("native-markup"));
    EXPECT_TRUE(is_open("native-settings"));
    EXPECT_FALSE(is_ready("native-settings"));
    EXPECT_FALSE(visible("native-settings"));
    // A second modal surface must share the one backdrop instead of adding another.
    open_modal("native-tables", 1200, 800, false);
    int backdrops = 0;
    for (const auto& label : shell_.app().webview_labels())
        backdrops += label == "native-surface-backdrop";
    EXPECT_EQ(backdrops, 1);
    // Closing native-popup-p sets the key popup.p.doc to null, so its content is gone from the hub
    // before the popup is used again.
    EXPECT_EQ(hub("popup.p.doc"), Json(nullptr));
}

// The page of a closed surface keeps running, hidden: every close tells it, also the close of a
// surface a modal one already put away, so that it stops what it ran for its window.
TEST_P(Surfaces, EveryCloseTellsThePageEvenWhenTheSurfaceWasAlreadyClosed) {
    // Counts over the whole recorded event list of one web view, so the numbers below add up from
    // close to close: 0 after the open, 1 after the modal open, 2 after the extra close.
    auto closings = [&](const std::string& label = "native-sun") {
        int n = 0;
        for (const auto& e : shell_.events(label)) n += e.event == SURFACE_CLOSED_EVENT;
        return n;
    };
    open_transient("native-sun", 340, 180);
    EXPECT_EQ(closings(), 0);
    open_modal("native-settings", 500, 640, false);
    EXPECT_FALSE(is_open("native-sun"));
    EXPECT_EQ(closings(), 1);
    // The surface is closed already, and the call still succeeds and sends the event again.
    ASSERT_TRUE(request_close(shell_.app(), "native-sun"));
    EXPECT_EQ(closings(), 2);
    EXPECT_EQ(closings("native-settings"), 0) << "an open surface hears nothing";
}

TEST_P(Surfaces, APopupInsideAPopupClosesTheOthersAndGoesFirstWhenItsOuterCloses) {
    open_transient("native-popup-outer", 300, 200);
    // The markup window opened from a button in the outer popup: both are open.
    ASSERT_TRUE(remember(shell_.app(), "native-markup", "native-popup-outer", button(40, 0)));
    open_transient("native-markup", 540, 180);
    ASSERT_TRUE(is_open("native-popup-outer"));
    // The inner popup is anchored in the outer one, so its open spares just that owner. The markup
    // window hangs on the outer popup too, but as a sibling it is closed.
    ASSERT_TRUE(remember(shell_.app(), "native-popup-inner", "native-popup-outer", button(0, 0)));
    open_transient("native-popup-inner", 200, 100);
    EXPECT_TRUE(is_open("native-popup-outer"));
    EXPECT_FALSE(is_open("native-markup")) << "a transient open closes the markup window too";
    // A surface anchored in another cannot outlive it, as its button is gone: closing the outer
    // popup closes the inner one as well, and both document keys become null.
    ASSERT_TRUE(close(shell_.app(), "native-popup-outer"));
    EXPECT_FALSE(is_open("native-popup-inner"));
    EXPECT_EQ(hub("popup.inner.doc"), Json(nullptr));
    EXPECT_EQ(hub("popup.outer.doc"), Json(nullptr));
}

TEST_P(Surfaces, AReopenedSurfaceShowsAtOnceWithItsNewWidthOnTop) {
    open_modal("native-tables", 1200, 640);
    open_modal("native-export", 700, 700);
    ASSERT_TRUE(close(shell_.app(), "native-tables"));
    EXPECT_TRUE(find("native-tables")->ready) << "closing keeps the entry";
    // The height of 800 has no effect: the entry is still ready with its fitted height of 640, so
    // y = (900 - 640) / 2 = 130. The width is taken from this call, so x = (1400 - 900) / 2 = 250.
    // No fit follows, since a ready surface is shown by the open itself.
    ASSERT_TRUE(open(shell_.app(), "native-tables", "index.html?panel=tables", 900, 800, false));
    EXPECT_TRUE(visible("native-tables"));
    EXPECT_EQ(placed("native-tables"), (Rect{250, 130, 900, 640}));
    // `order` ranks the surfaces for stacking and for which one counts as topmost. Reopening has
    // to renew it, or the tables would come back underneath the export surface.
    EXPECT_GT(find("native-tables")->order, find("native-export")->order);
    // Searching from the front and from the back gives the same position when the flag does not
    // occur twice, so the second open added no further one to the address.
    EXPECT_EQ(shell_.webview("native-tables")->url.find("embedded=1", 0),
              shell_.webview("native-tables")->url.rfind("embedded=1"))
        << "the web view is not made again";
}

TEST_P(Surfaces, PagesGetTheEmbeddedFlagAndTheSurfaceScriptFirst) {
    // The flag joins an address that already has a query with "&" and one without, like plain.html
    // below, with "?". The surface's own script comes before the caller's, so its flag and error
    // hooks are in place when the caller's script runs.
    ASSERT_TRUE(open_impl(shell_.app(), "native-tables", "index.html?panel=tables", 1200, 800,
                          false, std::string("window.__extra = 1;"), true));
    ASSERT_TRUE(open(shell_.app(), "native-plain", "plain.html", 100, 100, false));
    const auto* tables = shell_.webview("native-tables");
    EXPECT_EQ(tables->url, "quovix://localhost/index.html?panel=tables&embedded=1");
    EXPECT_EQ(shell_.webview("native-plain")->url, "quovix://localhost/plain.html?embedded=1");
    EXPECT_EQ(tables->init_scripts,
              (std::vector<std::string>{std::string(SURFACE_INIT_SCRIPT), "window.__extra = 1;"}));
    // Made hidden, so that no half-loaded page is seen before it reports in.
    EXPECT_TRUE(tables->created_hidden);
    EXPECT_TRUE(tables->transparent);
    EXPECT_EQ(tables->window_label, "native-renderer");
    for (const char* part : {"__QUOVIX_EMBEDDED_SURFACE__ = true", "__quovixSurfaceErrors",
                             "unhandledrejection", ".stack"})
        EXPECT_NE(SURFACE_INIT_SCRIPT.find(part), std::string_view::npos) << part;
}

TEST_P(Surfaces, WithoutTheNativeMainWindowNothingOpens) {
    // The window is looked up before anything is registered, so the failed open leaves no entry
    // behind that a later open would take for a live surface.
    ASSERT_TRUE(shell_.app().window("native-renderer")->close());
    auto refused = open(shell_.app(), "native-tables", "index.html?panel=tables", 1, 1, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Native main window is unavailable");
    EXPECT_FALSE(find("native-tables"));
}

TEST_P(Surfaces, ABusyExportOrUpdateSurfaceRefusesAClose) {
    open_modal("native-export", 700, 700);
    panel_state::set_shared(shell_.app(), "export.window.status", Json{{"busy", true}});
    // A refused close still returns success: the surface stays open and the user is told by the
    // notice. A caller that needs to know the outcome has to ask is_open().
    ASSERT_TRUE(request_close(shell_.app(), "native-export"));
    EXPECT_TRUE(is_open("native-export"));
    EXPECT_EQ(notice_text(), "This operation is still in progress.");
    // Only the boolean true holds the surface open. False, a missing member and the string "yes"
    // all let it close, so a malformed status cannot lock the user in. After the first round the
    // surface is closed, which is why each round opens it again.
    for (Json status : {Json{{"busy", false}}, Json::object(), Json{{"busy", "yes"}}}) {
        panel_state::set_shared(shell_.app(), "export.window.status", status);
        ASSERT_TRUE(
            open(shell_.app(), "native-export", "index.html?panel=export", 700, 700, false));
        ASSERT_TRUE(request_close(shell_.app(), "native-export"));
        EXPECT_FALSE(is_open("native-export")) << status.dump();
    }
    open_modal("native-update", 400, 300);
    // The update surface has a key of its own that holds a bare boolean, where the export's status
    // is an object with a `busy` member.
    panel_state::set_shared(shell_.app(), "update.surface.busy", true);
    ASSERT_TRUE(request_close(shell_.app(), "native-update"));
    EXPECT_TRUE(is_open("native-update"));
}

TEST_P(Surfaces, DestroyingTheExportSurfaceClearsItsBusyFlag) {
    open_modal("native-export", 700, 700);
    panel_state::set_shared(shell_.app(), "export.window.status", Json{{"busy", true}});
    // close_all destroys the web views and does not ask whether an operation is busy; the refusal
    // belongs to request_close. The page that would have cleared its flag dies here, so the flag
    // is reset for it.
    close_all(shell_.app());
    EXPECT_EQ(hub("export.window.status"), (Json{{"busy", false}}));
    EXPECT_FALSE(shell_.app().webview("native-export"));
    EXPECT_FALSE(shell_.app().webview("native-surface-backdrop"));
    // A later export surface is not held open by what the dead page left behind.
    open_modal("native-export", 700, 700);
    ASSERT_TRUE(request_close(shell_.app(), "native-export"));
    EXPECT_FALSE(is_open("native-export"));
    panel_state::set_shared(shell_.app(), "export.window.status", Json{{"busy", true}});
    // Disposing of one surface must clear the flag in the same way as close_all.
    dispose(shell_.app(), "native-export");
    EXPECT_EQ(hub("export.window.status"), (Json{{"busy", false}}));
}

TEST_P(Surfaces, FocusGoesToTheTopmostSurfaceThenTheOwningPopupThenTheViewport) {
    open_modal("native-tables", 1200, 800);
    open_transient("native-popup-owner", 300, 200);
    ASSERT_TRUE(remember(shell_.app(), "native-popup-child", "native-popup-owner", button(0, 0)));
    open_transient("native-popup-child", 200, 100);
    // With the child gone, the owner is the last one opened of those left, above the tables, and
    // gets the focus.
    ASSERT_TRUE(request_close(shell_.app(), "native-popup-child"));
    EXPECT_TRUE(shell_.webview("native-popup-owner")->focused) << "the topmost left";
    ASSERT_TRUE(close(shell_.app(), "native-tables"));
    ASSERT_TRUE(close(shell_.app(), "native-popup-owner"));
    // The closes above may have cleared the focus already, so the count is taken now and the check
    // below looks for exactly one more.
    const int cleared = shell_.window("native-renderer")->focus_cleared;
    // Nothing else is open at this point. When the clip window closes, no surface is left to
    // focus, and the web views' focus is cleared so that the keys reach the native viewport.
    open_transient("native-clip", 340, 180);
    ASSERT_TRUE(request_close(shell_.app(), "native-clip"));
    EXPECT_EQ(shell_.window("native-renderer")->focus_cleared, cleared + 1) << "the viewport";
}

TEST_P(Surfaces, TheSurfacesKeyListsClosedOnesAndADisposedOneUntilTheNext) {
    open_transient("native-popup-a", 300, 200);
    // Opening the modal surface closes the popup, which keeps its entry: hence "open":false in the
    // list instead of a missing item.
    open_modal("native-settings", 500, 640);
    const Json listed = Json::parse(R"([{"label":"native-popup-a","open":false,"transient":true},
        {"label":"native-settings","open":true,"transient":false}])");
    EXPECT_EQ(hub("native.surfaces"), listed);
    dispose(shell_.app(), "native-popup-a");
    EXPECT_FALSE(find("native-popup-a"));
    EXPECT_EQ(hub("native.surfaces"), listed) << "not published again after the removal";
    EXPECT_EQ(shell_.destroyed_webviews(), (std::vector<std::string>{"native-popup-a"}));
    // dispose() removes the entry without publishing, so the hub's list stays as it was until the
    // next publish, after which just the settings surface is left.
    publish(shell_.app());
    EXPECT_EQ(hub("native.surfaces")->size(), 1u);
}

TEST_P(Surfaces, APressClosesTransientSurfacesUnlessItHitsTheirAnchor) {
    open_transient("native-section", 340, 180);
    open_transient("native-markup", 540, 180);
    // The markup window is spared by a modal open and by a press outside, but it is transient when
    // it opens: it closes the section window, and the section window's next open closes it in
    // turn.
    EXPECT_FALSE(is_open("native-section"));
    open_transient("native-section", 340, 180);
    ASSERT_TRUE(remember(shell_.app(), "native-popup-p", "native-section", button(20, 30)));
    open_transient("native-popup-p", 200, 100);
    // Inside the tool window, on the popup's button: both stay.
    native_surface_outside(shell_.app(), "native-section", 21, 61);
    // The press is given in the caller's own coordinates, as the anchor is. The button covers x
    // from 20 to 52 and y from 30 to 62, so (21, 61) hits it. If this press closed the popup, the
    // button's own click would open it straight away again.
    EXPECT_TRUE(is_open("native-popup-p"));
    EXPECT_TRUE(is_open("native-section"));
    // Elsewhere in the tool window: the popup goes, the tool window (the caller) stays.
    native_surface_outside(shell_.app(), "native-section", 100, 100);
    // (100, 100) misses the button, so the popup closes. The section window made the call, so the
    // press was inside it and it stays.
    EXPECT_FALSE(is_open("native-popup-p"));
    EXPECT_TRUE(is_open("native-section"));
    // In another panel: the tool window goes; the markup window never does.
    open_transient("native-markup", 540, 180);
    native_surface_outside(shell_.app(), "native-app-top", 5, 5);
    EXPECT_TRUE(is_open("native-markup"));
    EXPECT_FALSE(dismiss_transient(shell_.app())) << "markup is left to its own close";
}

TEST_P(Surfaces, EscapeOnTheRendererThreadClosesLaterOnTheMainLoop) {
    open_transient("native-popup-p", 300, 200);
    bool dismissed = false;
    // dismiss_transient reports at once whether there is something to close and posts the close
    // itself. The join makes the result readable here, and nothing has run the main loop yet.
    std::thread([&] { dismissed = dismiss_transient(shell_.app()); }).join();
    EXPECT_TRUE(dismissed);
    EXPECT_TRUE(is_open("native-popup-p")) << "the renderer thread does not wait for the loop";
    shell_.drain();
    EXPECT_FALSE(is_open("native-popup-p"));
}

TEST_P(Surfaces, AWorkersOpenRunsOnTheMainLoop) {
    std::optional<Status> opened;
    std::thread worker([&] {
        opened = open(shell_.app(), "native-tables", "index.html?panel=tables", 1200, 800, false);
        shell_.post([] {}); // wakes the loop's wait
    });
    // The loop must run before the join: the worker waits in open() for the main thread, and
    // joining first would leave the two waiting for each other.
    EXPECT_TRUE(shell_.run_until([&] { return opened.has_value(); }));
    worker.join();
    // The first half says that the call returned, the second that the open succeeded.
    ASSERT_TRUE(opened && *opened);
    EXPECT_TRUE(shell_.app().webview("native-tables"));
}

TEST_P(Surfaces, AnchorsThatPointAtEachOtherCloseWithoutEndlessRecursion) {
    open_transient("native-popup-a", 300, 200);
    ASSERT_TRUE(remember(shell_.app(), "native-popup-b", "native-popup-a", button(0, 0)));
    open_transient("native-popup-b", 200, 100);
    // Each anchor is accepted by itself, since only a surface anchored directly to itself is
    // refused, so a ring of two can arise. Closing a closes b, in which a is anchored in turn; the
    // walk has to stop at a surface it has already dealt with.
    ASSERT_TRUE(remember(shell_.app(), "native-popup-a", "native-popup-b", button(0, 0)));
    ASSERT_TRUE(close(shell_.app(), "native-popup-a"));
    EXPECT_FALSE(is_open("native-popup-a"));
    EXPECT_FALSE(is_open("native-popup-b"));
}

// ---- the page commands ----

TEST_P(Surfaces, PagesReportInCloseThemselvesAndTheTopmostThroughTheirCommands) {
    ASSERT_TRUE(
        open(shell_.app(), "native-settings", "index.html?panel=settings", 500, 640, false));
    // The command carries no label: the web view that calls it is the surface it acts on. Success
    // is answered with JSON null.
    EXPECT_EQ(
        shell_.invoke("native-settings", "native_surface_fit", R"({"height":640})")->reply.text,
        "null");
    EXPECT_TRUE(visible("native-settings"));
    auto stranger = shell_.invoke("native-app-top", "native_surface_show");
    // An error is answered as a JSON string, so the quotes are part of the reply.
    EXPECT_EQ(stranger->reply.text, "\"Unknown in-app surface\"");
    EXPECT_EQ(
        shell_.invoke("native-app-top", "native_surface_outside", R"({"x":1,"y":2})")->reply.text,
        "null");
    ASSERT_TRUE(open(shell_.app(), "native-update", "index.html?panel=update", 400, 300, false));
    // native_surface_show makes the surface ready without a height, for a page that keeps the size
    // it was opened with.
    EXPECT_EQ(shell_.invoke("native-update", "native_surface_show")->reply.text, "null");
    EXPECT_TRUE(visible("native-update"));
    // The backdrop is no surface itself, so a click on it cannot use native_surface_close. It
    // closes the topmost surface, here the update one opened last, and the settings under it stay.
    EXPECT_EQ(shell_.invoke("native-surface-backdrop", "native_surface_close_top")->reply.text,
              "null");
    EXPECT_FALSE(is_open("native-update")) << "the topmost";
    EXPECT_TRUE(is_open("native-settings"));
    EXPECT_EQ(shell_.invoke("native-settings", "native_surface_close")->reply.text, "null");
    EXPECT_FALSE(is_open("native-settings"));
}

// ---- the settings window ----

TEST_P(Surfaces, TwoSettingsOpensLeaveTheLastSectionAndOneSurface) {
    for (const char* section : {"graphics", "geometry"}) {
        auto call = shell_.invoke("native-app-bottom", "renderer_settings_open",
                                  std::string(R"({"section":")") + section + "\"}");
        // The reply comes from work on the main loop, so the test has to run the loop until the
        // call is answered.
        ASSERT_TRUE(shell_.run_until([&] { return call->answered; }));
        EXPECT_EQ(call->reply.text, "null");
    }
    // The counter starts from 0 after SetUp's reset and rises with each open, so the value changes
    // even when the same section is asked for twice. The last section wins.
    EXPECT_EQ(hub("settings.section")->dump(), R"({"request":2,"section":"geometry"})");
    int surfaces = 0;
    for (const auto& label : shell_.app().webview_labels()) surfaces += label == "native-settings";
    EXPECT_EQ(surfaces, 1);
    // The address holds no section. It travels through the hub key, so a page that is already
    // loaded can follow a later request.
    EXPECT_EQ(shell_.webview("native-settings")->url,
              "quovix://localhost/index.html?panel=settings&embedded=1");
    EXPECT_EQ(find("native-settings")->width, 500);
    EXPECT_EQ(find("native-settings")->height, 640);
    EXPECT_FALSE(find("native-settings")->transient);
    EXPECT_TRUE(hub("renderer.settings")) << "fresh values for the page";
    // Without a section the number still rises, and the section is published as an empty string,
    // not left out.
    auto plain = renderer_settings::renderer_settings_open(shell_.app(), std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(hub("settings.section")->dump(), R"({"request":3,"section":""})");
}

// ---- the marketplace surface ----

TEST_P(Surfaces, TheMarketplaceSideIsRightOnlyForExactlyRight) {
    struct Case {
        const char* args;
        const char* side;
    };
    // The side is compared exactly, capitals included, and whatever is not "right" becomes "left".
    for (const Case& c : {Case{R"({"side":"right"})", "right"}, Case{R"({"side":"top"})", "left"},
                          Case{R"({"side":"RIGHT"})", "left"}, Case{R"({"side":""})", "left"}}) {
        // An existing web view keeps its first address, so without this the later cases would read
        // the first case's side. In the first round there is nothing to dispose of.
        dispose(shell_.app(), "native-marketplace"); // a fresh page for each case
        auto call = shell_.invoke("native-renderer-right", "marketplace_window_open", c.args);
        ASSERT_TRUE(shell_.run_until([&] { return call->answered; })) << c.args;
        EXPECT_EQ(call->reply.text, "null") << c.args;
        ASSERT_TRUE(shell_.webview("native-marketplace")) << c.args;
        EXPECT_EQ(shell_.webview("native-marketplace")->url,
                  std::string("quovix://localhost/index.html?panel=marketplace&side=") + c.side +
                      "&embedded=1")
            << c.args;
    }
}

TEST_P(Surfaces, TheMarketplaceIsAModalSurfaceOverTheBackdropThatKeepsTheMarkupWindow) {
    open_transient("native-markup", 540, 180);
    ASSERT_TRUE(remember(shell_.app(), "native-popup-p", "native-markup", button(10, 10)));
    open_transient("native-popup-p", 300, 200);
    ASSERT_TRUE(is_open("native-popup-p"));
    auto call = shell_.invoke("native-renderer-right", "marketplace_window_open",
                              R"({"side":"right"})");
    ASSERT_TRUE(shell_.run_until([&] { return call->answered; }));
    ASSERT_EQ(call->reply.text, "null");
    ASSERT_TRUE(find("native-marketplace"));
    EXPECT_EQ(find("native-marketplace")->width, 980);
    EXPECT_EQ(find("native-marketplace")->height, 760);
    EXPECT_FALSE(find("native-marketplace")->transient);
    // As with the settings, the popup goes and the markup window it was anchored in stays.
    EXPECT_FALSE(is_open("native-popup-p"));
    EXPECT_TRUE(is_open("native-markup"));
    // The open alone leaves the surface hidden; this report brings up the surface and the
    // backdrop. Centred, it stands at (1400 - 980) / 2 = 210 and (900 - 760) / 2 = 70.
    ASSERT_TRUE(fit_content(shell_.app(), "native-marketplace", 760));
    EXPECT_TRUE(visible("native-surface-backdrop"));
    EXPECT_EQ(placed("native-marketplace"), (Rect{210, 70, 980, 760}));
    // A second open, other side: the same surface, its first page kept.
    auto again = shell_.invoke("native-renderer-left", "marketplace_window_open",
                               R"({"side":"left"})");
    ASSERT_TRUE(shell_.run_until([&] { return again->answered; }));
    EXPECT_EQ(again->reply.text, "null");
    int surfaces = 0;
    for (const auto& label : shell_.app().webview_labels())
        surfaces += label == "native-marketplace";
    EXPECT_EQ(surfaces, 1);
    // The second call succeeds, but the page still has side=right in its address, since a reopened
    // surface is not loaded again.
    EXPECT_EQ(shell_.webview("native-marketplace")->url,
              "quovix://localhost/index.html?panel=marketplace&side=right&embedded=1");
}

TEST_P(Surfaces, AMarketplaceCallWithoutASideIsRefusedBeforeItRuns) {
    auto call = shell_.invoke("native-renderer-right", "marketplace_window_open", "{}");
    ASSERT_TRUE(shell_.run_until([&] { return call->answered; }));
    EXPECT_NE(call->reply.text, "null");
    // The error names the missing argument, which tells this refusal from any other failure.
    EXPECT_NE(call->reply.text.find("side"), std::string::npos) << call->reply.text;
    EXPECT_FALSE(find("native-marketplace"));
    EXPECT_FALSE(shell_.app().webview("native-marketplace"));
}

// ---- the tool windows' key ----

TEST_P(Surfaces, ToolWindowsArePublishedOpenAndClosed) {
    EXPECT_EQ(tool_window::label("grids"), "native-grids");
    // Tool names match exactly: a capital, an empty name and a label that already has its
    // "native-" prefix are refused like an unknown tool.
    for (const char* bad : {"laser", "Section", "", "native-clip"})
        EXPECT_EQ(tool_window::label(bad), std::unexpected(std::string("Unknown native tool")));
    tool_window::publish_open(shell_.app(), "clip", true);
    EXPECT_EQ(hub("native.toolWindows")->dump(), R"({"clip":true})");
    open_transient("native-clip", 340, 180);
    // Closing the surface publishes the tool as closed by itself; no publish_open(false) is needed
    // from the caller.
    ASSERT_TRUE(close(shell_.app(), "native-clip"));
    EXPECT_EQ(hub("native.toolWindows")->dump(), R"({"clip":false})");
    // The revision tells a rewrite from no write at all, which the value alone would not show.
    const auto rev = state_->with_hub([](auto& h) { return h.rev("native.toolWindows"); });
    tool_window::publish_open(shell_.app(), "clip", false);
    EXPECT_EQ(state_->with_hub([](auto& h) { return h.rev("native.toolWindows"); }), rev)
        << "an equal value is no change";
    // A page can put anything under this key. The array is no object to add a tool to, so the next
    // publish starts afresh, and the result holds just `walk`.
    panel_state::set_shared(shell_.app(), "native.toolWindows", Json::array({1, 2}), "page");
    tool_window::publish_open(shell_.app(), "walk", true);
    EXPECT_EQ(hub("native.toolWindows")->dump(), R"({"walk":true})");
}

TEST_P(Surfaces, ToolsPublishedAtOnceAllStay) {
    // Each publish reads the object, adds its tool and writes it back. If two threads could do
    // that at the same time, the later write would drop the other's tool. Such a clash depends on
    // timing, hence the many rounds.
    constexpr int rounds = 50;
    for (int round = 0; round < rounds; ++round) {
        // Emptied for each round, or the tools left from the round before would hide a lost one.
        panel_state::set_shared(shell_.app(), "native.toolWindows", Json::object());
        std::vector<std::thread> threads;
        for (std::string_view tool : tool_window::TOOLS)
            threads.emplace_back(
                [this, tool] { tool_window::publish_open(shell_.app(), tool, true); });
        for (auto& t : threads) t.join();
        const Json windows = *hub("native.toolWindows");
        ASSERT_EQ(windows.size(), tool_window::TOOLS.size()) << windows.dump();
    }
}

} // namespace
} // namespace quovix::native_panels

namespace quovix::native_panels {
namespace {

// The web viewer mode: no native main window.
class WebViewerMode : public ::testing::Test {
protected:
    // There is no dispatcher here, since the tests call the open functions directly. The counter
    // is reset so that the request numbers checked later are exact. "main" is an ordinary window
    // with its own page, and the lack of a "native-renderer" window is what puts the code into
    // this mode.
    void SetUp() override {
        testing::reset();
        renderer_settings::testing::reset_open_requests();
        shell_.install_main_poster();
        state_ = panel_state::manage(shell_.app());
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "Quovix", {1400, 900}, "quovix://localhost/index.html", true}));
    }
    void TearDown() override {
        shell_.drain();
        panel_state::unmanage(shell_.app());
    }
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> state_;
};

TEST_F(WebViewerMode, SettingsOpenAsATopLevelWindowKeptOnTopAndAreRaisedAfterwards) {
    std::optional<Status> opened;
    // Opened from a worker, as the window has to be made on the main loop, which run_until turns
    // meanwhile.
    std::thread worker([&] {
        opened = renderer_settings::renderer_settings_open(shell_.app(), "custom");
        shell_.post([] {}); // wakes the loop's wait
    });
    ASSERT_TRUE(shell_.run_until([&] { return opened.has_value(); }));
    worker.join();
    ASSERT_TRUE(*opened) << opened->error();
    // The record stays in use after the second open, so the later checks read the same window's
    // new state.
    const shell::RecordedWindow* window = shell_.window("native-settings");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size, (shell::Size{500, 640}));
    EXPECT_EQ(window->min_size, (shell::Size{360, 280}));
    EXPECT_TRUE(window->centred);
    EXPECT_TRUE(window->always_on_top);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    EXPECT_EQ(window->title, "Quovix — Settings");
    // No embedded=1 here: the page is a window of its own and not a surface over the viewer.
    EXPECT_EQ(shell_.webview("native-settings")->url,
              "quovix://localhost/index.html?panel=settings");

    // The three calls undo what the first open set: the window is no longer on top, has lost the
    // focus and is minimised. The second open has to restore each of them on the existing window.
    ASSERT_TRUE(shell_.app().window("native-settings")->set_always_on_top(false));
    ASSERT_TRUE(shell_.app().window("main")->focus());
    shell_.set_minimised("native-settings", true);
    ASSERT_TRUE(renderer_settings::renderer_settings_open(shell_.app(), std::nullopt));
    EXPECT_TRUE(window->always_on_top);
    EXPECT_TRUE(window->focused);
    EXPECT_FALSE(window->minimised);
    EXPECT_EQ(shell_.app().window_labels().size(), 2u) << "no second window";
    auto section = state_->with_hub([](auto& h) { return h.value("settings.section"); });
    // The open with "custom" was request 1. This one, without a section, is request 2 and replaces
    // "custom" with an empty string.
    EXPECT_EQ(section->dump(), R"({"request":2,"section":""})");
    EXPECT_FALSE(find("native-settings")) << "no surface in this mode";
}

TEST_F(WebViewerMode, TheMarketplaceNeedsTheNativeLayout) {
    // The answer does not depend on the side: valid and empty ones get the same error, and neither
    // a window nor a web view is left behind.
    for (std::string_view side : {"right", "left", ""}) {
        std::optional<Status> opened;
        std::thread worker([&] {
            opened = marketplace_window::marketplace_window_open(shell_.app(), side);
            shell_.post([] {});
        });
        ASSERT_TRUE(shell_.run_until([&] { return opened.has_value(); }));
        worker.join();
        ASSERT_FALSE(*opened) << side;
        EXPECT_EQ(opened->error(), "the Marketplace window needs the native layout");
    }
    EXPECT_EQ(shell_.app().window_labels().size(), 1u) << "no window made";
    EXPECT_FALSE(shell_.app().webview("native-marketplace"));
}

} // namespace
} // namespace quovix::native_panels
