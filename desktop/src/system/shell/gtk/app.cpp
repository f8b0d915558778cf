// The application, its single-instance hand-over, windows and the window-state file.
#include "system/shell/gtk/gtk_backend.hpp"

#include "base/runtime/runtime.hpp"
#include "system/shell/main_thread.hpp"
#include "system/shell/stop_signals.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <filesystem>

namespace quovix::shell {

// Hands the App a GtkBackend that it owns. The id is only stored at this point; run() checks it.
App::App(std::string application_id)
    : App(std::make_unique<gtk::GtkBackend>(std::move(application_id))) {}

} // namespace quovix::shell

namespace quovix::shell::gtk {

namespace {

using Task = std::move_only_function<void()>;

// Calls the queued task. The Task stays owned by its source, and delete_task frees it once the
// source goes.
gboolean run_task(gpointer data) {
    (*static_cast<Task*>(data))();
    // Removing the source makes the task run once; G_SOURCE_CONTINUE would call it again on every
    // turn of the loop.
    return G_SOURCE_REMOVE;
}

// The source's destroy notify. It runs after the task has run, and also when the source is dropped
// without ever being dispatched, so the task is freed once either way.
void delete_task(gpointer data) {
    delete static_cast<Task*>(data);
}

// The returned number becomes the exit status of the launch that sent this command line.
int command_line_cb(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    return static_cast<GtkBackend*>(self)->on_command_line(command_line);
}

void startup_cb(GApplication*, gpointer self) {
    static_cast<GtkBackend*>(self)->on_startup();
}

void shutdown_cb(GApplication*, gpointer self) {
    static_cast<GtkBackend*>(self)->on_shutdown();
}

// What one stop-signal source needs. GLib hands its callback only the user data, not the signal's
// number, so each signal gets its own copy.
struct StopSource {
    GtkBackend* backend;
    int signal;
};

gboolean stop_signal_cb(gpointer data) {
    auto* source = static_cast<StopSource*>(data);
    source->backend->stop_on_signal(source->signal);
    // The source stays installed, so a second signal also reaches stop_on_signal. Dropping it here
    // would give the signal its default action back.
    return G_SOURCE_CONTINUE;
}

// The work area of the monitor nearest to (x, y); empty without a display.
WorkArea monitor_work_area(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    // The primary monitor stands in when no monitor is found for the point, and a display may have
    // no primary one either, hence the second check.
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.width, area.height};
}

void free_stop_source(gpointer data) {
    delete static_cast<StopSource*>(data);
}

// What each window signal carries. It holds the label and not a WindowEntry pointer, so a signal
// that arrives after the entry is gone finds nothing in find_window instead of following a
// dangling pointer.
struct WindowSignalData {
    GtkBackend* backend;
    std::string label;
};

// A maximised window keeps the size and place it had before, so that unmaximising restores it.
void capture_geometry(WindowEntry& entry) {
    if (entry.state.maximised) return;
    gtk_window_get_size(entry.window, &entry.state.width, &entry.state.height);
    gtk_window_get_position(entry.window, &entry.state.x, &entry.state.y);
    // Marks the geometry as real. on_window_destroyed saves nothing for a window whose size and
    // place were never read.
    entry.state_known = true;
}

// Runs on moves and resizes. The geometry is captured first, since by the time the window is
// destroyed it is too late to ask for it; FALSE lets GTK handle the event as well.
gboolean configure_cb(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    if (auto* entry = d->backend->find_window(d->label)) {
        capture_geometry(*entry);
        d->backend->report_geometry(*entry);
    }
    return FALSE;
}

// A move to a monitor with another scale can leave the size unchanged, so the change of scale is
// reported by its own signal. There is nothing to capture, as the saved state holds no scale.
void scale_cb(GObject*, GParamSpec*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    if (auto* entry = d->backend->find_window(d->label)) d->backend->report_geometry(*entry);
}

gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    auto* entry = d->backend->find_window(d->label);
    if (!entry) return FALSE;
    // capture_geometry reads this flag: while it is set, the remembered size and place stay as
    // they were.
    entry->state.maximised = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    const bool iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // The event also comes for other changes, such as maximising, so the handlers hear of it only
    // when the iconified bit flips.
    if (iconified != entry->iconified) {
        entry->iconified = iconified;
        Size size;
        gtk_window_get_size(entry->window, &size.width, &size.height);
        d->backend->dispatch_window_event(
            d->label, {WindowEvent::Kind::minimised, size,
                       gtk_widget_get_scale_factor(GTK_WIDGET(entry->window)), iconified});
    }
    return FALSE;
}

