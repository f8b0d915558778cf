// The viewer window's viewport host, internal to shell/gtk/. The window's content box holds one
// GtkFixed; every child web view moves into it and keeps its rectangle across allocations.
// Under X11 a drawing area fills the fixed container, and its native X window carries the
// Vulkan surface; GDK clips that window by the web views above it (they stay client-side
// windows: WebKit paints a native one only in its composited mode). Under
// Wayland the window paints itself transparent and the viewport is a subsurface placed below
// the window's surface, following the fixed container's origin.
//
// The X11 and Wayland halves live in files of their own (viewport_x11.cpp, viewport_wayland.cpp)
// so that Xlib's macros never meet the shell's names.
#pragma once

#include "system/shell/shell.hpp"

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quovix::shell::gtk {

struct WaylandState; // viewport_wayland.cpp
void destroy_wayland_state(WaylandState* state);
struct WaylandStateDeleter {
    void operator()(WaylandState* state) const { destroy_wayland_state(state); }
};

struct ViewportHost {
    GtkWindow* window = nullptr;
    GtkWidget* fixed = nullptr;
    GtkWidget* drawing_area = nullptr; // X11 only
    // Called when the server reports part of the drawing area's window uncovered (X11 only):
    // without a compositor nothing else repaints that part. Watched from create_x11_handles.
    std::function<void()> on_exposed;
    bool watching_exposures = false;
    bool wayland = false;
    // Each child placed through the host, at its rectangle in logical pixels.
    std::map<GtkWidget*, GdkRectangle> child_layouts;
    std::unique_ptr<WaylandState, WaylandStateDeleter> wayland_state;
};

bool display_is_wayland(GdkDisplay* display);

// The drawing area's X11 handles: realised, native, its X window and the display's Xlib
// connection and default screen.
std::expected<ViewportHandles, std::string> create_x11_handles(ViewportHost& host);
// Stops reporting the drawing area's exposures to the host (before the host goes).
void stop_watching_exposures(ViewportHost& host);
// A new viewport subsurface on GTK's own Wayland connection (replacing the host's previous
// one), positioned at the fixed container's origin.
std::expected<ViewportHandles, std::string> create_wayland_handles(ViewportHost& host);
// Moves the subsurface to the fixed container's origin when that changed; whether it moved.
bool follow_fixed_container(ViewportHost& host);

// The fixed container's origin in the window's coordinates (logical pixels).
void fixed_origin(const ViewportHost& host, int& x, int& y);

} // namespace quovix::shell::gtk
