/*
 * Turns the window's size, its scale factor and the shared panel record into pixel rectangles, and
 * hands them to the child web views and the renderer. A panel operation edits the record first and
 * passes a copy to relayout, which gathers the live window parts, computes the layout and calls
 * apply_layout. The edit is not undone when a later step fails, so the next layout still picks it
 * up. The record, the strip list and the installed hooks have separate mutexes, and the window
 * callbacks and web view moves run with none of them held.
 */
#include "viewer/native_renderer/layout.hpp"

#include "base/logging/logging.hpp"
#include "bridge/schemes/schemes.hpp"
#include "viewer/native_renderer/capture/capture.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "state/panel_state/publishers.hpp"
#include "system/shell/shell.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace quovix::native_renderer::layout {

PanelVisibilityCell PANEL_VISIBILITY;
StripWebViews STRIP_WEBVIEWS;

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer";
constexpr std::string_view NO_RENDERER = "native renderer renderer is not running";

// Guards both hooks below. Readers copy the hook out under the lock and call it afterwards.
std::mutex g_hooks_mutex;
std::shared_ptr<const ViewerWindow> g_window;
ResizeSenderSource g_sender_source;

// Stops at 0, because an unsigned difference would wrap to a huge size when the strips need more
// than a small window has.
std::uint32_t minus(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : 0;
}

std::uint32_t plus(std::uint32_t a, std::uint32_t b) {
    // Added in 64 bits, where two 32-bit values cannot wrap, and only then capped.
    const std::uint64_t sum = std::uint64_t{a} + b;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
}

// A web view's place in the shell's logical pixels, from the layout's physical ones. Edges are
// rounded, not sizes, so that neighbours still meet on a fractional scale.
shell::Rect rect(const Bounds& b, float scale) {
    // A zero, negative or non-finite scale counts as 1, which keeps the division below meaningful.
    const double s = scale > 0.0f && std::isfinite(scale) ? double(scale) : 1.0;
    auto edge = [s](std::uint64_t physical) {
        return static_cast<int>(std::min(std::llround(double(physical) / s), (long long)INT_MAX));
    };
    const int x = edge(b.x);
    const int y = edge(b.y);
    // At scale 1.5, x = 100 and width = 100 give edges 67 and 133, so the width is 66. Rounding
    // the width by itself would give 67 and overlap the neighbour that starts at 133. The far edge
    // is summed in 64 bits so that it cannot wrap.
    return {x, y, edge(std::uint64_t{b.x} + b.width) - x, edge(std::uint64_t{b.y} + b.height) - y};
}

// Must pass before a side is used: the setters treat whatever is not "left" as the right side.
bool known_side(std::string_view side) {
    return side == "left" || side == "right";
}

std::string unknown_side(std::string_view side) {
    return std::string(UNKNOWN_SIDE) + std::string(side);
}

bool viewer_exists(shell::App& app) {
    auto window = app.window(std::string(VIEWER_WINDOW));
    return window && window->exists();
}

// What the steps after a panel change need: the window, both side panels and the sender.
struct Viewer {
    // Shared ownership keeps the callbacks alive through a relayout even if the installed window
    // is replaced meanwhile.
    std::shared_ptr<const ViewerWindow> window;
    shell::WebView left;
    shell::WebView right;
    ResizeSender send;
};

// Gathers all the parts before anything is resized or moved, so a missing one leaves the window as
// it was. The first missing part decides the error text. The four callbacks are tested here
// because calling an empty std::function throws, and relayout calls them without another check.
std::expected<Viewer, std::string> find_viewer(shell::App& app) {
    auto hooks = viewer_window();
    if (!viewer_exists(app) || !hooks || !hooks->inner_size || !hooks->scale_factor ||
        !hooks->unmaximize || !hooks->set_inner_size)
        return std::unexpected(std::string(WINDOW_NOT_RUNNING));
    auto left = app.webview(std::string(LEFT_WEBVIEW));
    if (!left || !left->exists()) return std::unexpected(std::string(LEFT_NOT_RUNNING));
    auto right = app.webview(std::string(RIGHT_WEBVIEW));
    if (!right || !right->exists()) return std::unexpected(std::string(RIGHT_NOT_RUNNING));
    ResizeSenderSource source;
    {
        // Only the copy is made under the lock. The mutex is not recursive, so a source that
        // itself used one of the hook functions would otherwise block on it.
        std::lock_guard lock(g_hooks_mutex);
        source = g_sender_source;
    }
    if (!source) return std::unexpected(std::string(NO_RENDERER));
    auto send = source();
    if (!send) return std::unexpected(std::move(send.error()));
    return Viewer{std::move(hooks), *left, *right, std::move(*send)};
}

