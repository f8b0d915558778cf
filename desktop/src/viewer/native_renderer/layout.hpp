// The division of the viewer window "native-renderer" between the viewport in the middle and the
// child web views around it: the left and right side panels and, in the app layout, the top,
// bottom and tools strips (the tools strip sits above the viewport; a `Layout` calls its height
// `advice`).
//
// The computation is pure (`Layout::for_window` over the window's size, the scale factor and
// the panel-visibility record); the panel operations change the record under its lock, then,
// with the lock released, re-lay the window: they move the child web views, tell the renderer
// its new viewport through the resize sender and publish the window's logical size.
//
// What the panel operations need of the viewer window itself (its inner size and scale factor,
// un-maximising and resizing it) reaches them through `ViewerWindow`, a set of callbacks the
// window installs while it exists (`set_viewer_window`). Everything but `current_layout` runs
// on the main thread; the renderer thread calls `current_layout`, so the installed `inner_size`
// and `scale_factor` must be safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {
class App;
class WebView;
} // namespace quovix::shell

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::native_renderer::layout {

using Status = std::expected<void, std::string>;

// Labels of the viewer window and its children.
inline constexpr std::string_view VIEWER_WINDOW = "native-renderer";
inline constexpr std::string_view LEFT_WEBVIEW = "native-renderer-left";
inline constexpr std::string_view RIGHT_WEBVIEW = "native-renderer-right";
inline constexpr std::string_view TOP_STRIP = "native-app-top";
inline constexpr std::string_view BOTTOM_STRIP = "native-app-bottom";
inline constexpr std::string_view TOOLS_STRIP = "native-app-tools";

inline constexpr std::string_view LAYOUT_ENV = "QUOVIX_NATIVE_LAYOUT";
inline constexpr std::string_view GRAPHICS_TEST_ENV = "QUOVIX_NATIVE_GRAPHICS_TEST";
inline constexpr std::string_view SMOKE_ENV = "QUOVIX_NATIVE_RENDERER_SMOKE";

// Sizes in logical pixels.
inline constexpr double RAIL_WIDTH = 44.0; // a closed side panel of the app layout
inline constexpr double TOP_STRIP_HEIGHT = 48.0;
inline constexpr double BOTTOM_STRIP_HEIGHT = 32.0; // plus the memory advice while it shows
inline constexpr double TOOLS_STRIP_HEIGHT = 44.0;
inline constexpr double MIN_VIEWPORT_WIDTH = 360.0;
inline constexpr double DIAGNOSTIC_LEFT_WIDTH = 280.0; // open; closed ones keep the rail
inline constexpr double DIAGNOSTIC_RIGHT_WIDTH = 320.0;
inline constexpr double MIN_PANEL_WIDTH = 240.0;
inline constexpr double MAX_PANEL_WIDTH = 1100.0;
inline constexpr double MIN_ADVICE_HEIGHT = 48.0;
inline constexpr double MAX_ADVICE_HEIGHT = 240.0;

// Probe windows (physical pixels) whose layout gives the strip and panel sizes independent of
// the real window: start-up and capture sizing use the first, the camera-pose sender the second.
inline constexpr std::uint32_t PROBE_SIZE = 4096;
inline constexpr std::uint32_t POSE_PROBE_SIZE = 32768;

// Error texts.
inline constexpr std::string_view UNKNOWN_SIDE = "unknown native renderer panel side: ";
inline constexpr std::string_view WINDOW_NOT_RUNNING = "native renderer window is not running";
inline constexpr std::string_view LEFT_NOT_RUNNING = "native renderer left WebView is not running";
inline constexpr std::string_view RIGHT_NOT_RUNNING =
    "native renderer right WebView is not running";

// Which panels show and how wide (logical pixels).
struct PanelVisibility {
    double advice_height = 80.0; // extra bottom strip while memory advice shows; 48..240
    double left_width = 360.0;   // the left panel's content when open; 240..1100
    double right_width = 400.0;
    bool left_open = false;
    bool right_open = false;
    bool app_layout = true; // app (true) or diagnostic layout; fixed at start-up
    bool advice_visible = false;
    // The telemetry panel shows; the renderer publishes its frame figures only while it does.
    bool telemetry_visible = true;

    // The record the viewer window starts with: in the app layout both side panels start
    // closed (only their rails show), in the diagnostic layout both open.
    static PanelVisibility initial(bool app_layout);
    bool operator==(const PanelVisibility&) const = default;
};

struct PanelVisibilityCell {
    std::mutex mutex;
    PanelVisibility record = PanelVisibility::initial(true);
};
// The one record of the process; hold its lock only to read or change the record, never while
// the window is resized.
extern PanelVisibilityCell PANEL_VISIBILITY;
// A copy of the record, taken under its lock.
PanelVisibility panel_visibility();

// A rectangle of the window in physical pixels.
struct Bounds {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Bounds&) const = default;
};

