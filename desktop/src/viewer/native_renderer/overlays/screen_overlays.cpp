// The frame's screen-overlay stage: the view cube and axis triad (view_cube.cpp), then the texts
// and shapes (text_overlays.cpp), over the frame view after the scene passes.
#include "viewer/native_renderer/frame/frame_work.hpp"
#include "viewer/native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::draw_screen_overlays(frame::FrameWork& f) {
    draw_view_cube(*f.encoder, f.view);
    draw_text_overlays(*f.encoder, f.view);
    mark_phase(f, "ui");
}

} // namespace quovix::native_renderer
