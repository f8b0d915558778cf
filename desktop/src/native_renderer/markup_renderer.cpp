// The renderer's side of the markup tool: its pointer input and what the overlay draws of it.
#include "native_renderer/renderer.hpp"

namespace quovix::native_renderer {

bool NativeRenderer::markup_input(const NativeInput&) {
    return false;
}

std::vector<native_text::Shape> NativeRenderer::markup_shapes() const {
    return {};
}

std::vector<frame::MarkupText> NativeRenderer::markup_texts() const {
    return {};
}

} // namespace quovix::native_renderer
