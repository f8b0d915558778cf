// The viewer window's input handlers and viewport host on the shell's test double: which events
// reach the renderer (and in which form), which go on to the web views, and the host's one-time
// set-up, child placement and window metrics.
#include "viewer/native_renderer/camera/input.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "system/platform/native_input.hpp"
#include "system/platform/viewer_host.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

namespace quovix {
namespace {

using native_renderer::NativeInput;
using shell::KeyEvent;
using shell::Modifiers;
using shell::PointerEvent;
namespace layout = native_renderer::layout;
namespace plat = platform::linux;

// The label ties the calls together: the window is created under it, and the test double finds the
// window by it when an event is delivered.
constexpr const char* VIEWER = "native-renderer";

// 1400 x 900 at scale 1, app layout, panels closed: the viewport is (44, 92) 1312 x 776.
constexpr double INSIDE_X = 600;
// With the viewport spanning 44 to 1356 across and 92 to 868 down, (600, 400) lies well inside on
// both axes.
constexpr double INSIDE_Y = 400;
constexpr double PANEL_X = 20; // over the left rail
// The height is the same as the inside point's, so x alone (20, left of 44) puts this point
// outside the viewport.
constexpr double PANEL_Y = 400;

class NativeViewerInput : public ::testing::Test {
protected:
    // The input, host and layout state live at namespace level and outlast a test, so they are
    // reset before anything is installed. The layout window comes last; without it no position
    // counts as inside the viewport.
    void SetUp() override {
        shell_.install_main_poster();
        layout::testing::reset();
        plat::testing::reset_input_state();
        plat::testing::reset_host_state();
        // The sink captures the fixture, so TearDown has to remove it before sent_ is destroyed.
        plat::testing::set_input_sink([this](NativeInput event) { sent_.push_back(event); });
        shell::WindowConfig config;
        config.label = VIEWER;
        config.size = {1400, 900};
        config.webview = false;
        window_ = *shell_.app().create_window(config);
        // A fatal failure in SetUp keeps the test body from running, so the tests may take the
        // handlers as installed.
        ASSERT_TRUE(plat::install_native_input(*window_));
        install_layout_window(1);
    }
    // The sink goes first, so nothing that happens during the rest of the clean-up is recorded.
    // The drain then runs posts still queued while the shell and the window exist.
    void TearDown() override {
        plat::testing::set_input_sink({});
        plat::testing::reset_input_state();
        layout::testing::reset();
        shell_.drain();
    }

    // The layout reads the window through these callbacks; here at a fixed size.
    void install_layout_window(double scale) {
        auto window = std::make_shared<layout::ViewerWindow>();
        // The scale is captured by value because the callbacks are called long after this function
        // has returned. Sizes are physical: scale 2 reports 2800 x 1800 for the same logical
        // window.
        window->inner_size = [scale]() -> std::expected<layout::WindowSize, std::string> {
            return layout::WindowSize{static_cast<std::uint32_t>(1400 * scale),
                                      static_cast<std::uint32_t>(900 * scale)};
        };
        window->scale_factor = [scale]() -> std::expected<double, std::string> { return scale; };
        // Both setters report success and change nothing, so the layout keeps seeing the fixed
        // size.
        window->unmaximize = [] { return layout::Status{}; };
        window->set_inner_size = [](layout::WindowSize) { return layout::Status{}; };
        layout::set_viewer_window(window);
    }

