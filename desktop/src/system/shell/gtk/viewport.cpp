// The viewer window: its viewport host, the child web views placed over the viewport, its
// pointer and key signals and its window events, turned into the shell's plain records.
#include "system/shell/gtk/gtk_backend.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace quovix::shell::gtk {

namespace {

// The data of one signal connection. It holds the window's label rather than a pointer to its
// entry, so a signal that arrives after the window has gone finds nothing instead of following a
// dangling pointer.
struct ViewerSignalData {
    GtkBackend* backend;
    std::string label;
};

// GLib calls this when a connection's closure is let go, at a disconnect or with the widget's end.
// A record must therefore belong to one connection alone: two connections sharing one would delete
// it twice.
void free_viewer_data(gpointer data, GClosure*) {
    delete static_cast<ViewerSignalData*>(data);
}

// The container of the viewport and the web views over it asks for no room of its own, so the
// web views may carry their rectangles as size requests without those setting the window's
// smallest size. A plain fixed container allocates each child at its request first and only then
// do we give it its rectangle: with a request smaller than the rectangle every layout pass
// resized each web view twice, which left its picture out of step with its window (rows of
// black below a tool window's page under X11).
struct QuovixFixed {
    // The parent instance must stay the first member: GObject and the GTK cast macros use one
    // pointer for both types. The same holds for the class structure below.
    GtkFixed parent;
};
struct QuovixFixedClass {
    GtkFixedClass parent_class;
};
// Generates quovix_fixed_get_type(), through which the host creates the container, and expects the
// two init functions below under exactly these names.
G_DEFINE_TYPE(QuovixFixed, quovix_fixed, GTK_TYPE_FIXED)

void quovix_fixed_preferred(GtkWidget*, gint* minimum, gint* natural) {
    *minimum = 1;
    *natural = 1;
}

// Only the size requests are replaced; placing the children remains GtkFixed's work, which
// fixed_allocated_cb then completes. One function serves both directions because the two hooks
// have the same signature.
void quovix_fixed_class_init(QuovixFixedClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = quovix_fixed_preferred;
    widget->get_preferred_height = quovix_fixed_preferred;
}

// Empty, yet G_DEFINE_TYPE needs it.
void quovix_fixed_init(QuovixFixed*) {}

// Null once the backend no longer knows the label, so callers have to check the result before
// using it.
WindowEntry* entry_of(gpointer data) {
    auto* d = static_cast<ViewerSignalData*>(data);
    return d->backend->find_window(d->label);
}

// Everything under the window that no widget covers stays transparent, so the subsurface below
// shows through; the widgets draw themselves afterwards as usual.
gboolean clear_window_cb(GtkWidget*, cairo_t* cr, gpointer) {
    // The clear operator is set between save and restore because the same cairo context goes on to
    // draw the child widgets, which would erase instead of paint if it stayed set.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    // FALSE lets the emission go on to the window's default draw handler, which draws the
    // children. TRUE would leave the window empty.
    return FALSE;
}

// The drawing area's X window belongs to the swapchain: GTK must not paint over it.
gboolean skip_draw_cb(GtkWidget*, cairo_t*, gpointer) {
    return TRUE;
}

// Runs behind the container's own layout, so the allocations given here are the ones that last.
// `data` is the host owned by the window's entry, not a copy.
void fixed_allocated_cb(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto* host = static_cast<ViewportHost*>(data);
    if (host->drawing_area) {
        // The container has no GdkWindow of its own, so child allocations count from the same
        // origin as its own and its x and y must be added. With the container at (0, 40), a child
        // rectangle at (10, 20) is placed at (10, 60). Sizes are raised to 1, so that no empty or
        // negative allocation reaches GTK.
        GtkAllocation whole{allocation->x, allocation->y, std::max(1, allocation->width),
                            std::max(1, allocation->height)};
        gtk_widget_size_allocate(host->drawing_area, &whole);
    }
    // The children already asked for their rectangles; giving them again here changes nothing
    // and keeps a child whose own minimum is larger at its rectangle all the same.
    for (auto& [child, rect] : host->child_layouts) {
        // A hidden child (a surface waiting for its page) is placed when it is shown.
        if (gtk_widget_get_parent(child) != host->fixed || !gtk_widget_get_visible(child)) continue;
        GtkAllocation placed{allocation->x + rect.x, allocation->y + rect.y,
                             std::max(1, rect.width), std::max(1, rect.height)};
        gtk_widget_size_allocate(child, &placed);
    }
    // Under Wayland there is no drawing area to allocate above, so the host is brought into line
    // with the new layout by this call instead.
    if (host->wayland) follow_fixed_container(*host);
}

// Under X11 the state is the one just before the event: a press of the first button arrives with
// button1 still false, its release with button1 true.
Modifiers modifiers_of(guint state) {
    Modifiers m;
    m.shift = (state & GDK_SHIFT_MASK) != 0;
    m.ctrl = (state & GDK_CONTROL_MASK) != 0;
    m.alt = (state & GDK_MOD1_MASK) != 0;
    m.button1 = (state & GDK_BUTTON1_MASK) != 0;
    m.button2 = (state & GDK_BUTTON2_MASK) != 0;
    m.button3 = (state & GDK_BUTTON3_MASK) != 0;
    return m;
}

// The event's position in the content area (the fixed container), logical pixels: the event's
// window may be the drawing area's, a web view's or the toplevel's.
void content_position(const WindowEntry& entry, GdkWindow* event_window, double ex, double ey,
                      double& x, double& y) {
    x = ex;
    y = ey;
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(entry.window));
    // Both origins are in root coordinates, so their difference is the event window's place in the
    // toplevel. An event at (5, 6) in a window with origin (130, 240), under a toplevel at (100,
    // 200), becomes (35, 46); a container origin of (0, 30) then makes it (35, 16). Without a host
    // the last step is skipped and the point stays relative to the toplevel.
    if (event_window && top && event_window != top) {
        int ox = 0, oy = 0, tx = 0, ty = 0;
        gdk_window_get_origin(event_window, &ox, &oy);
        gdk_window_get_origin(top, &tx, &ty);
        x += ox - tx;
        y += oy - ty;
    }
    if (entry.host) {
        int fx = 0, fy = 0;
        fixed_origin(*entry.host, fx, fy);
        x -= fx;
        y -= fy;
    }
}

