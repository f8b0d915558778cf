// The frame's text items and shapes, drawn over the frame by the text overlay renderer.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::draw_text_overlays(gpu::CommandEncoder& /*encoder*/,
                                        gpu::TextureView /*frame_view*/) {}

} // namespace quovix::native_renderer