    // Returns whether the handlers took the event; false means that it goes on to the web views.
    // Buttons use GTK's numbers (1 left, 3 right), and clicks above 1 mark the extra press that
    // GTK sends for a double or triple click.
    bool press(double x, double y, int button = 1, int clicks = 1, Modifiers mods = {}) {
        PointerEvent e;
        e.kind = PointerEvent::Kind::press;
        e.button = button;
        e.clicks = clicks;
        e.x = x;
        e.y = y;
        e.modifiers = mods;
        return shell_.pointer(VIEWER, e);
    }
    bool release(double x, double y, int button = 1, Modifiers mods = {}) {
        PointerEvent e;
        e.kind = PointerEvent::Kind::release;
        e.button = button;
        e.x = x;
        e.y = y;
        e.modifiers = mods;
        return shell_.pointer(VIEWER, e);
    }
    // The buttons held during a motion are known from the modifiers alone, so a test that
    // simulates a drag has to set button1 or button3 itself.
    bool motion(double x, double y, Modifiers mods = {}) {
        PointerEvent e;
        e.kind = PointerEvent::Kind::motion;
        e.x = x;
        e.y = y;
        e.modifiers = mods;
        return shell_.pointer(VIEWER, e);
    }
    // dy matters for smooth scrolling; the stepped directions leave it at zero.
    bool scroll(double x, double y, PointerEvent::Scroll direction, double dy = 0) {
        PointerEvent e;
        e.kind = PointerEvent::Kind::scroll;
        e.x = x;
        e.y = y;
        e.scroll = direction;
        e.scroll_dy = dy;
        return shell_.pointer(VIEWER, e);
    }
    // The hardware code names the physical key and the keysym what the keyboard layout makes of
    // it. widget_has_focus says that a web view's field holds the keyboard at the time of the
    // event.
    bool key(std::uint16_t hardware, std::uint32_t keysym, bool down = true,
             bool widget_has_focus = false, Modifiers mods = {}) {
        KeyEvent e;
        e.down = down;
        e.hardware_keycode = hardware;
        e.keysym = keysym;
        e.modifiers = mods;
        e.widget_has_focus = widget_has_focus;
        return shell_.key(VIEWER, e);
    }

    // Picks the events of one type out of sent_, in the order they were sent. The result holds
    // copies, so it stays valid when sent_ is cleared afterwards.
    template <class T>
    std::vector<T> sent_of() const {
        std::vector<T> out;
        for (const auto& event : sent_)
            if (auto* e = std::get_if<T>(&event.event)) out.push_back(*e);
        return out;
    }
    // Counts from the last time sent_ was cleared, so a test that does not clear it sees a running
    // total.
    std::size_t focus_losses() const { return sent_of<NativeInput::FocusLost>().size(); }

    // Members are destroyed in reverse order, so the window handle below goes before the shell
    // that made it.
    shell::TestShell shell_;
    std::optional<shell::Window> window_;
    std::vector<NativeInput> sent_;
};

TEST_F(NativeViewerInput, APressInsideTakesTheKeyboardAndSendsTheButtonInWindowPixels) {
    EXPECT_TRUE(press(INSIDE_X, INSIDE_Y, 3, 1, {.shift = true}));
    ASSERT_EQ(sent_.size(), 1u);
    // GTK's button 3 arrives as 2, since the renderer counts from zero. The second flag is the
    // additive one, set here by Shift.
    EXPECT_EQ(sent_[0], (NativeInput{NativeInput::Button{2, true, true, 600.0f, 400.0f}}));
    EXPECT_TRUE(plat::FOCUSED);
    // No Shift key event was sent: the press copies the modifier from its own state, so a Shift
    // pressed before the viewport had the keyboard still counts.
    EXPECT_TRUE(plat::KEYS[native_renderer::input::VK_SHIFT]);
    EXPECT_EQ(shell_.window(VIEWER)->focus_cleared, 1); // no web view keeps the keyboard
}

TEST_F(NativeViewerInput, APressOutsideFollowedByAReleaseInsideSendsNoRelease) {
    EXPECT_FALSE(press(PANEL_X, PANEL_Y));
    // A release is taken when its button was recorded by a press inside. The press over the panel
    // recorded nothing, so the position of the release makes no difference.
    EXPECT_FALSE(release(INSIDE_X, INSIDE_Y));
    EXPECT_TRUE(sent_.empty());
}

TEST_F(NativeViewerInput, ADragFromTheViewportOverAPanelKeepsItsMotionAndRelease) {
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y));
    // The point is over the rail, but the left button went down in the viewport, and that keeps
    // the motion here until the release.
    EXPECT_TRUE(motion(PANEL_X, PANEL_Y, {.button1 = true}));
    EXPECT_TRUE(release(PANEL_X, PANEL_Y));
    // Once the button is up, motion over the panel is the panel's again.
    EXPECT_FALSE(motion(PANEL_X, PANEL_Y));
    const auto moves = sent_of<NativeInput::Motion>();
    // Two motions were delivered and one was sent; the second came after the release had ended the
    // drag.
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_TRUE(moves[0].left);
    EXPECT_FALSE(moves[0].right);
    // The position is passed on as it is, not clamped to the viewport's left edge at 44.
    EXPECT_EQ(moves[0].x, 20.0f);
    const auto buttons = sent_of<NativeInput::Button>();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_FALSE(buttons[1].pressed);
    EXPECT_EQ(buttons[1].x, 20.0f);
}