// The handler's answer becomes the signal's return value: true ends the emission, so GTK does
// nothing more with the event, while false lets it go on. A window without a pointer handler
// counts as false.
bool deliver_pointer(gpointer data, const PointerEvent& event) {
    WindowEntry* entry = entry_of(data);
    if (!entry || !entry->pointer) return false;
    PointerHandler handler = entry->pointer; // it may replace itself
    return handler(event);
}

gboolean button_cb(GtkWidget*, GdkEventButton* e, gpointer data) {
    WindowEntry* entry = entry_of(data);
    if (!entry) return FALSE;
    PointerEvent event;
    event.kind =
        e->type == GDK_BUTTON_RELEASE ? PointerEvent::Kind::release : PointerEvent::Kind::press;
    // GDK reports a double click as press, release, press, double press, release. The handler thus
    // gets presses with clicks 1, 1 and 2, the last in addition to the second ordinary press and
    // not in its place. A release has clicks 1.
    event.clicks = e->type == GDK_2BUTTON_PRESS ? 2 : e->type == GDK_3BUTTON_PRESS ? 3 : 1;
    event.button = static_cast<int>(e->button);
    content_position(*entry, e->window, e->x, e->y, event.x, event.y);
    event.modifiers = modifiers_of(e->state);
    return deliver_pointer(data, event);
}