// A close asked for by the user (the window manager's close button): the window's handlers may
// keep it open.
gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    auto* entry = d->backend->find_window(d->label);
    // With no handlers nobody can object: FALSE lets GTK destroy the window, which leads through
    // destroy_cb to on_window_destroyed.
    if (!entry || entry->event_handlers.empty()) return FALSE;
    Size size;
    gtk_window_get_size(entry->window, &size.width, &size.height);
    // A true answer from dispatch_window_event keeps the window open, because TRUE stops GTK's
    // default handling, the destruction.
    return d->backend->dispatch_window_event(
               d->label, {WindowEvent::Kind::close_requested, size,
                          gtk_widget_get_scale_factor(GTK_WIDGET(entry->window)), false})
               ? TRUE
               : FALSE;
}

gboolean focus_out_cb(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    auto* entry = d->backend->find_window(d->label);
    if (!entry || entry->event_handlers.empty()) return FALSE;
    // Sends the size and scale last reported, without asking the window again.
    d->backend->dispatch_window_event(d->label,
                                      {WindowEvent::Kind::focus_lost, entry->reported_size,
                                       entry->reported_scale, entry->iconified});
    return FALSE;
}

// The label passed on belongs to the signal data and not to the entry, so it stays valid after
// on_window_destroyed has erased the entry.
void destroy_cb(GtkWidget*, gpointer data) {
    auto* d = static_cast<WindowSignalData*>(data);
    d->backend->on_window_destroyed(d->label);
}

// Called when the connection's closure goes, so every connection frees its own copy of the data.
void free_window_data(gpointer data, GClosure*) {
    delete static_cast<WindowSignalData*>(data);
}

} // namespace

