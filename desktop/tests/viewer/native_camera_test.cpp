// The orbit camera's navigation and geometry: the poles, orbit and zoom limits, pivots that keep
// their pixel, both fits, the pose round trip, pixel rays in both projections and the moved
// test. Pixels are checked by projecting through the camera's own view-projection.
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace quovix::native_renderer::camera {
namespace {

// The poles are compared with this exact float, so the camera's own clamp has to stop at the same
// value.
constexpr float HALF_PI = std::numbers::pi_v<float> / 2.0f;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// True only if no component is NaN or infinite.
bool finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The tolerance applies to each axis separately, not to the distance between the points.
void expect_near(const Vec3& a, const Vec3& b, float tolerance) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "axis " << i;
}

// A window of 1000 x 800 with a 200 px left panel, a 600 px viewport and strips of 40, 30 and 50
// px: the viewport is (200, 70) to (800, 750), 680 px high.
layout::Layout window_layout() {
    layout::Layout l;
    l.width = 1000;
    l.height = 800;
    // The three strips leave 800 - 40 - 30 - 50 = 680 px of height, and the viewport's top edge is
    // at 40 + 30 = 70.
    l.top = 40;
    l.advice = 30;
    l.bottom = 50;
    l.left = 200;
    l.viewport_width = 600;
    l.right = 200;
    return l;
}

// The window pixel of `p` in `l`'s viewport.
std::optional<std::array<float, 2>> pixel_of(const Camera& c, const layout::Layout& l,
                                             const Vec3& p) {
    // The aspect ratio and the target rectangle come from the same width and height; if they
    // disagreed, the projected pixels would be stretched. The result is empty when the point does
    // not project, for instance when it lies outside the depth range.
    const float w = float(l.viewport_width);
    const float h = float(l.viewport_height());
    return project_to_rect(c.view_projection(w / h), p, float(l.left), float(l.top + l.advice), w,
                           h);
}

// Both angles and all target coordinates are non-zero, so the view lines up with no axis. Tests
// call this again to get an unchanged copy to compare with.
Camera oblique(bool orthographic) {
    Camera c;
    c.yaw = 0.7f;
    c.pitch = 0.4f;
    c.distance = 25.0f;
    c.target = {3.0f, -2.0f, 1.5f};
    c.orthographic = orthographic;
    c.scene_bounds = Bounds{{-10, -10, -5}, {10, 10, 8}};
    return c;
}

TEST(Camera, AtThePolesEyeUpAndRightStayFiniteWithTheEyeStraightAboveOrBelow) {
    for (const float pitch : {HALF_PI, -HALF_PI}) {
        SCOPED_TRACE(pitch);
        Camera c;
        c.yaw = 0.3f;
        c.pitch = pitch;
        c.distance = 7.0f;
        c.target = {1.0f, 2.0f, 3.0f};
        const Vec3 eye = c.eye();
        const Axes a = c.axes();
        EXPECT_TRUE(finite(eye) && finite(a.up) && finite(a.right));
        // Exact equality is demanding: the float nearest pi/2 has a cosine of about -4.4e-8, and 7
        // times that is enough to change 1.0. The eye must therefore have no horizontal offset at
        // all at the pole.
        EXPECT_EQ(eye[0], 1.0f);
        EXPECT_EQ(eye[1], 2.0f);
        // The eye is at z = 10 for the upper pole and at z = -4 for the lower one.
        EXPECT_EQ(eye[2], 3.0f + std::copysign(7.0f, pitch));
        // Looking straight along z, the up vector has to be horizontal, since world up is parallel
        // to the view and gives no direction on the screen.
        EXPECT_EQ(a.up[2], 0.0f);
        for (float m : c.view_projection(1.5f)) EXPECT_TRUE(std::isfinite(m));
    }
    // Reached by a drag: the orbit clamps the pitch to exactly pi/2.
    Camera c;
    c.orbit(0.0f, 100000.0f);
    EXPECT_EQ(c.pitch, HALF_PI);
    EXPECT_EQ(c.eye()[0], c.target[0]);
    EXPECT_EQ(c.eye()[1], c.target[1]);
}

TEST(Camera, AVerticalOrbitStopsAtThePoleAndComesBackAtOnce) {
    Camera c;
    // At 0.006 radians per pixel this asks for 30 radians, far past the pole.
    c.orbit(0.0f, 5000.0f);
    EXPECT_EQ(c.pitch, HALF_PI);
    c.orbit(0.0f, -10.0f);
    // Ten pixels back are worth 0.06 radians and count in full. The excess of the earlier drag is
    // dropped at the clamp, not saved up to be undone first.
    EXPECT_FLOAT_EQ(c.pitch, HALF_PI - 0.06f);
    c.orbit(0.0f, -100000.0f);
    EXPECT_EQ(c.pitch, -HALF_PI);
    c.orbit(10.0f, 0.0f);
    // Dragging right lowers the yaw at the same rate, from the default of 0.
    EXPECT_FLOAT_EQ(c.yaw, -0.06f);
    Camera nan_pitch;
    nan_pitch.pitch = NaN;
    nan_pitch.orbit(0.0f, 10.0f);
    // A NaN pitch passes through the clamp unchanged and is not turned into one of the limits.
    EXPECT_TRUE(std::isnan(nan_pitch.pitch));
}

TEST(Camera, ZoomStopsAtItsRangeAndOneNotchShortensByEToTheMinus012) {
    Camera c;
    c.distance = 10.0f;
    c.zoom(120.0f);
    // A wheel delta of 120 scales the distance by exp(-0.12), about 0.887, so 10 becomes about
    // 8.87. The step is a factor, which is why the opposite notch restores 10.
    EXPECT_FLOAT_EQ(c.distance, 10.0f * std::exp(-0.12f));
    c.zoom(-120.0f);
    EXPECT_FLOAT_EQ(c.distance, 10.0f);
    // Two hundred notches would scale by exp(-24). The limits are then met exactly, since the
    // clamp assigns them.
    for (int i = 0; i < 200; ++i) c.zoom(120.0f);
    EXPECT_EQ(c.distance, MIN_ZOOM_DISTANCE);
    for (int i = 0; i < 400; ++i) c.zoom(-120.0f);
    EXPECT_EQ(c.distance, MAX_ZOOM_DISTANCE);
}

TEST(Camera, PivotsKeepTheirPixel) {
    const layout::Layout l = window_layout();
    for (const bool ortho : {false, true}) {
        SCOPED_TRACE(ortho ? "orthographic" : "perspective");
        // The pivot is away from the target; the target itself projects to the viewport's centre
        // at any distance and would prove nothing.
        const Vec3 pivot = {6.0f, 1.0f, 2.0f};
        Camera zoomed = oblique(ortho);
        zoomed.zoom_pivot = pivot;
        const auto before = pixel_of(zoomed, l, pivot);
        ASSERT_TRUE(before);
        // Three notches in and one out leave a factor of exp(-0.24), so the distance goes from 25
        // to about 19.7.
        zoomed.zoom(360.0f);
        zoomed.zoom(-120.0f);
        const auto after = pixel_of(zoomed, l, pivot);
        ASSERT_TRUE(after);
        EXPECT_NEAR((*after)[0], (*before)[0], 0.01f);
        EXPECT_NEAR((*after)[1], (*before)[1], 0.01f);
        EXPECT_NE(zoomed.target, oblique(ortho).target) << "the target moved towards the pivot";

        Camera orbited = oblique(ortho);
        orbited.orbit_pivot = pivot;
        orbited.orbit(40.0f, -25.0f);
        const auto turned = pixel_of(orbited, l, pivot);
        ASSERT_TRUE(turned);
        // The pixel measured on the other camera is valid here, because both start from the same
        // view and it was taken before the zoom.
        EXPECT_NEAR((*turned)[0], (*before)[0], 0.01f);
        EXPECT_NEAR((*turned)[1], (*before)[1], 0.01f);
    }
}

TEST(Camera, PanMakesTheSceneFollowThePointer) {
    const layout::Layout l = window_layout();
    Camera c = oblique(false);
    // Pan moves the camera's target, so the old point is kept to see where it ends up on the
    // screen.
    const Vec3 target = c.target;
    const auto centre = pixel_of(c, l, target);
    ASSERT_TRUE(centre);
    // The viewport height is needed to turn pixels into world units at the target's distance.
    // Points at that depth then move by exactly the pointer's 30 and -12 px.
    c.pan(30.0f, -12.0f, l.viewport_height());
    const auto moved = pixel_of(c, l, target);
    ASSERT_TRUE(moved);
    EXPECT_NEAR((*moved)[0], (*centre)[0] + 30.0f, 0.01f);
    EXPECT_NEAR((*moved)[1], (*centre)[1] - 12.0f, 0.01f);
    EXPECT_EQ(c.distance, 25.0f);
}

TEST(Camera, FitsCentreTheBoxAndANonFiniteCornerChangesNothing) {
    Camera c = oblique(false);
    const Vec3 point = {4.0f, 5.0f, 6.0f};
    c.fit_bounds(point, point, 1.5f);
    EXPECT_EQ(c.target, point);
    // A single point has no size. The fit uses a radius of 0.5 and keeps the distance at 1 or
    // more.
    EXPECT_FLOAT_EQ(c.distance, std::fmax(0.5f / std::sin(DEFAULT_FOV_Y / 2.0f), 1.0f));
    // A distance far from the expected one makes sure that the tight fit really sets it.
    c.distance = 30.0f;
    c.fit_bounds_tight(point, point, 1.5f);
    EXPECT_EQ(c.distance, 1.0f);
    EXPECT_EQ(c.target, point);
    // A narrow viewport frames by its horizontal angle.
    c.fit_bounds({0, 0, 0}, {2, 0, 0}, 0.2f);
    // The box has a radius of 1. At an aspect ratio of 0.2 the horizontal half angle is the
    // smaller one, so it decides how far back the eye must go.
    EXPECT_FLOAT_EQ(c.distance, 1.0f / std::sin(std::atan(std::tan(DEFAULT_FOV_Y / 2.0f) * 0.2f)));
    EXPECT_EQ(c.yaw, 0.7f);
    EXPECT_EQ(c.pitch, 0.4f);

    for (const float bad : {NaN, INF, -INF}) {
        const Camera was = oblique(false);
        Camera fitted = was;
        // One call has the bad value in the lower corner and the other in the upper, so both
        // corners have to be checked before anything is written.
        fitted.fit_bounds({0, bad, 0}, {1, 1, 1}, 1.0f);
        fitted.fit_bounds_tight({0, 0, 0}, {1, 1, bad}, 1.0f);
        EXPECT_EQ(fitted, was) << bad;
    }
}

TEST(Camera, TightFitBringsEveryCornerInsideAndIgnoresDepthWhenOrthographic) {
    const layout::Layout l = window_layout();
    // This has to match the viewport of the layout, since the corners are checked in its pixels.
    const float aspect = 600.0f / 680.0f;
    const Vec3 lo = {-4, -1, -2}, hi = {6, 3, 5};
    Camera c = oblique(false);
    c.scene_bounds.reset();
    c.fit_bounds_tight(lo, hi, aspect);
    for (int k = 0; k < 8; ++k) {
        // The three bits of k choose the low or high end per axis: k = 5 gives (6, -1, 5).
        const Vec3 corner = {(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1],
                             (k & 4) ? hi[2] : lo[2]};
        const auto px = pixel_of(c, l, corner);
        ASSERT_TRUE(px) << k;
        EXPECT_GE((*px)[0], 200.0f);
        EXPECT_LE((*px)[0], 800.0f);
        EXPECT_GE((*px)[1], 70.0f);
        EXPECT_LE((*px)[1], 750.0f);
    }
    // Seen end-on (yaw 0, pitch 0 looks along -x), a long box gets its cross-section's distance.
    for (const bool ortho : {true, false}) {
        Camera end_on;
        end_on.orthographic = ortho;
        // The copy is made after the projection is set, so the two cameras differ only in the box
        // they fit.
        Camera cross = end_on;
        end_on.fit_bounds_tight({-50, -2, -1}, {50, 2, 1}, aspect);
        cross.fit_bounds_tight({-0.5f, -2, -1}, {0.5f, 2, 1}, aspect);
        // Without perspective, depth does not change the size on screen and the distances are
        // equal. With it, the near face of the long box is 49.5 units closer to the eye than that
        // of the short one, and the eye has to move back for it.
        if (ortho)
            EXPECT_EQ(end_on.distance, cross.distance);
        else
            EXPECT_GT(end_on.distance, cross.distance + 40.0f);
    }
}

TEST(Camera, AnOrthographicViewWithoutSceneBoundsStillDrawsBehindTheEye) {
    Camera c;
    c.orthographic = true;
    // With both angles 0 the eye sits at x = 10 and looks along -x. Without bounds the depth range
    // reaches max(100 x 10, 250) = 1000 from the eye.
    c.distance = 10.0f;
    c.yaw = 0.0f;
    c.pitch = 0.0f;
    const Mat4 m = c.view_projection(1.0f);
    // 100 units behind the eye and 100 beyond the target both lie within the depth range.
    for (const float x : {110.0f, -100.0f})
        EXPECT_TRUE(project_to_rect(m, {x, 0, 0}, 0, 0, 100, 100)) << x;
    // The range is 1000 either side of the eye.
    EXPECT_FALSE(project_to_rect(m, {1500.0f, 0, 0}, 0, 0, 100, 100));
}

TEST(Camera, APoseStraightDownComesBackAsTheSamePose) {
    CameraPoseV1 pose;
    pose.eye = {3.0f, 4.0f, 25.0f};
    pose.target = {3.0f, 4.0f, 5.0f};
    pose.vertical_fov_radians = 0.8f;
    pose.projection = CameraProjection::orthographic;
    pose.viewport = {640, 480};
    const auto c = Camera::from_pose(pose);
    // The error text is read only if the assertion fails, so a pose that converts never has its
    // error accessed.
    ASSERT_TRUE(c) << c.error();
    // A vertical view has no heading of its own, so the yaw takes this fixed value, and the same
    // pose always gives the same camera.
    EXPECT_EQ(c->yaw, -HALF_PI);
    EXPECT_EQ(c->pitch, HALF_PI);
    EXPECT_EQ(c->distance, 20.0f);
    EXPECT_TRUE(c->orthographic);
    EXPECT_FALSE(c->orbit_pivot || c->zoom_pivot || c->scene_bounds);
    // The pose must match exactly, including the eye, which works because the pole adds no
    // horizontal offset.
    EXPECT_EQ(c->to_pose(640, 480), pose);

    // Straight up, and an ordinary pose, whose distance the zoom range does not hold.
    pose.eye = {3.0f, 4.0f, 5.0f - 20000.0f};
    const auto up = Camera::from_pose(pose);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->pitch, -HALF_PI);
    // The distance is taken from the pose as it is and not clamped to the zoom range, so a stored
    // view is not altered by loading it.
    EXPECT_EQ(up->distance, 20000.0f);
    pose.eye = {13.0f, 4.0f, 5.0f};
    pose.projection = CameraProjection::perspective;
    const auto side = Camera::from_pose(pose);
    ASSERT_TRUE(side);
    // Away from the poles the eye is rebuilt through sines and cosines, so a small rounding error
    // is allowed.
    expect_near(side->to_pose(640, 480).eye, pose.eye, 1e-5f);
    EXPECT_EQ(side->to_pose(640, 480).projection, CameraProjection::perspective);

    // With the eye on the target there is no view direction, and the conversion returns an error
    // instead of a camera.
    pose.eye = pose.target;
    EXPECT_EQ(Camera::from_pose(pose).error(), POSE_EYE_TARGET);
}

