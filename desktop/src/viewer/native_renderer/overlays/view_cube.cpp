// The view cube and the axis triad drawn over the frame.
#include "viewer/native_renderer/renderer.hpp"

namespace quovix::native_renderer {

native_gizmo::Placement NativeRenderer::gizmo_placement() const {
    return frame::gizmo_placement(layout_);
}

void NativeRenderer::draw_view_cube(gpu::CommandEncoder& encoder, gpu::TextureView frame_view) {
    if (!gizmo_ || !single_depth_) return;
    const native_gizmo::Placement place = gizmo_placement();
    // The triad shows once there is something to orient by: any flat batch or instanced group.
    const bool scene = !batches_.empty() || !instanced_groups_.empty();
    gizmo_->draw(queue_, encoder, frame_view, single_depth_, place.cube, place.triad, layout_.scale,
                 camera_.yaw, camera_.pitch, tools_.hover_face(), fields_.dark_theme, scene);
}

} // namespace quovix::native_renderer
