// The window surface of the native viewer on Linux: the platform seam between a native window
// and the GPU layer. The program's viewer window brings its own surface maker (viewer_host.hpp:
// the viewport's X11 child window or Wayland subsurface, made on the GTK main thread);
// StandInWindow is a bare X11 window without GTK, on which the GPU layer's tests and the device
// benchmark configure a swapchain and present under Xvfb.
#pragma once

#include "system/gpu/gpu.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quovix::platform::linux {

// What the GPU layer needs of a native window: its display connection and window, and its
// inner size in physical pixels. A window whose surface must be made elsewhere (the viewer
// window's, on the GTK main thread) brings its own `make_surface`, which then replaces `source`.
struct NativeWindow {
    gpu::SurfaceSource source;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::function<std::expected<gpu::Surface, std::string>(const gpu::Instance&)> make_surface;
};

// A mapped, undecorated X11 window on $DISPLAY, closed with the object. For tests and
// benchmarks that present without the window shell; the program never opens one.
class StandInWindow {
public:
    static std::expected<StandInWindow, std::string> open(std::uint32_t width,
                                                          std::uint32_t height);
    NativeWindow native() const;

    StandInWindow(StandInWindow&&) noexcept;
    StandInWindow& operator=(StandInWindow&&) noexcept;
    ~StandInWindow();

private:
    struct Impl;
    explicit StandInWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The GPU surface of the window, or the driver's refusal as text.
std::expected<gpu::Surface, std::string> create_surface(const gpu::Instance& instance,
                                                        const NativeWindow& window);

} // namespace quovix::platform::linux