gboolean motion_cb(GtkWidget*, GdkEventMotion* e, gpointer data) {
    WindowEntry* entry = entry_of(data);
    if (!entry) return FALSE;
    PointerEvent event;
    event.kind = PointerEvent::Kind::motion;
    content_position(*entry, e->window, e->x, e->y, event.x, event.y);
    // Motion arrives with or without a button held; the button flags set here are what tells a
    // drag from a plain move.
    event.modifiers = modifiers_of(e->state);
    return deliver_pointer(data, event);
}

gboolean scroll_cb(GtkWidget*, GdkEventScroll* e, gpointer data) {
    WindowEntry* entry = entry_of(data);
    if (!entry) return FALSE;
    PointerEvent event;
    event.kind = PointerEvent::Kind::scroll;
    content_position(*entry, e->window, e->x, e->y, event.x, event.y);
    event.modifiers = modifiers_of(e->state);
    switch (e->direction) {
    case GDK_SCROLL_UP:
        event.scroll = PointerEvent::Scroll::up;
        break;
    case GDK_SCROLL_DOWN:
        event.scroll = PointerEvent::Scroll::down;
        break;
    case GDK_SCROLL_LEFT:
        event.scroll = PointerEvent::Scroll::left;
        break;
    case GDK_SCROLL_RIGHT:
        event.scroll = PointerEvent::Scroll::right;
        break;
    // Touchpads and many wheels report this direction, because the event masks ask for smooth
    // scrolling. The amount is then in the delta; the four stepped directions above carry none and
    // leave scroll_dy as it was initialised.
    case GDK_SCROLL_SMOOTH:
        event.scroll = PointerEvent::Scroll::smooth;
        event.scroll_dy = e->delta_y;
        break;
    }
    return deliver_pointer(data, event);
}

// Connected on the toplevel, this runs before GtkWindow's default key handling. A handler that
// answers true therefore keeps the key from accelerators and from the focused widget, such as a
// web view being typed into.
gboolean key_cb(GtkWidget*, GdkEventKey* e, gpointer data) {
    WindowEntry* entry = entry_of(data);
    if (!entry || !entry->key) return FALSE;
    KeyEvent event;
    event.down = e->type == GDK_KEY_PRESS;
    event.hardware_keycode = e->hardware_keycode;
    event.keysym = e->keyval;
    event.modifiers = modifiers_of(e->state);
    // Lets the handler leave keys to a focused widget. It turns false after
    // window_clear_focus_widget.
    event.widget_has_focus = gtk_window_get_focus(entry->window) != nullptr;
    KeyHandler handler = entry->key;
    return handler(event);
}

} // namespace

bool GtkBackend::dispatch_window_event(const std::string& label, const WindowEvent& event) {
    WindowEntry* entry = find_window(label);
    if (!entry) return false;
    // A copy: a handler may add handlers, or close this window.
    std::vector<WindowEventFn> handlers = entry->event_handlers;
    bool answer = false;
    // The call stands left of the `||` on purpose: the other way round, the first true answer
    // would keep the remaining handlers from being called. Answers of true and false give true,
    // with both handlers run.
    for (auto& handler : handlers) answer = handler(event) || answer;
    return answer;
}

// Compares the window's present geometry with what was last reported. With no handlers it returns
// before touching the record, which window_add_event_handler fills when the first one arrives.
void GtkBackend::report_geometry(WindowEntry& entry) {
    if (entry.event_handlers.empty()) return;
    // Copied because a handler may close the window and so destroy `entry`; after the first
    // dispatch only this label is used.
    const std::string label = entry.label;
    Size size;
    gtk_window_get_size(entry.window, &size.width, &size.height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(entry.window));
    int x = 0, y = 0;
    gtk_window_get_position(entry.window, &x, &y);
    const bool resized = size != entry.reported_size;
    const bool rescaled = scale != entry.reported_scale;
    const bool moved = x != entry.reported_x || y != entry.reported_y;
    // Recorded before anything is dispatched, so a handler that causes another geometry report
    // does not have the same change announced again.
    entry.reported_size = size;
    entry.reported_scale = scale;
    entry.reported_x = x;
    entry.reported_y = y;
    // A change of scale carries the new size too and stands in for the resize: going from 800x600
    // at scale 1 to 700x500 at scale 2 gives one scale_changed and no resized. A move is reported
    // separately.
    if (rescaled)
        dispatch_window_event(label, {WindowEvent::Kind::scale_changed, size, scale, false});
    else if (resized)
        dispatch_window_event(label, {WindowEvent::Kind::resized, size, scale, false});
    // The dispatch above may have closed the window, hence the new lookup. The event is given size
    // and scale but not the new x and y.
    if (moved && find_window(label))
        dispatch_window_event(label, {WindowEvent::Kind::moved, size, scale, false});
}

