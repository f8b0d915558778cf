// The window shell: an application with one instance per user session, windows and web views
// named by label, custom URI schemes, and the IPC bridge between pages and native code.
//
// Plain C++ only. The GTK/WebKitGTK implementation lives in shell/gtk/ and is the only code that
// sees a GTK type; the test double (test_shell.hpp) implements the same Backend, so everything
// written against App, Window and WebView runs unchanged in plain unit tests.
//
// Threads: every call here is made on the main (GTK) thread, and every callback the shell makes
// arrives there. Work from other threads reaches the main loop through runtime::post_main, whose
// poster the shell installs when run() starts.
#pragma once

#include "base/invocation/invocation.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quovix::shell {

class App;
class Backend;

// A request to a registered custom URI scheme, as plain data.
struct SchemeRequest {
    std::string uri;    // the whole address
    std::string path;   // "/" when the address has none
    std::string query;  // without the "?"
    std::string method; // "GET", "POST", ...
    std::vector<ipc::Header> headers;
    ipc::Bytes body;           // POST body, empty otherwise
    std::string webview_label; // the web view that asked, empty when unknown
};

// The answer: status, headers (a "Content-Type" header sets the MIME type), body bytes.
struct SchemeResponse {
    int status = 200;
    std::vector<ipc::Header> headers;
    ipc::Bytes body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// Returns false when the command is unknown; the shell then rejects the call with
// "Command <name> not found". Returning true hands the invocation (and its reply) over.
using IpcHandler = std::function<bool(ipc::Invocation&&)>;
using ReadyFn = std::function<void(App&)>;
// Arguments of the second launch (argv[0] included) and its working directory.
// A window has gone, closed by the program or by the user (not at the shell's own shutdown).
// Called inside the close: it may quit the app or post work, but not touch windows.
using WindowClosedFn = std::function<void(App&, const std::string& label)>;
using SecondLaunchFn =
    std::function<void(App&, std::vector<std::string> args, std::string working_directory)>;
// Work that must be done before the process image is replaced by a restart, as it would be done
// after the loop ends (temporary files removed, logs flushed).
using BeforeRestartFn = std::function<void()>;
// The first stop signal (SIGTERM, SIGINT or SIGHUP) by its name ("SIGTERM"), on the main loop,
// before the shell quits its loop as for the main window's close: the program's part of that
// close (a renderer to stop, a marker to clear). It must not quit or start a nested loop.
using StopSignalFn = std::function<void(App&, std::string_view signal_name)>;

using Status = std::expected<void, std::string>;
// JSON text of the script's completion value, or the text of the exception it threw.
using EvalResult = std::expected<std::string, std::string>;
using EvalCallback = std::move_only_function<void(EvalResult)>;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// A top-level window and the web view that fills it; both carry `label`.
struct WindowConfig {
    std::string label;
    std::string title;
    Size size{800, 600};
    std::string url; // loaded at once when not empty
    bool resizable = true;
    Size min_size{};      // 0 x 0: no minimum
    bool centred = false; // placed in the middle of the screen when first shown
    // false: the window has no web view of its own; its content is the native viewport host
    // (Window::ensure_viewport_host) with child web views over it. `url` is then ignored.
    bool webview = true;
    bool always_on_top = false; // kept above the other windows of the desktop
};

// A child web view of a window, made in one step so that nothing of its page runs before its
// settings are in place.
struct ChildWebViewConfig {
    std::string window_label;
    std::string label;
    Rect bounds; // logical pixels in the window's content area, as WebView::set_bounds
    std::string url;
    bool hidden = false;      // stays hidden until WebView::show
    bool transparent = false; // what the page leaves unpainted shows the window below
    // Run at document start in the top frame of every page the view loads, the first page
    // included, in this order and before any script of the page.
    std::vector<std::string> init_scripts;
};

// A monitor of the display, in physical pixels: its whole area and the part windows may use.
struct Monitor {
    std::string name; // empty when the window system gives none
    Rect geometry;
    Rect workarea;
    int scale = 1;
    bool operator==(const Monitor&) const = default;
};

// The native viewer window's content and input, as plain data.
//
// The viewport is a native surface below the child web views: a child X window (X11) or a
// Wayland subsurface below the window's own surface, which the window paints transparent
// wherever no widget is. The GPU layer makes its Vulkan surface from these handles.
struct ViewportHandles {
    enum class Kind : std::uint8_t { xlib, wayland };
    Kind kind = Kind::xlib;
    void* display = nullptr;  // Display* (xlib) or wl_display* (wayland)
    int screen = 0;           // the Xlib screen number
    std::uint64_t window = 0; // the X window id (xlib)
    void* surface = nullptr;  // the viewport's wl_surface* (wayland)
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool button1 = false; // left held
    bool button2 = false; // middle held
    bool button3 = false; // right held
    bool operator==(const Modifiers&) const = default;
};

// A pointer event that reached the viewer window itself (not one a web view took).
struct PointerEvent {
    enum class Kind : std::uint8_t { press, release, motion, scroll };
    enum class Scroll : std::uint8_t { up, down, left, right, smooth };
    Kind kind = Kind::motion;
    int button = 0; // 1 left, 2 middle, 3 right (press and release)
    int clicks = 1; // 2 or 3 for the extra press of a double or triple click
    double x = 0;   // logical pixels in the window's content area
    double y = 0;
    Modifiers modifiers;
    Scroll scroll = Scroll::up;
    double scroll_dy = 0; // smooth scrolling's vertical delta
};

// A key event of the viewer window, seen before the focused widget gets it.
struct KeyEvent {
    bool down = true;
    std::uint16_t hardware_keycode = 0; // the X11 keycode: the physical key
    std::uint32_t keysym = 0;
    Modifiers modifiers;
    bool widget_has_focus = false; // a widget of the window (a web view) holds the keyboard
};

// Both return whether the event was consumed (GTK then delivers it no further).
using PointerHandler = std::function<bool(const PointerEvent&)>;
using KeyHandler = std::function<bool(const KeyEvent&)>;

// Files dragged from another program over a window. Only local files take part: the shell
// decodes the drag's file: URIs into paths and drops every other URI, so nothing dragged in is
// ever fetched. A drag whose list holds no local file reaches no handler.
struct DropEvent {
    enum class Kind : std::uint8_t { enter, over, drop, leave };
    Kind kind = Kind::over;
    std::vector<std::string> paths; // the dragged files, in the drag's order
    // The pointer in logical pixels in the window's content area, as PointerEvent.
    double x = 0;
    double y = 0;
};
using DropHandler = std::function<void(const DropEvent&)>;

struct WindowEvent {
    enum class Kind : std::uint8_t {
        resized,       // `inner` is the new inner size
        scale_changed, // `scale` and `inner`
        moved,
        close_requested, // a handler returning true keeps the window open
        destroyed,
        focus_lost,
        minimised, // `minimised` says which way
        // Part of the native viewport was uncovered (a dialog or menu over it went away) and
        // shows nothing valid until it is drawn again. X11 only: a Wayland compositor keeps the
        // viewport's last picture.
        exposed,
    };
    Kind kind = Kind::resized;
    Size inner;    // logical pixels
    int scale = 1; // device pixels per logical pixel
    bool minimised = false;
};
// The return value counts for close_requested only.
using WindowEventFn = std::function<bool(const WindowEvent&)>;
// A page load of a web view began (finished false) or ended, at this address.
using PageLoadFn = std::function<void(bool finished, const std::string& url)>;
// The same for any web view, named by its label: what outlives one page (a session the page
// opened) is let go when the next one starts.
using AnyPageLoadFn =
    std::function<void(const std::string& webview_label, bool finished, const std::string& url)>;

// A modal message with one button, shown without blocking the loop.
struct MessageDialog {
    enum class Kind : std::uint8_t { error, warning, info };
    Kind kind = Kind::error;
    std::string title;
    std::string text;
    std::string parent; // window label; empty: the window with the input focus
};

// A modal question with an accepting and a cancelling button, shown without blocking the loop.
struct QuestionDialog {
    std::string title;
    std::string text;
    std::string accept_label;
    std::string cancel_label;
    std::string parent; // window label; empty: the window with the input focus
    // Lines shown whole, one each, in a scrolling list below the text (what an answer covers,
    // however long); none: no list.
    std::vector<std::string> list = {};
};
// True only when the user chose the accepting button; closing the dialog, or a dialog that is
// never answered, counts as cancelling.
using QuestionCallback = std::move_only_function<void(bool accepted)>;

// The system's save-file dialog: what it proposes. It opens in `folder`, or in the user's
// download folder when that is empty or cannot be shown, modal to the window that has the input
// focus.
struct SaveDialogRequest {
    std::string title;
    std::string file_name;        // the proposed name
    std::string folder;           // absolute; empty: the download folder
    std::string filter_label;     // empty: no file-type filter
    std::string filter_extension; // the filter's one pattern is "*." followed by this
};
// The chosen location as a URI ("file:///..."), nothing when the user cancelled, or an error.
using SaveDialogResult = std::expected<std::optional<std::string>, std::string>;
using SaveDialogCallback = std::move_only_function<void(SaveDialogResult)>;

// The system's open-file dialog.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot, matched without regard to case
};
struct OpenDialogRequest {
    std::string title;
    bool multiple = false;           // more than one file may be chosen
    std::vector<FileFilter> filters; // one choice each, in this order; none: every file
    std::string parent;              // window label; empty: the window with the input focus
};
// The chosen files as absolute paths, nothing when the user cancelled, or an error.
using OpenDialogResult = std::expected<std::optional<std::vector<std::string>>, std::string>;
using OpenDialogCallback = std::move_only_function<void(OpenDialogResult)>;

