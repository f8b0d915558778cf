// The renderer's walk and fly mode: the frame's step and whether the mode is on.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

bool NativeRenderer::walking() const {
    return false;
}

void NativeRenderer::walk_step() {}

} // namespace quovix::native_renderer