Status GtkBackend::window_unmaximise(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    gtk_window_unmaximize(entry->window);
    return {};
}

Status GtkBackend::window_maximise(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    // Only a request to the window manager, which answers later: window_maximised may still give
    // the old state directly after this returns.
    gtk_window_maximize(entry->window);
    return {};
}

std::expected<bool, std::string> GtkBackend::window_maximised(const std::string& label) const {
    WindowEntry* entry = find_window(label);
    if (!entry) return std::unexpected(no_window(label).error());
    return gtk_window_is_maximized(entry->window) != FALSE;
}

Status GtkBackend::window_move(const std::string& label, int x, int y) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    // GTK places windows in logical pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(entry->window)));
    // The position comes in as physical pixels and the division drops the remainder towards zero.
    // At scale 2 an x of 101 becomes 50, which window_position gives back as 100.
    gtk_window_move(entry->window, x / scale, y / scale);
    return {};
}

std::expected<std::pair<int, int>, std::string> GtkBackend::window_position(const std::string& label) const {
    WindowEntry* entry = find_window(label);
    if (!entry) return std::unexpected(no_window(label).error());
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(entry->window)));
    int x = 0, y = 0;
    gtk_window_get_position(entry->window, &x, &y);
    return std::pair{x * scale, y * scale};
}

namespace {

Rect physical_rect(const GdkRectangle& r, int scale) {
    return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

// Converts GTK's logical rectangles with the monitor's own scale factor, not that of a window:
// 1920x1080 at scale 2 becomes 3840x2160. A monitor without a model name gets an empty one.
Monitor monitor_of(GdkMonitor* monitor) {
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry{};
    GdkRectangle workarea{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{model ? model : "", physical_rect(geometry, scale),
                   physical_rect(workarea, scale), scale};
}

} // namespace

// An unknown label is an error. A known window that has no GdkWindow yet, because it was never
// realised, or for which no monitor is found gives an empty optional instead.
std::expected<std::optional<Monitor>, std::string>
GtkBackend::window_current_monitor(const std::string& label) const {
    WindowEntry* entry = find_window(label);
    if (!entry) return std::unexpected(no_window(label).error());
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(entry->window));
    if (!gdk_window) return std::optional<Monitor>{};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window),
                                                            gdk_window);
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(monitor)};
}

std::expected<std::vector<Monitor>, std::string> GtkBackend::monitors() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
            out.push_back(monitor_of(monitor));
    return out;
}

// Answers from the flag kept in the entry without asking GTK; an unknown label counts as not
// minimised.
bool GtkBackend::window_minimised(const std::string& label) const {
    WindowEntry* entry = find_window(label);
    return entry && entry->iconified;
}

std::expected<int, std::string> GtkBackend::window_scale_factor(const std::string& label) const {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    return gtk_widget_get_scale_factor(GTK_WIDGET(entry->window));
}

