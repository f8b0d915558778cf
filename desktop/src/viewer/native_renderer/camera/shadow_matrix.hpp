// The light's view of the scene for the one directional shadow map: an orthographic projection
// along the direction towards the sun, fitted to the scene's box with small margins so that
// every corner of the box lands inside the clip volume. Pure functions of the bounds and the
// light; the renderer calls them whenever it writes the camera uniform.
#pragma once

#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/records.hpp"

#include <optional>

namespace quovix::native_renderer::camera {

// Taken when the light direction has no usable length; used as is, not normalised.
inline constexpr Vec3 DEFAULT_LIGHT_DIRECTION = {0.4f, -0.35f, 0.84f};

// The fitted light view: the direction used, the box's centre and radius (at least 1), the up
// hint of the look-at, the view matrix and the orthographic box in light view space.
struct ShadowFit {
    Vec3 light{};
    Vec3 center{};
    float radius = 1.0f;
    Vec3 up{};
    Mat4 view = IDENTITY_MAT4;
    float pad = 0.25f;
    float left = -1.0f, right = 1.0f, bottom = -1.0f, top = 1.0f;
    float near = 0.01f, far = 1.01f;
};

// None without bounds or with a non-finite coordinate. `light_direction` points from the scene
// towards the light; a zero, tiny or non-finite one takes DEFAULT_LIGHT_DIRECTION.
std::optional<ShadowFit> shadow_fit(const std::optional<Bounds>& bounds, Vec3 light_direction);

// The orthographic projection of a fit (right-handed, clip depth 0 at near, 1 at far).
Mat4 shadow_projection(const ShadowFit& fit);

// shadow_projection(fit) x fit.view, or the identity where shadow_fit gives none.
Mat4 directional_shadow_matrix(const std::optional<Bounds>& bounds, Vec3 light_direction);

} // namespace quovix::native_renderer::camera
