// Files dragged in from other programs (a file manager's "text/uri-list"). The window itself is a
// drag destination, which covers the native viewport and whatever no web view covers; each web
// view of the window takes such a drag before WebKit sees it, so that a page is never navigated
// to a dropped file or address. Drags that start inside the program (a page's own drag and drop)
// and drags without a URI list stay with WebKit.
//
// The handler hears of a drag once its URI list has arrived: "enter" with the local paths, then
// "over" for each motion, and "drop" or "leave". A list without local files is refused and
// reaches no handler.
#include "system/shell/gtk/gtk_backend.hpp"
#include "system/shell/uri_list.hpp"

namespace quovix::shell::gtk {

void DropTrack::reset() {
    if (leave_source != 0) g_source_remove(leave_source);
    if (context) g_object_unref(context);
    context = nullptr;
    requested = false;
    known = false;
    paths.clear();
    drop_pending = false;
    drop_time = 0;
    leave_source = 0;
}

namespace {

constexpr const char* URI_LIST = "text/uri-list";

struct DropSignalData {
    GtkBackend* backend;
    std::string window_label;
    bool webview; // the widget is a web view, whose own handlers must not see our drags
};

void free_drop_data(gpointer data, GClosure*) {
    delete static_cast<DropSignalData*>(data);
}

bool offers_uri_list(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string(URI_LIST);
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

// The window whose drop handler takes this drag, or null when the drag is not one for it.
WindowEntry* taker(gpointer data, GdkDragContext* context) {
    auto* d = static_cast<DropSignalData*>(data);
    WindowEntry* entry = d->backend->find_window(d->window_label);
    if (!entry || !entry->drop) return nullptr;
    // A drag from one of our own widgets is a page's business.
    if (gtk_drag_get_source_widget(context) != nullptr) return nullptr;
    if (!offers_uri_list(context)) return nullptr;
    return entry;
}

// The widget's point in the window's content area: the viewport host's container, or the
// overlay of a window with its own web view.
void content_point(const WindowEntry& entry, GtkWidget* widget, int x, int y, double& cx,
                   double& cy) {
    GtkWidget* content = entry.host ? entry.host->fixed : GTK_WIDGET(entry.overlay);
    int tx = x, ty = y;
    if (content && widget != content)
        gtk_widget_translate_coordinates(widget, content, x, y, &tx, &ty);
    cx = tx;
    cy = ty;
}

void deliver(WindowEntry& entry, DropEvent::Kind kind) {
    DropEvent event{kind, entry.drop_track.paths, entry.drop_track.x, entry.drop_track.y};
    DropHandler handler = entry.drop; // it may replace itself
    handler(event);
}

void finish_drop(WindowEntry& entry, guint time) {
    DropTrack& track = entry.drop_track;
    const bool took = !track.paths.empty();
    GdkDragContext* context = GDK_DRAG_CONTEXT(g_object_ref(track.context));
    if (took) deliver(entry, DropEvent::Kind::drop);
    gtk_drag_finish(context, took, FALSE, time);
    g_object_unref(context);
    entry.drop_track.reset();
}

// Starts tracking `context` on `entry`, forgetting any drag tracked before.
void track(WindowEntry& entry, GdkDragContext* context) {
    DropTrack& track = entry.drop_track;
    if (track.context == context) {
        if (track.leave_source != 0) g_source_remove(track.leave_source);
        track.leave_source = 0;
        return;
    }
    // A new drag while an old one still waited for its leave: the old one has gone.
    if (track.context && track.known && !track.paths.empty())
        deliver(entry, DropEvent::Kind::leave);
    track.reset();
    track.context = GDK_DRAG_CONTEXT(g_object_ref(context));
}

void request_list(GtkWidget* widget, GdkDragContext* context, guint time, DropTrack& track) {
    if (track.requested) return;
    track.requested = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
}

void stop_webkit(gpointer data, GtkWidget* widget, const char* signal) {
    if (static_cast<DropSignalData*>(data)->webview) g_signal_stop_emission_by_name(widget, signal);
}

// The window that takes this drag, tracking it and holding the pointer in its content's
// coordinates; null when the drag is not ours to take.
WindowEntry* take_at(GtkWidget* widget, GdkDragContext* context, gint x, gint y, gpointer data) {
    WindowEntry* entry = taker(data, context);
    if (!entry) return nullptr;
    track(*entry, context);
    content_point(*entry, widget, x, y, entry->drop_track.x, entry->drop_track.y);
    return entry;
}

gboolean motion_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
    WindowEntry* entry = take_at(widget, context, x, y, data);
    if (!entry) return FALSE;
    DropTrack& t = entry->drop_track;
    if (!t.known) {
        request_list(widget, context, time, t);
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
    }
    if (t.paths.empty()) {
        gdk_drag_status(context, GdkDragAction(0), time);
        return TRUE;
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    deliver(*entry, DropEvent::Kind::over);
    return TRUE;
}

struct LeaveData {
    GtkBackend* backend;
    std::string window_label;
};

gboolean leave_idle(gpointer data) {
    auto* d = static_cast<LeaveData*>(data);
    if (WindowEntry* entry = d->backend->find_window(d->window_label)) {
        DropTrack& t = entry->drop_track;
        t.leave_source = 0; // this source ends now: reset must not remove it
        const bool heard = t.known && !t.paths.empty();
        if (heard && entry->drop) deliver(*entry, DropEvent::Kind::leave);
        t.reset();
    }
    return G_SOURCE_REMOVE;
}

void leave_cb(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* d = static_cast<DropSignalData*>(data);
    WindowEntry* entry = d->backend->find_window(d->window_label);
    if (!entry || entry->drop_track.context != context) return;
    stop_webkit(data, widget, "drag-leave");
    DropTrack& t = entry->drop_track;
    if (t.drop_pending || t.leave_source != 0) return;
    t.leave_source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, leave_idle,
                                     new LeaveData{d->backend, d->window_label},
                                     [](gpointer p) { delete static_cast<LeaveData*>(p); });
}

gboolean drop_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
    WindowEntry* entry = take_at(widget, context, x, y, data);
    if (!entry) return FALSE;
    DropTrack& t = entry->drop_track;
    if (t.known) {
        finish_drop(*entry, time);
        return TRUE;
    }
    t.drop_pending = true;
    t.drop_time = time;
    request_list(widget, context, time, t);
    return TRUE;
}

void data_cb(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint, gpointer data) {
    auto* d = static_cast<DropSignalData*>(data);
    WindowEntry* entry = d->backend->find_window(d->window_label);
    if (!entry || entry->drop_track.context != context || entry->drop_track.known) return;
    stop_webkit(data, widget, "drag-data-received");
    DropTrack& t = entry->drop_track;
    t.known = true;
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    if (bytes != nullptr && length > 0)
        t.paths = local_paths_from_uri_list(
            std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
    if (!t.paths.empty() && entry->drop) deliver(*entry, DropEvent::Kind::enter);
    // The handler may have gone with the window it ran for.
    entry = d->backend->find_window(d->window_label);
    if (!entry || entry->drop_track.context != context) return;
    if (entry->drop_track.drop_pending) finish_drop(*entry, entry->drop_track.drop_time);
}

void connect_drops(GtkBackend* backend, GtkWidget* widget, const std::string& window_label,
                   bool webview) {
    auto connect = [&](const char* signal, GCallback callback) {
        g_signal_connect_data(widget, signal, callback,
                              new DropSignalData{backend, window_label, webview}, free_drop_data,
                              GConnectFlags{});
    };
    connect("drag-motion", G_CALLBACK(motion_cb));
    connect("drag-leave", G_CALLBACK(leave_cb));
    connect("drag-drop", G_CALLBACK(drop_cb));
    connect("drag-data-received", G_CALLBACK(data_cb));
}

} // namespace

Status GtkBackend::window_set_drop_handler(const std::string& label, DropHandler handler) {
    WindowEntry* entry = find_window(label);
    if (!entry) return no_window(label);
    entry->drop = std::move(handler);
    if (entry->drop_connected) return {};
    entry->drop_connected = true;
    GtkWidget* window = GTK_WIDGET(entry->window);
    // No default behaviour: motion, highlight and drop are answered by the handlers above.
    GtkTargetEntry target{const_cast<gchar*>(URI_LIST), GTK_TARGET_OTHER_APP, 0};
    gtk_drag_dest_set(window, GtkDestDefaults(0), &target, 1, GDK_ACTION_COPY);
    connect_drops(this, window, label, false);
    return {};
}

void GtkBackend::connect_webview_drops(WebViewEntry& entry) {
    connect_drops(this, GTK_WIDGET(entry.view), entry.window_label, true);
}

} // namespace quovix::shell::gtk
