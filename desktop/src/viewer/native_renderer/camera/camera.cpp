/*
 * Derives every view of the scene from a yaw, a pitch, a distance and a target. Those angles give
 * one orthonormal frame, on which the eye position, panning, orbiting, the tight fit and the view
 * matrix all rest. The view-projection matrix is built from that frame, and picking rays come from
 * inverting the same matrix, so a picked pixel matches what is drawn. Navigation and fits change
 * just the angles, the distance and the target. Poses store eye and target instead of angles,
 * which are worked out again when a pose is read.
 */
#include "viewer/native_renderer/camera/camera.hpp"

#include "viewer/native_renderer/camera/mat4_inverse.hpp"

#include "viewer/native_renderer/layout.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quovix::native_renderer::camera {

namespace {

constexpr float HALF_PI = std::numbers::pi_v<float> / 2.0f;

Vec3 add(Vec3 a, Vec3 b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 sub(Vec3 a, Vec3 b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 scale(Vec3 a, float s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
float dot(Vec3 a, Vec3 b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float length(Vec3 a) {
    return std::sqrt(dot(a, a));
}
// Needs a nonzero length: a zero vector gives NaN in every component. Use normalise_or_zero where
// that can happen.
Vec3 normalise(Vec3 a) {
    return scale(a, 1.0f / length(a));
}
// Zero when the length's reciprocal is not a positive finite number (a zero, tiny or
// non-finite vector).
Vec3 normalise_or_zero(Vec3 a) {
    const float r = 1.0f / length(a);
    // A component near 1e-30 squares to zero in float, so the reciprocal is infinite; a length
    // that overflows gives a reciprocal of 0. Both fail this test.
    if (!(std::isfinite(r) && r > 0.0f)) return {0.0f, 0.0f, 0.0f};
    return scale(a, r);
}

Mat4 from_columns(Vec4 c0, Vec4 c1, Vec4 c2, Vec4 c3) {
    return {c0[0], c0[1], c0[2], c0[3], c1[0], c1[1], c1[2], c1[3],
            c2[0], c2[1], c2[2], c2[3], c3[0], c3[1], c3[2], c3[3]};
}

// Element (row, column) sits at m[column * 4 + row], hence the steps of four along a row.
Vec4 transform_vec4(const Mat4& m, Vec4 p) {
    Vec4 out{};
    for (int row = 0; row < 4; ++row)
        out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row] * p[3];
    return out;
}

bool finite(const Vec3& min, const Vec3& max) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(min[i]) || !std::isfinite(max[i])) return false;
    return true;
}

// The three axes are of unit length and perpendicular, with right x up = offset. At yaw 0 and
// pitch 0 they are offset +X, up +Z and right +Y. Straight above with yaw -pi/2, up is +Y and
// right is +X, the usual plan orientation.
Axes axes_of(float yaw, float pitch) {
    const PitchTrig p = pitch_trig(pitch);
    const float cy = std::cos(yaw);
    const float sy = std::sin(yaw);
    return {{cy * p.cos, sy * p.cos, p.sin}, {-cy * p.sin, -sy * p.sin, p.cos}, {-sy, cy, 0.0f}};
}

bool finite(const Bounds& b) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(b.min[i]) || !std::isfinite(b.max[i])) return false;
    return true;
}

} // namespace

PitchTrig pitch_trig(float pitch) {
    // The cosine of the float nearest pi/2 is about -4.4e-8, not 0, which would put the eye
    // slightly to one side of the target.
    if (std::fabs(std::fabs(pitch) - HALF_PI) <= 1e-6f) return {0.0f, std::copysign(1.0f, pitch)};
    return {std::cos(pitch), std::sin(pitch)};
}

Vec3 Camera::eye() const {
    return add(target, scale(axes_of(yaw, pitch).offset, distance));
}

Axes Camera::axes() const {
    return axes_of(yaw, pitch);
}

std::pair<Vec3, Vec3> Camera::walk_axes() const {
    const Axes a = axes();
    return {scale(a.offset, -1.0f), a.right};
}