Status GtkBackend::window_add_event_handler(const std::string& label, WindowEventFn fn) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    // Only the first handler sets this starting point. Handlers added later share the record;
    // setting it anew for them could swallow a change the earlier ones have not been told of.
    if (entry->event_handlers.empty()) {
        // What the window is now counts as reported: only later changes are events.
        gtk_window_get_size(entry->window, &entry->reported_size.width,
                            &entry->reported_size.height);
        entry->reported_scale = gtk_widget_get_scale_factor(GTK_WIDGET(entry->window));
        gtk_window_get_position(entry->window, &entry->reported_x, &entry->reported_y);
    }
    entry->event_handlers.push_back(std::move(fn));
    return {};
}

// May be called repeatedly: an existing host is kept. The window needs a content box to take the
// container, so one with a web view of its own is refused.
Status GtkBackend::window_ensure_viewport_host(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    if (entry->host) return {};
    if (!entry->content)
        return std::unexpected("window \"" + label + "\" has a web view of its own");
    auto host = std::make_unique<ViewportHost>();
    host->window = entry->window;
    GtkWidget* window = GTK_WIDGET(entry->window);
    host->wayland = display_is_wayland(gtk_widget_get_display(window));
    if (host->wayland) {
        // A visual with alpha is what lets cleared pixels be transparent. GTK uses a window's
        // visual when it realises the window, so this belongs before the realisation in
        // window_viewport_handles.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
        g_signal_connect(window, "draw", G_CALLBACK(clear_window_cb), nullptr);
    }
    host->fixed = GTK_WIDGET(g_object_new(quovix_fixed_get_type(), nullptr));
    gtk_widget_set_hexpand(host->fixed, TRUE);
    gtk_widget_set_vexpand(host->fixed, TRUE);
    gtk_widget_show(host->fixed);
    gtk_box_pack_start(entry->content, host->fixed, TRUE, TRUE, 0);
    if (!host->wayland) {
        host->drawing_area = gtk_drawing_area_new();
        gtk_widget_set_app_paintable(host->drawing_area, TRUE);
        g_signal_connect(host->drawing_area, "draw", G_CALLBACK(skip_draw_cb), nullptr);
        // Captures the label and looks the window up on each call, so it holds no pointer to the
        // entry. The event repeats the last reported size and scale; that scale is 0 until a first
        // event handler is added, hence the minimum of 1.
        host->on_exposed = [this, label] {
            if (WindowEntry* entry = find_window(label))
                dispatch_window_event(label, {WindowEvent::Kind::exposed, entry->reported_size,
                                              std::max(1, entry->reported_scale), false});
        };
        // Without these masks the area's own window would not select such input. Events it does
        // not handle travel up to the toplevel, where the handlers are connected, with the area's
        // window still as their event window; content_position allows for that.
        gtk_widget_add_events(host->drawing_area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                                      GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                                                      GDK_KEY_RELEASE_MASK | GDK_SCROLL_MASK |
                                                      GDK_SMOOTH_SCROLL_MASK);
        // Just a token request: the real size is given by fixed_allocated_cb, which stretches the
        // area over the whole container.
        gtk_widget_set_size_request(host->drawing_area, 1, 1);
        gtk_widget_show(host->drawing_area);
        gtk_fixed_put(GTK_FIXED(host->fixed), host->drawing_area, 0, 0);
    }
    // The raw pointer stays valid when the host moves into the entry below, since moving a
    // unique_ptr does not move the object it owns.
    g_signal_connect_after(host->fixed, "size-allocate", G_CALLBACK(fixed_allocated_cb),
                           host.get());
    entry->host = std::move(host);
    return {};
}

std::expected<ViewportHandles, std::string>
GtkBackend::window_viewport_handles(const std::string& label) {
    if (auto hosted = window_ensure_viewport_host(label); !hosted)
        return std::unexpected(hosted.error());
    WindowEntry* entry = find_window(label);
    // Native handles exist only for a realised window, so one that was never shown is realised
    // here, after its host has been set up.
    gtk_widget_realize(GTK_WIDGET(entry->window));
    return entry->host->wayland ? create_wayland_handles(*entry->host)
                                : create_x11_handles(*entry->host);
}