// The window's division in physical pixels (`scale` aside). The viewport is at (`left`,
// `top` + `advice`), `viewport_width` wide and `height` - `top` - `advice` - `bottom` high.
struct Layout {
    std::uint32_t width = 0; // the window's inner size
    std::uint32_t height = 0;
    std::uint32_t top = 0;    // top strip
    std::uint32_t bottom = 0; // bottom strip, with the memory advice while it shows
    std::uint32_t advice = 0; // the tools strip above the viewport
    float scale = 1.0f;
    std::uint32_t left = 0; // left panel
    std::uint32_t viewport_width = 0;
    std::uint32_t right = 0; // right panel

    // Pure. `scale` is the display's scale factor (physical per logical pixel).
    static Layout for_window(std::uint32_t width, std::uint32_t height, double scale,
                             const PanelVisibility& panels);

    // Each subtraction stops at 0.
    std::uint32_t viewport_height() const;
    Bounds viewport() const;
    // The child web views' rectangles.
    Bounds left_bounds() const;
    Bounds right_bounds() const;
    Bounds top_bounds() const;
    Bounds bottom_bounds() const;
    Bounds tools_bounds() const;

    bool operator==(const Layout&) const = default;
};

// `layout` as the renderer may draw it on a device whose textures are at most `max_side` pixels
// a side: a window larger than that (a saved size from another screen, say) keeps its panels
// and strips, and the surface, the viewport and every target end at max_side. Unchanged when
// it fits (or when max_side is 0).
Layout fit_to_texture_limit(Layout layout, std::uint32_t max_side);

// round(x * scale), halves away from zero, clamped to 0..4294967295.
std::uint32_t px(double logical, double scale);

// Whether the app layout is used: always, unless QUOVIX_NATIVE_LAYOUT is exactly "diagnostic"
// (a graphics test, a capture, a developer's look at the bare panels).
bool app_layout_requested();
// The page of panel "left", "right" or "tools" (the app layout's strips use "top" and "bottom").
std::string panel_url(bool app_layout, std::string_view panel);

// What the panel operations need of the viewer window. `unmaximize` and `set_inner_size` run on
// the main thread; `inner_size` and `scale_factor` may be called from any thread.
struct WindowSize {
    std::uint32_t width = 0; // physical pixels
    std::uint32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};
// All four must be set.
struct ViewerWindow {
    std::function<std::expected<WindowSize, std::string>()> inner_size;
    std::function<std::expected<double, std::string>()> scale_factor;
    std::function<Status()> unmaximize;
    std::function<Status(WindowSize)> set_inner_size; // physical pixels
};
// The window installs its callbacks when it is built and removes them (nullptr) when it is
// destroyed.
void set_viewer_window(std::shared_ptr<const ViewerWindow> window);
std::shared_ptr<const ViewerWindow> viewer_window();

// How a new layout reaches the renderer (a RenderCommand::Resize on the render inbox). A send
// that fails is ignored.
using ResizeSender = std::function<void(const Layout&)>;
// Where the panel operations take their sender from: the render inbox as it is now, or the
// inbox's error ("native renderer renderer is not running", ...). Installed with the inbox.
using ResizeSenderSource = std::function<std::expected<ResizeSender, std::string>()>;
void set_resize_sender_source(ResizeSenderSource source);

// The app layout's three strips (top, bottom, tools), set by start-up; empty in the
// diagnostic layout.
struct StripWebViews {
    std::mutex mutex;
    std::vector<shell::WebView> views; // top, bottom, tools
};
extern StripWebViews STRIP_WEBVIEWS;

// The layout of the window as it is now under the current panel visibility; nothing when its
// size or scale factor cannot be read or no window is installed.
std::optional<Layout> current_layout(const ViewerWindow& window);
std::optional<Layout> current_layout();

// Moves the strips and the side web views to their rectangles (a failure is logged and the
// next move still made), sends the layout to the renderer and, when the application handle is
// known, publishes the window's logical size.
void apply_layout(const Layout& layout, shell::WebView& left, shell::WebView& right,
                  const ResizeSender& send);

// IPC `native_spike_set_panel` {side, open} and `native_panel_width` {side, width}.
Status set_panel(shell::App& app, std::string_view side, bool open);
Status set_panel_width(shell::App& app, std::string_view side, double width);
// The hub's follow-ups of "renderer.memoryAdvice" (shown exactly when the value is not null)
// and "renderer.memoryAdviceHeight".
Status hub_memory_advice(shell::App& app, bool visible);
void hub_memory_advice_height(shell::App& app, double height);

// The bodies of `native_spike_set_panel` and `native_panel_width`.
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app);

namespace testing {
// The initial app-layout record, no window, no sender source, no strips.
void reset();
} // namespace testing

} // namespace quovix::native_renderer::layout
