// The stand-in viewer window: a bare X11 window on $DISPLAY. Xlib is loaded at run time, so
// nothing of it reaches a header or the program's link line, and a machine without it only loses
// this window.
#include "platform/surface.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace quovix::platform::linux {
namespace {

// Each pointer takes its type from the Xlib header through decltype, which is unevaluated: calls
// are type-checked, yet the program gets no link-time reference to the functions.
struct Xlib {
    decltype(&::XOpenDisplay) open_display = nullptr;
    decltype(&::XCloseDisplay) close_display = nullptr;
    decltype(&::XDefaultScreen) default_screen = nullptr;
    decltype(&::XRootWindow) root_window = nullptr;
    decltype(&::XBlackPixel) black_pixel = nullptr;
    decltype(&::XCreateSimpleWindow) create_simple_window = nullptr;
    decltype(&::XStoreName) store_name = nullptr;
    decltype(&::XMapWindow) map_window = nullptr;
    decltype(&::XDestroyWindow) destroy_window = nullptr;
    decltype(&::XSync) sync = nullptr;
};

// Fn is deduced from the field passed in, so the cast always matches the pointer being filled.
// False means the library has no such symbol.
template <class Fn>
bool bind(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

// Loaded once and kept for the process: the Vulkan driver's window-system code holds on to the
// display's library as long as a surface exists.
const Xlib* xlib(std::string& error) {
    // These statics keep the outcome of the single attempt, failure included: later calls report
    // the same load_error without trying to load again.
    static std::once_flag once;
    static Xlib functions;
    static std::string load_error;
    static bool loaded = false;
    std::call_once(once, [] {
        void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (!library) {
            // dlerror may return null, which must not be appended to a std::string.
            const char* why = dlerror();
            load_error = std::string("cannot load libX11.so.6: ") + (why ? why : "unknown");
            return;
        }
        // The chain stops at the first missing symbol, so loaded is true only when all ten
        // pointers are set. Callers can therefore use any field of the returned table without a
        // null check.
        loaded = bind(library, "XOpenDisplay", functions.open_display) &&
                 bind(library, "XCloseDisplay", functions.close_display) &&
                 bind(library, "XDefaultScreen", functions.default_screen) &&
                 bind(library, "XRootWindow", functions.root_window) &&
                 bind(library, "XBlackPixel", functions.black_pixel) &&
                 bind(library, "XCreateSimpleWindow", functions.create_simple_window) &&
                 bind(library, "XStoreName", functions.store_name) &&
                 bind(library, "XMapWindow", functions.map_window) &&
                 bind(library, "XDestroyWindow", functions.destroy_window) &&
                 bind(library, "XSync", functions.sync);
        if (!loaded) load_error = "libX11.so.6 lacks a function the viewer window needs";
    });
    if (!loaded) {
        error = load_error;
        return nullptr;
    }
    return &functions;
}

} // namespace

// Owns the display connection and the window on it. open() fills it step by step, so the
// destructor has to cope with a half-filled one: a null display means there is nothing to release,
// a zero window means only the connection is closed.
struct StandInWindow::Impl {
    const Xlib* x = nullptr;
    Display* display = nullptr;
    ::Window window = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    ~Impl() {
        if (!display) return;
        // The window goes first, because destroying it needs the open connection.
        if (window) x->destroy_window(display, window);
        x->close_display(display);
    }
};

std::expected<StandInWindow, std::string> StandInWindow::open(std::uint32_t width,
                                                              std::uint32_t height) {
    const char* name = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset. Past this check name is non-null, as the error message
    // further down requires.
    if (!name || !*name) return std::unexpected(std::string("no X display: DISPLAY is not set"));
    std::string error;
    const Xlib* x = xlib(error);
    if (!x) return std::unexpected(std::move(error));

    auto impl = std::make_unique<Impl>();
    impl->x = x;
    // A null name makes Xlib read DISPLAY itself. From here on, an early return releases whatever
    // was acquired through impl's destructor.
    impl->display = x->open_display(nullptr);
    if (!impl->display) return std::unexpected(std::string("cannot open the X display ") + name);
    // X11 windows are at least 1 x 1.
    impl->width = width ? width : 1;
    impl->height = height ? height : 1;
    const int screen = x->default_screen(impl->display);
    const unsigned long black = x->black_pixel(impl->display, screen);
    impl->window = x->create_simple_window(impl->display, x->root_window(impl->display, screen), 0,
                                           0, impl->width, impl->height, 0, black, black);
    if (!impl->window) return std::unexpected(std::string("cannot create an X11 window"));
    x->store_name(impl->display, impl->window, "Quovix native renderer");
    x->map_window(impl->display, impl->window);
    // Requests are buffered until now. XSync sends them and waits until the server has processed
    // them, so the window exists there before its id is handed out; False keeps pending events in
    // the queue.
    x->sync(impl->display, False);
    return StandInWindow(std::move(impl));
}

// The result borrows the display and window: it is usable only while this object lives. The size
// is the one asked for at creation, after raising zero to 1. A moved-from window has no impl_ and
// must not be asked.
NativeWindow StandInWindow::native() const {
    NativeWindow out;
    out.source.kind = gpu::SurfaceSource::Kind::xlib;
    out.source.display = impl_->display;
    out.source.window = static_cast<std::uint64_t>(impl_->window);
    out.width = impl_->width;
    out.height = impl_->height;
    return out;
}

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// Impl to delete it.
StandInWindow::StandInWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StandInWindow::StandInWindow(StandInWindow&&) noexcept = default;
StandInWindow& StandInWindow::operator=(StandInWindow&&) noexcept = default;
StandInWindow::~StandInWindow() = default;

std::expected<gpu::Surface, std::string> create_surface(const gpu::Instance& instance,
                                                        const NativeWindow& window) {
    return instance.create_surface(window.source);
}

} // namespace quovix::platform::linux
