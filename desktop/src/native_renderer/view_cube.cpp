// The view cube and the axis triad drawn over the frame.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::draw_view_cube(gpu::CommandEncoder& /*encoder*/,
                                    gpu::TextureView /*frame_view*/) {}

} // namespace quovix::native_renderer