std::optional<CameraRay> Camera::ray_through(float x, float y, const layout::Layout& layout) const {
    const std::uint32_t width = layout.viewport_width;
    const std::uint32_t height = layout.viewport_height();
    if (width == 0 || height == 0) return std::nullopt;
    // With left 200, top plus advice 100 and a usable area of 800 x 600, pixel (600, 400) gives u
    // = v = 0.5 and so the centre (0, 0), while pixel (200, 100) gives the top left corner (-1,
    // 1).
    const float u = (x - float(layout.left)) / float(width);
    const float v = (y - float(layout.top + layout.advice)) / float(height);
    const float nx = 2.0f * u - 1.0f;
    const float ny = 1.0f - 2.0f * v;
    const Mat4 m = inverse(view_projection(float(width) / float(height)));
    // Depth 0 is the near plane and depth 1 the far plane. The points come back with a w other
    // than 1 in perspective, so they are divided by it before use.
    const Vec4 n = transform_vec4(m, {nx, ny, 0.0f, 1.0f});
    const Vec4 f = transform_vec4(m, {nx, ny, 1.0f, 1.0f});
    const Vec3 near = {n[0] / n[3], n[1] / n[3], n[2] / n[3]};
    const Vec3 far = {f[0] / f[3], f[1] / f[3], f[2] / f[3]};
    const Vec3 direction = normalise_or_zero(sub(far, near));
    // normalise_or_zero reports failure as a zero vector; this also catches the non-finite values
    // of a singular matrix.
    if (direction[0] == 0.0f && direction[1] == 0.0f && direction[2] == 0.0f) return std::nullopt;
    for (float c : near)
        if (!std::isfinite(c)) return std::nullopt;
    return CameraRay{near, direction};
}

void Camera::fit_bounds(const Vec3& min, const Vec3& max, float aspect) {
    if (!finite(min, max)) return;
    // Half the diagonal is the radius of the bounding sphere; the floor of 0.5 keeps a single
    // point from bringing the camera onto it.
    const float radius = std::fmax(length(sub(max, min)) / 2.0f, 0.5f);
    const float half = fov_y / 2.0f;
    // The horizontal half angle; fmax, so that a NaN aspect takes the floor.
    const float half_h = std::atan(std::tan(half) * std::fmax(aspect, 0.05f));
    const float angle = std::isnan(half_h) ? half : std::min(half, half_h);
    // The sphere touches the view's sides when sin(angle) = radius / distance. A diagonal of 10 at
    // 55 degrees needs 5 / sin(27.5 degrees), about 10.8. At aspect 0.5 the horizontal half angle
    // of about 14.6 degrees decides, and the distance grows to about 19.8.
    distance = std::fmax(radius / std::sin(angle), 1.0f);
    target = scale(add(min, max), 0.5f);
}

void Camera::fit_bounds_tight(const Vec3& min, const Vec3& max, float aspect) {
    if (!finite(min, max)) return;
    const Vec3 c = scale(add(min, max), 0.5f);
    const float tan_v = std::tan(fov_y / 2.0f);
    const float tan_h = std::fmax(aspect, 0.05f) * tan_v;
    // The fit holds for the current yaw, pitch and projection, so set those before calling.
    const Axes a = axes();
    float most = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
        // Bits 0, 1 and 2 of the index choose the maximum on x, y and z: corner 5 is (max x, min
        // y, max z).
        const Vec3 k = {(corner & 1) ? max[0] : min[0], (corner & 2) ? max[1] : min[1],
                        (corner & 4) ? max[2] : min[2]};
        const Vec3 q = sub(k, c);
        // The distance from the target at which the corner just touches a side of the view.
        float need = std::fmax(std::fabs(dot(q, a.right)) / tan_h, std::fabs(dot(q, a.up)) / tan_v);
        // In perspective a corner nearer the eye needs that much more distance. One 3 to the side
        // with a tangent of 0.5, and 2 towards the eye, needs 6 + 2 = 8: it then lies 6 deep,
        // where the view is 3 wide to each side.
        if (!orthographic) need += dot(q, a.offset);
        most = std::fmax(most, need);
    }
    distance = std::fmax(1.12f * most, 1.0f);
    target = c;
}

void Camera::pan(float dx, float dy, std::uint32_t viewport_height) {
    // Scene units per pixel at the target's depth. At distance 10 and 55 degrees the view is about
    // 10.4 high, so 1000 pixels give about 0.0104 each. A height of 0 counts as 1 to avoid
    // dividing by zero.
    const float per_pixel = 2.0f * distance * std::tan(fov_y / 2.0f) /
                            float(std::max<std::uint32_t>(viewport_height, 1));
    const Axes a = axes();
    target = add(target, scale(sub(scale(a.up, dy), scale(a.right, dx)), per_pixel));
}

