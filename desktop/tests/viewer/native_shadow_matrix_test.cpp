/*
 * Checks the matrix that maps a scene box into a directional light's clip space, and the fit it is
 * derived from. One helper multiplies a point by the matrix, one picks box corners, and a shared
 * check runs both over the eight corners of a box. The tests feed that check with random lights,
 * unusable lights, nearly vertical lights and a box shrunk to a point. Bounds that are missing or
 * not finite must give no fit and the identity matrix.
 */
#include "viewer/native_renderer/camera/shadow_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace quovix::native_renderer::camera {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Multiplies by hand with m stored column by column, so entry (row, column) is m[4 * column +
// row]. The point's w is taken as 1, which is why m[12 + row] is added unscaled.
std::array<float, 4> clip_of(const Mat4& m, Vec3 p) {
    std::array<float, 4> out{};
    for (int row = 0; row < 4; ++row)
        out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
    return out;
}

// Bits 0, 1 and 2 of the number choose max over min on x, y and z. Corner 5 is binary 101, so it
// takes max x, min y and max z.
Vec3 corner_of(const Bounds& b, int corner) {
    return {(corner & 1) ? b.max[0] : b.min[0], (corner & 2) ? b.max[1] : b.min[1],
            (corner & 4) ? b.max[2] : b.min[2]};
}

// Every corner of `b` lands in x, y within -1..1 and depth within 0..1, with w exactly 1.
void expect_box_in_clip_space(const Mat4& m, const Bounds& b) {
    // A fatal assertion leaves this helper at once, so a NaN or infinite entry is reported here
    // and not as a run of corner failures. The calling test goes on.
    for (float v : m) ASSERT_TRUE(std::isfinite(v));
    for (int corner = 0; corner < 8; ++corner) {
        const auto clip = clip_of(m, corner_of(b, corner));
        EXPECT_EQ(clip[3], 1.0f);
        EXPECT_LE(std::fabs(clip[0]), 1.0f) << "corner " << corner;
        EXPECT_LE(std::fabs(clip[1]), 1.0f) << "corner " << corner;
        EXPECT_GE(clip[2], 0.0f) << "corner " << corner;
        EXPECT_LE(clip[2], 1.0f) << "corner " << corner;
    }
}

TEST(NativeShadowMatrix, EveryBoxCornerLiesInClipSpaceForAThousandRandomLights) {
    const std::vector<Bounds> boxes = {
        Bounds{{-10, -5, 0}, {30, 20, 12}},
        Bounds{{1000, 2000, -3}, {1250, 2010, 40}}, // long and far from the origin
        Bounds{{-0.1f, -0.1f, 0}, {0.1f, 0.1f, 0.05f}},
        Bounds{{0, 0, 0}, {0, 50, 0}}, // flat in two axes
    };
    // The fixed seed gives the same engine sequence on each run, so a failing light can be met
    // again.
    std::mt19937 random(84);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> magnitude(-3.0f, 3.0f);
    for (int i = 0; i < 1000; ++i) {
        // Unnormalised lights of any length, a quarter of them nearly vertical.
        Vec3 l = {unit(random), unit(random), unit(random)};
        // With x and y at most 0.05 against a z of 1, the normalised z is at least about 0.9975.
        if (i % 4 == 0) l = {0.05f * l[0], 0.05f * l[1], l[2] < 0 ? -1.0f : 1.0f};
        // The exponent is what is drawn evenly, so lengths from 0.001 to 1000 times the original
        // are spread evenly over the powers of ten.
        const float s = std::pow(10.0f, magnitude(random));
        l = {l[0] * s, l[1] * s, l[2] * s};
        const Bounds& b = boxes[static_cast<std::size_t>(i) % boxes.size()];
        SCOPED_TRACE(::testing::Message() << "light " << l[0] << " " << l[1] << " " << l[2]
                                          << " box " << i % boxes.size());
        expect_box_in_clip_space(directional_shadow_matrix(b, l), b);
    }
}

TEST(NativeShadowMatrix, NoFitWithoutUsableBounds) {
    const std::vector<std::optional<Bounds>> cases = {std::nullopt, Bounds{{0, 0, 0}, {INF, 1, 1}},
                                                      Bounds{{NaN, 0, 0}, {1, 1, 1}},
                                                      Bounds{{0, 0, -INF}, {1, 1, 1}}};
    for (const auto& b : cases) {
        EXPECT_FALSE(shadow_fit(b, {0, 0, 1}));
        // The matrix function has no way to report a missing fit, so the caller gets exactly the
        // identity.
        EXPECT_EQ(directional_shadow_matrix(b, {0, 0, 1}), IDENTITY_MAT4);
    }
}

