// The viewer window's division between viewport and panels: the pure computation over tables of
// windows, and the panel operations over the shell's test double with a stand-in viewer window
// (its size, scale factor and resizes) and a recording resize sender.
#include "../support/env_support.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/capture/capture.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/renderer_settings_support.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quovix::native_renderer::layout {
namespace {

using env_test::ScopedEnv;

// Starts from the app layout's initial record, so the stored widths are the defaults, 360 left and
// 400 right, and the memory advice is hidden. An open panel takes its stored width plus the 44
// pixel rail: 360 + 44 = 404 and 400 + 44 = 444. A closed one keeps the rail alone.
PanelVisibility app_panels(bool left_open, bool right_open) {
    PanelVisibility p = PanelVisibility::initial(true);
    p.left_open = left_open;
    p.right_open = right_open;
    return p;
}

// Both sides open or close together here. In this layout an open panel measures 280 on the left or
// 320 on the right, whatever widths the record stores, and a closed one is the same 44 pixel rail
// as in the app layout.
PanelVisibility diagnostic_panels(bool open) {
    PanelVisibility p = PanelVisibility::initial(false);
    p.left_open = open;
    p.right_open = open;
    return p;
}

// Takes the record by value, so the caller's copy stays as it was. The height is written straight
// into the record, past the rounding and limits that hub_memory_advice_height applies.
PanelVisibility with_advice(PanelVisibility p, double height) {
    p.advice_visible = true;
    p.advice_height = height;
    return p;
}

// Inputs are physical pixels plus the scale factor; the expected values are physical pixels too.
// The array order must match the one built from the layout in the loop below, because a mismatch
// shows only as two unequal arrays.
struct LayoutCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    double scale;
    PanelVisibility panels;
    // top, bottom, tools (advice), left, viewport width, right
    std::array<std::uint32_t, 6> expected;
};