void Camera::zoom(float delta) {
    // One notch of +120 takes a distance of 10 to about 8.87. A distance outside the zoom range,
    // which a pose can set, is brought back into it by the first zoom.
    const float next = std::clamp(distance * std::exp((delta / -120.0f) * 0.12f), MIN_ZOOM_DISTANCE,
                                  MAX_ZOOM_DISTANCE);
    // Uses the ratio after clamping, so at a zoom limit the target stops as well. It must run
    // before `distance` changes, as it needs the old value.
    if (zoom_pivot) target = add(*zoom_pivot, scale(sub(target, *zoom_pivot), next / distance));
    distance = next;
}

void Camera::orbit(float dx, float dy) {
    // Taken before the angles change; the pivot step needs the frame from both sides of the turn.
    const Axes before = axes();
    yaw -= 0.006f * dx;
    // std::clamp keeps a NaN pitch NaN.
    pitch = std::clamp(pitch + 0.006f * dy, -HALF_PI, HALF_PI);
    if (!orbit_pivot) return;
    const Axes after = axes();
    const Vec3& p = *orbit_pivot;
    // The target's offset from the pivot is measured along the old axes and laid out again along
    // the new ones, so eye and target turn about the pivot as one rigid body.
    const Vec3 v = sub(target, p);
    target = add(
        p, add(add(scale(after.right, dot(before.right, v)), scale(after.up, dot(before.up, v))),
               scale(after.offset, dot(before.offset, v))));
}

CameraPoseV1 Camera::to_pose(std::uint32_t width, std::uint32_t height) const {
    // Yaw and pitch are not stored. For a view straight up or down the eye no longer shows the
    // yaw, and from_pose gives it -pi/2.
    CameraPoseV1 pose;
    pose.version = 1;
    pose.coordinate_space = "ifc-local-z-up";
    pose.eye = eye();
    pose.target = target;
    pose.vertical_fov_radians = fov_y;
    pose.projection = orthographic ? CameraProjection::orthographic : CameraProjection::perspective;
    pose.viewport = {width, height};
    return pose;
}

bool camera_moved(const Camera& a, const Camera& b) {
    // Negated equality, so that a NaN on either side counts as moved.
    const auto differ = [](float x, float y) { return !(x == y); };
    return differ(a.yaw, b.yaw) || differ(a.pitch, b.pitch) || differ(a.distance, b.distance) ||
           differ(a.target[0], b.target[0]) || differ(a.target[1], b.target[1]) ||
           differ(a.target[2], b.target[2]);
}

// The rows are right, up and backward, so the eye lands on the origin and a point d ahead of it
// gets z = -d. `eye` and `target` must differ and `up` must not be parallel to the view direction,
// or the entries become NaN.
Mat4 look_at(Vec3 eye, Vec3 target, Vec3 up) {
    const Vec3 f = normalise(sub(target, eye));
    const Vec3 s = normalise(cross(f, up));
    const Vec3 u = cross(s, f);
    return from_columns({s[0], u[0], -f[0], 0.0f}, {s[1], u[1], -f[1], 0.0f},
                        {s[2], u[2], -f[2], 0.0f}, {-dot(s, eye), -dot(u, eye), dot(f, eye), 1.0f});
}

// Applied to a column vector, `b` acts first, which is why the view is passed second and the
// projection first.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
            out[col * 4 + row] = sum;
        }
    }
    return out;
}

Mat4 inverse(const Mat4& m) {
    const Inverse4<double> inv = inverse4<double>(m);
    Mat4 out{};
    for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(inv.m[i]);
    return out;
}

