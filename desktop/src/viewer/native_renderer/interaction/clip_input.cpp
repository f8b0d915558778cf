// The renderer's end of the clip box handles: the resolved box, the drag set into the section
// state, and the box told to the web views through "native.tools".
#include "viewer/native_renderer/renderer.hpp"
#include "state/panel_state/publishers.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quovix::native_renderer {

// Works on a copy of the camera, so the orthographic setting from fields_ reaches the projection
// without changing camera_.
interaction::Screen NativeRenderer::tool_screen() const {
    camera::Camera cam = camera_;
    cam.orthographic = fields_.orthographic;
    // At least 1, so that a collapsed viewport does not hand a zero height to the projection.
    const float height = float(std::max<std::uint32_t>(layout_.viewport_height(), 1));
    return {cam.view_projection(aspect_ratio()), float(layout_.left),
            float(layout_.top + layout_.advice), float(layout_.viewport_width), height};
}

// The robust box takes precedence and the scene bounds stand in when there is none; both may be
// absent. None is returned unless the resolved section has its box active.
std::optional<interaction::Box> NativeRenderer::resolved_clip_box() const {
    const std::optional<camera::Bounds> bounds = robust_box_ ? robust_box_ : scene_bounds_;
    const section::ResolvedSection r = section_.resolve(bounds);
    if (!(r.flags & section::BOX_ACTIVE)) return std::nullopt;
    return interaction::Box{{r.box_min[0], r.box_min[1], r.box_min[2]},
                            {r.box_max[0], r.box_max[1], r.box_max[2]}};
}

// Empty while walking, in step with clip_input, which declines events then.
std::vector<interaction::ClipHandle> NativeRenderer::clip_handles() const {
    if (walking()) return {};
    const std::optional<interaction::Box> box = resolved_clip_box();
    if (!box) return {};
    return interaction::clip_handles(*box, tool_screen());
}

bool NativeRenderer::clip_input(const NativeInput& input) {
    // The active markup tool takes the press, so the handles stand aside for it.
    if (walking() || markup_.active()) return false;
    // Needed for a press, which looks for handles on the current box; a motion works from the box
    // stored in the drag.
    const std::optional<interaction::Box> box = resolved_clip_box();
    const interaction::ClipEffect effect =
        interaction::clip_event(clip_drag_, input.event, box, tool_screen(), layout_.scale);
    if (effect.set_box) {
        const interaction::Box& b = *effect.set_box;
        section_.set_selection_box({b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]},
                                   0.0f);
        fields_.redraw_requested = true;
    }
    // Motions only update the section and ask for a redraw; the web views are told once, when the
    // drag ends. publish_clip resolves the box afresh, so it sends what the last motion left in
    // the section.
    if (effect.publish) publish_clip(true);
    return effect.consumed;
}

// Ends a drag without a button release. The box stays where the last motion put it and is
// published as after a normal release.
bool NativeRenderer::clip_reset() {
    const interaction::ClipEffect effect = interaction::clip_reset(clip_drag_);
    if (effect.publish) publish_clip(true);
    return effect.consumed;
}

// Sends nothing when no box is active or no app is attached.
void NativeRenderer::publish_clip(bool copy_box) {
    const std::optional<interaction::Box> box = resolved_clip_box();
    if (!box || app_ == nullptr) return;
    nlohmann::json keys = nlohmann::json::object();
    interaction::put_clip_box(keys, *box, copy_box);
    panel_state::publish_tool_keys(*app_, std::move(keys));
}

} // namespace quovix::native_renderer
