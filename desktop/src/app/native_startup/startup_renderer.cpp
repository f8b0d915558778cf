// The renderer the renderer thread makes for the viewer window, and the tests' stand-in for it.
#include "viewer/native_renderer/renderer.hpp"
#include "app/native_startup/startup.hpp"
#include "app/native_startup/startup_internal.hpp"
#include "system/platform/viewer_host.hpp"

#include <mutex>
#include <utility>

namespace quovix::native_renderer::startup {
namespace {

// Guards g_factory, which can be replaced while another thread is making a renderer.
std::mutex g_factory_mutex;
testing::RendererFactory g_factory;

} // namespace

namespace detail {

// An empty factory selects the NativeRenderer path. There the window's native handle is built for
// the layout's width and height, and an error from create is passed on unchanged.
std::expected<std::unique_ptr<RendererOps>, std::string>
create_renderer(shell::App& app, const shell::Window& window, const layout::Layout& l) {
    testing::RendererFactory factory;
    {
        // The lock covers only the copy. The factory runs after it is released, so one that calls
        // set_renderer_factory itself does not deadlock.
        std::lock_guard lock(g_factory_mutex);
        factory = g_factory;
    }
    if (factory) return factory(window, l);
    const platform::linux::NativeWindow native =
        platform::linux::viewer_native_window(window, l.width, l.height);
    CreateOptions options;
    options.config = RendererConfig::from_stored(&app);
    options.app = &app;
    auto made = NativeRenderer::create(&native, l, std::move(options));
    if (!made) return std::unexpected(std::move(made.error()));
    // Ownership moves from the concrete renderer to the RendererOps interface.
    return std::unique_ptr<RendererOps>(std::move(*made));
}

} // namespace detail

namespace testing {

void set_renderer_factory(RendererFactory factory) {
    std::lock_guard lock(g_factory_mutex);
    g_factory = std::move(factory);
}

} // namespace testing

} // namespace quovix::native_renderer::startup