// Re-lays the viewer window after a change of the record whose copy is `panels`; the layout
// applied, or the first error.
std::expected<Layout, std::string> relayout(shell::App& app, const PanelVisibility& panels) {
    auto viewer = find_viewer(app);
    if (!viewer) return std::unexpected(std::move(viewer.error()));
    const ViewerWindow& window = *viewer->window;

    // A scripted capture wants a viewport of exactly its size whatever the panels take.
    if (auto capture = ::quovix::native_renderer::capture::capture_viewport_size()) {
        auto scale = window.scale_factor();
        if (!scale) return std::unexpected(std::move(scale.error()));
        // The probe is large enough that the fractional caps on the strips do not bite at ordinary
        // scales. At scale 1 with both app panels closed and no advice it gives 44 left and right,
        // 48 top, 32 bottom and 44 tools, so a 1280 by 720 capture asks for a 1368 by 844 window.
        const Layout probe = Layout::for_window(PROBE_SIZE, PROBE_SIZE, *scale, panels);
        if (auto done = window.unmaximize(); !done) return std::unexpected(std::move(done.error()));
        const WindowSize size{
            plus(plus(capture->first, probe.left), probe.right),
            plus(plus(plus(capture->second, probe.top), probe.bottom), probe.advice)};
        if (auto done = window.set_inner_size(size); !done)
            return std::unexpected(std::move(done.error()));
    }

    // Read back after the possible resize instead of reusing the requested size, so the layout
    // follows what the window reports.
    auto size = window.inner_size();
    if (!size) return std::unexpected(std::move(size.error()));
    auto scale = window.scale_factor();
    if (!scale) return std::unexpected(std::move(scale.error()));
    const Layout layout = Layout::for_window(size->width, size->height, *scale, panels);
    apply_layout(layout, viewer->left, viewer->right, viewer->send);
    return layout;
}

// Changes the record under its lock with `change` (which may refuse by returning false) and
// returns a copy of the result.
template <class Change>
std::optional<PanelVisibility> change_record(Change&& change) {
    // `change` runs with the lock held, so it must not call panel_visibility or relayout. The copy
    // is made before the guard is released and therefore matches this very change.
    std::lock_guard lock(PANEL_VISIBILITY.mutex);
    // Nothing is rolled back on a refusal, so `change` has to decide before it writes.
    if (!change(PANEL_VISIBILITY.record)) return std::nullopt;
    return PANEL_VISIBILITY.record;
}

} // namespace

PanelVisibility PanelVisibility::initial(bool app_layout) {
    PanelVisibility p;
    p.left_open = !app_layout;
    p.right_open = !app_layout;
    p.app_layout = app_layout;
    return p;
}

PanelVisibility panel_visibility() {
    std::lock_guard lock(PANEL_VISIBILITY.mutex);
    return PANEL_VISIBILITY.record;
}

