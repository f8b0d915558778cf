// The orbit camera of the native view: a target point, a distance and two angles, looked at
// through a perspective or an orthographic projection, and the light's view of the scene for
// the shadow map. Pure values and functions, used on the renderer thread.
//
// The world is Z up in f32 scene coordinates (the GPU vertex positions). Matrices are 4 x 4,
// column-major, act on column vectors, are right-handed and map depth to the clip range 0..1.
//
// Only what the frame's camera uniform needs is here (the eye, the view-projection, the start
// from a pose and the shadow matrix); navigation, fitting and the pose export come with the
// camera's input handling.
#pragma once

#include "native_renderer/camera_uniform.hpp"
#include "native_renderer/records.hpp"

#include <expected>
#include <optional>
#include <string>

namespace quovix::native_renderer::camera {

// An axis-aligned box of the scene.
struct Bounds {
    Vec3 min{};
    Vec3 max{};
    bool operator==(const Bounds&) const = default;
};

// 55 degrees, the view's usual vertical field of view.
inline constexpr float DEFAULT_FOV_Y = 0.9599311f;

struct Camera {
    std::optional<Vec3> orbit_pivot; // orbit turns about it instead of the target
    std::optional<Vec3> zoom_pivot;  // zoom moves the target towards or away from it
    // Everything loaded; only the orthographic depth range reads it.
    std::optional<Bounds> scene_bounds;
    float yaw = 0.0f;   // radians about +Z of the direction from the target to the eye
    float pitch = 0.0f; // radians above the XY plane of that direction
    float distance = 1.0f;
    Vec3 target{};
    float fov_y = DEFAULT_FOV_Y; // radians; also scales the orthographic view
    bool orthographic = false;

    // target + distance x (cos pitch cos yaw, cos pitch sin yaw, sin pitch), with the pole rule.
    Vec3 eye() const;
    // `aspect` is the viewport's width over its usable height; it is floored at 0.01.
    Mat4 view_projection(float aspect) const;
    // From a pose: its validation's text when it fails. No pivots and no scene bounds.
    static std::expected<Camera, std::string> from_pose(const CameraPoseV1& pose);

    bool operator==(const Camera&) const = default;
};

// Cosine and sine of a pitch. Within 1e-6 of +-pi/2 they are exactly 0 and +-1, so the eye
// lies exactly above or below the target and the up vector stays defined; a NaN pitch gives
// NaN.
struct PitchTrig {
    float cos = 1.0f;
    float sin = 0.0f;
};
PitchTrig pitch_trig(float pitch);

// Right-handed look-at from `eye` towards `target`, with `up` as the up hint.
Mat4 look_at(Vec3 eye, Vec3 target, Vec3 up);
// a x b.
Mat4 multiply(const Mat4& a, const Mat4& b);
// Computed in double precision and rounded once; a singular matrix gives non-finite entries.
Mat4 inverse(const Mat4& m);

// The light's view-projection for a shadow map covering the whole scene: an orthographic
// projection along `light_direction` (from the scene towards the light) fitted to the box with
// small margins. The identity without bounds or with a non-finite coordinate; a zero direction
// takes a default one.
Mat4 directional_shadow_matrix(const std::optional<Bounds>& bounds, Vec3 light_direction);

} // namespace quovix::native_renderer::camera