TEST(Camera, TheCentreRayLooksForwardInBothProjections) {
    const layout::Layout l = window_layout();
    for (const bool ortho : {false, true}) {
        for (const bool bounded : {false, true}) {
            SCOPED_TRACE(std::string(ortho ? "orthographic" : "perspective") +
                         (bounded ? ", bounded" : ""));
            Camera c = oblique(ortho);
            if (!bounded) c.scene_bounds.reset();
            // This is the viewport's centre: 200 + 600 / 2 = 500 across and 70 + 680 / 2 = 410
            // down.
            const auto ray = c.ray_through(500.0f, 70.0f + 340.0f, l);
            ASSERT_TRUE(ray);
            // f32 through the inverse of a matrix with a 1e5 far-to-near ratio.
            expect_near(ray->direction, c.walk_axes().first, 1e-4f);
            // The origin lies on the line through the eye and the target.
            const Vec3 eye = c.eye();
            const Vec3 back = {ray->origin[0] - eye[0], ray->origin[1] - eye[1],
                               ray->origin[2] - eye[2]};
            const Vec3 f = c.walk_axes().first;
            // The offset from the eye is split into its part along the view direction. What
            // remains after removing that part must be nearly zero, with a tolerance that grows
            // with the distance.
            const float along = back[0] * f[0] + back[1] * f[1] + back[2] * f[2];
            expect_near(back, {f[0] * along, f[1] * along, f[2] * along},
                        1e-2f + 1e-4f * std::fabs(along));
            // Without bounds the near plane lies max(100 x 25, 250) behind the eye.
            if (ortho && !bounded) {
                // Negative means behind the eye; with the distance of 25 the larger term is 100 x
                // 25 = 2500.
                EXPECT_NEAR(along, -2500.0f, 0.5f);
            }
        }
    }
    // A corner pixel's ray passes through what projects there.
    Camera c = oblique(false);
    const Vec3 p = {5.0f, 2.0f, 4.0f};
    const auto px = pixel_of(c, l, p);
    ASSERT_TRUE(px);
    const auto ray = c.ray_through((*px)[0], (*px)[1], l);
    ASSERT_TRUE(ray);
    const Vec3 to = {p[0] - ray->origin[0], p[1] - ray->origin[1], p[2] - ray->origin[2]};
    // The dot product gives the distance along the ray to the point nearest p, which relies on a
    // direction of unit length.
    const float t =
        to[0] * ray->direction[0] + to[1] * ray->direction[1] + to[2] * ray->direction[2];
    expect_near(to, {ray->direction[0] * t, ray->direction[1] * t, ray->direction[2] * t}, 1e-3f);
}

