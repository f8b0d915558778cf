// The renderer's end of pointer input: the order in which the tools and the camera are offered
// an event, the navigation pivot over the renderer's scene, what a camera moved by the user
// means for the automatic fitting, and the frame's pending click to picking or the active tool.
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/thread.hpp"

#include <algorithm>
#include <string>
#include <variant>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::picking";

} // namespace

std::optional<Vec3> NativeRenderer::label_centre(Slot slot) const {
    if (const auto box = element_bounds_.find(slot); box != element_bounds_.end()) {
        const ElementBox& b = box->second;
        return Vec3{(b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f,
                    (b.min[2] + b.max[2]) * 0.5f};
    }
    // The instance centres the labels keep, then the occurrence spheres of the load.
    if (const std::optional<Vec3> centre = label_instances_.find(slot)) return centre;
    if (const auto point = instance_points_.find(slot); point != instance_points_.end())
        return point->second;
    return std::nullopt;
}

void NativeRenderer::prepare_navigation(const NativeInput& input) {
    camera::NavigationScene scene;
    scene.walking = walking();
    scene.focus_pivot = fields_.focus_pivot;
    const Slot selected = primary_selection_ != 0     ? primary_selection_
                          : fields_.selection.empty() ? Slot{0}
                                                      : fields_.selection.front();
    if (selected != 0) scene.selection_centre = label_centre(selected);
    if (scene_bounds_) {
        const camera::Bounds& b = *scene_bounds_;
        scene.model_centre = Vec3{(b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f,
                                  (b.min[2] + b.max[2]) * 0.5f};
    }
    scene.surface_zoom = fields_.surface_zoom;
    scene.hover = camera_input_.hover;
    scene.cast_ray = cast_ray_pixel_;
    camera::prepare_navigation(camera_, input, scene);
}

void NativeRenderer::pointer_input(const NativeInput& input) {
    // The clip box handles, the markup tool, the view cube and the marquee are offered the
    // event first, in that order. A lost focus resets
    // the handles and the marquee and still reaches the cube and the camera. While a marquee
    // drag is in progress the cube is passed over, so a drag across it keeps its rectangle.
    if (std::holds_alternative<NativeInput::FocusLost>(input.event))
        clip_reset();
    else if (clip_input(input))
        return;
    if (markup_input(input)) return;
    if (!marquee_dragging() && gizmo_input(input)) return;
    if (marquee_input(input)) return;
    const native_walk::Settings& walk = fields_.walk;
    const bool wheel = std::holds_alternative<NativeInput::Wheel>(input.event);
    // Walking or flying into walls: the wheel does not step through them.
    if (walking() && (walk.mode == "walk" || walk.collision) && wheel) return;
    camera_input_.bindings = fields_.mouse_bindings;
    camera_input_.look_mode = walking();
    prepare_navigation(input);
    const camera::Camera before = camera_;
    const auto time = camera_input_.handle(camera_, input, layout_.viewport_height());
    if (camera::camera_moved(before, camera_) && !empty_scene_view_) camera_placed_ = true;
    camera_.zoom_pivot.reset();
    if (time) {
        ++camera_input_events_;
        CAMERA_INPUT_EVENTS.fetch_add(1, std::memory_order_relaxed);
        last_camera_input_ = *time;
    }
}

void NativeRenderer::take_pending_click() {
    // Taken whatever happens, so that it never goes stale.
    const std::optional<camera::Click> click = camera_input_.take_click();
    if (!click) return;
    const std::uint8_t mode = tools_.mode();
    if (mode == tools::MODE_SECTION_PICK || mode == tools::MODE_SECTION_TWO_POINTS) {
        if (section_pick_click(click->x, click->y, mode)) fields_.redraw_requested = true;
        return;
    }
    if (mode == tools::MODE_MEASURE) {
        measure_click(*click);
        return;
    }
    const std::expected<Slot, std::string> slot = pick_at(click->x, click->y);
    if (!slot) {
        logging::error(LOG_TARGET, "native pick failed: " + slot.error());
        return;
    }
    logging::info(LOG_TARGET, "native pick at (" + std::to_string(click->x) + ", " +
                                  std::to_string(click->y) + ") -> entity " +
                                  std::to_string(express_of(*slot)));
    apply_selection(*slot, true, click->additive);
    // The highlight follows at once, as the hub's answer will have it: the picked element alone,
    // or toggled in the multi-selection; the background clears all but an additive click.
    std::vector<Slot>& selection = fields_.selection;
    if (!click->additive)
        selection.assign(*slot != 0 ? 1 : 0, *slot);
    else if (*slot != 0) {
        if (auto at = std::ranges::find(selection, *slot); at != selection.end())
            selection.erase(at);
        else
            selection.push_back(*slot);
    }
    if (refresh_highlight()) fields_.redraw_requested = true;
    write_camera_uniform(aspect_ratio());
    PICKS_COMPLETED.fetch_add(1);
}

} // namespace quovix::native_renderer
