// Ambient occlusion and order-independent transparency in the frame.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

// With its parameters unnamed and its body empty, a call records nothing into the encoder and
// leaves the renderer's state, and so the frame, as it was.
void NativeRenderer::draw_ambient_occlusion(gpu::CommandEncoder&, const std::vector<bool>&,
                                            const std::vector<bool>&, gpu::Buffer) {}

void NativeRenderer::draw_transparency(gpu::CommandEncoder&, gpu::TextureView,
                                       const std::vector<bool>&, const std::vector<bool>&,
                                       gpu::Buffer) {}

} // namespace quovix::native_renderer