class WebView;

// A handle by label; it stays cheap to copy and goes stale (exists() false) when the window
// closes. Calls on a stale handle fail with an error instead of touching freed state.
class Window {
public:
    const std::string& label() const { return label_; }
    bool exists() const;
    Status show();
    Status hide();
    Status focus();
    Status unminimise();
    // Asks the window manager to minimise the window (without one nothing happens).
    Status minimise();
    Status close();
    // Closes as the user's close button would: the close_requested handlers may keep the
    // window open (GTK delivers the request from the loop, the test double at once).
    Status request_close();
    // The inner size in logical pixels.
    std::expected<Size, std::string> size() const;
    Status set_size(Size size);
    // The inner size in physical pixels (the logical size times the scale factor).
    std::expected<Size, std::string> physical_inner_size() const;
    Status set_always_on_top(bool on_top);
    bool visible() const;
    std::string title() const;
    Status set_title(const std::string& title);
    // Writes what the window shows now as a PNG file.
    Status snapshot_png(const std::string& path);
    WebView webview() const; // the web view that fills the window
    Status unmaximise();
    Status maximise();
    std::expected<bool, std::string> maximised() const;
    // Moves the window's top-left corner to (x, y) in physical desktop pixels.
    Status move_to(int x, int y);
    // Where move_to last put the top-left corner (or the window manager did), physical pixels.
    std::expected<std::pair<int, int>, std::string> position() const;
    // The monitor that holds most of the window; none while it is not on screen.
    std::expected<std::optional<Monitor>, std::string> current_monitor() const;
    bool minimised() const;
    // Device pixels per logical pixel.
    std::expected<int, std::string> scale_factor() const;
    // Called for every event of the window, after those added before.
    Status add_event_handler(WindowEventFn fn);