TEST_F(NativeViewerInput, MotionKeepsOnlyTheButtonsStillHeld) {
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y, 1));
    // Both buttons are now recorded as held, left and right, so the motion below has a bit to drop
    // and a bit to keep.
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y, 3));
    // The left button went up outside the window: the state no longer names it.
    EXPECT_TRUE(motion(PANEL_X, PANEL_Y, {.button3 = true}));
    const auto moves = sent_of<NativeInput::Motion>();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_FALSE(moves[0].left);
    EXPECT_TRUE(moves[0].right);
    // The motion that named button 3 alone has removed the left button's record, so this late
    // release belongs to nobody and goes on to the web views.
    EXPECT_FALSE(release(PANEL_X, PANEL_Y, 1)); // its bit is gone
}

TEST_F(NativeViewerInput, TheExtraPressOfADoubleClickSendsNothing) {
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y));
    // Drops the first press, so whatever is found afterwards comes from the extra ones.
    sent_.clear();
    // Inside, the extra press is taken though nothing is sent, which keeps it from the web views.
    // Outside it is passed on like any other press.
    EXPECT_TRUE(press(INSIDE_X, INSIDE_Y, 1, 2));
    EXPECT_FALSE(press(PANEL_X, PANEL_Y, 1, 3));
    EXPECT_TRUE(sent_.empty());
    EXPECT_FALSE(press(INSIDE_X, INSIDE_Y, 8)); // a side button is GTK's
}

TEST_F(NativeViewerInput, HeldKeysRepeatWithTheRepeatFlagAfterTheFirst) {
    // Keys reach the renderer only while the viewport holds the keyboard, and a press inside is
    // what takes it.
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y));
    sent_.clear();
    // A held key arrives as further presses with no release between them. The repeat flag comes
    // from the key already being marked as down: the first press finds it up, the second and third
    // find it down.
    EXPECT_TRUE(key(38, 'a'));
    EXPECT_TRUE(key(38, 'a'));
    EXPECT_TRUE(key(38, 'a'));
    EXPECT_TRUE(key(38, 'a', false));
    const auto keys = sent_of<NativeInput::Key>();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], (NativeInput::Key{true, false, false, false, false, 0x41}));
    EXPECT_TRUE(keys[1].repeat);
    EXPECT_TRUE(keys[2].repeat);
    // The release carries no repeat flag, even after the key has repeated.
    EXPECT_EQ(keys[3], (NativeInput::Key{false, false, false, false, false, 0x41}));
}

TEST_F(NativeViewerInput, KeysAreMappedByPhysicalKeyWhateverTheLayout) {
    // An empty code means that the key is not mapped: nothing is sent and GTK keeps the event.
    struct Case {
        std::uint16_t hardware;
        std::uint32_t keysym; // what the layout makes of it
        std::optional<std::uint16_t> code;
    };
    // The keysyms are chosen to disagree with the result where the layout matters. Hardware code
    // 24 with the keysym 'a' must give 0x51 (Q), where a lookup by keysym would give 0x41 (A).
    const Case cases[] = {
        {22, 0xFF08, 0x2E},  // BackSpace deletes, as Delete does
        {119, 0xFFFF, 0x2E}, // Delete
        {24, 'a', 0x51},     // AZERTY: the key labelled A sits where Q is
        {38, 'q', 0x41},
        {52, 'w', 0x5A},
        {9, 0xFF1B, 0x1B},
        {10, '&', 0x31},
        {19, 0xE0, 0x30},
        {65, ' ', 0x20},
        {111, 0xFF52, 0x26},
        {113, 0xFF51, 0x25},
        {114, 0xFF53, 0x27},
        {116, 0xFF54, 0x28},
        {58, ',', 0x4D},
        {23, 0xFF09, std::nullopt}, // Tab stays with GTK
        {36, 0xFF0D, std::nullopt}, // Return
    };
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y));
    for (const Case& c : cases) {
        sent_.clear();
        // Adds the hardware code to a failure's message, as the rows have no names.
        SCOPED_TRACE(c.hardware);
        EXPECT_EQ(key(c.hardware, c.keysym), c.code.has_value());
        const auto keys = sent_of<NativeInput::Key>();
        if (!c.code) {
            EXPECT_TRUE(keys.empty());
            continue;
        }
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].key, *c.code);
        // Lets the key go before the next row. Codes 22 and 119 both map to 0x2E, so without a
        // release the second would arrive as a repeat of the first. The event this sends is
        // dropped by the clear at the top of the loop.
        key(c.hardware, c.keysym, false);
    }
}

