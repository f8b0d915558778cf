/*
 * Computes view-projection matrices for an orbiting camera and for a directional light's shadow
 * map, and converts a stored pose into orbit angles. The world is Z up: yaw turns about Z and
 * pitch lifts the eye out of the XY plane. Matrices are column-major, with element (row, col) at
 * col * 4 + row, and views look along negative Z. Every projection here maps its near plane to
 * depth 0 and its far plane to depth 1. Both matrix builders make a view with look_at and multiply
 * the projection onto it from the left.
 */
#include "native_renderer/camera.hpp"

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
// The vector must not be zero, since the length is divided by without a test; normalise_or_zero is
// for input that may be.
Vec3 normalise(Vec3 a) {
    return scale(a, 1.0f / length(a));
}
// Zero when the length's reciprocal is not a positive finite number (a zero, tiny or
// non-finite vector).
Vec3 normalise_or_zero(Vec3 a) {
    const float r = 1.0f / length(a);
    if (!(std::isfinite(r) && r > 0.0f)) return {0.0f, 0.0f, 0.0f};
    return scale(a, r);
}

Mat4 from_columns(Vec4 c0, Vec4 c1, Vec4 c2, Vec4 c3) {
    return {c0[0], c0[1], c0[2], c0[3], c1[0], c1[1], c1[2], c1[3],
            c2[0], c2[1], c2[2], c2[3], c3[0], c3[1], c3[2], c3[3]};
}

Vec3 transform_point(const Mat4& m, Vec3 p) {
    Vec3 out{};
    // Takes w as 1 and does not divide by the resulting w, so it suits views but not perspective
    // projections.
    for (int row = 0; row < 3; ++row)
        out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
    return out;
}

bool finite(const Bounds& b) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(b.min[i]) || !std::isfinite(b.max[i])) return false;
    return true;
}

} // namespace

PitchTrig pitch_trig(float pitch) {
    // The float nearest to a quarter turn has a cosine of about -4e-8, whose sign would put the
    // eye on the wrong side of the axis. Snapping it to zero keeps the eye exactly above or below
    // the target.
    if (std::fabs(std::fabs(pitch) - HALF_PI) <= 1e-6f) return {0.0f, std::copysign(1.0f, pitch)};
    return {std::cos(pitch), std::sin(pitch)};
}

Vec3 Camera::eye() const {
    const PitchTrig p = pitch_trig(pitch);
    const float cy = std::cos(yaw);
    const float sy = std::sin(yaw);
    // The direction has unit length, so distance is the true eye-to-target length. Yaw 0, pitch 0
    // and distance 10 put the eye 10 along +X from the target.
    return add(target, scale({p.cos * cy, p.cos * sy, p.sin}, distance));
}

// f points forward, s right and u up; they form the rows of the rotation, and the last column
// moves the eye to the origin. `up` need be neither unit length nor perpendicular, but it must not
// be parallel to the line of sight, and eye and target must differ, or normalise divides by zero.
Mat4 look_at(Vec3 eye, Vec3 target, Vec3 up) {
    const Vec3 f = normalise(sub(target, eye));
    const Vec3 s = normalise(cross(f, up));
    const Vec3 u = cross(s, f);
    return from_columns({s[0], u[0], -f[0], 0.0f}, {s[1], u[1], -f[1], 0.0f},
                        {s[2], u[2], -f[2], 0.0f}, {-dot(s, eye), -dot(u, eye), dot(f, eye), 1.0f});
}

Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            // Row of a times column of b, so the product applies b first and a second.
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
            out[col * 4 + row] = sum;
        }
    }
    return out;
}