    // The native viewport (windows made with WindowConfig::webview false; see ViewportHandles).
    // Makes the window's content the viewport host once; a second call changes nothing.
    Status ensure_viewport_host();
    // Realises the window and hands out the viewport's native handles; under Wayland each call
    // makes a new subsurface, replacing the one before.
    std::expected<ViewportHandles, std::string> viewport_handles();
    // The pointer and key events that reach the window itself; replaces earlier handlers.
    Status set_input_handlers(PointerHandler pointer, KeyHandler key);
    // No widget keeps the keyboard: key events reach the window's handlers.
    Status clear_focus_widget();
    // Makes the whole window, its web views included, a target for files dragged in from other
    // programs; drags inside the program stay with the web views. Replaces an earlier handler.
    Status set_drop_handler(DropHandler handler);

private:
    friend class App;
    Window(Backend* backend, std::string label) : backend_(backend), label_(std::move(label)) {}
    Backend* backend_;
    std::string label_;
};

class WebView {
public:
    const std::string& label() const { return label_; }
    bool exists() const;
    std::string window_label() const;
    Status navigate(const std::string& url);
    std::string url() const;
    // Runs `source` at document start in the top frame of every page loaded from now on.
    Status add_init_script(std::string source);
    // `done` may be empty; it is called on the main loop, once.
    void evaluate_javascript(std::string source, EvalCallback done = {});
    // Delivers an event to the page's window.__QUOVIX_IPC__ listeners; `json_text` is the
    // event's payload as JSON text. Both are spliced as JSON string literals.
    void emit(std::string_view event, std::string_view json_text);
    // Places a child web view inside its window (window coordinates, pixels). In a viewport
    // host the rectangle is kept and reapplied whenever the window is laid out again.
    Status set_bounds(Rect bounds);
    // Raises a child web view above its siblings.
    Status raise();
    // A child web view's position in its window's content area and its size, in physical
    // pixels (the rectangle set_bounds gave it, times the scale factor); a window's own web
    // view fills the window.
    std::expected<Rect, std::string> physical_bounds() const;
    // Shows or hides a child web view; a hidden one keeps its page running.
    Status show();
    Status hide();
    bool visible() const;
    // Gives the web view the keyboard focus within its window.
    Status focus();
    // Destroys a child web view; the shell forgets its label, which may then be used again.
    Status destroy();
    // The scale factor of the web view's window.
    std::expected<int, std::string> scale_factor() const;
    // Called when a page load begins and ends; replaces an earlier callback.
    Status on_page_load(PageLoadFn fn);

private:
    friend class App;
    friend class Window;
    WebView(Backend* backend, std::string label) : backend_(backend), label_(std::move(label)) {}
    Backend* backend_;
    std::string label_;
};