void GtkBackend::host_child(ViewportHost& host, GtkWidget* child, Rect bounds) {
    if (gtk_widget_get_parent(child) != host.fixed) {
        // Removing the child drops its old parent's reference, which may be the last one. This
        // extra reference keeps the widget alive until the new container has taken its own.
        g_object_ref(child);
        if (GtkWidget* parent = gtk_widget_get_parent(child))
            gtk_container_remove(GTK_CONTAINER(parent), child);
        gtk_fixed_put(GTK_FIXED(host.fixed), child, bounds.x, bounds.y);
        g_object_unref(child);
    } else {
        gtk_fixed_move(GTK_FIXED(host.fixed), child, bounds.x, bounds.y);
    }
    // The container allocates each child at its request: the request is the rectangle, so a
    // layout pass sizes the web view once (the container's own request ignores it).
    gtk_widget_set_size_request(child, std::max(0, bounds.width), std::max(0, bounds.height));
    // Kept as given, since webview_physical_bounds reads it back; fixed_allocated_cb applies its
    // own minimum of 1 when it places the child.
    host.child_layouts[child] = GdkRectangle{bounds.x, bounds.y, bounds.width, bounds.height};
    gtk_widget_queue_resize(child);
}

Status GtkBackend::webview_raise(const std::string& label) {
    WebViewEntry* entry = find_webview(label);
    if (!entry) return no_webview(label);
    // A view not yet realised has no window to raise, and the call still succeeds. Raising changes
    // the stacking of the native windows only, not the container's list of children.
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(entry->view)))
        gdk_window_raise(window);
    return {};
}

std::expected<Rect, std::string>
GtkBackend::webview_physical_bounds(const std::string& label) const {
    WebViewEntry* entry = find_webview(label);
    if (!entry) return no_webview(label);
    WindowEntry* window = find_window(entry->window_label);
    if (!window) return no_window(entry->window_label);
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window->window)));
    auto physical = [scale](int x, int y, int width, int height) {
        auto times = [scale](int v) {
            // Multiplied in 64 bits and then limited to int's range, because a large rectangle
            // could overflow: 1500000000 at scale 2 would be 3000000000 and is held at 2147483647.
            return static_cast<int>(
                std::clamp<long long>(static_cast<long long>(v) * scale, INT_MIN, INT_MAX));
        };
        return Rect{times(x), times(y), times(width), times(height)};
    };
    // A web view that shares its window's label is the window's own and fills it, so the window's
    // size is the answer.
    if (entry->label == entry->window_label) {
        int width = 0, height = 0;
        gtk_window_get_size(window->window, &width, &height);
        return physical(0, 0, width, height);
    }
    GtkWidget* widget = GTK_WIDGET(entry->view);
    if (window->host) {
        auto it = window->host->child_layouts.find(widget);
        // Not yet placed through host_child: an empty rectangle, not an error.
        if (it == window->host->child_layouts.end()) return physical(0, 0, 0, 0);
        return physical(it->second.x, it->second.y, it->second.width, it->second.height);
    }
    // Over a window's own web view the rectangle is held as margins and a size request.
    int width = 0, height = 0;
    // GTK gives -1 for a size that was never requested; the result below turns that into 0.
    gtk_widget_get_size_request(widget, &width, &height);
    return physical(gtk_widget_get_margin_start(widget), gtk_widget_get_margin_top(widget),
                    std::max(0, width), std::max(0, height));
}

Status GtkBackend::webview_show(const std::string& label) {
    WebViewEntry* entry = find_webview(label);
    if (!entry) return no_webview(label);
    // The window's own web view cannot be shown, hidden or destroyed apart from its window; the
    // same check guards webview_hide and webview_destroy.
    if (entry->label == entry->window_label) return fills_window(label);
    // Showing the widget brings a new layout pass, in which fixed_allocated_cb gives it the
    // rectangle it skipped while the view was hidden.
    gtk_widget_show(GTK_WIDGET(entry->view));
    return {};
}

