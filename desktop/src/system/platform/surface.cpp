// create_surface, and the bare Xlib window of the GPU tests and the device benchmark, mapped and
// waited for, so a swapchain can be made on it under Xvfb.
#include "system/platform/surface.hpp"

#include <X11/Xlib.h>

namespace quovix::platform::linux {

// Owns the X connection and the window. The destructor also serves a half-built object, when
// open() returns early, and destroys the window first because that needs the open connection.
struct StandInWindow::Impl {
    Display* display = nullptr;
    ::Window window = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ~Impl() {
        if (display == nullptr) return;
        if (window != 0) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

StandInWindow::StandInWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StandInWindow::StandInWindow(StandInWindow&&) noexcept = default;
StandInWindow& StandInWindow::operator=(StandInWindow&&) noexcept = default;
// Defined here, where Impl is complete, because unique_ptr's deleter needs the full type.
StandInWindow::~StandInWindow() = default;

std::expected<StandInWindow, std::string> StandInWindow::open(std::uint32_t width,
                                                              std::uint32_t height) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (impl->display == nullptr) return std::unexpected("no X display (is DISPLAY set?)");
    const int screen = DefaultScreen(impl->display);
    // X refuses a window with a zero side, so 0 x 600 becomes 1 x 600.
    impl->width = std::max(1u, width);
    impl->height = std::max(1u, height);
    impl->window = XCreateSimpleWindow(
        impl->display, RootWindow(impl->display, screen), 0, 0, impl->width, impl->height, 0,
        BlackPixel(impl->display, screen), BlackPixel(impl->display, screen));
    if (impl->window == 0) return std::unexpected("XCreateSimpleWindow failed");
    // Selected before mapping: otherwise MapNotify would not be delivered and the loop below would
    // block forever.
    XSelectInput(impl->display, impl->window, StructureNotifyMask);
    XMapWindow(impl->display, impl->window);
    // A surface wants a mapped window: wait for the server to say so.
    XEvent event;
    // XNextEvent sends the buffered requests before it blocks; other structure events are dropped.
    do {
        XNextEvent(impl->display, &event);
    } while (event.type != MapNotify);
    return StandInWindow(std::move(impl));
}

// The handles are borrowed, so this object must outlive any surface made from them. A moved-from
// object has a null impl_ and must not be asked.
NativeWindow StandInWindow::native() const {
    NativeWindow w;
    w.source.kind = gpu::SurfaceSource::Kind::xlib;
    w.source.display = impl_->display;
    w.source.window = impl_->window;
    w.width = impl_->width;
    w.height = impl_->height;
    return w;
}

std::expected<gpu::Surface, std::string> create_surface(const gpu::Instance& instance,
                                                        const NativeWindow& window) {
    // A StandInWindow leaves make_surface empty and so takes the second path.
    if (window.make_surface) return window.make_surface(instance);
    return instance.create_surface(window.source);
}

} // namespace quovix::platform::linux