TEST(NativeShadowMatrix, AnUnusableLightTakesTheDefaultDirectionAndStaysFinite) {
    const Bounds box{{-2, -3, 0}, {4, 5, 6}};
    // Zero, too short to invert, non-finite: none has a positive finite reciprocal length.
    const std::vector<Vec3> lights = {{0, 0, 0}, {1e-30f, 0, 0}, {NaN, 0, 0}, {INF, 1, 0}};
    for (const Vec3& l : lights) {
        SCOPED_TRACE(::testing::Message() << l[0] << " " << l[1] << " " << l[2]);
        const auto fit = shadow_fit(box, l);
        ASSERT_TRUE(fit);
        EXPECT_EQ(fit->light, DEFAULT_LIGHT_DIRECTION); // as is, not normalised
        EXPECT_EQ(fit->up, (Vec3{0, 0, 1}));            // |0.84| is below the vertical limit
        expect_box_in_clip_space(directional_shadow_matrix(box, l), box);
    }
}

TEST(NativeShadowMatrix, TheUpHintTurnsToYForANearlyVerticalLight) {
    struct Case {
        Vec3 light;
        Vec3 up;
    };
    // The third component is chosen so that the light has unit length: the square root of 1 -
    // 0.8649 is about 0.368.
    const float z = 0.93f, xy = std::sqrt(1.0f - z * z);
    // A z of 0.93 must already take y as up and 0.8 must still take z, so the switch lies between
    // them. Up parallel to the light would leave the look-at without a sideways axis.
    const std::vector<Case> cases = {{{0, 0, 1}, {0, 1, 0}},
                                     {{0, 0, -1}, {0, 1, 0}},
                                     {{xy, 0, z}, {0, 1, 0}},
                                     {{0.6f, 0, 0.8f}, {0, 0, 1}},
                                     {{1, 0, 0}, {0, 0, 1}}};
    // The centre of this box is (1, 2, 2), the constants multiplied into the view matrix below.
    const Bounds box{{0, 0, 0}, {2, 4, 4}};
    for (const Case& c : cases) {
        const auto fit = shadow_fit(box, c.light);
        ASSERT_TRUE(fit);
        EXPECT_EQ(fit->up, c.up) << c.light[2];
        // The look-at did not degenerate: the centre sits straight ahead of the light.
        const Mat4& v = fit->view;
        const Vec3 centre = {v[0] * 1 + v[4] * 2 + v[8] * 2 + v[12],
                             v[1] * 1 + v[5] * 2 + v[9] * 2 + v[13],
                             v[2] * 1 + v[6] * 2 + v[10] * 2 + v[14]};
        EXPECT_NEAR(centre[0], 0.0f, 1e-4f);
        EXPECT_NEAR(centre[1], 0.0f, 1e-4f);
        // The view looks along negative z, so the distance from the light shows up negated. A
        // radius of 3 would put the centre at z = -17.5.
        EXPECT_NEAR(centre[2], -(2.5f * fit->radius + 10.0f), 1e-3f);
        expect_box_in_clip_space(directional_shadow_matrix(box, c.light), box);
    }
}

TEST(NativeShadowMatrix, APointSceneKeepsItsMarginsAndDepthRange) {
    const Bounds point{{3, -7, 2}, {3, -7, 2}};
    for (const Vec3& l : std::vector<Vec3>{{0, 0, 1}, {1, 1, 1}, {0, -1, 0}}) {
        const auto fit = shadow_fit(point, l);
        ASSERT_TRUE(fit);
        // A box without size has no extent of its own, so radius, padding and depth range must
        // rest on lower limits. Without them the projection would divide by a zero width or depth.
        EXPECT_EQ(fit->radius, 1.0f);
        EXPECT_GE(fit->pad, 0.25f);
        // 0.5 is the least padding of 0.25 taken on both sides of a point.
        EXPECT_GE(fit->right - fit->left, 0.5f);
        EXPECT_GE(fit->top - fit->bottom, 0.5f);
        EXPECT_GE(fit->near, 0.01f);
        EXPECT_GE(fit->far, fit->near + 1.0f);
        // The point is in the middle of the map, with 0.25 to spare on every side.
        const auto clip = clip_of(directional_shadow_matrix(point, l), point.min);
        EXPECT_NEAR(clip[0], 0.0f, 1e-4f);
        EXPECT_NEAR(clip[1], 0.0f, 1e-4f);
        // Strict bounds here: the point must lie between the near and far planes, not on one of
        // them.
        EXPECT_GT(clip[2], 0.0f);
        EXPECT_LT(clip[2], 1.0f);
    }
}

} // namespace
} // namespace quovix::native_renderer::camera
