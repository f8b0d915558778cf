/*
 * Fills the camera uniform in one pass from the gathered inputs and keeps no state between calls.
 * The bounds are settled first, because they decide whether shadows and ambient occlusion can run,
 * then the projection scales that several fields share. Fields of a switched-off effect keep what
 * a default CameraUniform holds.
 */
#include "viewer/native_renderer/camera/camera_values.hpp"

#include "viewer/native_renderer/device/native_surface.hpp"

#include <cmath>

namespace quovix::native_renderer {

CameraUniform camera_values(const CameraInputs& in, const native_surface::Appearance& appearance,
                            bool with_culling, float aspect) {
    const camera::Camera& cam = in.camera;
    const std::optional<camera::Bounds>& bounds =
        in.model_bounds ? in.model_bounds : cam.scene_bounds;
    // Without bounds there is no box to fit the shadow to, so both effects go off.
    const bool effects = !in.effects_paused && bounds.has_value();
    const bool shadows = in.shadows && effects;
    const bool ao = in.ambient_occlusion && effects;

    // The projection's scales, as the contribution cull and the point sizes need them.
    const float t = std::tan(cam.fov_y * 0.5f);
    float p11 = 1.0f / t;
    float p00 = 1.0f / t / std::fmax(aspect, 0.01f);
    // Orthographic size does not depend on depth, so the distance is divided in here. A 90 degree
    // field of view at aspect 2 gives p11 = 1 and p00 = 0.5; at distance 10 these become 0.1 and
    // 0.05.
    if (cam.orthographic) {
        const float d = std::fmax(cam.distance, 0.001f);
        p00 /= d;
        p11 /= d;
    }

    const layout::Bounds viewport = in.layout.viewport();
    const auto& light = in.lighting;

    CameraUniform u;
    u.view_proj = cam.view_projection(aspect);
    u.inv_view_proj = camera::inverse(u.view_proj);
    std::uint32_t cull_flags = 0;
    // Bit 0 turns on the size test and bit 1 the frustum test: min_px 2 with the frustum on gives
    // 3.
    if (with_culling) cull_flags = (in.cull.min_px > 0.0f ? 1u : 0u) | (in.cull.frustum ? 2u : 0u);
    u.selection = {in.selected_slot, 0, cull_flags, cam.orthographic ? 1u : 0u};
    section::write_uniform(in.section, u);
    u.cull = {in.cull.min_px, static_cast<float>(viewport.height), p00, p11};
    u.light = {light.direction[0], light.direction[1], light.direction[2], light.exposure};
    // Unlit is written as -1 in the place of the ambient term; the shadow radius is passed either
    // way.
    u.lighting = in.unlit ? Vec4{-1.0f, 0.0f, 0.0f, light.shadow_radius}
                          : Vec4{light.ambient, light.diffuse, light.softness, light.shadow_radius};
    u.shadow_view_proj = camera::directional_shadow_matrix(bounds, light.direction);
    if (shadows) {
        // A size of 0 counts as 1, so the texel size 1 / side stays finite.
        const auto side = static_cast<float>(in.shadow_map_size > 0 ? in.shadow_map_size : 1u);
        u.shadow = {1.0f, 1.0f / side, 0.0008f, 0.9f};
    }
    const Vec3 eye = cam.eye();
    u.eye = {eye[0], eye[1], eye[2], p11};
    u.viewport = {static_cast<float>(viewport.x), static_cast<float>(viewport.y),
                  static_cast<float>(viewport.width), static_cast<float>(viewport.height)};
    if (ao) u.ao = {1.0f, 0.8f, 1.0f, 0.01f};
    u.color_presentation = {
        in.calm_presentation ? 1.0f : 0.0f, native_surface::material_code(appearance.material),
        native_surface::environment_code(appearance.environment), appearance.roughness};
    if (appearance.texture)
        u.surface_texture = {static_cast<float>(appearance.texture->width),
                             static_cast<float>(appearance.texture->height),
                             static_cast<float>(in.first_texel), appearance.repeat};
    // fmax: a NaN distance takes the floor as well.
    u.oit = {in.oit ? 1.0f : 0.0f, std::fmax(cam.distance, 0.5f),
             static_cast<float>(in.sample_count), 0.0f};
    return u;
}

} // namespace quovix::native_renderer
