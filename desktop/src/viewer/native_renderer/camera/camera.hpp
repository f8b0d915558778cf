// The orbit camera of the native view: a target point, a distance and two angles, looked at
// through a perspective or an orthographic projection, and the light's view of the scene for
// the shadow map. Pure values and functions, used on the renderer thread.
//
// The world is Z up in f32 scene coordinates (the GPU vertex positions). Matrices are 4 x 4,
// column-major, for column vectors, right-handed, with clip depth 0..1.
//
// Every view of the scene from the viewport is built here: the frame's matrices, mouse
// navigation (camera_input.hpp), picking rays, box fits, and the pose exchanged with the pages,
// the automation tools and the capture.
#pragma once

#include "viewer/native_renderer/camera/shadow_matrix.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/records.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace quovix::native_renderer::layout {
struct Layout;
}

namespace quovix::native_renderer::camera {

using Bounds = native_renderer::Bounds;

// 55 degrees, the view's usual vertical field of view.
inline constexpr float DEFAULT_FOV_Y = 0.9599311f;
// The zoom never brings the distance outside this range.
inline constexpr float MIN_ZOOM_DISTANCE = 0.35f;
inline constexpr float MAX_ZOOM_DISTANCE = 10000.0f;

// A pixel's ray: from its point on the near plane, `direction` of unit length.
struct CameraRay {
    Vec3 origin{};
    Vec3 direction{};
    bool operator==(const CameraRay&) const = default;
};

// The camera's frame for its yaw and pitch: `offset` from the target towards the eye, `up` (the
// derivative of the offset by pitch, so defined straight above and below) and `right`.
struct Axes {
    Vec3 offset{};
    Vec3 up{};
    Vec3 right{};
};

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

    // target + distance * (cos yaw cos pitch, sin yaw cos pitch, sin pitch); pole rule applied.
    Vec3 eye() const;
    Axes axes() const;
    // (forward, right): forward = -offset, right in the XY plane.
    std::pair<Vec3, Vec3> walk_axes() const;
    // `aspect` is the viewport's width over its usable height; it is floored at 0.01.
    Mat4 view_projection(float aspect) const;
    // The ray through window pixel (x, y) of the layout's viewport: none for an empty viewport, a
    // degenerate direction or a non-finite origin (a miss for the callers).
    std::optional<CameraRay> ray_through(float x, float y, const layout::Layout& layout) const;

    // Both fits centre the box and change only the target and the distance; a non-finite corner
    // changes nothing. `fit_bounds` frames the box's bounding sphere (distance at least 1);
    // `fit_bounds_tight` brings the farthest corner just inside the view, with 12 % to spare
    // (in orthographic views the corners' depth does not count).
    void fit_bounds(const Vec3& min, const Vec3& max, float aspect);
    void fit_bounds_tight(const Vec3& min, const Vec3& max, float aspect);
    // Pixels, +x right, +y down: the scene follows the pointer.
    void pan(float dx, float dy, std::uint32_t viewport_height);
    // Wheel units, +120 a notch away from the user, which shortens the distance by e^-0.12;
    // towards `zoom_pivot` when there is one, so that it keeps its place on the screen.
    void zoom(float delta);
    // Pixels: 0.006 radians each; the pitch stops at +-pi/2. About `orbit_pivot` when there is
    // one, so that it keeps its place on the screen.
    void orbit(float dx, float dy);

    // The pose for a viewport of width x height (the callers pass the usable height).
    CameraPoseV1 to_pose(std::uint32_t width, std::uint32_t height) const;
    // From a pose: its validation's text when it fails. No pivots and no scene bounds; the
    // distance is not held to the zoom range.
    static std::expected<Camera, std::string> from_pose(const CameraPoseV1& pose);

    bool operator==(const Camera&) const = default;
};

// Whether the view moved: yaw, pitch, distance or target differ (a NaN counts as a difference).
// The field of view, the projection and the optional fields do not count.
bool camera_moved(const Camera& a, const Camera& b);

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
// The window pixel of scene point `p` seen through `view_proj` in the rectangle (x, y, width,
// height): none when the point is behind the camera (clip w at most 1e-6) or its depth is
// outside 0..1 (a NaN anywhere lands there too).
std::optional<std::array<float, 2>> project_to_rect(const Mat4& view_proj, const Vec3& p, float x,
                                                    float y, float width, float height);
// Computed in double precision and rounded once; a singular matrix gives non-finite entries.
Mat4 inverse(const Mat4& m);

} // namespace quovix::native_renderer::camera
