// The viewport under Wayland: a subsurface of the viewer window's own surface, made on GTK's
// display connection (not a second one) with an event queue of its own, placed below the
// window's surface and following the fixed container's origin. GTK's loop does not know about
// these requests, so each change is flushed here.
#include "system/shell/gtk/viewport.hpp"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace quovix::shell::gtk {

struct WaylandState {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_display* display_wrapper = nullptr; // GTK's display, its events routed to `queue`
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_subcompositor* subcompositor = nullptr;
    wl_surface* surface = nullptr; // the viewport's own
    wl_subsurface* subsurface = nullptr;
    int x = INT_MIN; // the position last given to the subsurface
    int y = INT_MIN;
};

void destroy_wayland_state(WaylandState* state) {
    if (!state) return;
    if (state->subsurface) wl_subsurface_destroy(state->subsurface);
    if (state->surface) wl_surface_destroy(state->surface);
    if (state->subcompositor) wl_subcompositor_destroy(state->subcompositor);
    if (state->compositor) wl_compositor_destroy(state->compositor);
    if (state->registry) wl_registry_destroy(state->registry);
    if (state->display_wrapper) wl_proxy_wrapper_destroy(state->display_wrapper);
    if (state->queue) wl_event_queue_destroy(state->queue);
    if (state->display) wl_display_flush(state->display);
    delete state;
}

namespace {

void registry_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* state = static_cast<WaylandState*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !state->compositor) {
        // Never above what this client library knows: events of a newer version would arrive
        // without a handler.
        const std::uint32_t bound = std::clamp<std::uint32_t>(
            version, 1, std::min<std::uint32_t>(6, wl_compositor_interface.version));
        state->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, bound));
    } else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0 &&
               !state->subcompositor) {
        state->subcompositor = static_cast<wl_subcompositor*>(
            wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
    }
}

void registry_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener REGISTRY_LISTENER{registry_global, registry_global_remove};

} // namespace

void fixed_origin(const ViewportHost& host, int& x, int& y) {
    x = 0;
    y = 0;
    if (!host.fixed || !host.window) return;
    // Widget coordinates of a toplevel are those of its surface (decorations drawn by the
    // client included), which is what a subsurface position is relative to.
    if (!gtk_widget_translate_coordinates(host.fixed, GTK_WIDGET(host.window), 0, 0, &x, &y)) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(host.fixed, &allocation);
        x = allocation.x;
        y = allocation.y;
    }
}

std::expected<ViewportHandles, std::string> create_wayland_handles(ViewportHost& host) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(host.window));
    if (!gdk_window) return std::unexpected(std::string("GTK Wayland window has no GdkWindow"));
    wl_display* display = gdk_wayland_display_get_wl_display(gdk_window_get_display(gdk_window));
    if (!display)
        return std::unexpected(std::string("gdk_wayland_display_get_wl_display returned null"));
    wl_surface* parent = gdk_wayland_window_get_wl_surface(gdk_window);
    if (!parent)
        return std::unexpected(std::string("gdk_wayland_window_get_wl_surface returned null"));

    std::unique_ptr<WaylandState, WaylandStateDeleter> state(new WaylandState);
    state->display = display;
    state->queue = wl_display_create_queue(display);
    state->display_wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (!state->queue || !state->display_wrapper)
        return std::unexpected(std::string("Wayland event queue could not be made"));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(state->display_wrapper), state->queue);
    state->registry = wl_display_get_registry(state->display_wrapper);
    if (!state->registry) return std::unexpected(std::string("Wayland registry could not be read"));
    wl_registry_add_listener(state->registry, &REGISTRY_LISTENER, state.get());
    if (wl_display_roundtrip_queue(display, state->queue) < 0)
        return std::unexpected("Wayland registry error: " +
                               std::string(std::strerror(wl_display_get_error(display))));
    if (!state->compositor) return std::unexpected(std::string("Wayland wl_compositor missing"));
    if (!state->subcompositor)
        return std::unexpected(std::string("Wayland wl_subcompositor missing"));

    state->surface = wl_compositor_create_surface(state->compositor);
    if (!state->surface) return std::unexpected(std::string("Wayland surface could not be made"));
    // An empty input region: every pointer event goes to the GTK window above.
    wl_region* region = wl_compositor_create_region(state->compositor);
    wl_surface_set_input_region(state->surface, region);
    wl_region_destroy(region);

    state->subsurface =
        wl_subcompositor_get_subsurface(state->subcompositor, state->surface, parent);
    if (!state->subsurface)
        return std::unexpected(std::string("Wayland subsurface could not be made"));
    // The renderer presents on its own thread, independently of GTK's frames.
    wl_subsurface_set_desync(state->subsurface);
    wl_subsurface_place_below(state->subsurface, parent);
    fixed_origin(host, state->x, state->y);
    wl_subsurface_set_position(state->subsurface, state->x, state->y);
    wl_surface_commit(state->surface);
    wl_display_flush(display);

    ViewportHandles handles;
    handles.kind = ViewportHandles::Kind::wayland;
    handles.display = display;
    handles.surface = state->surface;
    host.wayland_state = std::move(state); // the previous subsurface goes
    // Position and stacking of a subsurface take effect with the parent's next commit.
    gtk_widget_queue_draw(GTK_WIDGET(host.window));
    return handles;
}

bool follow_fixed_container(ViewportHost& host) {
    WaylandState* state = host.wayland_state.get();
    if (!state || !state->subsurface) return false;
    // Events of our objects (the surface's enter and leave) are not needed; drop them.
    wl_display_dispatch_queue_pending(state->display, state->queue);
    int x = 0;
    int y = 0;
    fixed_origin(host, x, y);
    if (x == state->x && y == state->y) return false;
    state->x = x;
    state->y = y;
    wl_subsurface_set_position(state->subsurface, x, y);
    wl_display_flush(state->display);
    gtk_widget_queue_draw(GTK_WIDGET(host.window));
    return true;
}

bool display_is_wayland(GdkDisplay* display) {
    return display && GDK_IS_WAYLAND_DISPLAY(display);
}

} // namespace quovix::shell::gtk
