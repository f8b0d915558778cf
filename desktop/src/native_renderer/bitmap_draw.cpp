// The BCF bitmap planes in the renderer's main pass.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::draw_bitmaps(gpu::RenderPassEncoder&) {}

} // namespace quovix::native_renderer
