// The marquee on the renderer thread: the drag, and the selection it publishes.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

bool NativeRenderer::marquee_input(const NativeInput& /*input*/) {
    return false;
}

std::optional<frame::Marquee> NativeRenderer::marquee_overlay() const {
    return std::nullopt;
}

} // namespace quovix::native_renderer
