/*
 * Sets the camera's pivots from the scene before the event moves the camera. A left press takes
 * the first candidate present, and a wheel event looks under the hover position.
 */
#include "viewer/native_renderer/camera/navigation.hpp"

#include <cmath>
#include <variant>

namespace quovix::native_renderer::camera {
namespace {

// The ray goes through the middle of the pixel the pointer is on.
std::optional<Vec3> surface_at(const NavigationScene& scene, float x, float y) {
    // Calling an empty std::function would throw.
    if (!scene.cast_ray) return std::nullopt;
    return scene.cast_ray(std::floor(x) + 0.5f, std::floor(y) + 0.5f);
}

} // namespace

void prepare_navigation(Camera& camera, const NativeInput& event, const NavigationScene& scene) {
    if (scene.walking) return;
    if (const auto* button = std::get_if<NativeInput::Button>(&event.event)) {
        if (button->button != 0 || !button->pressed) return;
        std::optional<Vec3> pivot = scene.focus_pivot;
        if (!pivot) pivot = scene.selection_centre;
        if (!pivot) pivot = surface_at(scene, button->x, button->y);
        if (!pivot) pivot = scene.model_centre;
        // Assigned even when every candidate is missing, so an earlier press's pivot does not
        // linger.
        camera.orbit_pivot = pivot;
    } else if (std::holds_alternative<NativeInput::Wheel>(event.event)) {
        // Cleared first, so a wheel event without surface zoom or hover does not reuse the last
        // pivot.
        camera.zoom_pivot.reset();
        if (scene.surface_zoom && scene.hover)
            camera.zoom_pivot = surface_at(scene, (*scene.hover)[0], (*scene.hover)[1]);
    }
}

} // namespace quovix::native_renderer::camera