TEST_F(NativeViewerInput, ModifierKeysReachTheRendererAndTheWebViews) {
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y));
    sent_.clear();
    // The event's own state is the one before the key: the key sets its flag itself.
    EXPECT_FALSE(key(50, 0xFFE1));
    EXPECT_TRUE(key(24, 'q', true, false, {.shift = true}));
    // The release still carries Shift in its state, because that state is from before the key
    // changed. The renderer must nevertheless be told that Shift is up, as the third event checks.
    EXPECT_FALSE(key(50, 0xFFE1, false, false, {.shift = true}));
    const auto keys = sent_of<NativeInput::Key>();
    // All three events were sent, though two of the calls returned false: a modifier key is
    // reported to the renderer and passed on as well, while Q is kept from the web views.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], (NativeInput::Key{true, false, true, false, false, 0x10}));
    EXPECT_EQ(keys[1], (NativeInput::Key{true, false, true, false, false, 0x51}));
    EXPECT_EQ(keys[2], (NativeInput::Key{false, false, false, false, false, 0x10}));
}

TEST_F(NativeViewerInput, KeysWithoutTheKeyboardGoToTheWebViews) {
    // No press came first, so the viewport does not hold the keyboard and even a mapped key is
    // left to the web views.
    EXPECT_FALSE(key(38, 'a'));
    EXPECT_FALSE(key(50, 0xFFE1)); // a modifier while the viewport lacks the keyboard
    EXPECT_TRUE(sent_.empty());
}

TEST_F(NativeViewerInput, TypingInAPanelFieldSendsOneFocusLossAndThenNothing) {
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y));
    // The panel's page took the click; its field holds the keyboard now.
    sent_.clear();
    // The viewport still counts as focused when this key arrives for a field. The key itself is
    // evidence of the loss: it sends FocusLost, clears the flag and goes on to the field. The two
    // later keys find the flag cleared and send nothing.
    EXPECT_FALSE(key(38, 'a', true, true));
    EXPECT_FALSE(key(38, 'a', false, true));
    EXPECT_FALSE(key(39, 's', true, true));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], NativeInput{NativeInput::FocusLost{}});
    EXPECT_FALSE(plat::FOCUSED);
}

TEST_F(NativeViewerInput, EachLossOfTheKeyboardSendsOneFocusLost) {
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y));
    ASSERT_TRUE(key(38, 'a'));
    const shell::WindowEvent lost{shell::WindowEvent::Kind::focus_lost, {1400, 900}, 1, false};
    shell_.window_event(VIEWER, lost);
    // The second event finds the keyboard already gone, so the count stays at 1.
    shell_.window_event(VIEWER, lost);
    EXPECT_EQ(focus_losses(), 1u);
    // The A key was pressed and not released. Its release may go elsewhere after the loss, so the
    // loss itself has to clear it, or the key would stay down for the renderer.
    EXPECT_FALSE(plat::KEYS[0x41]); // no key stays down
    // Taken again, lost by a press outside.
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y));
    // The first press over the panel gives up the keyboard; the second has nothing left to give
    // up.
    EXPECT_FALSE(press(PANEL_X, PANEL_Y));
    EXPECT_FALSE(press(PANEL_X, PANEL_Y));
    EXPECT_EQ(focus_losses(), 2u);
    // Taken again, lost with the window.
    ASSERT_TRUE(press(INSIDE_X, INSIDE_Y));
    // Closing the window while the viewport holds the keyboard counts as a loss too, which makes
    // three in the running total.
    ASSERT_TRUE(window_->close());
    EXPECT_EQ(focus_losses(), 3u);
}

