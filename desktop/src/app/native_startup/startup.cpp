/*
 * Brings up the native viewer: it creates a window without a page of its own, attaches the web
 * panels as children, opens the command channels and starts the renderer thread, then shows the
 * window and opens what the launch asked for. Window events are turned into layout updates and
 * renderer commands, and closing the window shuts the renderer down. If the renderer cannot start,
 * one path shows an error and another hands the files to the web viewer in the main window. Layout
 * works in physical pixels and the windows in logical ones, so sizes are converted wherever the
 * two meet.
 */
#include "app/native_startup/startup.hpp"
#include "app/native_startup/startup_internal.hpp"

#include "base/logging/logging.hpp"
#include "bridge/open_hook/open_hook.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "viewer/native_renderer/capture/capture.hpp"
#include "models/native_files/load_port.hpp"
#include "models/native_files/file_drop.hpp"
#include "models/native_files/launch_paths.hpp"
#include "models/native_files/open_queue.hpp"
#include "viewer/native_geometry_cache/directory.hpp"
#include "viewer/native_geometry_cache/scan_cache.hpp"
#include "windows/native_panels/layout.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/harness.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "app/native_startup/load_wiring.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/publishers.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/panel_state/window_titles.hpp"
#include "system/platform/native_input.hpp"
#include "system/platform/viewer_host.hpp"
#include "state/renderer_settings/resume.hpp"
#include "state/renderer_settings/store.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace quovix::native_renderer {

// Decides what closing the viewer means: while false, a close request ends the whole program; once
// fall_back_to_webview has set it, only the viewer goes. start and the test reset clear it.
std::atomic<bool> WEBVIEW_FALLBACK_ACTIVE{false};