Mat4 inverse(const Mat4& m) {
    // Cofactors over the 2 x 2 minors of the upper and lower row pairs.
    double a[16];
    // The work is done in double because the minors subtract products of similar size, which would
    // lose many digits in float.
    for (int i = 0; i < 16; ++i) a[i] = m[i];
    auto at = [&](int row, int col) { return a[col * 4 + row]; };
    const double s0 = at(0, 0) * at(1, 1) - at(1, 0) * at(0, 1);
    const double s1 = at(0, 0) * at(1, 2) - at(1, 0) * at(0, 2);
    const double s2 = at(0, 0) * at(1, 3) - at(1, 0) * at(0, 3);
    const double s3 = at(0, 1) * at(1, 2) - at(1, 1) * at(0, 2);
    const double s4 = at(0, 1) * at(1, 3) - at(1, 1) * at(0, 3);
    const double s5 = at(0, 2) * at(1, 3) - at(1, 2) * at(0, 3);
    const double c5 = at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3);
    const double c4 = at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3);
    const double c3 = at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2);
    const double c2 = at(2, 0) * at(3, 3) - at(3, 0) * at(2, 3);
    const double c1 = at(2, 0) * at(3, 2) - at(3, 0) * at(2, 2);
    const double c0 = at(2, 0) * at(3, 1) - at(3, 0) * at(2, 1);
    // The s minors come from rows 0 and 1, the c minors from rows 2 and 3. For a diagonal of 2, 2,
    // 2, 1: s0 = 4, c5 = 2 and det = 8, so r[0][0] = 2 * 2 / 8 = 0.5.
    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // The matrix must be invertible: a zero determinant makes the results non-finite, and no error
    // is reported.
    const double k = 1.0 / det;
    double r[4][4]; // [row][col]
    r[0][0] = (at(1, 1) * c5 - at(1, 2) * c4 + at(1, 3) * c3) * k;
    r[0][1] = (-at(0, 1) * c5 + at(0, 2) * c4 - at(0, 3) * c3) * k;
    r[0][2] = (at(3, 1) * s5 - at(3, 2) * s4 + at(3, 3) * s3) * k;
    r[0][3] = (-at(2, 1) * s5 + at(2, 2) * s4 - at(2, 3) * s3) * k;
    r[1][0] = (-at(1, 0) * c5 + at(1, 2) * c2 - at(1, 3) * c1) * k;
    r[1][1] = (at(0, 0) * c5 - at(0, 2) * c2 + at(0, 3) * c1) * k;
    r[1][2] = (-at(3, 0) * s5 + at(3, 2) * s2 - at(3, 3) * s1) * k;
    r[1][3] = (at(2, 0) * s5 - at(2, 2) * s2 + at(2, 3) * s1) * k;
    r[2][0] = (at(1, 0) * c4 - at(1, 1) * c2 + at(1, 3) * c0) * k;
    r[2][1] = (-at(0, 0) * c4 + at(0, 1) * c2 - at(0, 3) * c0) * k;
    r[2][2] = (at(3, 0) * s4 - at(3, 1) * s2 + at(3, 3) * s0) * k;
    r[2][3] = (-at(2, 0) * s4 + at(2, 1) * s2 - at(2, 3) * s0) * k;
    r[3][0] = (-at(1, 0) * c3 + at(1, 1) * c1 - at(1, 2) * c0) * k;
    r[3][1] = (at(0, 0) * c3 - at(0, 1) * c1 + at(0, 2) * c0) * k;
    r[3][2] = (-at(3, 0) * s3 + at(3, 1) * s1 - at(3, 2) * s0) * k;
    r[3][3] = (at(2, 0) * s3 - at(2, 1) * s1 + at(2, 2) * s0) * k;
    Mat4 out{};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) out[col * 4 + row] = static_cast<float>(r[row][col]);
    return out;
}