// The script evaluate_javascript runs for emit(); shared by the real shell and its double.
std::string emit_script(std::string_view event, std::string_view json_text);

class App {
public:
    // The real shell over GTK (linked from quovix_shell_gtk). `application_id` is a reverse-domain
    // D-Bus name such as "org.quovix.desktop"; a second process with the same id hands its
    // arguments to the first and exits.
    explicit App(std::string application_id);
    // Any backend, e.g. the test double's.
    explicit App(std::unique_ptr<Backend> backend);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Configuration, before run().
    void set_ipc_handler(IpcHandler handler);
    // The scheme name must not be "quovix-ipc", which the bridge itself serves.
    void register_scheme(std::string name, SchemeHandler handler);
    void on_ready(ReadyFn fn);
    void on_second_launch(SecondLaunchFn fn);
    // Adds a callback for every window that goes; all added callbacks are called in order.
    void on_window_closed(WindowClosedFn fn);
    // Adds a callback for every page load of every web view, beside each view's own
    // (WebView::on_page_load); all added callbacks are called in order, before the view's own.
    void on_any_page_load(AnyPageLoadFn fn);
    // Labels whose size, position and maximised state are never saved or restored; "eula" is
    // always among them.
    void set_window_state_exclusions(std::vector<std::string> labels);
    // Where the window-state file lives; default: window_state_default_path().
    void set_window_state_path(std::string path);
    // Where the web views keep their website data (local storage, cookies, caches), which
    // survives a restart; default: "$XDG_DATA_HOME/quovix-desktop/webview".
    void set_website_data_dir(std::string path);
    // Adds a callback run by restart() before the program is re-executed, in order.
    void on_before_restart(BeforeRestartFn fn);
    // What the first stop signal does before the loop quits (see StopSignalFn). A later stop
    // signal ends the process at once with status 128 + its number, so a shutdown that hangs can
    // still be ended.
    void on_stop_signal(StopSignalFn fn);

    // Runs the loop until quit() or the last window closes; the exit code. A second launch
    // returns 0 once the first process has its arguments.
    int run(int argc, char** argv);
    void quit();
    // Starts the program afresh in place of this process, with the arguments run() was given
    // and the same environment and working directory: the single-instance name is released (so
    // that the new program does not find itself running and hand its arguments over to a
    // process that is going away), window states are saved, the before-restart callbacks run
    // and the program's file is executed again. On success it does not return. An error leaves
    // this process running and, as far as it can, still the single instance; when the exec
    // itself fails the before-restart callbacks have run already.
    Status restart();

    // Windows and web views, on the main thread once ready.
    std::expected<Window, std::string> create_window(const WindowConfig& config);
    std::expected<WebView, std::string> create_child_webview(const std::string& window_label,
                                                             const std::string& webview_label,
                                                             Rect bounds, const std::string& url);
    std::expected<WebView, std::string> create_child_webview(const ChildWebViewConfig& config);
    std::optional<Window> window(const std::string& label);
    std::optional<WebView> webview(const std::string& label);
    std::vector<std::string> window_labels() const;
    // The display's monitors in the window system's order.
    std::expected<std::vector<Monitor>, std::string> monitors() const;

    // Shows the save dialog without blocking the loop; `done` runs once, on the main thread.
    void choose_save_path(SaveDialogRequest request, SaveDialogCallback done);
    // The same for the open dialog.
    void choose_open_paths(OpenDialogRequest request, OpenDialogCallback done);
    // Shows a modal message; returns at once, the dialog closes itself when answered.
    Status show_message(MessageDialog dialog);
    // Asks a question without blocking the loop; `done` runs once, on the main thread.
    void ask_question(QuestionDialog dialog, QuestionCallback done);
    // Launches the desktop's default application for `uri` (a browser for http, the file
    // manager for a folder). It checks nothing: callers pass only addresses they have vetted.
    Status open_uri(const std::string& uri);
    // Every web view: each window's own and the child web views.
    std::vector<std::string> webview_labels() const;

    // Whether the calling thread is the shell's main thread (the one that made the shell, which
    // runs its loop): shell calls from any other thread must be posted there.
    bool on_main_thread() const;

    Backend& backend() { return *backend_; }

private:
    std::unique_ptr<Backend> backend_;
};

} // namespace quovix::shell
