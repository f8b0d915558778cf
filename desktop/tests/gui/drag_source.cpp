/*
 * Offers a list of URIs as a GTK drag from a small window and turns the outcome into an exit
 * status. The URIs and the status sit in one struct on the stack of the entry function, which
 * stays in the GTK main loop while the signal callbacks use it. Closing the window also ends the
 * loop and leaves the status at 2.
 */
#include "drag_source.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quovix::gui_test {
namespace {

struct Source {
    std::vector<std::string> uris;
    int status = 2;
};

void data_get_cb(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
    auto* source = static_cast<Source*>(user);
    // GTK wants a null-terminated array; the pointers borrow the strings in source, which outlive
    // this call.
    std::vector<gchar*> uris;
    for (std::string& uri : source->uris) uris.push_back(uri.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

// GTK also emits drag-end for a drag that nobody accepted, so status 0 does not prove a drop.
void drag_end_cb(GtkWidget*, GdkDragContext*, gpointer user) {
    static_cast<Source*>(user)->status = 0;
    // Let the drop's last messages go out before the window does.
    g_timeout_add(
        500,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

} // namespace

int run_drag_source(int argc, char** argv) {
    // X, Y and at least one URI are required.
    if (argc < 3) return 64;
    gtk_init(nullptr, nullptr);
    Source source;
    for (int i = 2; i < argc; ++i) source.uris.emplace_back(argv[i]);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[0]), std::atoi(argv[1]));
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(data_get_cb), &source);
    g_signal_connect(area, "drag-end", G_CALLBACK(drag_end_cb), &source);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_timeout_add_seconds(
        30,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return source.status;
}

} // namespace quovix::gui_test
