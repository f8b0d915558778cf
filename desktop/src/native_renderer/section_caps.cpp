// The section caps on the renderer thread: noticing a changed section or scene, starting the cap
// job, and drawing the caps it sends back.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::refresh_caps() {}

void NativeRenderer::draw_section_caps(gpu::RenderPassEncoder& /*pass*/,
                                       gpu::RenderPipeline /*pipeline*/) {}

} // namespace quovix::native_renderer