// When the viewport has the keyboard, so that a binding's key works without a click first.
TEST_F(NativeViewerInput, FocusRules) {
    // Each step stands for one call in the switch below, so a row reads as a sequence of user
    // actions.
    enum class Step { enter, panel, press_panel, type_in_panel, lose_window, renderer_asks };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool modal = false; // a modal surface over the viewport waits for an answer
        bool focused;       // then: the viewport holds the keyboard, H reaches the renderer
        int focus_cleared;  // and no web view kept it this many times
    };
    // The last column counts how often the viewport took the keyboard anew. Three moves inside
    // count once, because the second and third find it already held. Entering, typing in a panel
    // and entering again counts twice, since the typing gave it away in between.
    const Case cases[] = {
        {"the pointer moving into the viewport", {Step::enter}, false, true, 1},
        {"moving on inside takes it once", {Step::enter, Step::enter, Step::enter}, false, true, 1},
        {"the pointer over a panel", {Step::panel}, false, false, 0},
        {"a modal surface keeps it", {Step::enter}, true, false, 0},
        {"back in after typing in a panel",
         {Step::enter, Step::type_in_panel, Step::enter},
         false,
         true,
         2},
        {"back in after a press in a panel", {Step::enter, Step::press_panel, Step::enter}, false,
         true, 2},
        {"the window lost, then the pointer moves in again",
         {Step::enter, Step::lose_window, Step::enter},
         false,
         true,
         2},
        {"the renderer asks (walking starts)", {Step::renderer_asks}, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one window and one input state, so focus left by a row would otherwise
        // decide the next one.
        plat::testing::reset_input_state();
        // The guard answers whether hovering may take the keyboard now. The modal flag is copied
        // into the lambda, which is called after this statement is done.
        plat::set_hover_focus_guard([modal = c.modal] { return !modal; });
        // The window's counter is not reset between rows, so each row is measured by the
        // difference.
        const int cleared_before = shell_.window(VIEWER)->focus_cleared;
        for (Step step : c.steps) {
            switch (step) {
            case Step::enter:
                motion(INSIDE_X, INSIDE_Y);
                break;
            case Step::panel:
                EXPECT_FALSE(motion(PANEL_X, PANEL_Y));
                break;
            case Step::press_panel:
                EXPECT_FALSE(press(PANEL_X, PANEL_Y));
                break;
            case Step::type_in_panel:
                EXPECT_FALSE(key(38, 'a', true, true));
                break;
            case Step::lose_window:
                shell_.window_event(VIEWER, {shell::WindowEvent::Kind::focus_lost, {1400, 900},
                                             1, false});
                break;
            case Step::renderer_asks:
                plat::focus_surface(*window_);
                // The drain runs the main-loop work waiting in the double's queue, so a request
                // made through a post has taken effect before the checks.
                shell_.drain();
                break;
            }
        }
        EXPECT_EQ(plat::FOCUSED, c.focused);
        EXPECT_EQ(shell_.window(VIEWER)->focus_cleared - cleared_before, c.focus_cleared);
        // Drops the focus losses and motions of the steps, so that the count below is for the H
        // key alone.
        sent_.clear();
        EXPECT_EQ(key(43, 'h'), c.focused);
        EXPECT_EQ(sent_of<NativeInput::Key>().size(), c.focused ? 1u : 0u);
        key(43, 'h', false);
    }
    // Removes the last row's guard, which would otherwise stay in state shared with later tests.
    plat::set_hover_focus_guard({});
}

