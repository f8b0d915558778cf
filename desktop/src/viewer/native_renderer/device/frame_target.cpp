// The frame's stage that finds its target: the surface's next texture (configured again first
// while the window lags the layout), else the offscreen texture.
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/frame/frame_work.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quovix::native_renderer {
namespace {

// The frame's own log target: these lines belong to the frame.
constexpr std::string_view LOG_TARGET = "native_renderer::frame";
constexpr std::string_view SURFACE_INVALID = "native renderer surface validation failed: ";

} // namespace

std::optional<OpResult> NativeRenderer::acquire_frame_target(frame::FrameWork& f) {
    gpu::Device& d = gpu_.device;
    f.texture = offscreen_;
    if (gpu_.surface) {
        // The window system keeps a swapchain to the window's own size, and a relayout can reach
        // the renderer before the window has taken its new size: the surface is then configured
        // at the old size while the frame's targets have the layout's, and every command of the
        // frame fails. The surface is configured again until the window has the size; until then
        // the frame waits, as for an occluded window, and a pending capture with it. Frames keep
        // coming while it waits (`wants_continuous_frames`), each after the render thread's short
        // wait for frames that presented nothing, so the viewport is drawn as soon as the window
        // has the size.
        if (surface_behind_layout()) {
            configure_surface();
            if (surface_behind_layout()) {
                if (!waiting_for_window_)
                    logging::info(LOG_TARGET, "native renderer: the window is not yet at the "
                                              "layout's size; frames wait for it");
                waiting_for_window_ = true;
                return OpResult{};
            }
        }
        waiting_for_window_ = false;
        gpu::SurfaceTexture acquired = gpu_.surface->get_current_texture();
        switch (acquired.status) {
        case gpu::SurfaceStatus::success:
        case gpu::SurfaceStatus::suboptimal:
            break;
        case gpu::SurfaceStatus::timeout:
        case gpu::SurfaceStatus::occluded:
            return OpResult{};
        case gpu::SurfaceStatus::outdated:
            configure_surface();
            return OpResult{};
        case gpu::SurfaceStatus::lost:
            logging::warn(LOG_TARGET, "native renderer surface lost; reconfiguring");
            configure_surface();
            return OpResult{};
        case gpu::SurfaceStatus::validation:
            return OpResult(std::unexpected(std::string(SURFACE_INVALID) + acquired.message));
        }
        f.texture = acquired.texture;
    }
    f.view = d.create_view(f.texture);
    mark_phase(f, "acquire");
    return std::nullopt;
}

} // namespace quovix::native_renderer
