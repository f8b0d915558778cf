/*
 * Builds the matrix that takes world points into a directional light's shadow map. shadow_fit
 * looks at the box's centre from the light's side and measures the box in that view;
 * shadow_projection turns the measured extents into an orthographic matrix. Missing or non-finite
 * bounds give no fit, and the result is then the identity.
 */
#include "viewer/native_renderer/camera/shadow_matrix.hpp"

#include "viewer/native_renderer/camera/camera.hpp"

#include <algorithm>
#include <cmath>

namespace quovix::native_renderer::camera {

namespace {

Vec3 add(Vec3 a, Vec3 b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 sub(Vec3 a, Vec3 b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 scale(Vec3 a, float s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
float length(Vec3 a) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}
// Zero when the length's reciprocal is not a positive finite number (a zero, tiny or
// non-finite vector).
Vec3 normalise_or_zero(Vec3 a) {
    // A zero length gives infinity, an infinite one gives 0, and NaN fails the test as well.
    const float r = 1.0f / length(a);
    if (!(std::isfinite(r) && r > 0.0f)) return {0.0f, 0.0f, 0.0f};
    return scale(a, r);
}
bool finite(const Bounds& b) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(b.min[i]) || !std::isfinite(b.max[i])) return false;
    return true;
}
// Takes w as 1 and does not divide by it, which suits a view matrix but not a perspective one.
Vec3 transform_point(const Mat4& m, Vec3 p) {
    Vec3 out{};
    for (int row = 0; row < 3; ++row)
        out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
    return out;
}

} // namespace

std::optional<ShadowFit> shadow_fit(const std::optional<Bounds>& bounds, Vec3 light_direction) {
    if (!bounds || !finite(*bounds)) return std::nullopt;
    ShadowFit fit;
    fit.light = normalise_or_zero(light_direction);
    if (fit.light[0] == 0.0f && fit.light[1] == 0.0f && fit.light[2] == 0.0f)
        fit.light = DEFAULT_LIGHT_DIRECTION;
    const Bounds& b = *bounds;
    fit.center = scale(add(b.min, b.max), 0.5f);
    // Half the diagonal: a 6 by 8 by 0 box gives 5. The floor of 1 keeps a point-sized box usable.
    fit.radius = std::fmax(length(sub(b.max, b.min)) / 2.0f, 1.0f);
    // A light nearly straight above would make the Z up hint parallel to the view.
    fit.up = std::fabs(fit.light[2]) > 0.92f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{0.0f, 0.0f, 1.0f};
    // Stands well outside the box: radius 5 puts the eye 22.5 from the centre.
    const Vec3 eye = add(fit.center, scale(fit.light, 2.5f * fit.radius + 10.0f));
    fit.view = look_at(eye, fit.center, fit.up);

    Vec3 lo{INFINITY, INFINITY, INFINITY};
    Vec3 hi{-INFINITY, -INFINITY, -INFINITY};
    // The bits of `corner` pick max or min per axis, so 5 is max x, min y, max z. Any corner can
    // be the extreme one once the view is rotated.
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 k = {(corner & 1) ? b.max[0] : b.min[0], (corner & 2) ? b.max[1] : b.min[1],
                        (corner & 4) ? b.max[2] : b.min[2]};
        const Vec3 q = transform_point(fit.view, k);
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], q[i]);
            hi[i] = std::max(hi[i], q[i]);
        }
    }
    fit.pad = std::fmax(0.04f * std::fmax(hi[0] - lo[0], hi[1] - lo[1]), 0.25f);
    // View z is negative in front of the light.
    fit.near = std::fmax(-hi[2] - 0.1f * fit.radius, 0.01f);
    // With radius 5 and view z from -27.5 to -17.5, near is 17 and far is 28. Keeping far at least
    // 1 beyond near avoids a zero depth range in shadow_projection.
    fit.far = std::fmax(0.1f * fit.radius - lo[2], fit.near + 1.0f);
    fit.left = lo[0] - fit.pad;
    fit.right = hi[0] + fit.pad;
    fit.bottom = lo[1] - fit.pad;
    fit.top = hi[1] + fit.pad;
    return fit;
}

Mat4 shadow_projection(const ShadowFit& f) {
    const float w = f.right - f.left;
    const float h = f.top - f.bottom;
    // Negative, since far exceeds near: depth (z + near) / d is 0 at z = -near and 1 at z = -far.
    const float d = f.near - f.far;
    return {2.0f / w,
            0,
            0,
            0,
            0,
            2.0f / h,
            0,
            0,
            0,
            0,
            1.0f / d,
            0,
            -(f.left + f.right) / w,
            -(f.top + f.bottom) / h,
            f.near / d,
            1.0f};
}

Mat4 directional_shadow_matrix(const std::optional<Bounds>& bounds, Vec3 light_direction) {
    const auto fit = shadow_fit(bounds, light_direction);
    if (!fit) return IDENTITY_MAT4;
    // The projection stands on the left, so the view is applied to a point first.
    return multiply(shadow_projection(*fit), fit->view);
}

} // namespace quovix::native_renderer::camera
