// The navigation pivot: before the camera input turns a pointer event into motion, it picks the
// point to orbit about (left press) or zoom towards (wheel), so motion stays centred on what is
// under the pointer. Pure over what the renderer knows of its scene (`NavigationScene`);
// NativeRenderer::prepare_navigation fills that in.
#pragma once

#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/camera/input.hpp"

#include <array>
#include <functional>
#include <optional>

namespace quovix::native_renderer::camera {

// The scene point hit by the ray through a window pixel (x, y), none on a miss.
using PixelRayCast = std::function<std::optional<Vec3>(float x, float y)>;

struct NavigationScene {
    bool walking = false;            // walk or fly mode: no pivot is chosen
    std::optional<Vec3> focus_pivot; // set from outside; wins over everything
    // The selected element's centre, when an element is selected and it has one.
    std::optional<Vec3> selection_centre;
    std::optional<Vec3> model_centre; // the centre of the model bounds, with a model loaded
    bool surface_zoom = false;        // the wheel zooms towards the surface under the cursor
    std::optional<std::array<float, 2>> hover; // the camera input's last pointer position
    PixelRayCast cast_ray;                     // empty: every ray misses
};

// Sets `camera`'s orbit pivot at a left press (focus pivot, selection centre, the surface under
// the pixel's centre, the model's centre, or none) and its zoom pivot at a wheel event (the
// surface under the hover pixel's centre with surface zoom on, else none). Other events and
// walk or fly mode change nothing.
void prepare_navigation(Camera& camera, const NativeInput& event, const NavigationScene& scene);

} // namespace quovix::native_renderer::camera
