// The frame's text items and shapes, drawn over the frame by the text overlay renderer: the
// element labels, the orbit pivot, the marquee and the clip box handles, composed in their
// drawing order and flushed in one pass clipped to the centre viewport.
#include "viewer/native_renderer/renderer.hpp"

#include "viewer/native_text/frame_records.hpp"

namespace quovix::native_renderer {

frame::OverlayInputs NativeRenderer::overlay_inputs(const labels::ItemBounds& bounds) {
    frame::OverlayInputs in;
    in.view_projection = tool_screen().view_proj;
    in.dark = fields_.dark_theme;
    in.labels = label_items(bounds);
    in.grid_labels = grid_overlay_.overlay.labels;
    in.measurement_texts = measurement_texts();
    in.markup_shapes = markup_shapes();
    in.markup_texts = markup_texts();
    if (camera_input_.orbiting && camera_.orbit_pivot) {
        const Vec3& p = *camera_.orbit_pivot;
        in.pivot = frame::Point3{p[0], p[1], p[2]};
    }
    in.marquee = marquee_overlay();
    // The handles are coloured by their axis: X red, Y green, Z blue.
    for (const interaction::ClipHandle& h : clip_handles())
        in.clip_handles.push_back({{h.screen_x, h.screen_y}, int(h.axis)});
    return in;
}

void NativeRenderer::draw_text_overlays(gpu::CommandEncoder& encoder, gpu::TextureView frame_view) {
    if (!text_overlay_) return;
    const std::uint32_t vw = layout_.viewport_width;
    const std::uint32_t vh = layout_.viewport_height();
    if (vw == 0 || vh == 0) return;
    namespace text = ::quovix::native_text;
    const text::Atlas& atlas = text_overlay_->atlas();
    const labels::ItemBounds bounds = [&atlas](const native_text::TextItem& item) {
        const text::Rect4 b = text::item_bounds(text::from_frame(item), atlas);
        return native_labels::Rect{b[0], b[1], b[2], b[3]};
    };
    const frame::Overlays overlays = frame::compose_overlays(overlay_inputs(bounds), layout_);
    const std::vector<text::Shape> shapes = text::from_frame(std::span(overlays.shapes));
    const std::vector<text::TextItem> texts = text::from_frame(std::span(overlays.texts));
    const text::ScissorRect scissor{layout_.left, layout_.top + layout_.advice, vw, vh};
    text_overlay_->flush(queue_, encoder, frame_view, std::max<std::uint32_t>(layout_.width, 1),
                         std::max<std::uint32_t>(layout_.height, 1), scissor, shapes, texts);
}

} // namespace quovix::native_renderer
