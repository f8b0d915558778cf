// The viewer window as the host of the native viewport: its content is the Vulkan surface
// (under X11 a drawing area's native window, under Wayland a subsurface below the window's own,
// transparent surface) with the child web views placed over it. Plain C++ over the window
// shell; the GTK half is in shell/gtk/viewport.cpp.
//
// Threads: ensure_host, set_child_bounds, raise_child and hit_viewport run on the GTK main
// thread. create_surface is for the renderer thread: it posts the work to the main loop and
// waits. focus_surface and window_metrics may be called from any thread.
#pragma once

#include "system/gpu/gpu.hpp"
#include "system/platform/surface.hpp"
#include "system/shell/shell.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::platform::linux {

inline constexpr std::chrono::seconds SURFACE_WAIT{15};
inline constexpr std::string_view SURFACE_DID_NOT_COMPLETE =
    "GTK surface creation did not complete: ";

// Makes the window a viewport host once (a second call changes nothing); the shell's error when
// the window or its content cannot be had.
std::expected<void, std::string> ensure_host(shell::Window& window);

// The Vulkan surface of the window's viewport, made on the main loop (host, realised window,
// native handles, surface) while the caller waits at most SURFACE_WAIT; the error as text
// ("GTK surface creation did not complete: " + why when the main loop does not answer in time).
// Under Wayland each call makes a new subsurface, replacing the previous one.
std::expected<gpu::Surface, std::string> create_surface(const shell::Window& window,
                                                        const gpu::Instance& instance);

// The window as the GPU layer's device opening takes it (device::open_gpu): its surface comes
// from create_surface above. `width` and `height`: the viewport's size in physical pixels.
NativeWindow viewer_native_window(const shell::Window& window, std::uint32_t width,
                                  std::uint32_t height);

enum class Units : std::uint8_t { physical, logical };
struct ChildRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    Units units = Units::physical;
};

// Places a child web view of the viewer window over the viewport: physical values are divided
// by the window's scale, each rounded and clamped to 32 bits; the web view moves into the
// host's container and keeps that rectangle across window resizes. Nothing happens without a
// host or a web view.
void set_child_bounds(shell::WebView& view, const ChildRect& rect);
// Raises the child web view above its siblings.
void raise_child(shell::WebView& view);
// The viewport takes the keyboard on the main loop (native_input.hpp's take_keyboard): the
// window's focus widget is cleared, so that key events reach the viewer's own handlers, and the
// mapped keys go to the renderer.
void focus_surface(const shell::Window& window);

// A pointer position in the window's content (logical pixels, as the shell reports it) in
// physical pixels, and whether it lies in the viewport of the current layout; nothing when the
// layout cannot be read.
struct ViewportHit {
    float x = 0.0f;
    float y = 0.0f;
    bool inside = false;
};
std::optional<ViewportHit> hit_viewport(const shell::Window& window, double x, double y);

// The current layout's strips and viewport, in physical pixels, as hit_viewport reads them. The
// layout is the renderer's, above this group, so app/ installs its reader at start-up; without
// one the layout cannot be read.
struct ViewportLayout {
    std::uint32_t height = 0;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    std::uint32_t advice = 0;
    std::uint32_t left = 0;
    std::uint32_t viewport_width = 0;
};
void set_layout_reader(std::function<std::optional<ViewportLayout>()> reader);

// What the window reported last, readable from any thread: inner size in physical pixels, the
// scale factor, and whether it is minimised. Nothing before ensure_host or after the window
// went.
struct WindowMetrics {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
    bool minimised = false;
    bool operator==(const WindowMetrics&) const = default;
};
std::optional<WindowMetrics> window_metrics(std::string_view label);

namespace testing {
// Replaces SURFACE_WAIT; nothing: back to it.
void set_surface_wait(std::optional<std::chrono::milliseconds> wait);
// Forgets every window's metrics, as at the start of a process (a test's shell goes away
// without its windows being destroyed).
void reset_host_state();
} // namespace testing

} // namespace quovix::platform::linux