// Runs the task in a later turn of the main loop, even when called from the main thread. Any
// thread may call it, since attaching a source to a context is thread-safe.
void queue_main(Task task) {
    GSource* source = g_idle_source_new();
    // An idle source starts at a low priority, at which steady event traffic or redrawing could
    // hold tasks back; this raises it to that of ordinary events.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, new Task(std::move(task)), delete_task);
    // A null context means the default one, the one the application's loop runs. The context takes
    // its own reference, so ours is dropped right after.
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// Runs the task at once if this thread owns the default context, else queues it. The test is
// ownership: before the loop has acquired the context, even the main thread's tasks are queued.
// Callers must cope with both orders, whereas queue_main always defers.
void on_main(Task task) {
    if (g_main_context_is_owner(g_main_context_default()))
        task();
    else
        queue_main(std::move(task));
}

GtkBackend::GtkBackend(std::string application_id) : application_id_(std::move(application_id)) {
    mark_main_thread();
}

GtkBackend::~GtkBackend() {
    // From here on posts no longer reach queue_main.
    runtime::set_main_poster({});
    // Moved out first: destroying a window calls back into on_window_destroyed.
    auto windows = std::move(windows_);
    // A moved-from map need not be empty, so it is cleared explicitly. on_window_destroyed then
    // finds no entry and returns early: during destruction no handler, closing hook or state save
    // runs.
    windows_.clear();
    for (auto& [label, entry] : windows)
        if (entry->window) gtk_widget_destroy(GTK_WIDGET(entry->window));
    // That early return also skips the erasing of web views, so they are dropped here, after their
    // windows and before the context and the application.
    webviews_.clear();
    if (context_) g_object_unref(context_);
    if (application_) g_object_unref(application_);
}

int GtkBackend::run(int argc, char** argv) {
    // Checked first, because GTK does not accept an invalid id when the application is created.
    if (!g_application_id_is_valid(application_id_.c_str())) {
        g_printerr("quovix-desktop: invalid application id \"%s\"\n", application_id_.c_str());
        return 1;
    }
    // The thread that runs the loop is the one GTK, WebKit and script values belong to.
    mark_main_thread();
    args_.assign(argv, argv + argc);
    // Read now: by the time of a restart an update may have replaced the file, and the link
    // would then name the deleted one.
    std::error_code ec;
    // The overload with an error code does not throw; if the link cannot be read, program_file_ is
    // left empty.
    program_file_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    // With this flag a second launch sends its arguments to the first process, and both launches
    // arrive there as "command-line" signals, told apart in on_command_line.
    application_ = gtk_application_new(application_id_.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(application_, "startup", G_CALLBACK(startup_cb), this);
    g_signal_connect(application_, "command-line", G_CALLBACK(command_line_cb), this);
    g_signal_connect(application_, "shutdown", G_CALLBACK(shutdown_cb), this);
    // Before the loop turns: a stop signal that arrives while the program starts is held until
    // the loop runs, and then closes the program as its main window's close would.
    std::vector<guint> stop_sources;
    for (int signal : STOP_SIGNALS)
        stop_sources.push_back(g_unix_signal_add_full(G_PRIORITY_HIGH, signal, stop_signal_cb,
                                                      new StopSource{this, signal},
                                                      free_stop_source));
    // Blocks until the application ends. In the first process on_shutdown has run by the time it
    // returns; in a second launch it returns the status that the first process's on_command_line
    // gave.
    const int status = g_application_run(G_APPLICATION(application_), argc, argv);
    // Removing the last source of a signal gives it its default action back, which would undo
    // the forced exit a stop signal armed for the rest of the shutdown.
    for (guint id : stop_sources) g_source_remove(id);
    // Must follow the removals above, which have just reset the signals to their default action.
    if (stopping()) arm_forced_exit();
    return status;
}

// Stores the geometry while the windows still exist, then asks the loop to end. Before run() there
// is no application and nothing to quit.
void GtkBackend::quit() {
    remember_states();
    save_states();
    if (application_) g_application_quit(G_APPLICATION(application_));
}

// Runs in the first process only; a second launch exits before it.
void GtkBackend::on_startup() {
    // Posting is queued even from the main thread, so a post never runs inside its caller.
    runtime::set_main_poster([](runtime::Task task) { queue_main(std::move(task)); });
    auto& hooks = this->hooks();
    // An empty path in the hooks selects the default file. The states are loaded before the ready
    // hook runs, because create_window looks up the saved geometry there.
    states_ = std::make_unique<WindowStateFile>(
        hooks.state_path.empty() ? window_state_default_path() : hooks.state_path,
        hooks.state_exclusions);
    states_->load();
    setup_context();
}

// Also reached without quit(), for example when the last window closes. windows_ is then empty and
// the states that on_window_destroyed stored are simply written again.
void GtkBackend::on_shutdown() {
    remember_states();
    save_states();
    runtime::set_main_poster({});
}

int GtkBackend::on_command_line(GApplicationCommandLine* command_line) {
    if (g_application_command_line_get_is_remote(command_line)) {
        // Another launch of the program: it ends with the status returned here.
        int argc = 0;
        // The array belongs to the caller, so its strings are copied and it is freed before the
        // hook runs.
        gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
        std::vector<std::string> args(argv, argv + argc);
        g_strfreev(argv);
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        // The other launch's working directory goes along because relative paths among its
        // arguments are meant against that directory, not this process's. It can be null, which
        // becomes an empty string.
        if (auto& hook = hooks().second_launch) hook(app(), std::move(args), cwd ? cwd : "");
        return 0;
    }
    // The ready hook runs once, for the first process's own command line.
    if (!ready_) {
        ready_ = true;
        // Held while the ready hook runs, so the loop does not end before its windows exist.
        g_application_hold(G_APPLICATION(application_));
        if (auto& ready = hooks().ready) ready(app());
        // From here the application's windows keep the loop running. If the ready hook made none
        // and nothing else holds the application, the loop ends.
        g_application_release(G_APPLICATION(application_));
    }
    return 0;
}

// Builds the window, restores its saved geometry, connects its signals and fills it with either a
// viewport box or a web view. The window itself stays hidden until window_show or window_focus.
Status GtkBackend::create_window(const WindowConfig& config) {
    // Fails before on_startup has run, so windows are made from the ready hook onwards.
    if (!application_ || !context_) return std::unexpected("the shell is not running yet");
    auto entry = std::make_unique<WindowEntry>();
    entry->label = config.label;
    GtkWidget* window = gtk_application_window_new(application_);
    entry->window = GTK_WINDOW(window);
    gtk_window_set_title(entry->window, config.title.c_str());
    gtk_window_set_resizable(entry->window, config.resizable);
    // Both sides must be given: a minimum of 640 x 0 sets no limit at all.
    if (config.min_size.width > 0 && config.min_size.height > 0) {
        GdkGeometry hints{};
        hints.min_width = config.min_size.width;
        hints.min_height = config.min_size.height;
        gtk_window_set_geometry_hints(entry->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.centred) gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);
    if (config.always_on_top) gtk_window_set_keep_above(entry->window, TRUE);
    Size size = config.size;
    // A saved state takes precedence over the configured size; without one, config.size applies.
    std::optional<WindowState> saved = states_ ? states_->get(config.label) : std::nullopt;
    if (saved) {
        // A state saved on another screen, or a damaged file, must not open a window larger
        // than the monitor: the viewer's surface could not be that large.
        saved = fit_to_work_area(*saved, monitor_work_area(saved->x, saved->y));
        size = {saved->width, saved->height};
    }
    // GTK reads -1 as "no default size", so anything below 1 is raised: -1 x 0 becomes 1 x 1.
    gtk_window_set_default_size(entry->window, std::max(1, size.width), std::max(1, size.height));
    // The place is not known yet. state_known is set only by a saved state or by the first
    // capture, so these zeros are not saved as a position if the window is destroyed before that.
    entry->state = {size.width, size.height, 0, 0, false};
    if (saved) {
        gtk_window_move(entry->window, saved->x, saved->y);
        entry->state = *saved;
        entry->state_known = true;
        // The default size set above is the unmaximised one, which the window returns to.
        // entry->state already says maximised, so capture_geometry leaves that size alone.
        if (saved->maximised) gtk_window_maximize(entry->window);
    }
    // Every connection gets its own copy of the data; sharing one would free it several times.
    auto connect = [&](const char* signal, GCallback callback) {
        g_signal_connect_data(window, signal, callback, new WindowSignalData{this, config.label},
                              free_window_data, GConnectFlags{});
    };
    connect("configure-event", G_CALLBACK(configure_cb));
    connect("window-state-event", G_CALLBACK(window_state_cb));
    connect("destroy", G_CALLBACK(destroy_cb));
    connect("delete-event", G_CALLBACK(delete_cb));
    connect("focus-out-event", G_CALLBACK(focus_out_cb));
    connect("notify::scale-factor", G_CALLBACK(scale_cb));

    // Without a web view the entry's overlay stays null, and create_child_webview takes that as
    // the sign of a viewer window.
    if (!config.webview) {
        // The native viewer: its content box takes the viewport host.
        entry->content = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->content));
        gtk_widget_show(GTK_WIDGET(entry->content));
        windows_.emplace(config.label, std::move(entry));
        return {};
    }
    entry->overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->overlay));

    // `entry` is empty after this move, so the overlay is reached through the map below. The
    // window's main web view shares the window's label.
    windows_.emplace(config.label, std::move(entry));
    WebViewEntry& view = make_webview(config.label, config.label);
    gtk_container_add(GTK_CONTAINER(windows_[config.label]->overlay), GTK_WIDGET(view.view));
    // Shows the overlay and the page, but not the window around them.
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
    if (!config.url.empty()) webkit_web_view_load_uri(view.view, config.url.c_str());
    return {};
}