TEST_F(NativeViewerInput, TheWheelInsideIsTheViewportsAndHorizontalScrollingIsNot) {
    // One step up is +120 and one step down is -120. Smooth scrolling is scaled by the same 120
    // with its sign turned, because a positive dy means down: 0.5 gives -60.
    EXPECT_TRUE(scroll(INSIDE_X, INSIDE_Y, PointerEvent::Scroll::up));
    EXPECT_TRUE(scroll(INSIDE_X, INSIDE_Y, PointerEvent::Scroll::down));
    EXPECT_TRUE(scroll(INSIDE_X, INSIDE_Y, PointerEvent::Scroll::smooth, 0.5));
    // Horizontal scrolling is refused even inside the viewport, so it goes on to the web views.
    EXPECT_FALSE(scroll(INSIDE_X, INSIDE_Y, PointerEvent::Scroll::left));
    EXPECT_FALSE(scroll(INSIDE_X, INSIDE_Y, PointerEvent::Scroll::right));
    EXPECT_FALSE(scroll(PANEL_X, PANEL_Y, PointerEvent::Scroll::up));
    const auto wheels = sent_of<NativeInput::Wheel>();
    ASSERT_EQ(wheels.size(), 3u);
    EXPECT_EQ(wheels[0].delta, 120.0f);
    EXPECT_EQ(wheels[1].delta, -120.0f);
    EXPECT_EQ(wheels[2].delta, -60.0f);
}

TEST_F(NativeViewerInput, WithoutALayoutNoPointerEventIsTaken) {
    // Without a window the layout has no viewport rectangle, so a position that is normally inside
    // belongs to no one here.
    layout::set_viewer_window(nullptr);
    EXPECT_FALSE(press(INSIDE_X, INSIDE_Y));
    EXPECT_FALSE(motion(INSIDE_X, INSIDE_Y));
    EXPECT_FALSE(scroll(INSIDE_X, INSIDE_Y, PointerEvent::Scroll::up));
    EXPECT_TRUE(sent_.empty());
}

TEST_F(NativeViewerInput, PositionsAreScaledToPhysicalPixels) {
    // Both sides need the new scale: the shell's for turning event positions into physical pixels,
    // the layout's for the rectangle they are compared with. If just one changed, the two would be
    // in different units.
    shell_.set_scale(VIEWER, 2);
    install_layout_window(2);
    // The rail is 88 physical pixels wide: logical 50 (physical 100) is past it, 40 is not.
    EXPECT_TRUE(press(50, 200));
    const auto buttons = sent_of<NativeInput::Button>();
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].x, 100.0f);
    // Logical (50, 200) is sent as physical (100, 400): both coordinates are multiplied by the
    // scale.
    EXPECT_EQ(buttons[0].y, 400.0f);
    EXPECT_FALSE(press(40, 200)); // physical 80: the rail
}

// ---- the viewport host ----

class NativeViewerHost : public ::testing::Test {
protected:
    // No input handlers or layout are installed here. Each test calls ensure_host itself where it
    // needs one, so the state before the host exists can be tested too.
    void SetUp() override {
        shell_.install_main_poster();
        plat::testing::reset_host_state();
        shell::WindowConfig config;
        config.label = VIEWER;
        config.size = {1400, 900};
        // A window that has its own web view is refused as a host, so this one is made without.
        config.webview = false;
        window_ = *shell_.app().create_window(config);
    }
    // Clears the override of the surface timeout, so that a short wait set by one test does not
    // shorten another's.
    void TearDown() override { plat::testing::set_surface_wait(std::nullopt); }
    shell::TestShell shell_;
    std::optional<shell::Window> window_;
};

TEST_F(NativeViewerHost, EnsuringTheHostTwiceMakesOneHostAndOneHandler) {
    ASSERT_TRUE(plat::ensure_host(*window_));
    // Counted after the first call, so the comparison shows what the second call adds: nothing.
    const std::size_t handlers = shell_.window(VIEWER)->event_handlers.size();
    ASSERT_TRUE(plat::ensure_host(*window_));
    EXPECT_EQ(shell_.window(VIEWER)->hosts_made, 1);
    EXPECT_EQ(shell_.window(VIEWER)->event_handlers.size(), handlers);
}

TEST_F(NativeViewerHost, AWindowWithItsOwnWebViewIsNoHost) {
    shell::WindowConfig config;
    // The webview flag is left at its default, unlike in SetUp, and that is what makes ensure_host
    // refuse this window.
    config.label = "other";
    auto other = *shell_.app().create_window(config);
    EXPECT_FALSE(plat::ensure_host(other));
}