TEST(NativeLayout, ForWindowDividesTheWindow) {
    // The bottom strip is 32 plus the advice height, capped at half the window: 32 + 80 = 112 fits
    // in 900, but 32 + 240 = 272 is cut to 100 in a window 200 high. In the 90 pixel window the
    // top and tools strips shrink as well, and 30 + 22 + 32 = 84 still leaves 6 for the viewport.
    // Up to a width of 360 both panels give way entirely. When they shrink in proportion, the
    // right one takes what the left leaves, 640 - 304 = 336; rounding its own share of 335.1 down
    // would lose a pixel.
    const LayoutCase cases[] = {
        {"app, both closed", 1400, 900, 1.0, app_panels(false, false), {48, 32, 44, 44, 1312, 44}},
        {"app, left open", 1400, 900, 1.0, app_panels(true, false), {48, 32, 44, 404, 952, 44}},
        {"app, both open", 1400, 900, 1.0, app_panels(true, true), {48, 32, 44, 404, 552, 444}},
        {"app, scale 2", 2800, 1800, 2.0, app_panels(false, false), {96, 64, 88, 88, 2624, 88}},
        // 44 x 1.125 = 49.5 and 32 x 1.125 = 36: halves round away from zero.
        {"app, scale 1.125",
         1400,
         900,
         1.125,
         app_panels(false, false),
         {54, 36, 50, 50, 1300, 50}},
        {"app, short window", 1400, 90, 1.0, app_panels(false, false), {30, 32, 22, 44, 1312, 44}},
        {"app, memory advice",
         1400,
         900,
         1.0,
         with_advice(app_panels(false, false), 80.0),
         {48, 112, 44, 44, 1312, 44}},
        {"app, memory advice capped by half the height",
         1400,
         200,
         1.0,
         with_advice(app_panels(false, false), 240.0),
         {48, 100, 44, 44, 1312, 44}},
        {"diagnostic, open", 1400, 900, 1.0, diagnostic_panels(true), {0, 0, 0, 280, 800, 320}},
        {"diagnostic, closed", 1400, 900, 1.0, diagnostic_panels(false), {0, 0, 0, 44, 1312, 44}},
        {"diagnostic ignores the memory advice",
         1400,
         900,
         1.0,
         with_advice(diagnostic_panels(true), 80.0),
         {0, 0, 0, 280, 800, 320}},
        {"narrower than the minimum viewport",
         300,
         900,
         1.0,
         app_panels(true, true),
         {48, 32, 44, 0, 300, 0}},
        {"exactly the minimum viewport",
         360,
         900,
         1.0,
         app_panels(false, false),
         {48, 32, 44, 0, 360, 0}},
        // room 640 for 404 + 444: 404 x 640 / 848 = 304.9 rounds down.
        {"panels shrink in proportion",
         1000,
         900,
         1.0,
         app_panels(true, true),
         {48, 32, 44, 304, 360, 336}},
        {"empty window", 0, 0, 1.0, app_panels(true, true), {0, 0, 0, 0, 0, 0}},
        {"scale 0", 1400, 900, 0.0, app_panels(true, true), {0, 0, 0, 0, 1400, 0}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Layout l = Layout::for_window(c.width, c.height, c.scale, c.panels);
        EXPECT_EQ(l.width, c.width);
        EXPECT_EQ(l.height, c.height);
        EXPECT_EQ((std::array{l.top, l.bottom, l.advice, l.left, l.viewport_width, l.right}),
                  c.expected);
        // The layout's scale is checked at float precision, so the double from the table is
        // narrowed before the comparison.
        EXPECT_EQ(l.scale, static_cast<float>(c.scale));
    }
}

// Sweeps widths through rounding cases that a table would miss. The step of 7 gives odd and even
// widths, and scale 1.5 adds halves to round, so a lost or doubled pixel in any split shows up as
// a wrong sum.
TEST(NativeLayout, ShrunkPanelsAndViewportFillTheWidth) {
    PanelVisibility wide = app_panels(true, true);
    wide.left_width = MAX_PANEL_WIDTH;
    wide.right_width = 700.0;
    for (double scale : {1.0, 1.5, 2.0})
        for (std::uint32_t width = 0; width <= 4000; width += 7) {
            SCOPED_TRACE(std::to_string(width) + " @ " + std::to_string(scale));
            const Layout l = Layout::for_window(width, 1000, scale, wide);
            // Summed in 64 bits: if a part had wrapped below zero, a 32-bit sum could wrap back to
            // the right width and hide it.
            EXPECT_EQ(std::uint64_t{l.left} + l.viewport_width + l.right, width);
            // The minimum viewport wins over the panels. A window narrower than the scaled minimum
            // gives its whole width to the viewport, which is why the bound is the smaller of the
            // two.
            EXPECT_GE(l.viewport_width, std::min(width, px(MIN_VIEWPORT_WIDTH, scale)));
        }
}

// A window larger than the device's textures is drawn up to the limit: the surface, the
// viewport and the targets all fit, and a window that fits is left alone.
TEST(NativeLayout, FitToTextureLimitKeepsEverySideWithinTheDevice) {
    const PanelVisibility panels = app_panels(true, true);
    struct Case {
        const char* name;
        std::uint32_t width, height;
        double scale;
        std::uint32_t limit;
    };
    // The limit applies to each side separately, so the wide and the tall case each cut one side
    // only. With a limit of 200 the left panel alone, 404 wide, fills the surface: it is cut to
    // 200, and the viewport and the right panel are left with 0. A limit of 0 means that none is
    // known and changes nothing.
    const Case cases[] = {
        {"fits", 1400, 900, 1.0, 8192},
        {"exactly the limit", 8192, 8192, 1.0, 8192},
        {"9,000 square", 9000, 9000, 1.0, 8192},
        {"wide only", 20000, 900, 2.0, 8192},
        {"tall only", 1400, 30000, 1.0, 8192},
        {"panels wider than the limit", 3000, 800, 1.0, 200},
        {"no limit known", 9000, 9000, 1.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layout window = Layout::for_window(c.width, c.height, c.scale, panels);
        const Layout fitted = fit_to_texture_limit(window, c.limit);
        // A layout that fits must come back equal in every compared field, not merely with the
        // same size. Both sides have to be within the limit for that; one side over it is enough
        // to recompute.
        if (c.limit == 0 || (c.width <= c.limit && c.height <= c.limit)) {
            EXPECT_EQ(fitted, window);
            continue;
        }
        EXPECT_EQ(fitted.width, std::min(c.width, c.limit));
        EXPECT_EQ(fitted.height, std::min(c.height, c.limit));
        EXPECT_EQ(std::uint64_t{fitted.left} + fitted.viewport_width + fitted.right, fitted.width);
        const Bounds v = fitted.viewport();
        EXPECT_LE(std::uint64_t{v.x} + v.width, c.limit);
        EXPECT_LE(std::uint64_t{v.y} + v.height, c.limit);
        EXPECT_LE(std::uint64_t{fitted.top} + fitted.advice + fitted.bottom, fitted.height);
        // The panels on the left and the strips at the top keep their place and size.
        EXPECT_EQ(fitted.left, std::min(window.left, c.limit));
        EXPECT_EQ(fitted.top, std::min(window.top, c.limit));
        // Only the larger limits are sure to leave room for a viewport; with the limit of 200 a
        // width of 0 is the correct result.
        if (c.limit >= 8192) {
            EXPECT_GT(fitted.viewport_width, 0u);
            EXPECT_GT(fitted.viewport_height(), 0u);
        }
    }
}

// px multiplies a logical length by the scale and rounds to physical pixels. Converting a double
// outside the range of uint32_t is undefined in C++, so the extremes must be settled before the
// cast: negative values and NaN give 0, while infinity and 5e9, above 4294967295, give UINT32_MAX.
TEST(NativeLayout, PxRoundsHalvesAwayFromZeroAndClamps) {
    EXPECT_EQ(px(2.5, 1.0), 3u);
    EXPECT_EQ(px(2.49, 1.0), 2u);
    EXPECT_EQ(px(-3.0, 1.0), 0u);
    EXPECT_EQ(px(std::nan(""), 1.0), 0u);
    EXPECT_EQ(px(1.0, std::numeric_limits<double>::infinity()), UINT32_MAX);
    EXPECT_EQ(px(5e9, 1.0), UINT32_MAX);
}

// The side panels run between the top and bottom strips: 900 - 48 - 32 = 820 high. The tools strip
// spans the viewport's width only and lies above it, so the viewport starts at 48 + 44 = 92 and is
// 820 - 44 = 776 high.
TEST(NativeLayout, ChildRectanglesSurroundTheViewport) {
    const Layout l = Layout::for_window(1400, 900, 1.0, app_panels(true, false));
    EXPECT_EQ(l.left_bounds(), (Bounds{0, 48, 404, 820}));
    EXPECT_EQ(l.right_bounds(), (Bounds{1356, 48, 44, 820}));
    EXPECT_EQ(l.top_bounds(), (Bounds{0, 0, 1400, 48}));
    EXPECT_EQ(l.bottom_bounds(), (Bounds{0, 868, 1400, 32}));
    EXPECT_EQ(l.tools_bounds(), (Bounds{404, 48, 952, 44}));
    EXPECT_EQ(l.viewport(), (Bounds{404, 92, 952, 776}));
    // Strips taller than the window leave no viewport, never a wrapped-around height.
    Layout squeezed = l;
    // The strips need 48 + 44 + 32 = 124 pixels, more than the 50 left here. An unchecked unsigned
    // subtraction would give a height of about four billion. The bottom strip still sits on the
    // lower edge, at 50 - 32 = 18.
    squeezed.height = 50;
    EXPECT_EQ(squeezed.viewport_height(), 0u);
    EXPECT_EQ(squeezed.bottom_bounds().y, 18u);
}

TEST(NativeLayout, InitialRecordOpensThePanelsOnlyInTheDiagnosticLayout) {
    const PanelVisibility app = PanelVisibility::initial(true);
    EXPECT_FALSE(app.left_open);
    EXPECT_FALSE(app.right_open);
    EXPECT_TRUE(app.app_layout);
    EXPECT_FALSE(app.advice_visible);
    EXPECT_EQ((std::array{app.advice_height, app.left_width, app.right_width}),
              (std::array{80.0, 360.0, 400.0}));
    const PanelVisibility diagnostic = PanelVisibility::initial(false);
    EXPECT_TRUE(diagnostic.left_open);
    EXPECT_TRUE(diagnostic.right_open);
    EXPECT_FALSE(diagnostic.app_layout);
}

// The layout choice reads the stored mode: a configuration folder of the test's own.
class NativeLayoutChoice : public renderer_settings_test::SettingsTest {
protected:
    void TearDown() override {
        // The capture path is process-wide and the last case of the test sets one, so without this
        // it would still be set for whatever test runs next.
        native_renderer::capture::testing::set_capture_path(std::nullopt);
        SettingsTest::TearDown();
    }
};

TEST_F(NativeLayoutChoice, AppLayoutRequested) {
    struct Case {
        std::optional<std::string> layout;
        std::optional<std::string> graphics_test;
        bool capture;
        const char* stored;
        bool expected;
    };
    // The application layout unless the diagnostic one is named: QUOVIX_NATIVE_RENDERER=1 alone
    // (the stored mode still "webview2") is a user's start too.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, "webview2", true},
        {"app", std::nullopt, false, "webview2", true},
        {"App", std::nullopt, false, "webview2", true},
        {"", std::nullopt, false, "webview2", true},
        {std::nullopt, std::nullopt, false, "native", true},
        {std::nullopt, "1", true, "native", true},
        {"diagnostic", std::nullopt, false, "native", false},
        {"diagnostic", "1", false, "native", false},
        {"diagnostic", "0", false, "native", false},
        {"diagnostic", std::nullopt, true, "native", false},
        {"diagnostic", "1", false, "webview2", false},
        {"Diagnostic", std::nullopt, false, "webview2", true},
        {"app", "1", true, "webview2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.value_or("unset") + " / " + c.graphics_test.value_or("unset") +
                     (c.capture ? " / capture / " : " / ") + c.stored);
        ScopedEnv layout(std::string(LAYOUT_ENV), c.layout);
        ScopedEnv graphics(std::string(GRAPHICS_TEST_ENV), c.graphics_test);
        native_renderer::capture::testing::set_capture_path(c.capture ? std::optional<std::string>("/tmp/shot.png")
                                                   : std::nullopt);
        // The raw string ends with the quote that opens the value, so a stored mode of native
        // gives {"mode":"native"}.
        write_settings(std::string(R"({"mode":")") + c.stored + "\"}");
        EXPECT_EQ(app_layout_requested(), c.expected);
    }
}

// Only the value "1" adds the verify parameter, and only to the application layout's pages; "yes"
// counts as unset. The blocks end the life of one ScopedEnv before the next one sets the same
// variable.
TEST(NativeLayout, PanelUrls) {
    {
        ScopedEnv smoke(std::string(SMOKE_ENV), std::nullopt);
        EXPECT_EQ(panel_url(true, "left"), "quovix://localhost/index.html?panel=left");
        EXPECT_EQ(panel_url(false, "right"), "native-renderer://localhost/right");
    }
    {
        ScopedEnv smoke(std::string(SMOKE_ENV), "1");
        EXPECT_EQ(panel_url(true, "tools"), "quovix://localhost/index.html?panel=tools&verify=1");
        EXPECT_EQ(panel_url(false, "left"), "native-renderer://localhost/left");
    }
    ScopedEnv smoke(std::string(SMOKE_ENV), "yes");
    EXPECT_EQ(panel_url(true, "right"), "quovix://localhost/index.html?panel=right");
}

// A viewer window of the test's own: its size and scale factor, and what was asked of it.
struct FakeWindow {
    WindowSize size{1400, 900};
    double scale = 1.0;
    std::optional<std::string> size_error;
    std::vector<std::string> requests; // "unmaximize", "resize WxH"

    // The callbacks capture this, so the FakeWindow must stay alive and in place for as long as
    // the returned hooks can be called.
    std::shared_ptr<const ViewerWindow> hooks() {
        auto w = std::make_shared<ViewerWindow>();
        w->inner_size = [this]() -> std::expected<WindowSize, std::string> {
            if (size_error) return std::unexpected(*size_error);
            return size;
        };
        w->scale_factor = [this]() -> std::expected<double, std::string> { return scale; };
        w->unmaximize = [this]() -> Status {
            requests.push_back("unmaximize");
            return {};
        };
        w->set_inner_size = [this](WindowSize s) -> Status {
            requests.push_back("resize " + std::to_string(s.width) + "x" +
                               std::to_string(s.height));
            // The new size is stored so that a later inner_size call reports it. A layout computed
            // after a resize then uses the resized window, as the capture test needs.
            size = s;
            return {};
        };
        return w;
    }
};

// Inside these namespaces a plain testing names one of the renderer's own, not GoogleTest's, so
// the base class needs the leading colons.
class NativePanels : public ::testing::Test {
protected:
    void SetUp() override {
        // The panel record, the viewer hooks, the load state and the capture size are
        // process-wide, so they are put back both before and after each test.
        testing::reset();
        native_renderer::testing::reset_load_state();
        native_renderer::capture::testing::set_capture_viewport_size(std::nullopt);
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        register_commands(dispatcher_, shell_.app());
        ASSERT_TRUE(shell_.app().create_window(
            {std::string(VIEWER_WINDOW), "Quovix", {1400, 900}, "", true}));
        // The child web views are created with empty bounds, so the rectangles the tests read
        // later must come from the layout being applied.
        for (std::string_view label :
             {LEFT_WEBVIEW, RIGHT_WEBVIEW, TOP_STRIP, BOTTOM_STRIP, TOOLS_STRIP})
            ASSERT_TRUE(shell_.app().create_child_webview(std::string(VIEWER_WINDOW),
                                                          std::string(label), {},
                                                          "quovix://localhost/index.html?panel=x"));
        set_viewer_window(window_.hooks());
        // The source is asked for a sender on use, not once at set-up, so a test can make it fail
        // or recover midway by setting or clearing sender_error_.
        set_resize_sender_source([this]() -> std::expected<ResizeSender, std::string> {
            if (sender_error_) return std::unexpected(*sender_error_);
            return ResizeSender([this](const Layout& l) { sent_.push_back(l); });
        });
    }
    void TearDown() override {
        testing::reset();
        native_renderer::testing::reset_load_state();
        native_renderer::capture::testing::set_capture_viewport_size(std::nullopt);
        panel_state::unmanage(shell_.app());
    }

    // Makes the strips known to the layout code, which moves the handles in this shared list.
    // Creating the web views in SetUp is not enough; a test that checks strip bounds has to call
    // this or fill the list itself.
    void add_strips() {
        std::lock_guard lock(STRIP_WEBVIEWS.mutex);
        for (std::string_view label : {TOP_STRIP, BOTTOM_STRIP, TOOLS_STRIP})
            STRIP_WEBVIEWS.views.push_back(*shell_.app().webview(std::string(label)));
    }
    shell::Rect bounds(std::string_view label) const {
        return shell_.webview(std::string(label))->bounds;
    }
    // Left panel, viewport and right panel widths of the latest layout the renderer was sent, in
    // physical pixels. GoogleTest's ASSERT macros return void and cannot be used here, so the
    // emptiness check is followed by a plain return that keeps back() from running on an empty
    // vector.
    std::array<std::uint32_t, 3> last_sent() const {
        EXPECT_FALSE(sent_.empty());
        if (sent_.empty()) return {};
        return {sent_.back().left, sent_.back().viewport_width, sent_.back().right};
    }
    // An error reply normally carries its message as a JSON string. Parsing runs with exceptions
    // off, so text that is not JSON gives a discarded value, and the raw text is returned instead.
    std::string error_of(const shell::RecordedCall& call) const {
        EXPECT_EQ(call.reply.kind, ipc::Reply::Kind::error);
        auto j = nlohmann::json::parse(call.reply.text, nullptr, false);
        return j.is_string() ? j.get<std::string>() : call.reply.text;
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    FakeWindow window_;
    // Every layout handed to the renderer, oldest first. The count matters as much as the content,
    // since several tests check that nothing was sent or that one change sent exactly one layout.
    std::vector<Layout> sent_;
    std::optional<std::string> sender_error_;
};

TEST_F(NativePanels, OpeningTheLeftPanelRelaysEveryChildAndTellsTheRenderer) {
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));
    add_strips();
    auto state = panel_state::manage(shell_.app());
    {
        // The block releases the mutex before the command runs, so code under test that takes the
        // same lock is not blocked by the test.
        std::lock_guard lock(APP_HANDLE.mutex);
        APP_HANDLE.app = &shell_.app();
    }

    // Goes through the dispatcher with JSON arguments, which covers the command's registration and
    // parsing as well as set_panel itself. A success without a value is answered as "null".
    auto call = shell_.invoke(std::string(LEFT_WEBVIEW), "native_spike_set_panel",
                              R"({"side":"left","open":true})");
    ASSERT_TRUE(call->answered);
    EXPECT_EQ(call->reply.text, "null");
    EXPECT_EQ(last_sent(), (std::array<std::uint32_t, 3>{404, 952, 44}));
    EXPECT_EQ(sent_.size(), 1u);
    EXPECT_EQ(bounds(LEFT_WEBVIEW), (shell::Rect{0, 48, 404, 820}));
    EXPECT_EQ(bounds(RIGHT_WEBVIEW), (shell::Rect{1356, 48, 44, 820}));
    EXPECT_EQ(bounds(TOP_STRIP), (shell::Rect{0, 0, 1400, 48}));
    EXPECT_EQ(bounds(BOTTOM_STRIP), (shell::Rect{0, 868, 1400, 32}));
    EXPECT_EQ(bounds(TOOLS_STRIP), (shell::Rect{404, 48, 952, 44}));
    EXPECT_TRUE(panel_visibility().left_open);
    // The window's logical size reaches the hub.
    auto window =
        state->with_hub([](panel_state::StateHub& hub) { return hub.value_ptr("window"); });
    ASSERT_TRUE(window);
    EXPECT_EQ(*window, (nlohmann::json{{"height", 900.0}, {"width", 1400.0}}));

    // The log must be flushed before it is read, and read before logging is uninstalled and the
    // scratch folder goes away at the end of the test.
    logging::flush();
    const std::string log = saves_test::read_file(logging::file());
    logging::uninstall();
    EXPECT_NE(log.find("native renderer left panel opened; web/native/web = 404/952/44 px"),
              std::string::npos)
        << log;
}