std::uint32_t px(double logical, double scale) {
    const double v = std::round(logical * scale); // halves away from zero
    if (!(v > 0.0)) return 0;                     // NaN too
    // Converting a double beyond the target's range is undefined, so large values are capped
    // before the cast.
    if (v >= static_cast<double>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<std::uint32_t>(v);
}

Layout Layout::for_window(std::uint32_t width, std::uint32_t height, double scale,
                          const PanelVisibility& panels) {
    Layout l;
    l.width = width;
    l.height = height;
    // A closed side panel takes the rail alone. An open one in the app layout adds the rail to its
    // content, 360 + 44 = 404, while an open diagnostic panel replaces the rail with its fixed
    // width.
    double left_logical = RAIL_WIDTH;
    double right_logical = RAIL_WIDTH;
    if (panels.app_layout) {
        if (panels.left_open) left_logical = panels.left_width + RAIL_WIDTH;
        if (panels.right_open) right_logical = panels.right_width + RAIL_WIDTH;
        const double bottom =
            BOTTOM_STRIP_HEIGHT + (panels.advice_visible ? panels.advice_height : 0.0);
        // The caps of a third, a half and a quarter keep strips from swallowing a low window one
        // by one, yet together they can exceed it. At height 120, scale 1 and advice of 80, they
        // give 40 + 60 + 30 = 130, and viewport_height then stops at 0.
        l.top = std::min(px(TOP_STRIP_HEIGHT, scale), height / 3);
        l.bottom = std::min(px(bottom, scale), height / 2);
        l.advice = std::min(px(TOOLS_STRIP_HEIGHT, scale), height / 4);
    } else {
        if (panels.left_open) left_logical = DIAGNOSTIC_LEFT_WIDTH;
        if (panels.right_open) right_logical = DIAGNOSTIC_RIGHT_WIDTH;
    }
    l.left = px(left_logical, scale);
    l.right = px(right_logical, scale);

    // The viewport keeps its minimum width; the panels give way in proportion.
    const std::uint32_t room = minus(width, px(MIN_VIEWPORT_WIDTH, scale));
    // At width 800 and scale 1, panels of 404 and 444 exceed the room of 440. Left becomes 404 *
    // 440 / 848 = 209, and right takes the remaining 231, so rounding loses no pixel and the
    // viewport gets 360. The sum cannot be 0 here because it exceeds the room. A window narrower
    // than the minimum has no room, so both panels shrink to 0 and the viewport takes the full
    // width.
    if (plus(l.left, l.right) > room) {
        const std::uint64_t sum = std::uint64_t{l.left} + l.right;
        l.left = static_cast<std::uint32_t>(std::uint64_t{l.left} * room / sum);
        l.right = room - l.left;
    }
    l.viewport_width = minus(minus(width, l.left), l.right);
    l.scale = static_cast<float>(scale);
    return l;
}

Layout fit_to_texture_limit(Layout layout, std::uint32_t max_side) {
    if (max_side == 0) return layout;
    if (layout.width > max_side) {
        layout.width = max_side;
        // The left panel stays where it is; the viewport ends at the edge of the surface.
        layout.left = std::min(layout.left, max_side);
        // `left` was capped first, so the subtraction cannot wrap. With a limit of 8192, a width
        // of 10000, left 404 and right 444, the viewport shrinks from 9152 to 7788 and right
        // becomes 0.
        layout.viewport_width = std::min(layout.viewport_width, max_side - layout.left);
        layout.right = max_side - layout.left - layout.viewport_width;
    }
    if (layout.height > max_side) {
        layout.height = max_side;
        // The order sets the priority: the top strip takes its height first, then the tools strip,
        // and the bottom strip gets what they leave. Capping in this order also keeps the
        // differences from wrapping.
        layout.top = std::min(layout.top, max_side);
        layout.advice = std::min(layout.advice, max_side - layout.top);
        layout.bottom = std::min(layout.bottom, max_side - layout.top - layout.advice);
    }
    return layout;
}

std::uint32_t Layout::viewport_height() const {
    return minus(minus(minus(height, top), advice), bottom);
}

Bounds Layout::viewport() const {
    return {left, plus(top, advice), viewport_width, viewport_height()};
}

Bounds Layout::left_bounds() const {
    // `advice` is not subtracted: the tools strip spans only the viewport's width, so the side
    // panels run past it.
    return {0, top, left, minus(minus(height, top), bottom)};
}

Bounds Layout::right_bounds() const {
    return {minus(width, right), top, right, minus(minus(height, top), bottom)};
}

Bounds Layout::top_bounds() const {
    return {0, 0, width, top};
}

Bounds Layout::bottom_bounds() const {
    return {0, minus(height, bottom), width, bottom};
}

Bounds Layout::tools_bounds() const {
    return {left, top, viewport_width, advice};
}

bool app_layout_requested() {
    // The user's program is the application layout, however the native viewer was asked for
    // (the stored mode or QUOVIX_NATIVE_RENDERER=1 alone); the bare diagnostic panels only
    // when someone names them.
    return !env_equals(LAYOUT_ENV, "diagnostic");
}

std::string panel_url(bool app_layout, std::string_view panel) {
    if (app_layout) {
        // The application's own page, served by its scheme.
        return std::string(schemes::app_scheme) +
               "://localhost/index.html?panel=" + std::string(panel) +
               (env_equals(SMOKE_ENV, "1") ? "&verify=1" : "");
    }
    return std::string(schemes::native_renderer_scheme) + "://localhost/" + std::string(panel);
}

// A reader that already took a copy keeps the old callbacks alive after this replaces or clears
// them.
void set_viewer_window(std::shared_ptr<const ViewerWindow> window) {
    std::lock_guard lock(g_hooks_mutex);
    g_window = std::move(window);
}

std::shared_ptr<const ViewerWindow> viewer_window() {
    std::lock_guard lock(g_hooks_mutex);
    return g_window;
}

void set_resize_sender_source(ResizeSenderSource source) {
    std::lock_guard lock(g_hooks_mutex);
    g_sender_source = std::move(source);
}

std::optional<Layout> current_layout(const ViewerWindow& window) {
    // Only the two reading callbacks are needed here, so the resizing ones may be unset.
    if (!window.inner_size || !window.scale_factor) return std::nullopt;
    auto size = window.inner_size();
    auto scale = window.scale_factor();
    if (!size || !scale) return std::nullopt;
    return Layout::for_window(size->width, size->height, *scale, panel_visibility());
}

std::optional<Layout> current_layout() {
    auto window = viewer_window();
    if (!window) return std::nullopt;
    return current_layout(*window);
}

void apply_layout(const Layout& layout, shell::WebView& left, shell::WebView& right,
                  const ResizeSender& send) {
    std::vector<shell::WebView> strips;
    {
        // Copied so that the lock is not held while the web views move.
        std::lock_guard lock(STRIP_WEBVIEWS.mutex);
        strips = STRIP_WEBVIEWS.views;
    }
    auto move = [&layout](shell::WebView& view, const Bounds& bounds, std::string_view what) {
        if (auto done = view.set_bounds(rect(bounds, layout.scale)); !done)
            logging::warn(LOG_TARGET, std::string(what) + " resize failed: " + done.error());
    };
    // The strips are placed only as a complete set, since the indices rely on the order top,
    // bottom, tools. An empty list skips them.
    if (strips.size() == 3) {
        move(strips[2], layout.tools_bounds(), "native app tools strip");
        move(strips[0], layout.top_bounds(), "native app top strip");
        move(strips[1], layout.bottom_bounds(), "native app bottom strip");
    }
    move(left, layout.left_bounds(), "native renderer left WebView");
    move(right, layout.right_bounds(), "native renderer right WebView");
    if (send) send(layout);

    shell::App* app = nullptr;
    {
        std::lock_guard lock(APP_HANDLE.mutex);
        app = APP_HANDLE.app;
    }
    if (app) {
        // The floor of 0.1 avoids a division by zero. A 1920 by 1080 window at scale 1.5 is
        // published as 1280 by 720.
        const double s = std::max(static_cast<double>(layout.scale), 0.1);
        panel_state::publish_window(*app, layout.width / s, layout.height / s);
    }
}

Status set_panel(shell::App& app, std::string_view side, bool open) {
    if (!known_side(side)) return std::unexpected(unknown_side(side));
    // This change never refuses, so the optional can be dereferenced directly.
    const PanelVisibility panels = *change_record([&](PanelVisibility& p) {
        (side == "left" ? p.left_open : p.right_open) = open;
        return true;
    });
    auto layout = relayout(app, panels);
    if (!layout) return std::unexpected(std::move(layout.error()));
    logging::info(LOG_TARGET, "native renderer " + std::string(side) + " panel " +
                                  (open ? "opened" : "collapsed") +
                                  "; web/native/web = " + std::to_string(layout->left) + "/" +
                                  std::to_string(layout->viewport_width) + "/" +
                                  std::to_string(layout->right) + " px");
    return {};
}

Status set_panel_width(shell::App& app, std::string_view side, double width) {
    if (!known_side(side)) return std::unexpected(unknown_side(side));
    // std::clamp would let NaN through, so non-finite widths are handled apart. Infinity thus
    // gives 240, not 1100, while a finite 2000 gives 1100.
    const double w = std::isfinite(width) ? std::clamp(width, MIN_PANEL_WIDTH, MAX_PANEL_WIDTH)
                                          : MIN_PANEL_WIDTH;
    // The width is stored for a closed panel too and takes effect once that panel opens.
    const PanelVisibility panels = *change_record([&](PanelVisibility& p) {
        (side == "left" ? p.left_width : p.right_width) = w;
        return true;
    });
    auto layout = relayout(app, panels);
    if (!layout) return std::unexpected(std::move(layout.error()));
    return {};
}

Status hub_memory_advice(shell::App& app, bool visible) {
    // A missing window counts as success and leaves the record alone, unlike in set_panel, which
    // stores the change and then reports the error.
    if (!viewer_exists(app)) return {};
    const PanelVisibility panels = *change_record([&](PanelVisibility& p) {
        p.advice_visible = visible;
        return true;
    });
    auto layout = relayout(app, panels);
    if (!layout) return std::unexpected(std::move(layout.error()));
    return {};
}

void hub_memory_advice_height(shell::App& app, double height) {
    if (!std::isfinite(height) || !viewer_exists(app)) return;
    // Rounded up before clamping: 81.2 becomes 82, and 300 becomes 240.
    const double h = std::clamp(std::ceil(height), MIN_ADVICE_HEIGHT, MAX_ADVICE_HEIGHT);
    const auto panels = change_record([&](PanelVisibility& p) {
        // A repeated height is refused, which yields no copy and so no relayout when the page
        // reports the same value again.
        if (std::abs(h - p.advice_height) < 1.0) return false;
        p.advice_height = h;
        return true;
    });
    // There is no result to carry an error, so a failed relayout is dropped and the new height
    // waits in the record.
    if (panels) (void)relayout(app, *panels);
}

namespace testing {

void reset() {
    {
        std::lock_guard lock(PANEL_VISIBILITY.mutex);
        PANEL_VISIBILITY.record = PanelVisibility::initial(true);
    }
    {
        std::lock_guard lock(STRIP_WEBVIEWS.mutex);
        STRIP_WEBVIEWS.views.clear();
    }
    // Taken after the other two locks are released, so no two are held together.
    std::lock_guard lock(g_hooks_mutex);
    g_window.reset();
    g_sender_source = nullptr;
}

} // namespace testing
} // namespace quovix::native_renderer::layout
