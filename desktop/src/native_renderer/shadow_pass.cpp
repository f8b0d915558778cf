// Sun shadows: the shadow casters drawn into the shadow map before the main pass.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::draw_shadow_pass(gpu::CommandEncoder&) {}

} // namespace quovix::native_renderer