Mat4 Camera::view_projection(float aspect) const {
    const PitchTrig p = pitch_trig(pitch);
    const float cy = std::cos(yaw);
    const float sy = std::sin(yaw);
    // The derivative of the offset direction by pitch: defined straight above and below too.
    const Vec3 up = {-cy * p.sin, -sy * p.sin, p.cos};
    const Vec3 from = eye();
    // `up` is perpendicular to the line of sight at every pitch, so the cross product in look_at
    // does not vanish even at the poles, where yaw alone decides which way is up on screen.
    const Mat4 view = look_at(from, target, up);
    // fmax, so that a NaN aspect takes the floor too.
    const float a = std::fmax(aspect, 0.01f);

    Mat4 projection{};
    if (!orthographic) {
        // The planes grow with the distance, above fixed floors: distance 5 gives 0.01 and 500,
        // distance 100 gives 0.1 and 10000.
        const float near = std::fmax(0.001f * distance, 0.01f);
        const float far = std::fmax(100.0f * distance, 250.0f);
        const float h = std::cos(fov_y / 2.0f) / std::sin(fov_y / 2.0f);
        const float w = h / a;
        // At view z = -near the depth terms cancel to 0; at -far they give far, which divided by w
        // = far is 1.
        const float r = far / (near - far);
        projection = from_columns({w, 0, 0, 0}, {0, h, 0, 0}, {0, 0, r, -1}, {0, 0, r * near, 0});
    } else {
        // This is the half height that the perspective view shows at the target's distance, so
        // switching projection keeps the target's size.
        const float hh = distance * std::tan(fov_y / 2.0f);
        const float hw = hh * a;
        float near = 0.0f;
        float far = 0.0f;
        if (scene_bounds && finite(*scene_bounds)) {
            const Bounds& b = *scene_bounds;
            const Vec3 c = scale(add(b.min, b.max), 0.5f);
            const Vec3 e = scale(sub(b.max, b.min), 0.5f);
            const Vec3 f = normalise_or_zero(sub(target, from));
            // Half the depth the box covers along f. With half extents of 10, f along X and the
            // centre 50 ahead, rho is 10 and the margin 1, so the planes lie at 39 and 61. Near
            // may be negative when the eye is inside the box, which an orthographic projection
            // allows.
            const float rho =
                std::fabs(e[0] * f[0]) + std::fabs(e[1] * f[1]) + std::fabs(e[2] * f[2]);
            const float margin = std::fmax(0.05f * rho, 1.0f);
            const float dc = dot(sub(c, from), f);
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
    // The scene bounds are not part of a pose; they keep the value a new Camera has.
    Camera camera;
    camera.distance = length(v); // at least 1e-4 by the validation
    const Vec3 w = scale(v, 1.0f / camera.distance);
    // Near the vertical the horizontal parts are mostly rounding noise, and atan2 would make an
    // arbitrary yaw of them.
    if (std::fabs(w[0]) > 1e-6f || std::fabs(w[1]) > 1e-6f) {
        camera.yaw = std::atan2(w[1], w[0]);
        // Rounding can push w[2] slightly past 1, where asin returns NaN. An eye at (0, -10, 10)
        // from the target gives a yaw of minus a quarter turn and a pitch of an eighth.
        camera.pitch = std::asin(std::clamp(w[2], -1.0f, 1.0f));
    } else {
        // Straight above or below: the yaw that the start view uses.
        camera.yaw = -HALF_PI;
        // With this yaw +Y points up on screen when looking down. The exact quarter turn is what
        // pitch_trig snaps.
        camera.pitch = std::copysign(HALF_PI, w[2]);
    }
    camera.target = pose.target;
    camera.fov_y = pose.vertical_fov_radians;
    camera.orthographic = pose.projection == CameraProjection::orthographic;
    return camera;
}

Mat4 directional_shadow_matrix(const std::optional<Bounds>& bounds, Vec3 light_direction) {
    // Without usable bounds there is nothing to fit, and the caller gets the identity.
    if (!bounds || !finite(*bounds)) return IDENTITY_MAT4;
    Vec3 l = normalise_or_zero(light_direction);
    if (l[0] == 0.0f && l[1] == 0.0f && l[2] == 0.0f) l = {0.4f, -0.35f, 0.84f}; // as is
    const Bounds& b = *bounds;
    const Vec3 c = scale(add(b.min, b.max), 0.5f);
    // Radius of the sphere around the box, at least 1 so that a box shrunk to a point still gives
    // a usable volume.
    const float rho = std::fmax(length(sub(b.max, b.min)) / 2.0f, 1.0f);
    // A light nearly straight above would make the Z up hint parallel to the view.
    const Vec3 up = std::fabs(l[2]) > 0.92f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{0.0f, 0.0f, 1.0f};
    // light_direction points from the scene towards the light. The distance exceeds the radius, so
    // the whole box lies in front of the light.
    const Vec3 p = add(c, scale(l, 2.5f * rho + 10.0f));
    const Mat4 view = look_at(p, c, up);

    Vec3 lo{INFINITY, INFINITY, INFINITY};
    Vec3 hi{-INFINITY, -INFINITY, -INFINITY};
    for (int corner = 0; corner < 8; ++corner) {
        // Bits 0, 1 and 2 choose max or min for x, y and z: corner 5 is max x, min y, max z.
        const Vec3 k = {(corner & 1) ? b.max[0] : b.min[0], (corner & 2) ? b.max[1] : b.min[1],
                        (corner & 4) ? b.max[2] : b.min[2]};
        const Vec3 q = transform_point(view, k);
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], q[i]);
            hi[i] = std::max(hi[i], q[i]);
        }
    }
    // The minimum keeps the width and height above zero for a flat box, since both are divided by
    // below.
    const float pad = std::fmax(0.04f * std::fmax(hi[0] - lo[0], hi[1] - lo[1]), 0.25f);
    // View z is negative in front of the light.
    const float near = std::fmax(-hi[2] - 0.1f * rho, 0.01f);
    // lo[2] is the farthest corner. For a box from -10 to 10 lit from straight above, rho is 17.3
    // and the light stands at 53.3, so near is about 41.6 and far 65.0. The second bound keeps far
    // beyond near.
    const float far = std::fmax(0.1f * rho - lo[2], near + 1.0f);
    const float left = lo[0] - pad;
    const float right = hi[0] + pad;
    const float bottom = lo[1] - pad;
    const float top = hi[1] + pad;
    const Mat4 projection =
        from_columns({2.0f / (right - left), 0, 0, 0}, {0, 2.0f / (top - bottom), 0, 0},
                     {0, 0, 1.0f / (near - far), 0},
                     {-(left + right) / (right - left), -(top + bottom) / (top - bottom),
                      near / (near - far), 1.0f});
    return multiply(projection, view);
}

} // namespace quovix::native_renderer::camera