Status GtkBackend::webview_hide(const std::string& label) {
    WebViewEntry* entry = find_webview(label);
    if (!entry) return no_webview(label);
    if (entry->label == entry->window_label) return fills_window(label);
    gtk_widget_hide(GTK_WIDGET(entry->view));
    return {};
}

// This is the widget's own flag: a shown web view counts as visible even while its window is
// hidden. An unknown label gives false.
bool GtkBackend::webview_visible(const std::string& label) const {
    WebViewEntry* entry = find_webview(label);
    return entry && gtk_widget_get_visible(GTK_WIDGET(entry->view));
}

Status GtkBackend::webview_focus(const std::string& label) {
    WebViewEntry* entry = find_webview(label);
    if (!entry) return no_webview(label);
    gtk_widget_grab_focus(GTK_WIDGET(entry->view));
    return {};
}

Status GtkBackend::webview_destroy(const std::string& label) {
    auto it = webviews_.find(label);
    if (it == webviews_.end()) return no_webview(label);
    WebViewEntry& entry = *it->second;
    if (entry.label == entry.window_label) return fills_window(label);
    GtkWidget* widget = GTK_WIDGET(entry.view);
    // The host must not place a widget that is gone.
    if (WindowEntry* window = find_window(entry.window_label); window && window->host)
        window->host->child_layouts.erase(widget);
    // The entry goes first: signals the view still sends while it is torn down find no entry,
    // and replies in flight see its page counter at its end.
    std::unique_ptr<WebViewEntry> owned = std::move(it->second);
    // Erasing the map node is possible here because `owned` has taken the entry over and keeps it
    // alive through the widget's destruction, until this function returns.
    webviews_.erase(it);
    gtk_widget_destroy(widget);
    return {};
}

std::expected<Size, std::string> GtkBackend::window_physical_size(const std::string& label) const {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(entry->window)));
    Size size;
    gtk_window_get_size(entry->window, &size.width, &size.height);
    return Size{size.width * scale, size.height * scale};
}

Status GtkBackend::window_set_always_on_top(const std::string& label, bool on_top) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    // A hint that the window manager may ignore; success means only that the window was found.
    gtk_window_set_keep_above(entry->window, on_top ? TRUE : FALSE);
    return {};
}

Status GtkBackend::window_set_input_handlers(const std::string& label, PointerHandler pointer,
                                             KeyHandler key) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    entry->pointer = std::move(pointer);
    entry->key = std::move(key);
    // The callbacks look the handlers up in the entry at each event, so replacing them needs no
    // new connection, and connecting again would deliver events twice. An empty handler turns its
    // kind of input off.
    if (entry->input_connected) return {};
    entry->input_connected = true;
    GtkWidget* window = GTK_WIDGET(entry->window);
    gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                      GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                                      GDK_KEY_RELEASE_MASK | GDK_SCROLL_MASK |
                                      GDK_SMOOTH_SCROLL_MASK);
    auto connect = [&](const char* signal, GCallback callback) {
        // A new record per connection, as free_viewer_data deletes one for each closure.
        g_signal_connect_data(window, signal, callback, new ViewerSignalData{this, label},
                              free_viewer_data, GConnectFlags{});
    };
    connect("button-press-event", G_CALLBACK(button_cb));
    connect("button-release-event", G_CALLBACK(button_cb));
    connect("motion-notify-event", G_CALLBACK(motion_cb));
    connect("scroll-event", G_CALLBACK(scroll_cb));
    connect("key-press-event", G_CALLBACK(key_cb));
    connect("key-release-event", G_CALLBACK(key_cb));
    return {};
}

Status GtkBackend::window_clear_focus_widget(const std::string& label) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    // Takes the keyboard focus from a web view within the window, without deactivating the window
    // itself; key events still reach key_cb, now with widget_has_focus false.
    gtk_window_set_focus(entry->window, nullptr);
    return {};
}

} // namespace quovix::shell::gtk
