// The structural grids of the loaded models in the frame.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::refresh_grid_overlay() {}

void NativeRenderer::draw_grid_lines(gpu::RenderPassEncoder&) {}

} // namespace quovix::native_renderer