TEST_F(NativePanels, PublishesTheLogicalSizeAtHighScale) {
    auto state = panel_state::manage(shell_.app());
    {
        std::lock_guard lock(APP_HANDLE.mutex);
        APP_HANDLE.app = &shell_.app();
    }
    // An odd height at scale 2 makes the rounding visible: 1801 / 2 = 900.5 is published as 901.
    // The renderer gets physical widths, (400 + 44) x 2 = 888 on the right and 2800 - 88 - 888 =
    // 1824 for the viewport.
    window_.size = {2800, 1801};
    window_.scale = 2.0;
    ASSERT_TRUE(set_panel(shell_.app(), "right", true));
    auto window =
        state->with_hub([](panel_state::StateHub& hub) { return hub.value_ptr("window"); });
    ASSERT_TRUE(window);
    EXPECT_EQ(*window, (nlohmann::json{{"height", 901.0}, {"width", 1400.0}}));
    EXPECT_EQ(last_sent(), (std::array<std::uint32_t, 3>{88, 1824, 888}));
}

// The shell places web views in logical pixels: on a screen at scale 2 the side pages and strips
// take the same logical places as at scale 1 (the renderer alone hears the physical viewport),
// not twice the window.
TEST_F(NativePanels, WebViewsTakeTheSameLogicalPlacesAtEveryScale) {
    add_strips();
    for (double scale : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        window_.size = {static_cast<std::uint32_t>(1400 * scale),
                        static_cast<std::uint32_t>(900 * scale)};
        window_.scale = scale;
        // From the second pass on the panel is already open, yet the layout must be applied and
        // sent again, because the window and scale have changed since. At scale 3 the renderer
        // hears 132, 2736 and 1332, while the web views stay where they were.
        ASSERT_TRUE(set_panel(shell_.app(), "right", true));
        EXPECT_EQ(bounds(LEFT_WEBVIEW), (shell::Rect{0, 48, 44, 820}));
        EXPECT_EQ(bounds(RIGHT_WEBVIEW), (shell::Rect{956, 48, 444, 820}));
        EXPECT_EQ(bounds(TOP_STRIP), (shell::Rect{0, 0, 1400, 48}));
        EXPECT_EQ(bounds(BOTTOM_STRIP), (shell::Rect{0, 868, 1400, 32}));
        EXPECT_EQ(bounds(TOOLS_STRIP), (shell::Rect{44, 48, 912, 44}));
        const auto u = [scale](int logical) {
            return static_cast<std::uint32_t>(logical * scale);
        };
        EXPECT_EQ(last_sent(), (std::array<std::uint32_t, 3>{u(44), u(912), u(444)}));
    }
}