TEST(Camera, AnEmptyViewportOrABrokenCameraGivesNoRay) {
    layout::Layout narrow = window_layout();
    // With no width there is no usable aspect ratio and no pixel to look through.
    narrow.viewport_width = 0;
    layout::Layout flat = window_layout();
    // The strips need 40 + 30 + 50 = 120 px, more than the whole window has.
    flat.height = 100; // the strips take all of it
    const Camera c = oblique(false);
    EXPECT_FALSE(c.ray_through(300, 300, narrow));
    EXPECT_FALSE(c.ray_through(300, 300, flat));
    Camera broken = c;
    broken.distance = NaN;
    // The pixel is the centre of a normal viewport, so only the NaN distance can be the cause of
    // the empty result.
    EXPECT_FALSE(broken.ray_through(500, 410, window_layout()));
}

TEST(Camera, OnlyTheAnglesTheDistanceAndTheTargetCountAsMoving) {
    const Camera a = oblique(false);
    Camera other = a;
    // Projection, field of view, pivots and bounds all differ here, and none of them counts as
    // movement.
    other.orthographic = true;
    other.fov_y = 0.3f;
    other.orbit_pivot = Vec3{1, 1, 1};
    other.zoom_pivot = Vec3{2, 2, 2};
    other.scene_bounds.reset();
    EXPECT_FALSE(camera_moved(a, other));
    // Each change is applied to a fresh copy, so it is tested on its own and must be enough by
    // itself.
    const auto moved = [&](auto change) {
        Camera b = a;
        change(b);
        return camera_moved(a, b);
    };
    EXPECT_TRUE(moved([](Camera& b) { b.yaw += 0.001f; }));
    EXPECT_TRUE(moved([](Camera& b) { b.pitch = 0.0f; }));
    EXPECT_TRUE(moved([](Camera& b) { b.distance = 24.0f; }));
    // One changed coordinate of the target is enough.
    EXPECT_TRUE(moved([](Camera& b) { b.target[2] = 0.0f; }));
    Camera nan = a;
    nan.yaw = NaN;
    // The comparison is exact, so a camera with a NaN angle is reported as moving each time, even
    // against itself.
    EXPECT_TRUE(camera_moved(nan, nan)) << "a NaN never equals itself";
}

TEST(Camera, WalkAxesAreForwardAndTheLevelRight) {
    Camera c;
    c.yaw = 0.0f;
    c.pitch = 0.5f;
    // The forward vector comes first in the pair, which the ray tests above rely on.
    const auto [forward, right] = c.walk_axes();
    // A positive pitch puts the eye above the target, so forward points down, by sin(0.5).
    expect_near(forward, {-std::cos(0.5f), 0.0f, -std::sin(0.5f)}, 1e-6f);
    // The right vector stays horizontal although the view is tilted.
    expect_near(right, {0.0f, 1.0f, 0.0f}, 1e-6f);
}

} // namespace
} // namespace quovix::native_renderer::camera