namespace startup {
namespace {

using shell::WindowEvent;

// Tool windows of the viewer that go with it.
constexpr std::string_view TOOL_WINDOWS[] = {"native-sun",    "native-section", "native-grids",
                                             "native-points", "native-markup",  "native-clip",
                                             "native-walk"};
// Compared as a prefix, unlike the other names here, so that a label such as "native-popup-3"
// matches too.
constexpr std::string_view POPUP_PREFIX = "native-popup-";
constexpr std::string_view TABLES_WINDOW = "native-tables";
constexpr std::string_view EXPORT_WINDOW = "native-export";
constexpr std::string_view CLEANUP_THREAD = "native-cache-cleanup";
constexpr std::string_view MAIN_WINDOW = "main";
// The longest resize_viewer blocks its caller while the main loop gets to the posted work.
constexpr std::chrono::seconds RESIZE_WAIT{2};

// The launch's arguments, kept for a fall-back that must still open the file they name.
struct LaunchArgs {
    // Guards args: start writes them, and launch_paths may read them later from another thread.
    std::mutex mutex;
    std::vector<std::string> args;
};

LaunchArgs& launch_args() {
    static LaunchArgs a;
    return a;
}

// Collects uncaught errors and unhandled rejections of the left panel's page, for self-checks.
constexpr std::string_view PANEL_ERRORS_SCRIPT =
    "window.__quovixPanelErrors=[];"
    "window.addEventListener('error',function(e){window.__quovixPanelErrors.push(String("
    "e.error&&e.error.stack?e.error.stack:e.message));});"
    "window.addEventListener('unhandledrejection',function(e){window.__quovixPanelErrors.push("
    "String(e.reason&&e.reason.stack?e.reason.stack:e.reason));});";

// An unset variable and an empty one both come back as "". Where the difference matters,
// env_present tells them apart.
std::string env_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? value : "";
}

// True for a variable set to the empty string as well.
bool env_present(std::string_view name) {
    return std::getenv(std::string(name).c_str()) != nullptr;
}

// Rounds halves away from zero, so 101 logical pixels at scale 1.5 give 151.5 and then 152. The
// clamp comes before the cast because converting a double outside the target's range is undefined
// behaviour.
std::uint32_t to_physical(int logical, double scale) {
    const double value = std::round(static_cast<double>(logical) * scale);
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

// The result is at least 1, so a window size never becomes zero: 0 physical pixels give 1, and
// 1201 at scale 2 give 600.5, rounded to 601. Positions use to_logical_coordinate instead, where 0
// is a valid answer.
int to_logical(std::uint64_t physical, double scale) {
    return static_cast<int>(
        std::clamp(std::round(static_cast<double>(physical) / scale), 1.0, 2147483647.0));
}

// Never below 1, also when the window cannot tell its scale, so the callers may divide by it.
double scale_of(const shell::Window& window) {
    return std::max(1, window.scale_factor().value_or(1));
}

// The callbacks through which the layout's panel operations and the renderer thread see the
// window: size and scale from the host's metrics (safe anywhere), resizing on the main thread.
std::shared_ptr<const layout::ViewerWindow> viewer_callbacks(const shell::Window& window) {
    auto callbacks = std::make_shared<layout::ViewerWindow>();
    const std::string label = window.label();
    // Captures only the label and looks the metrics up on each call. Once the host has no metrics
    // for that label, the caller gets WINDOW_NOT_RUNNING instead of an old size.
    callbacks->inner_size = [label]() -> std::expected<layout::WindowSize, std::string> {
        auto metrics = platform::linux::window_metrics(label);
        if (!metrics) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
        return layout::WindowSize{metrics->width, metrics->height};
    };
    callbacks->scale_factor = [label]() -> std::expected<double, std::string> {
        auto metrics = platform::linux::window_metrics(label);
        if (!metrics) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
        return metrics->scale;
    };
    // The lambda owns a copy of the window handle and is mutable because it calls a changing
    // operation on that copy.
    callbacks->unmaximize = [window = shell::Window(window)]() mutable -> layout::Status {
        return window.unmaximise();
    };
    callbacks->set_inner_size =
        [window = shell::Window(window)](layout::WindowSize size) mutable -> layout::Status {
        // Read on every call, since the window may have moved to a screen with another scale after
        // the callbacks were made.
        const double scale = scale_of(window);
        return window.set_size({to_logical(size.width, scale), to_logical(size.height, scale)});
    };
    return callbacks;
}

// The sender the layout uses for RenderCommand::Resize: a clone of RENDER_TX's, taken when a
// panel operation asks.
std::expected<layout::ResizeSender, std::string> resize_sender() {
    // With no render channel this is an error the panel operation can report. Otherwise the clone
    // moves into the returned function, which stays usable on its own and ignores the outcome of a
    // send.
    std::optional<runtime::Sender<RenderCommand>> tx = api::render_tx();
    if (!tx) return std::unexpected(std::string(api::RENDERER_NOT_RUNNING));
    return layout::ResizeSender([tx = std::move(*tx)](const layout::Layout& l) {
        (void)api::send_on(tx, RenderCommand{command::Resize{l}});
    });
}

// A sender for the window's own events: none while no renderer runs.
layout::ResizeSender current_resize_sender() {
    // Turns the error of resize_sender into an empty function, because a window event has nobody
    // to report it to.
    auto send = resize_sender();
    return send ? std::move(*send) : layout::ResizeSender{};
}

// Builds the layout from the size and scale the event carries, converted to physical pixels. For
// example, 1400 by 900 at scale 2 is laid out as 2800 by 1800.
void relay(shell::App& app, const shell::Window& window, int scale_factor, shell::Size inner) {
    const double scale = std::max(1, scale_factor);
    const layout::Layout next = layout::Layout::for_window(to_physical(inner.width, scale),
                                                           to_physical(inner.height, scale), scale,
                                                           layout::panel_visibility());
    auto left = app.webview(std::string(LEFT_LABEL));
    auto right = app.webview(std::string(RIGHT_LABEL));
    // Applied only when both side panels exist. The native panels are laid out afterwards in
    // either case, so they come after any new layout.
    if (left && right) layout::apply_layout(next, *left, *right, current_resize_sender());
    quovix::native_panels::layout_all(app);
    (void)window;
}

// Closes popups by label prefix and the tables, export and tool windows by exact label; other
// windows stay open. Each window is looked up again by its label, and one that is already gone is
// skipped.
void close_viewer_windows(shell::App& app) {
    for (const std::string& label : app.window_labels()) {
        bool tool =
            label.starts_with(POPUP_PREFIX) || label == TABLES_WINDOW || label == EXPORT_WINDOW;
        for (std::string_view name : TOOL_WINDOWS) tool = tool || label == name;
        if (!tool) continue;
        if (auto window = app.window(label)) (void)window->close();
    }
}

// Only the close request that quits the program returns true; every other path returns false,
// including the one during a fall-back to the web viewer.
bool on_viewer_event(shell::App& app, const shell::Window& window, const WindowEvent& event) {
    switch (event.kind) {
    case WindowEvent::Kind::resized:
    case WindowEvent::Kind::scale_changed:
        relay(app, window, event.scale, event.inner);
        return false;
    case WindowEvent::Kind::moved:
        quovix::native_panels::layout_all(app);
        return false;
    case WindowEvent::Kind::exposed:
        // The idle renderer draws nothing by itself: the uncovered part would keep the picture
        // of whatever lay over it.
        (void)api::send_render(RenderCommand{command::Expose{}});
        return false;
    case WindowEvent::Kind::close_requested:
        if (WEBVIEW_FALLBACK_ACTIVE.load()) return false; // the web viewer carries on
        logging::info(LOG_TARGET, "native main window closed: exiting application");
        // Comes before quit because stop_for_exit finds the viewer by its label and does nothing
        // once that window is gone.
        stop_for_exit(app);
        app.quit();
        return true;
    case WindowEvent::Kind::destroyed:
        // The teardown order matters: Shutdown is sent while the channels still exist, and only
        // then are they cleared. Emptying the sender source and the viewer window last keeps later
        // layout calls from reaching a destroyed window.
        device::clear_backend_start();
        quovix::native_panels::close_all(app);
        close_viewer_windows(app);
        (void)api::send_render(RenderCommand{command::Shutdown{}});
        protocol::clear_channels();
        layout::set_resize_sender_source({});
        layout::set_viewer_window(nullptr);
        return false;
    default:
        return false;
    }
}

// Runs detached, so the start does not wait for the two cleanups. The catch deals with a thread
// that cannot be created: the cleanup is then skipped with a warning and the start goes on.
void start_cache_cleanup() {
    try {
        std::thread([] {
            pthread_setname_np(pthread_self(), std::string(CLEANUP_THREAD).c_str());
            native_geometry_cache::cleanup_abandoned_current();
            native_geometry_cache::scan_cache::cleanup_abandoned_current();
        }).detach();
    } catch (const std::system_error& error) {
        logging::warn(LOG_TARGET,
                      std::string("native cache cleanup could not start: ") + error.what());
    }
}

// Like to_logical, but with 0 as the lower bound: a panel at x = 0 must stay at the edge, and a
// hidden strip of width 0 must not turn into one pixel.
int to_logical_coordinate(std::uint32_t physical, double scale) {
    return static_cast<int>(
        std::clamp(std::round(static_cast<double>(physical) / scale), 0.0, 2147483647.0));
}

// Takes bounds in physical pixels, as Layout gives them, and rounds each of the four values
// separately. The viewer window must already exist, since the child is attached to it by label.
std::expected<shell::WebView, std::string> add_child(shell::App& app, std::string_view label,
                                                     const layout::Bounds& bounds,
                                                     const std::string& url, double scale) {
    const shell::Rect rect{
        to_logical_coordinate(bounds.x, scale), to_logical_coordinate(bounds.y, scale),
        to_logical_coordinate(bounds.width, scale), to_logical_coordinate(bounds.height, scale)};
    return app.create_child_webview(std::string(WINDOW_LABEL), std::string(label), rect, url);
}

// The handler keeps its own copy of the label, as it runs long after this call has returned.
void log_page_loads(shell::WebView& view) {
    (void)view.on_page_load([label = view.label()](bool finished, const std::string& url) {
        logging::info(LOG_TARGET, "native renderer WebView " + label + ": " +
                                      (finished ? "finished" : "started") + " " + url);
    });
}

using Status = std::expected<void, std::string>;

// Picks at most one thing to open, and the first match wins: a federation, the points test, a
// capture or bench run, the auto-open file, then a file among the arguments. With the application
// layout, the last two are left alone. Nothing to open counts as success.
Status open_scripted(shell::App& app, bool app_layout, const std::vector<std::string>& args) {
    if (env_present(FEDERATION_ENV)) {
        // Here the federation test switch takes precedence over the path: nothing is opened and
        // the start still succeeds.
        if (env_text(FEDERATION_TEST_ENV) == "1") return {};
        return native_files::load_port::open_federation(app, env_text(FEDERATION_ENV));
    }
    // Kept apart from the path, because an unset variable also reads as "" and must give an error
    // in the modes that need a file.
    const bool auto_open = env_present(AUTO_OPEN_ENV);
    const std::string path = env_text(AUTO_OPEN_ENV);
    if (env_text(POINTS_TEST_ENV) == "1") {
        if (!auto_open)
            return std::unexpected("environment variable " + std::string(AUTO_OPEN_ENV) +
                                   " not found");
        // The open queue blocks until the open lock is free; it runs on the pool so that the
        // main loop it may need keeps turning. Its failure is the self-check's to report.
        runtime::spawn_blocking([&app, path] {
            // Runs after open_scripted has already returned success, so a failure can only be
            // logged.
            auto opened = native_files::open_request(app, {path}, false, {});
            if (!opened) logging::error(LOG_TARGET, "native points test open: " + opened.error());
        });
        return {};
    }
    // Both modes work on a named file and go straight to the load port instead of through the open
    // queue.
    if (::quovix::native_renderer::capture::capture_path() || harness::bench_enabled()) {
        if (!auto_open) return std::unexpected(std::string(CAPTURE_NEEDS_AUTO_OPEN));
        return native_files::load_port::open_ifc(path, 0);
    }
    if (!app_layout && auto_open) return native_files::load_port::open_ifc(path, 0);
    // The application layout's top strip asks for the launch's file itself once it has loaded.
    if (!app_layout)
        if (auto named = native_files::native_path_from_args(args)) open_launch_path(app, *named);
    return {};
}

} // namespace

void open_launch_path(shell::App& app, const std::string& path) {
    open_launch_paths(app, {path});
}

void open_launch_paths(shell::App& app, const std::vector<std::string>& paths, bool add) {
    if (paths.empty()) return;
    bool app_layout = false;
    {
        // The lock is held only to copy the flag, not during the open that follows.
        std::lock_guard lock(layout::PANEL_VISIBILITY.mutex);
        app_layout = layout::PANEL_VISIBILITY.record.app_layout;
    }
    // When the native layout takes the paths, the queue below must not see them as well, or they
    // would be opened twice. If it declines, the queue is the way left.
    if (app_layout && native_files::open_paths_in_native_layout(app, paths, add)) {
        native_files::log_refused_launch_scans(paths);
        return;
    }
    // The open queue, as the application layout's open button reaches it: the model gets its
    // hub record before it loads. It blocks until the open lock is free, so it runs on the pool
    // while the main loop turns.
    runtime::spawn_blocking([&app, paths, add] {
        auto opened = native_files::open_request(app, paths, add, {});
        std::string problem = opened ? std::string() : opened.error();
        // An open can succeed with some files refused. The first refusal is then reported as the
        // load status, but the error notice further down is posted only when the whole request
        // failed.
        if (opened && !opened->problems.empty()) problem = opened->problems.front();
        if (problem.empty()) return;
        logging::warn(LOG_TARGET, "native launch file not opened: " + problem);
        emit_load_status("error", problem);
        // Nothing opened: the queue posted nothing, and the status strip is where the user looks.
        if (!opened)
            if (auto state = panel_state::shared_state(app))
                panel_state::post_error_notice(*state, problem);
    });
}

// Does nothing without a viewer window. Otherwise it clears the backend-start mark and asks the
// renderer thread to stop, without waiting for it; the window itself stays open.
void stop_for_exit(shell::App& app) {
    if (!app.window(std::string(WINDOW_LABEL))) return;
    device::clear_backend_start();
    (void)api::send_render(RenderCommand{command::Shutdown{}});
}

// The steps depend on their order: load hooks before any open, panel visibility before the first
// layout, the window before its children, channels before the renderer thread, and the event
// handler before the window is shown. The first step that fails ends the start with its error.
std::expected<void, std::string> start(shell::App& app, const std::vector<std::string>& args) {
    start_cache_cleanup();
    WEBVIEW_FALLBACK_ACTIVE = false;
    {
        // A copy outlives this call, so launch_paths can still find the file if the renderer gives
        // up later.
        LaunchArgs& launch = launch_args();
        std::lock_guard lock(launch.mutex);
        launch.args = args;
    }
    {
        // resize_viewer reaches the app through this pointer and reports WINDOW_NOT_RUNNING while
        // it is null.
        std::lock_guard lock(APP_HANDLE.mutex);
        APP_HANDLE.app = &app;
    }
    // Before any open (the scripted one below, or the page's) can reach the load queue.
    load::install_load_pipeline(app, load::default_job_runner());

    const bool app_layout = layout::app_layout_requested();
    {
        std::lock_guard lock(layout::PANEL_VISIBILITY.mutex);
        // Set before any layout is computed, as Layout::for_window below takes its panel sizes
        // from this record.
        layout::PANEL_VISIBILITY.record = layout::PanelVisibility::initial(app_layout);
    }

    shell::WindowConfig config;
    config.label = std::string(WINDOW_LABEL);
    config.title = panel_state::window_title(app, WINDOW_LABEL);
    config.size = INNER_SIZE;
    config.min_size = MIN_INNER_SIZE;
    // The window gets no page of its own; the web content comes from the child views added below,
    // which leave the middle to the renderer.
    config.webview = false;
    auto made = app.create_window(config);
    if (!made) return std::unexpected(made.error());
    shell::Window window = *made;

    // The host comes first because the callbacks set next read their size and scale from its
    // metrics.
    if (auto hosted = platform::linux::ensure_host(window); !hosted) return hosted;
    layout::set_viewer_window(viewer_callbacks(window));

    // A capture asks for a viewport size, not a window size. Laying out a probe window shows how
    // much the panels take, and that is added on top: a 1200 pixel viewport between two 300 pixel
    // panels needs 1800 physical pixels, or 900 logical at scale 2.
    if (auto capture = ::quovix::native_renderer::capture::capture_viewport_size()) {
        const double scale = scale_of(window);
        const layout::Layout probe = layout::Layout::for_window(
            layout::PROBE_SIZE, layout::PROBE_SIZE, scale, layout::panel_visibility());
        // Summed in 64 bits, so a large requested size plus the panels cannot wrap around.
        const std::uint64_t width = std::uint64_t{capture->first} + probe.left + probe.right;
        const std::uint64_t height =
            std::uint64_t{capture->second} + probe.top + probe.bottom + probe.advice;
        if (auto sized = window.set_size({to_logical(width, scale), to_logical(height, scale)});
            !sized)
            return sized;
    }

    const double scale = scale_of(window);
    // Asks for the size the window really has, which can differ from the configured one after the
    // capture step; INNER_SIZE stands in when the window cannot tell.
    const shell::Size inner = window.size().value_or(INNER_SIZE);
    const layout::Layout first = layout::Layout::for_window(to_physical(inner.width, scale),
                                                            to_physical(inner.height, scale), scale,
                                                            layout::panel_visibility());

    auto left = add_child(app, LEFT_LABEL, first.left_bounds(),
                          layout::panel_url(app_layout, "left"), scale);
    if (!left) return std::unexpected(left.error());
    (void)left->add_init_script(std::string(PANEL_ERRORS_SCRIPT));
    log_page_loads(*left);
    auto right = add_child(app, RIGHT_LABEL, first.right_bounds(),
                           layout::panel_url(app_layout, "right"), scale);
    if (!right) return std::unexpected(right.error());
    log_page_loads(*right);

    if (app_layout) {
        // The top and bottom strips are app pages like the panels, "&verify=1" included.
        auto strip_url = [](std::string_view panel) {
            // Swaps the ten characters "panel=left" in the left panel's address for the strip's
            // own name, so the other parameters stay as they are. The address must contain that
            // text: find would otherwise return npos, and replace would throw.
            std::string url = layout::panel_url(true, "left");
            return url.replace(url.find("panel=left"), 10, "panel=" + std::string(panel));
        };
        auto top = add_child(app, TOP_LABEL, first.top_bounds(), strip_url("top"), scale);
        if (!top) return std::unexpected(top.error());
        auto bottom =
            add_child(app, BOTTOM_LABEL, first.bottom_bounds(), strip_url("bottom"), scale);
        if (!bottom) return std::unexpected(bottom.error());
        auto tools = add_child(app, TOOLS_LABEL, first.tools_bounds(),
                               layout::panel_url(true, "tools"), scale);
        if (!tools) return std::unexpected(tools.error());
        // Published together under the lock, in the order top, bottom, tools, once all three
        // exist.
        std::lock_guard lock(layout::STRIP_WEBVIEWS.mutex);
        layout::STRIP_WEBVIEWS.views = {*top, *bottom, *tools};
    }

    const std::string theme = env_text(START_THEME_ENV);
    // Only these two exact words are accepted; with any other value, or none, the theme is left
    // untouched.
    if (theme == "dark" || theme == "light")
        panel_state::set_shared(app, "theme", nlohmann::json(theme), "hub");

    // Opened before apply_layout and the thread start: the resize sender used below needs a
    // channel to clone, and the thread takes over both receiving ends.
    runtime::Receiver<RenderCommand> render_inbox = protocol::open_render_channel();
    runtime::Receiver<ModelCommand> model_inbox = protocol::replace_model_channel();
    layout::set_resize_sender_source(resize_sender);

    layout::apply_layout(first, *left, *right, current_resize_sender());

    if (auto input = platform::linux::install_native_input(window); !input) return input;
    // Works out the drop area anew on each call, so it follows panel and window changes. It is the
    // viewport in logical pixels: an x of 600 at scale 2 becomes 300. Without a layout there is no
    // area, and a scale of zero or less counts as 1.
    native_files::NativeDrop drop{[]() -> std::optional<shell::Rect> {
        auto current = layout::current_layout();
        if (!current) return std::nullopt;
        const double scale = current->scale > 0 ? current->scale : 1.0;
        const layout::Bounds v = current->viewport();
        auto logical = [scale](std::uint32_t p) {
            return static_cast<int>(std::lround(p / scale));
        };
        return shell::Rect{logical(v.x), logical(v.y), logical(v.width), logical(v.height)};
    }};
    if (auto dropping = native_files::install_file_drop(app, window, std::move(drop)); !dropping)
        return dropping;

    thread::Hooks hooks;
    // Captures a copy of the window handle, since the hook outlives this function; the app is held
    // by reference and must live as long as the thread.
    hooks.create_renderer = [&app, window](const layout::Layout& l) {
        return detail::create_renderer(app, window, l);
    };
    hooks.is_minimized = [label = window.label()]() -> std::expected<bool, std::string> {
        auto metrics = platform::linux::window_metrics(label);
        if (!metrics) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
        return metrics->minimised;
    };
    hooks.current_layout = [] { return layout::current_layout(); };
    // handle_command stays empty: the thread takes the dispatcher for it, and binding it here
    // would compile the command's moves into this file once more.
    hooks.show_start_error = [&app](const std::string& message) { show_start_error(app, message); };
    hooks.fall_back_to_webview = [&app](const std::string& message) {
        fall_back_to_webview(app, message);
    };
    // Both receivers are moved in, so from here on only the thread can read commands. The first
    // layout goes along to give it a size to begin with.
    thread::Start run{std::move(render_inbox),
                      std::move(model_inbox),
                      first,
                      app_layout,
                      std::move(hooks),
                      nullptr};
    if (auto started = thread::start(std::move(run)); !started) return started;

    (void)window.add_event_handler(
        [&app, window](const WindowEvent& event) { return on_viewer_event(app, window, event); });

    // Shown only after the event handler is in place, so the resize and expose events that showing
    // causes are not missed.
    if (auto shown = window.show(); !shown) return shown;
    if (auto focused = window.focus(); !focused) return focused;

    char line[160];
    std::snprintf(line, sizeof line,
                  "native renderer started: %ux%u @ %.2fx; web/native/web = %u/%u/%u px",
                  first.width, first.height, static_cast<double>(first.scale), first.left,
                  first.viewport_width, first.right);
    logging::info(LOG_TARGET, line);

    // Comes after the thread start, so a load has a renderer to go to. A requested test begins
    // only once this open was accepted.
    if (auto opened = open_scripted(app, app_layout, args); !opened) return opened;
    harness::start_requested_test(app);
    return {};
}

std::string start_error_text(std::string_view message, std::string_view log_directory) {
    return "Quovix could not start its 3D renderer on this computer.\n\n" + std::string(message) +
           "\n\nPlease use the Quovix web viewer in your browser instead, and send us the "
           "log:\n" +
           std::string(log_directory);
}

std::string fallback_text(std::string_view message) {
    return "The native renderer could not start, so Quovix is using the standard WebView viewer "
           "for this run.\n\n" +
           std::string(message);
}

// The auto-open variable wins over the arguments: if it names a.ifc and the arguments name b.ifc,
// only a.ifc is returned. An empty variable counts as unset, and with neither source the list is
// empty.
std::vector<std::string> launch_paths() {
    std::vector<std::string> paths;
    if (const char* named = std::getenv(std::string(AUTO_OPEN_ENV).c_str()); named && *named) {
        paths.emplace_back(named);
    } else {
        LaunchArgs& launch = launch_args();
        std::lock_guard lock(launch.mutex);
        if (auto path = native_files::native_path_from_args(launch.args))
            paths.push_back(std::move(*path));
    }
    // Named at start: the page's open may read it, as the native layout's would have.
    for (const std::string& path : paths) PathRegistry::global().record(path, PathSource::start);
    return paths;
}

// The flag lives on the page's window object, so in one document the first run opens the files and
// a second does nothing. A newly loaded document has no flag yet and opens them again.
std::string fallback_open_script(const std::vector<std::string>& paths) {
    return "if(!window.__quovixResumeOpened){window.__quovixResumeOpened=true;" +
           open_hook::open_paths_script(paths) + "}";
}

void show_start_error(shell::App& app, std::string message) {
    logging::error(LOG_TARGET, "native renderer cannot run: " + message);
    // Cleared at once on the calling thread; the window and panel work is posted to the main loop,
    // with the message moved along so it does not depend on the caller.
    RECOVERING = false;
    runtime::post_main([&app, message = std::move(message)] {
        panel_state::publish_recovery(app, false, 0);
        panel_state::post_notice_text(app, START_ERROR_NOTICE);
        // With no log file the directory text is empty; parent_path is taken only from a real
        // path.
        const std::filesystem::path log = logging::file();
        (void)app.show_message(
            {shell::MessageDialog::Kind::error, std::string(DIALOG_TITLE),
             start_error_text(message, log.empty() ? std::string() : log.parent_path().string()),
             std::string(WINDOW_LABEL)});
    });
}

// Gathers the files to carry over and sets the flag on the calling thread, then leaves all window
// work to the main loop.
void fall_back_to_webview(shell::App& app, std::string message) {
    logging::error(LOG_TARGET,
                   "native renderer cannot start; using WebView2 for this run: " + message);
    RECOVERING = false;
    renderer_settings::set_active(std::nullopt);
    // The files a switch to the native viewer carried over, or the one the launch named: the
    // web viewer opens them.
    std::vector<std::string> paths = renderer_settings::startup_paths();
    // Each further source is asked only when those before it gave nothing, so carried-over files
    // come before the one the launch named.
    if (paths.empty()) paths = renderer_settings::take_startup_paths();
    if (paths.empty()) paths = launch_paths();
    // Set before the window work is posted: a close request in between goes ahead.
    WEBVIEW_FALLBACK_ACTIVE = true;
    runtime::post_main([&app, message = std::move(message), paths = std::move(paths)] {
        if (auto main = app.window(std::string(MAIN_WINDOW))) {
            main->webview().evaluate_javascript(std::string(FALLBACK_EVENT_SCRIPT));
            if (!paths.empty()) {
                // "main" may still be loading its page, and a script evaluated now would land in
                // the blank document the load replaces; so the open also runs at the start of
                // every page "main" loads, once per document.
                const std::string script = fallback_open_script(paths);
                (void)main->webview().add_init_script(script);
                // Serves a page that has already finished loading, which the init script alone
                // would not reach. The flag inside the script keeps the two from opening the files
                // twice.
                main->webview().evaluate_javascript(script);
            }
            (void)main->show();
            (void)main->focus();
        }
        (void)app.show_message({shell::MessageDialog::Kind::warning, std::string(DIALOG_TITLE),
                                fallback_text(message), std::string(MAIN_WINDOW)});
        // Closed last, after the main window is up. The fall-back flag is already set, so this
        // close does not quit the program, and the destroyed event then does the teardown.
        if (auto viewer = app.window(std::string(WINDOW_LABEL))) (void)viewer->close();
    });
}

// Takes physical pixels and waits for the main loop to do the work, so it belongs on another
// thread: called on the main thread, it would hold up the very loop it waits for.
std::expected<void, std::string> resize_viewer(std::uint32_t width, std::uint32_t height) {
    shell::App* app = nullptr;
    {
        std::lock_guard lock(APP_HANDLE.mutex);
        app = APP_HANDLE.app;
    }
    if (!app) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
    // The reply end moves into the posted work, which answers exactly once, on the missing-window
    // path or with the result of set_size.
    auto [reply, answer] = runtime::oneshot<std::expected<void, std::string>>();
    runtime::post_main([app, width, height, reply = std::move(reply)]() mutable {
        auto window = app->window(std::string(WINDOW_LABEL));
        if (!window) {
            reply.send(std::unexpected(std::string(layout::WINDOW_NOT_RUNNING)));
            return;
        }
        const double scale = scale_of(*window);
        reply.send(window->set_size({to_logical(width, scale), to_logical(height, scale)}));
    });
    auto done = answer.wait_for(RESIZE_WAIT);
    // Means that no answer came in time, not that the size is unchanged: the posted work may still
    // run afterwards.
    if (!done) return std::unexpected(std::string(VIEWPORT_RESIZE_FAILED));
    return std::move(*done);
}

namespace testing {

// Puts arguments in place without a start, so that launch_paths can be tested on its own.
void set_launch_args(std::vector<std::string> args) {
    LaunchArgs& launch = launch_args();
    std::lock_guard lock(launch.mutex);
    launch.args = std::move(args);
}

// Returns the state shared across this startup code to what it was before start: flags, app
// pointer, arguments, hooks, layout, input, host and channels. Tests that run one after another in
// the same process would otherwise see each other's values.
void reset() {
    WEBVIEW_FALLBACK_ACTIVE = false;
    RECOVERING = false;
    {
        std::lock_guard lock(APP_HANDLE.mutex);
        APP_HANDLE.app = nullptr;
    }
    {
        LaunchArgs& launch = launch_args();
        std::lock_guard lock(launch.mutex);
        launch.args.clear();
    }
    set_renderer_factory({});
    // Also drops the hooks that captured the app by reference, which matters when a test destroys
    // its app after the reset.
    load::uninstall_load_pipeline();
    layout::testing::reset();
    platform::linux::testing::reset_input_state();
    platform::linux::testing::reset_host_state();
    protocol::clear_channels();
}

} // namespace testing

} // namespace startup
} // namespace quovix::native_renderer