// Places a further web view in an existing window: over the main page where there is an overlay,
// otherwise in the viewport host.
Status GtkBackend::create_child_webview(const ChildWebViewConfig& config) {
    const std::string& window_label = config.window_label;
    const Rect bounds = config.bounds;
    WindowEntry* window = find_window(window_label);
    if (!window) return no_window(window_label);
    // These checks come before make_webview, so a refused request leaves no view behind. The host
    // is also ensured here, which is why it can be dereferenced further down.
    if (!window->overlay) {
        if (auto hosted = window_ensure_viewport_host(window_label); !hosted) return hosted;
        if (bounds.width < 0 || bounds.height < 0)
            return std::unexpected("bounds must not be negative");
    }
    // The scripts go in before the first page is asked for, so they run ahead of its own.
    WebViewEntry& view = make_webview(config.label, window_label, config.init_scripts);
    GtkWidget* widget = GTK_WIDGET(view.view);
    // An alpha of 0 lets whatever lies beneath the view show through wherever the page paints
    // nothing.
    if (config.transparent) {
        const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
        webkit_web_view_set_background_color(view.view, &clear);
    }
    if (window->overlay) {
        gtk_overlay_add_overlay(window->overlay, widget);
        if (!config.hidden) gtk_widget_show(widget);
        if (auto placed = webview_set_bounds(config.label, bounds); !placed) return placed;
    } else {
        if (!config.hidden) gtk_widget_show(widget);
        host_child(*window->host, widget, bounds);
    }
    if (!config.url.empty()) webkit_web_view_load_uri(view.view, config.url.c_str());
    return {};
}