Mat4 Camera::view_projection(float aspect) const {
    // The derivative of the offset direction by pitch: defined straight above and below too.
    const Vec3 up = axes().up;
    const Vec3 from = eye();
    const Mat4 view = look_at(from, target, up);
    // fmax, so that a NaN aspect takes the floor too.
    const float a = std::fmax(aspect, 0.01f);

    Mat4 projection{};
    if (!orthographic) {
        // The depth range grows with the distance: at 10 it is 0.01 to 1000, at 100 it is 0.1 to
        // 10000.
        const float near = std::fmax(0.001f * distance, 0.01f);
        const float far = std::fmax(100.0f * distance, 250.0f);
        const float h = std::cos(fov_y / 2.0f) / std::sin(fov_y / 2.0f);
        const float w = h / a;
        // Puts z = -near at depth 0 and z = -far at depth 1 once divided by w, which is -z.
        const float r = far / (near - far);
        projection = from_columns({w, 0, 0, 0}, {0, h, 0, 0}, {0, 0, r, -1}, {0, 0, r * near, 0});
    } else {
        // Half the height that perspective shows at the target's depth, so switching projection
        // keeps the target's size on screen.
        const float hh = distance * std::tan(fov_y / 2.0f);
        const float hw = hh * a;
        float near = 0.0f;
        float far = 0.0f;
        if (scene_bounds && finite(*scene_bounds)) {
            const Bounds& b = *scene_bounds;
            const Vec3 c = scale(add(b.min, b.max), 0.5f);
            const Vec3 e = scale(sub(b.max, b.min), 0.5f);
            const Vec3 f = normalise_or_zero(sub(target, from));
            // Half the box's extent along the view direction. Half extents (10, 5, 3) seen along X
            // give 10 and a margin of 1, so a centre 50 ahead yields near 39 and far 61.
            const float rho =
                std::fabs(e[0] * f[0]) + std::fabs(e[1] * f[1]) + std::fabs(e[2] * f[2]);
            // At least 1, so a flat box seen face on still leaves near and far apart.
            const float margin = std::fmax(0.05f * rho, 1.0f);
            const float dc = dot(sub(c, from), f);
            // May be negative when the box reaches behind the eye; an orthographic projection
            // allows that.
            near = dc - rho - margin;
            far = dc + rho + margin;
        } else {
            // Symmetric about the eye, so geometry behind it is still drawn.
            const float depth = std::fmax(100.0f * distance, 250.0f);
            near = -depth;
            far = depth;
        }
        projection =
            from_columns({1.0f / hw, 0, 0, 0}, {0, 1.0f / hh, 0, 0}, {0, 0, 1.0f / (near - far), 0},
                         {0, 0, near / (near - far), 1.0f});
    }
    return multiply(projection, view);
}

std::expected<Camera, std::string> Camera::from_pose(const CameraPoseV1& pose) {
    if (auto valid = validate(pose); !valid) return std::unexpected(std::move(valid.error()));
    const Vec3 v = sub(pose.eye, pose.target);
    Camera camera;
    camera.distance = length(v); // at least 1e-4 by the validation
    const Vec3 w = scale(v, 1.0f / camera.distance);
    // The reverse of the eye formula: an eye at (0, -10, 0) from its target gives yaw -pi/2 and
    // pitch 0. The clamp matters because rounding can push the z part just past 1, where asin
    // returns NaN.
    if (std::fabs(w[0]) > 1e-6f || std::fabs(w[1]) > 1e-6f) {
        camera.yaw = std::atan2(w[1], w[0]);
        camera.pitch = std::asin(std::clamp(w[2], -1.0f, 1.0f));
    } else {
        // Straight above or below: the yaw that the start view uses.
        camera.yaw = -HALF_PI;
        camera.pitch = std::copysign(HALF_PI, w[2]);
    }
    camera.target = pose.target;
    camera.fov_y = pose.vertical_fov_radians;
    camera.orthographic = pose.projection == CameraProjection::orthographic;
    return camera;
}

std::optional<std::array<float, 2>> project_to_rect(const Mat4& m, const Vec3& p, float x, float y,
                                                    float width, float height) {
    std::array<float, 4> clip{};
    for (int row = 0; row < 4; ++row)
        clip[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
    // Negated comparisons, so that a NaN projects nowhere.
    if (!(clip[3] > 1e-6f)) return std::nullopt;
    const float depth = clip[2] / clip[3];
    if (!(depth >= 0.0f && depth <= 1.0f)) return std::nullopt;
    // Clip y points up and window y down, hence the flip. In a rectangle at (100, 50) of 800 x
    // 600, clip (0.5, 0.5) lands on (700, 200). Points beyond the sides are still returned, with
    // pixels outside the rectangle.
    return std::array<float, 2>{x + width * (clip[0] / clip[3] * 0.5f + 0.5f),
                                y + height * (1.0f - (clip[1] / clip[3] * 0.5f + 0.5f))};
}

} // namespace quovix::native_renderer::camera
