// The frame's pointer interaction around the click: the hover snap before it and the overlay
// lines after it.
#include "viewer/native_renderer/renderer.hpp"

namespace quovix::native_renderer {

void NativeRenderer::hover_snap_step() {
    const bool camera_moved = camera_input_events_ != hover_camera_events_;
    hover_camera_events_ = camera_input_events_;
    if (tool_state() != MEASURE_TOOL || !camera_input_.hover) return;
    const std::array<float, 2> pending = *camera_input_.hover;
    if (!overlay_lines::hover_due(hover_at_, pending, camera_moved)) return;
    hover_at_ = pending;
    const std::optional<picking::SnapHit> snap = snap_at(pending[0], pending[1]);
    overlay_lines::HoverSnap next;
    if (snap)
        next = {snap->point, overlay_lines::snap_kind_byte(snap->kind)};
    else
        next.kind = overlay_lines::NO_SNAP;
    // A changed kind is the measurement event's news; a move along the same kind is not.
    const bool changed = next.kind != hover_snap_.kind;
    hover_snap_ = next;
    if (changed) emit_measure();
}

void NativeRenderer::update_overlay_lines() {
    overlay_lines::Inputs in;
    in.measured_points = measured_points_;
    in.hover = hover_snap_;
    in.camera_distance = camera_.distance;
    const std::vector<overlay_lines::Segment> measure_segments = measurement_segments();
    in.measure_segments = measure_segments;
    in.clash_markers = clash_markers_;
    in.bcf_lines = bcf_lines_;
    const std::vector<vertex::SceneVertex> vertices = overlay_lines::overlay_vertices(in);
    overlay_vertex_count_ = static_cast<std::uint32_t>(vertices.size());
    if (overlay_vertex_count_ != 0 && overlay_vertices_)
        queue_.write_buffer(overlay_vertices_, 0, std::as_bytes(std::span(vertices)));
}

} // namespace quovix::native_renderer