// Side names are matched exactly and in lower case, and "top" names a strip, not a side. The name
// is checked before the record is touched, so a refused call leaves no half-made change and sends
// nothing.
TEST_F(NativePanels, UnknownSideIsRefusedAndChangesNothing) {
    const PanelVisibility before = panel_visibility();
    EXPECT_EQ(set_panel(shell_.app(), "top", true).error(),
              "unknown native renderer panel side: top");
    EXPECT_EQ(set_panel_width(shell_.app(), "Left", 500).error(),
              "unknown native renderer panel side: Left");
    auto call = shell_.invoke(std::string(LEFT_WEBVIEW), "native_spike_set_panel",
                              R"({"side":"top","open":true})");
    EXPECT_EQ(error_of(*call), "unknown native renderer panel side: top");
    EXPECT_EQ(panel_visibility(), before);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(NativePanels, WidthsAreClampedAndKeptWhileThePanelIsClosed) {
    // Widths are held between 240 and 1100, and a fraction is kept as given. NaN and infinity both
    // fall back to the minimum, so infinity does not end at 1100 as a large finite width does. The
    // 512.5 must stay last, because the end of the test opens the left panel at that width.
    const std::pair<double, double> cases[] = {
        {std::nan(""), 240.0}, {std::numeric_limits<double>::infinity(), 240.0},
        {5000.0, 1100.0},      {100.0, 240.0},
        {512.5, 512.5},
    };
    for (auto [given, stored] : cases) {
        SCOPED_TRACE(given);
        ASSERT_TRUE(set_panel_width(shell_.app(), "left", given));
        EXPECT_EQ(panel_visibility().left_width, stored);
    }
    auto call = shell_.invoke(std::string(RIGHT_WEBVIEW), "native_panel_width",
                              R"({"side":"right","width":5000})");
    ASSERT_TRUE(call->answered);
    EXPECT_EQ(call->reply.text, "null");
    EXPECT_EQ(panel_visibility().right_width, 1100.0);
    // Closed: the rail only, however wide the panel would be.
    EXPECT_EQ(last_sent(), (std::array<std::uint32_t, 3>{44, 1312, 44}));
    // Rail and panel are added before rounding: 512.5 + 44 = 556.5 becomes 557, and the viewport
    // keeps 1400 - 557 - 44 = 799.
    ASSERT_TRUE(set_panel(shell_.app(), "left", true));
    EXPECT_EQ(last_sent(), (std::array<std::uint32_t, 3>{557, 799, 44})); // 556.5 rounds up
}

// The record is changed first and the layout applied afterwards, so a call that returns an error
// has still stored the new state. Callers must not read an error as "nothing changed"; only an
// unknown side gives that.
TEST_F(NativePanels, MissingPartsOfTheViewerFailAfterTheRecordChanged) {
    sender_error_ = "native renderer renderer is not running";
    EXPECT_EQ(set_panel(shell_.app(), "left", true).error(),
              "native renderer renderer is not running");
    EXPECT_TRUE(panel_visibility().left_open);

    // Having no source at all gives the same error as a source that fails with this message.
    set_resize_sender_source(nullptr);
    EXPECT_EQ(set_panel(shell_.app(), "right", true).error(),
              "native renderer renderer is not running");

    window_.size_error = "the window has no size yet";
    sender_error_.reset();
    // The source was removed above and has to be set again; otherwise the sender error would come
    // back in place of the missing window size.
    set_resize_sender_source([this]() -> std::expected<ResizeSender, std::string> {
        return ResizeSender([this](const Layout& l) { sent_.push_back(l); });
    });
    EXPECT_EQ(set_panel(shell_.app(), "right", false).error(), "the window has no size yet");
    EXPECT_FALSE(current_layout().has_value());
    window_.size_error.reset();
    // Once the size can be read again, the layout follows the record as the failed calls left it:
    // left open, right closed.
    EXPECT_EQ(current_layout(), Layout::for_window(1400, 900, 1.0, panel_visibility()));

    ASSERT_TRUE(shell_.app().window(std::string(VIEWER_WINDOW))->close());
    EXPECT_EQ(set_panel(shell_.app(), "left", false).error(),
              "native renderer window is not running");
    EXPECT_FALSE(panel_visibility().left_open);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(NativePanels, MissingSideWebViewsAreNamed) {
    // Side panels that live in a window of their own, which then closes.
    testing::reset();
    shell::TestShell other;
    // Here the side panels are windows of their own, so each can be closed alone while the viewer
    // window stays. Their 100 by 100 size plays no part, as the layout takes its size from the
    // hooks.
    for (std::string_view label : {VIEWER_WINDOW, LEFT_WEBVIEW, RIGHT_WEBVIEW})
        ASSERT_TRUE(other.app().create_window({std::string(label), "", {100, 100}, "", true}));
    set_viewer_window(window_.hooks());
    set_resize_sender_source([] { return ResizeSender([](const Layout&) {}); });
    ASSERT_TRUE(other.app().window(std::string(LEFT_WEBVIEW))->close());
    EXPECT_EQ(set_panel(other.app(), "left", true).error(),
              "native renderer left WebView is not running");
    // The left one is brought back before the right one is closed, so that the error can only name
    // the right side.
    ASSERT_TRUE(other.app().create_window({std::string(LEFT_WEBVIEW), "", {100, 100}, "", true}));
    ASSERT_TRUE(other.app().window(std::string(RIGHT_WEBVIEW))->close());
    EXPECT_EQ(set_panel(other.app(), "left", true).error(),
              "native renderer right WebView is not running");
}

TEST_F(NativePanels, AStripThatCannotMoveIsSkippedAndTheRendererStillHearsOfIt) {
    // A strip handle gone stale: its own window closed.
    ASSERT_TRUE(shell_.app().create_window({"stale-strip", "", {100, 100}, "", true}));
    {
        std::lock_guard lock(STRIP_WEBVIEWS.mutex);
        // The stale handle sits between two live ones, so the check on the tools strip proves that
        // the loop goes on after a failure instead of stopping at it.
        STRIP_WEBVIEWS.views = {*shell_.app().webview(std::string(TOP_STRIP)),
                                *shell_.app().webview("stale-strip"),
                                *shell_.app().webview(std::string(TOOLS_STRIP))};
    }
    ASSERT_TRUE(shell_.app().window("stale-strip")->close());
    ASSERT_TRUE(set_panel(shell_.app(), "right", true));
    EXPECT_EQ(bounds(TOP_STRIP), (shell::Rect{0, 0, 1400, 48}));
    EXPECT_EQ(bounds(TOOLS_STRIP), (shell::Rect{44, 48, 912, 44}));
    EXPECT_EQ(bounds(RIGHT_WEBVIEW), (shell::Rect{956, 48, 444, 820}));
    EXPECT_EQ(last_sent(), (std::array<std::uint32_t, 3>{44, 912, 444}));
}

// Heights are rounded up to whole pixels and limited to 240, and the layout is sent again only
// when the result differs from the stored height. With the advice shown, the bottom strip is 32 +
// 80 = 112 high and starts at 900 - 112 = 788.
TEST_F(NativePanels, MemoryAdviceWidensTheBottomStrip) {
    add_strips();
    ASSERT_TRUE(hub_memory_advice(shell_.app(), true));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_.back().bottom, 112u);
    EXPECT_EQ(bounds(BOTTOM_STRIP), (shell::Rect{0, 788, 1400, 112}));

    // 47.2 rounds up to 48; then heights within 1 of the stored one change nothing.
    hub_memory_advice_height(shell_.app(), 47.2);
    EXPECT_EQ(panel_visibility().advice_height, 48.0);
    EXPECT_EQ(sent_.back().bottom, 80u);
    const std::size_t sends = sent_.size();
    // All three round up to 48, the height already stored, and NaN is ignored, so none of the four
    // calls may send a layout.
    for (double same : {48.0, 47.5, 47.01}) hub_memory_advice_height(shell_.app(), same);
    hub_memory_advice_height(shell_.app(), std::nan(""));
    EXPECT_EQ(sent_.size(), sends);
    hub_memory_advice_height(shell_.app(), 48.1); // rounds up to 49: one pixel more
    EXPECT_EQ(panel_visibility().advice_height, 49.0);
    hub_memory_advice_height(shell_.app(), 1000.0);
    EXPECT_EQ(panel_visibility().advice_height, 240.0);
    // The two extra layouts are those for 49 and 240.
    EXPECT_EQ(sent_.size(), sends + 2);

    ASSERT_TRUE(hub_memory_advice(shell_.app(), false));
    EXPECT_EQ(sent_.back().bottom, 32u);
}

// Unlike set_panel, which stores the change and then reports the missing window, the advice calls
// leave the record untouched, and hub_memory_advice reports success.
TEST_F(NativePanels, MemoryAdviceWithoutTheViewerWindowIsIgnored) {
    ASSERT_TRUE(shell_.app().window(std::string(VIEWER_WINDOW))->close());
    EXPECT_TRUE(hub_memory_advice(shell_.app(), true));
    hub_memory_advice_height(shell_.app(), 120.0);
    EXPECT_EQ(panel_visibility(), PanelVisibility::initial(true));
    EXPECT_TRUE(sent_.empty());
}

// With a capture size set, the viewport is fixed and the window is resized around it, the reverse
// of the usual direction. The window must leave the maximized state before the resize is asked
// for, and the layout sent has to come from the new size: the old width of 1400 would give a
// viewport of 952 instead of 800.
TEST_F(NativePanels, ACaptureKeepsItsViewportSizeWhenPanelsChange) {
    native_renderer::capture::testing::set_capture_viewport_size(std::pair<std::uint32_t, std::uint32_t>{800, 600});
    ASSERT_TRUE(set_panel(shell_.app(), "left", true));
    // 800 + 404 + 44 wide, 600 + 48 + 32 + 44 high.
    EXPECT_EQ(window_.requests, (std::vector<std::string>{"unmaximize", "resize 1248x724"}));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_.back().viewport(), (Bounds{404, 92, 800, 600}));
}

} // namespace
} // namespace quovix::native_renderer::layout