// The common end of every window, whether closed by the user or by window_close. It tells the
// handlers, saves the geometry, drops the entry with its web views and calls the closing hooks
// last, when the label is already gone from the lists.
void GtkBackend::on_window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    if (!it->second->event_handlers.empty()) {
        WindowEntry& entry = *it->second;
        dispatch_window_event(label, {WindowEvent::Kind::destroyed, entry.reported_size,
                                      entry.reported_scale, entry.iconified});
        // A handler may have changed windows_, which could invalidate the iterator, so the entry
        // is looked up again.
        it = windows_.find(label);
        if (it == windows_.end()) return;
    }
    // Uses the geometry last captured, since a window being destroyed can no longer be asked for
    // it.
    if (states_ && it->second->state_known) {
        states_->put(label, it->second->state);
        save_states();
    }
    // Must precede the erase, which destroys the entry that holds the host.
    if (it->second->host) stop_watching_exposures(*it->second->host);
    windows_.erase(it);
    // Removes every view of this window, the main one and the children, by the window's label and
    // not by their own.
    std::erase_if(webviews_, [&](const auto& item) { return item.second->window_label == label; });
    for (auto& closed : hooks().window_closed) closed(app(), label);
}

// Copies the geometry of all open windows into states_ in memory; save_states writes the file. A
// maximised window stores the size from before it was maximised.
void GtkBackend::remember_states() {
    if (!states_) return;
    for (auto& [label, entry] : windows_) {
        capture_geometry(*entry);
        states_->put(label, entry->state);
    }
}

// A failed write is only printed, so it does not stop a close or a shutdown.
void GtkBackend::save_states() {
    if (!states_) return;
    if (auto saved = states_->save(); !saved)
        g_printerr("quovix-desktop: window state not saved: %s\n", saved.error().c_str());
}

std::vector<std::string> GtkBackend::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, entry] : windows_) labels.push_back(label);
    return labels;
}

std::vector<std::string> GtkBackend::webview_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, entry] : webviews_) labels.push_back(label);
    return labels;
}

bool GtkBackend::has_window(const std::string& label) const {
    return find_window(label);
}
bool GtkBackend::has_webview(const std::string& label) const {
    return find_webview(label);
}