TEST_F(NativeViewerHost, MetricsFollowTheWindowFromAnyThread) {
    // Metrics exist from ensure_host until the window closes; before and after, the lookup gives
    // nullopt instead of zeros.
    EXPECT_EQ(plat::window_metrics(VIEWER), std::nullopt);
    ASSERT_TRUE(plat::ensure_host(*window_));
    EXPECT_EQ(plat::window_metrics(VIEWER), (plat::WindowMetrics{1400, 900, 1.0, false}));
    // The event carries the logical size and the scale, and the metrics hold physical pixels: 1000
    // x 600 at scale 2 is 2000 x 1200.
    shell_.window_event(VIEWER, {shell::WindowEvent::Kind::scale_changed, {1000, 600}, 2, false});
    shell_.window_event(VIEWER, {shell::WindowEvent::Kind::minimised, {1000, 600}, 2, true});
    std::optional<plat::WindowMetrics> seen;
    // The join orders the thread's write to seen before the comparison that reads it.
    std::thread([&] { seen = plat::window_metrics(VIEWER); }).join();
    EXPECT_EQ(seen, (plat::WindowMetrics{2000, 1200, 2.0, true}));
    ASSERT_TRUE(window_->close());
    EXPECT_EQ(plat::window_metrics(VIEWER), std::nullopt);
}

TEST_F(NativeViewerHost, ChildBoundsInPhysicalPixelsAreDividedByTheScale) {
    ASSERT_TRUE(plat::ensure_host(*window_));
    auto child = *shell_.app().create_child_webview(VIEWER, "child", {0, 0, 10, 10}, "");
    shell_.set_scale(VIEWER, 2);
    // Each value is halved and then rounded: 89 / 2 = 44.5 becomes 45, and 2624 / 2 = 1312 stays
    // exact.
    plat::set_child_bounds(child, {89, 96, 2624, 88, plat::Units::physical});
    EXPECT_EQ(shell_.webview("child")->bounds, (shell::Rect{45, 48, 1312, 44}));
    // Logical bounds are not divided, whatever the scale, and are just rounded: 44.4 becomes 44.
    plat::set_child_bounds(child, {44.4, 48, 1312, 44, plat::Units::logical});
    EXPECT_EQ(shell_.webview("child")->bounds, (shell::Rect{44, 48, 1312, 44}));
    // Converting a double that does not fit an int is undefined in C++, so values out of range are
    // held at the int limits first.
    plat::set_child_bounds(child, {0, 0, 1e12, -1e12, plat::Units::logical});
    EXPECT_EQ(shell_.webview("child")->bounds, (shell::Rect{0, 0, INT_MAX, INT_MIN}));
}

TEST_F(NativeViewerHost, ASurfaceTheMainLoopNeverMakesTimesOut) {
    // Posts land in the double's queue, which nobody drains while the caller waits.
    plat::testing::set_surface_wait(std::chrono::milliseconds(50));
    gpu::Instance instance;
    auto surface = plat::create_surface(*window_, instance);
    ASSERT_FALSE(surface);
    // Only the beginning is compared; the rest of the message is left open and printed on failure.
    EXPECT_TRUE(surface.error().starts_with("GTK surface creation did not complete: "))
        << surface.error();
    // The late task finds nobody waiting (and, here, no viewport to make a surface on).
    shell_.set_viewport_handles_result(std::unexpected(std::string("gone")));
    // Runs the abandoned task now, while the window still exists, to show that it copes with a
    // caller that has given up.
    shell_.drain();
}

TEST_F(NativeViewerHost, ASurfaceRequestReportsTheHostsError) {
    // Set before the caller thread starts, so the thread and this assignment do not touch the
    // double at the same time.
    shell_.set_viewport_handles_result(
        std::unexpected(std::string("X11 viewport DrawingArea missing")));
    gpu::Instance instance;
    std::optional<std::expected<gpu::Surface, std::string>> surface;
    std::atomic<bool> done{false};
    // create_surface waits for the main loop, so it is called from a second thread while this one
    // runs the loop. Called here directly, it would time out as in the test above.
    std::thread caller([&] {
        surface = plat::create_surface(*window_, instance);
        done = true;
    });
    // The flag is set after the result is stored, and the result is read after the join, so the
    // two threads do not touch it at once.
    EXPECT_TRUE(shell_.run_until([&] { return done.load(); }));
    caller.join();
    ASSERT_FALSE(*surface);
    EXPECT_EQ(surface->error(), "X11 viewport DrawingArea missing");
}

} // namespace
} // namespace quovix
