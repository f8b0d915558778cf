// The viewport's X11 handles. Kept apart: Xlib's headers define macros (Status, None, ...) that
// would collide with the shell's own names.
#include "system/shell/gtk/viewport.hpp"

#include "base/logging/logging.hpp"

#include <gdk/gdkx.h>

namespace quovix::shell::gtk {

namespace {

// Only the server's Expose counts: GTK also draws the area when it repaints the window around
// it (a web view's page changed), and a frame for each of those would never let the renderer
// rest. The last event of a series (count 0) stands for the whole series.
GdkFilterReturn exposure_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(xevent);
    auto* host = static_cast<ViewportHost*>(data);
    if (event->type == Expose && event->xexpose.count == 0 && host->on_exposed)
        host->on_exposed();
    return GDK_FILTER_CONTINUE;
}

// The display the GPU driver presents through. Mesa's X11 swapchain sends Present requests
// whether or not the server has that extension, and libxcb answers a request of a missing
// extension by closing the whole connection. A server without Present (Xvfb with Xinerama, for
// one) would so take GTK's own connection down with the driver's first swapchain; the driver
// then gets a connection of its own, and a failure there stays the renderer's.
Display* driver_display(Display* toolkit) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (XQueryExtension(toolkit, "Present", &opcode, &event, &error)) return toolkit;
    static Display* own = nullptr; // lives as long as the process: surfaces are made again
    if (!own) {
        own = XOpenDisplay(DisplayString(toolkit));
        logging::warn("native_renderer::device",
                      "the X server has no Present extension (Xinerama turns it off); the GPU "
                      "driver presents over a connection of its own and may not draw");
    }
    return own ? own : toolkit;
}

} // namespace

std::expected<ViewportHandles, std::string> create_x11_handles(ViewportHost& host) {
    if (!host.drawing_area) return std::unexpected(std::string("X11 viewport DrawingArea missing"));
    gtk_widget_realize(host.drawing_area);
    GdkWindow* gdk_window = gtk_widget_get_window(host.drawing_area);
    if (!gdk_window) return std::unexpected(std::string("X11 DrawingArea has no GdkWindow"));
    // A child window of its own on the server, which the swapchain presents to.
    gdk_window_ensure_native(gdk_window);
    if (!host.watching_exposures) {
        gdk_window_add_filter(gdk_window, exposure_filter, &host);
        host.watching_exposures = true;
    }
    ViewportHandles handles;
    handles.kind = ViewportHandles::Kind::xlib;
    handles.window = gdk_x11_window_get_xid(gdk_window);
    Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk_window));
    if (!display) return std::unexpected(std::string("null Xlib Display"));
    handles.display = driver_display(display);
    handles.screen = DefaultScreen(display);
    // The server must know the window before another connection (the driver's) uses it.
    gdk_display_sync(gdk_window_get_display(gdk_window));
    return handles;
}

void stop_watching_exposures(ViewportHost& host) {
    if (!host.watching_exposures) return;
    host.watching_exposures = false;
    if (GdkWindow* gdk_window = host.drawing_area ? gtk_widget_get_window(host.drawing_area)
                                                  : nullptr)
        gdk_window_remove_filter(gdk_window, exposure_filter, &host);
}

} // namespace quovix::shell::gtk
