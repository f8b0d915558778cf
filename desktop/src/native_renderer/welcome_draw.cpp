// The welcome lettering of the empty viewport.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::draw_welcome(gpu::RenderPassEncoder&) {}

} // namespace quovix::native_renderer