// Null for an unknown label. The entries are held by pointer, so the result stays valid while
// other windows come and go, but not past the destruction of its own window.
WindowEntry* GtkBackend::find_window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Status GtkBackend::window_show(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    gtk_widget_show(GTK_WIDGET(entry->window));
    return {};
}

// Hiding keeps the entry, the web views and the handlers; window_show brings the window back as it
// was.
Status GtkBackend::window_hide(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    gtk_widget_hide(GTK_WIDGET(entry->window));
    return {};
}

Status GtkBackend::window_focus(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    // Presenting also shows a hidden window and restores a minimised one, beyond raising it.
    gtk_window_present(entry->window);
    return {};
}

Status GtkBackend::window_minimise(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    // Only a request to the window manager. When it takes effect, window_state_cb records it and
    // sends the minimised event.
    gtk_window_iconify(entry->window);
    return {};
}

Status GtkBackend::window_unminimise(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    gtk_window_deiconify(entry->window);
    return {};
}

// Closes without asking: no delete event is sent, so the handlers cannot keep the window open as
// they can with window_request_close.
Status GtkBackend::window_close(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    // Has to come before the destruction, as on_window_destroyed saves the last captured geometry.
    capture_geometry(*entry);
    // The destroy signal runs inside this call, so `entry` must not be used after it.
    gtk_widget_destroy(GTK_WIDGET(entry->window)); // on_window_destroyed forgets the entry
    return {};
}

// Success means only that the close was asked for; the window may still stay open.
Status GtkBackend::window_request_close(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    gtk_window_close(entry->window); // a delete event, from the loop; delete_cb may keep it
    return {};
}

std::expected<Size, std::string> GtkBackend::window_size(const std::string& label) const {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    Size size;
    gtk_window_get_size(entry->window, &size.width, &size.height);
    return size;
}

Status GtkBackend::window_set_size(const std::string& label, Size size) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    if (size.width <= 0 || size.height <= 0) return std::unexpected("a size must be positive");
    gtk_window_resize(entry->window, size.width, size.height);
    // A window that is not shown also gets the size as its default, so that it opens with it.
    if (!gtk_widget_get_visible(GTK_WIDGET(entry->window)))
        gtk_window_set_default_size(entry->window, size.width, size.height);
    return {};
}

// False for an unknown label too. A minimised window still counts as visible, since GTK's flag
// tells shown from hidden and not what is on the screen.
bool GtkBackend::window_visible(const std::string& label) const {
    WindowEntry* entry = find_window(label);
    return entry && gtk_widget_get_visible(GTK_WIDGET(entry->window));
}

// An unknown label and a window without a title both give an empty string.
std::string GtkBackend::window_title(const std::string& label) const {
    WindowEntry* entry = find_window(label);
    const char* title = entry ? gtk_window_get_title(entry->window) : nullptr;
    return title ? title : "";
}

Status GtkBackend::window_set_title(const std::string& label, const std::string& title) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    gtk_window_set_title(entry->window, title.c_str());
    return {};
}

Status GtkBackend::window_snapshot_png(const std::string& label, const std::string& path) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    // Null until the window is realised; a window that was hidden again still has one, hence the
    // additional test for being mapped.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(entry->window));
    if (!gdk_window || !gtk_widget_get_mapped(GTK_WIDGET(entry->window)))
        return std::unexpected("window \"" + label + "\" is not shown");
    // What the display shows, so native child windows (the viewport) are captured too.
    int width = gdk_window_get_width(gdk_window);
    int height = gdk_window_get_height(gdk_window);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_window, 0, 0, width, height);
    if (!pixbuf) return std::unexpected("window \"" + label + "\" could not be read");
    GError* error = nullptr;
    // On failure this fills `error`, whose message is copied below before the error is freed. The
    // pixbuf is released on both paths.
    bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected("cannot write " + path + ": " + message);
    }
    return {};
}

} // namespace quovix::shell::gtk
