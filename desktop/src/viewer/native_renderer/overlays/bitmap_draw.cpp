// The BCF bitmap planes in the renderer's main pass.
#include "viewer/native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::draw_bitmaps(gpu::RenderPassEncoder& pass) {
    if (bitmaps_.quads().empty()) return;
    // The model's draws may have bound other groups; the planes read the scene's camera.
    pass.set_bind_group(0, camera_group_);
    bitmaps_.draw(pass);
}

} // namespace quovix::native_renderer
