// The camera uniform's values (the 416 bytes the scene program reads each frame) from fixed
// renderer states, compared as whole byte images, and the camera they start from: its eye, its
// view-projection, its start from a pose and the light's matrix for the shadow map.
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/camera/camera_values.hpp"
#include "viewer/native_renderer/device/native_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace quovix::native_renderer {
namespace {

using camera::Bounds;
using camera::Camera;
using native_surface::Appearance;

constexpr float HALF_PI = std::numbers::pi_v<float> / 2.0f;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The 104 words of 4 bytes make up the struct's 416 bytes. The copy length is the struct's own
// size, so a uniform that grows needs a longer array here, or the copy writes past its end.
// Copying bytes keeps the exact bits of every float.
std::array<std::uint32_t, 104> words(const CameraUniform& u) {
    std::array<std::uint32_t, 104> out{};
    std::memcpy(out.data(), &u, sizeof u);
    return out;
}

// The whole byte image; a difference names the byte offset of each word that differs.
void expect_same_image(const CameraUniform& actual, const CameraUniform& expected) {
    // This is a comparison of bits, not of numbers: 0.0f and -0.0f differ, and two NaNs with the
    // same bits are equal. The loop below only names the words that made it fail.
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(CameraUniform)), 0);
    const auto a = words(actual);
    const auto e = words(expected);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == e[i]) continue;
        float af = 0;
        float ef = 0;
        std::memcpy(&af, &a[i], 4);
        std::memcpy(&ef, &e[i], 4);
        // The offset is streamed before std::hex, so it prints in decimal while the raw words
        // print in hexadecimal. The selection's first word has index 32 and is reported as offset
        // 128.
        ADD_FAILURE() << "offset " << i * 4 << ": " << af << " (0x" << std::hex << a[i]
                      << "), expected " << ef << " (0x" << e[i] << std::dec << ")";
    }
}

// The four integers of the selection are skipped because their bits are no float: an index with
// all bits set would read as NaN and fail a good image.
bool all_floats_finite(const CameraUniform& u) {
    const auto w = words(u);
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (i >= 32 && i < 36) continue; // the selection's four u32
        float f = 0;
        std::memcpy(&f, &w[i], 4);
        if (!std::isfinite(f)) return false;
    }
    return true;
}

// The right margin is what the other widths leave over: 1200 - 100 - 900 = 200. The subtraction is
// unsigned, so left plus viewport_width must not exceed width, or the margin wraps to a huge
// number.
layout::Layout window(std::uint32_t width, std::uint32_t height, std::uint32_t top,
                      std::uint32_t bottom, std::uint32_t advice, std::uint32_t left,
                      std::uint32_t viewport_width) {
    layout::Layout l;
    l.width = width;
    l.height = height;
    l.top = top;
    l.bottom = bottom;
    l.advice = advice;
    l.left = left;
    l.viewport_width = viewport_width;
    l.right = width - left - viewport_width;
    return l;
}

// Everything on: a level perspective camera, a section, a selection, shadows, ambient
// occlusion, a metal surface with a texture, transparency and 4x MSAA.
CameraInputs lit_inputs() {
    CameraInputs in;
    // With yaw and pitch 0 the eye lies on the +x side of the target, 20 away: (1 + 20, 2, 3) =
    // (21, 2, 3).
    in.camera.yaw = 0.0f;
    in.camera.pitch = 0.0f;
    in.camera.distance = 20.0f;
    in.camera.target = {1.0f, 2.0f, 3.0f};
    // Half the field of view is 0.5 rad, which is why the expected scales use tan(0.5).
    in.camera.fov_y = 1.0f;
    in.model_bounds = Bounds{{0, 0, 0}, {2, 4, 4}};
    // The section is the plane, the box's two corners and the flags, which end up in plane,
    // box_min, box_max and the second word of selection.
    in.section = {{0, 0, 1, 2.5f}, {0.5f, 0.5f, 0.5f, 0}, {1.5f, 3.5f, 3.5f, 0}, 3};
    in.selected_slot = 7;
    in.cull = {2.0f, true};
    in.lighting.direction = {0, 0, 1};
    in.lighting.ambient = 0.25f;
    in.lighting.diffuse = 0.75f;
    in.lighting.exposure = 1.25f;
    in.lighting.softness = 0.5f;
    in.lighting.shadow_radius = 2.0f;
    in.shadows = true;
    in.shadow_map_size = 2048;
    in.ambient_occlusion = true;
    in.calm_presentation = true;
    // The texel index goes into the third float of surface_texture, between the texture's size and
    // the repeat.
    in.first_texel = 65;
    in.oit = true;
    in.sample_count = 4;
    // Viewport at (100, 44 + 48), 900 wide, 800 - 48 - 44 - 32 = 676 high.
    in.layout = window(1200, 800, 48, 32, 44, 100, 900);
    return in;
}

Appearance metal_look() {
    Appearance a;
    a.material = "metal";
    a.environment = "studio";
    a.roughness = 0.5f;
    a.repeat = 2.5f;
    // The texture is 4 wide and 2 high. Both numbers differ from the repeat and the first texel,
    // so two swapped components of surface_texture would show.
    a.texture = native_surface::Texture{4, 2, ""};
    return a;
}

TEST(CameraValues, ALitPerspectiveFrame) {
    const CameraInputs in = lit_inputs();
    // The aspect is passed to camera_values as its own argument. The test derives it from the same
    // 900 x 676 viewport that the layout describes, so the two agree.
    const float aspect = 900.0f / 676.0f;
    const float t = std::tan(0.5f);

    CameraUniform e;
    // Both matrices come from the camera's own functions, so this test pins where they are stored.
    // Their numbers are checked in the NativeCamera tests further down.
    e.view_proj = in.camera.view_projection(aspect);
    e.inv_view_proj = camera::inverse(e.view_proj);
    e.selection = {7, 3, 3, 0}; // both cull flags: a minimum size and the frustum
    e.plane = {0, 0, 1, 2.5f};
    e.box_min = {0.5f, 0.5f, 0.5f, 0};
    e.box_max = {1.5f, 3.5f, 3.5f, 0};
    // The order of the divisions matters: the image is compared bit by bit, and 1 / (t * aspect)
    // may round differently in the last place. The values are the minimum size, the viewport's
    // height in pixels and the x and y scales, here about 1.375 and 1.830.
    e.cull = {2.0f, 676.0f, 1.0f / t / aspect, 1.0f / t};
    // The exposure travels in the fourth float of the light's direction, so it is absent from the
    // lighting vector on the next line.
    e.light = {0, 0, 1, 1.25f};
    e.lighting = {0.25f, 0.75f, 0.5f, 2.0f};
    e.shadow_view_proj = camera::directional_shadow_matrix(Bounds{{0, 0, 0}, {2, 4, 4}}, {0, 0, 1});
    e.shadow = {1.0f, 1.0f / 2048.0f, 0.0008f, 0.9f};
    // The fourth float of the eye repeats the vertical projection scale that cull holds as its
    // last value.
    e.eye = {21.0f, 2.0f, 3.0f, 1.0f / t};
    e.viewport = {100.0f, 92.0f, 900.0f, 676.0f};
    e.ao = {1.0f, 0.8f, 1.0f, 0.01f};
    // The order is the calm flag, the material's code, the environment's code and the roughness.
    // "metal" and "studio" both have code 1.
    e.color_presentation = {1.0f, 1.0f, 1.0f, 0.5f};
    e.surface_texture = {4.0f, 2.0f, 65.0f, 2.5f};
    // The four floats are the transparency switch, the camera's distance (20, well over the floor
    // of 0.5), the sample count and an unused-looking 0 that the image must still hold.
    e.oit = {1.0f, 20.0f, 4.0f, 0.0f};

    expect_same_image(camera_values(in, metal_look(), true, aspect), e);
}

TEST(CameraValues, APausedUnlitOrthographicViewStraightDownWithoutCulling) {
    // Section, selected slot and first texel keep their defaults here, and the expected image
    // leaves plane, box_min, box_max and surface_texture at theirs.
    CameraInputs in;
    in.camera.yaw = 0.3f;
    in.camera.pitch = HALF_PI;
    in.camera.distance = 0.0004f; // below the 0.001 floor of the projection scales
    in.camera.target = {5.0f, 6.0f, 7.0f};
    in.camera.orthographic = true;
    in.model_bounds = Bounds{{0, 0, 0}, {10, 10, 10}};
    in.cull = {3.0f, true};
    in.lighting.direction = {0.6f, 0.0f, 0.8f};
    in.lighting.ambient = 0.3f;
    in.lighting.diffuse = 0.7f;
    in.lighting.exposure = 0.9f;
    in.lighting.softness = 0.1f;
    in.lighting.shadow_radius = 1.5f;
    in.unlit = true;
    in.shadows = true;
    in.shadow_map_size = 2048;
    in.ambient_occlusion = true;
    // The pause overrides the two switches set just above: shadows and ambient occlusion are on,
    // yet neither vector is filled.
    in.effects_paused = true;
    in.sample_count = 1;
    in.layout = window(800, 600, 0, 0, 0, 0, 800);
    Appearance glass;
    glass.material = "glass";
    glass.environment = "sky";
    glass.roughness = 0.04f;

    const float aspect = 800.0f / 600.0f;
    // The camera's fov_y is not set in this test, so its default has to equal DEFAULT_FOV_Y for
    // the scales to match.
    const float t = std::tan(camera::DEFAULT_FOV_Y * 0.5f);
    CameraUniform e;
    e.view_proj = in.camera.view_projection(aspect);
    e.inv_view_proj = camera::inverse(e.view_proj);
    e.selection = {0, 0, 0, 1}; // no cull flags without culling; orthographic
    // An orthographic scale is also divided by the distance, here raised from 0.0004 to 0.001. The
    // minimum size stays 3 although no cull flag is set.
    e.cull = {3.0f, 600.0f, 1.0f / t / aspect / 0.001f, 1.0f / t / 0.001f};
    e.light = {0.6f, 0.0f, 0.8f, 0.9f};
    // An unlit frame is marked by an ambient value of -1, with diffuse and softness 0. The given
    // 0.3, 0.7 and 0.1 are dropped, while the shadow radius of 1.5 is still written.
    e.lighting = {-1.0f, 0.0f, 0.0f, 1.5f};
    // The light's matrix is written whatever the pause; the shadow and AO vectors stay 0.
    e.shadow_view_proj =
        camera::directional_shadow_matrix(Bounds{{0, 0, 0}, {10, 10, 10}}, {0.6f, 0.0f, 0.8f});
    // The eye moves by the real distance of 0.0004; the floor of 0.001 applies only to the scale
    // in the fourth float. At the pole x and y equal the target's exactly, whatever the yaw.
    e.eye = {5.0f, 6.0f, 7.0f + 0.0004f, 1.0f / t / 0.001f};
    e.viewport = {0.0f, 0.0f, 800.0f, 600.0f};
    e.color_presentation = {0.0f, 2.0f, 2.0f, 0.04f};
    // The third rule for this small distance: for transparency 0.0004 is raised to 0.5, not to
    // 0.001.
    e.oit = {0.0f, 0.5f, 1.0f, 0.0f};

    const CameraUniform u = camera_values(in, glass, false, aspect);
    expect_same_image(u, e);
    EXPECT_TRUE(all_floats_finite(u));
}

TEST(CameraValues, ShadowsAndAmbientOcclusionNeedTheirSwitchesNoPauseAndKnownBounds) {
    const Vec4 shadow_on = {1.0f, 1.0f / 2048.0f, 0.0008f, 0.9f};
    const Vec4 ao_on = {1.0f, 0.8f, 1.0f, 0.01f};
    const Bounds model{{0, 0, 0}, {2, 4, 4}};
    const Bounds scene{{-1, -1, -1}, {1, 1, 1}};
    struct Case {
        const char* what;
        bool shadows;
        bool ao;
        bool paused;
        std::optional<Bounds> model_bounds;
        std::optional<Bounds> camera_bounds;
        bool shadow_active;
        bool ao_active;
        std::optional<Bounds> light_bounds; // what the light's matrix is fitted to
    };
    // An effect needs its switch, no pause and some bounds. The light's matrix needs only the
    // bounds, so the "paused" row still expects it fitted to the model.
    const std::vector<Case> cases = {
        {"both on", true, true, false, model, std::nullopt, true, true, model},
        {"paused", true, true, true, model, std::nullopt, false, false, model},
        {"no bounds yet", true, true, false, std::nullopt, std::nullopt, false, false,
         std::nullopt},
        {"the camera's bounds stand in", true, true, false, std::nullopt, scene, true, true, scene},
        {"the model bounds come first", true, true, false, model, scene, true, true, model},
        {"shadows off", false, true, false, model, std::nullopt, false, true, model},
        {"ambient occlusion off", true, false, false, model, std::nullopt, true, false, model},
        {"paused without bounds", true, true, true, std::nullopt, std::nullopt, false, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CameraInputs in = lit_inputs();
        in.shadows = c.shadows;
        in.ambient_occlusion = c.ao;
        in.effects_paused = c.paused;
        in.model_bounds = c.model_bounds;
        in.camera.scene_bounds = c.camera_bounds;
        const CameraUniform u = camera_values(in, Appearance{}, true, 1.5f);
        // An inactive effect leaves its whole vector at zero, not just the first float that
        // switches it on.
        EXPECT_EQ(u.shadow, c.shadow_active ? shadow_on : Vec4{});
        EXPECT_EQ(u.ao, c.ao_active ? ao_on : Vec4{});
        EXPECT_EQ(u.shadow_view_proj, camera::directional_shadow_matrix(c.light_bounds, {0, 0, 1}));
        // Without any bounds the matrix must be the identity itself. The check above alone would
        // also pass if both calls returned the same wrong matrix.
        if (!c.light_bounds) {
            EXPECT_EQ(u.shadow_view_proj, IDENTITY_MAT4);
        }
    }
}

TEST(CameraValues, WithoutCullingOnlyTheCullFlagsAreZero) {
    struct Case {
        culling::CullSettings cull;
        std::uint32_t flags;
    };
    // A minimum size above 0 gives flag 1 and the frustum test gives flag 2: {2, true} is 1 + 2 =
    // 3 and {0, true} is 2. A negative size counts as none, as in {-1, false}.
    for (const Case& c : {Case{{2.0f, true}, 3u}, Case{{2.0f, false}, 1u}, Case{{0.0f, true}, 2u},
                          Case{{0.0f, false}, 0u}, Case{{-1.0f, false}, 0u}}) {
        SCOPED_TRACE(c.cull.min_px);
        CameraInputs in = lit_inputs();
        in.cull = c.cull;
        const CameraUniform culled = camera_values(in, metal_look(), true, 1.5f);
        EXPECT_EQ(culled.selection[2], c.flags);
        CameraUniform unculled = camera_values(in, metal_look(), false, 1.5f);
        EXPECT_EQ(unculled.selection[2], 0u);
        EXPECT_EQ(unculled.cull[0], c.cull.min_px);
        // With the flags put back by hand, the two images must agree in every byte. This proves
        // that turning culling off changes nothing but that one word.
        unculled.selection[2] = c.flags;
        expect_same_image(unculled, culled);
    }
}

TEST(CameraValues, AnAspectBelowOneHundredthActsAsOneHundredth) {
    for (const bool orthographic : {false, true}) {
        SCOPED_TRACE(orthographic);
        CameraInputs in = lit_inputs();
        in.camera.orthographic = orthographic;
        const CameraUniform floor = camera_values(in, metal_look(), true, 0.01f);
        // Zero, a negative aspect and NaN must all land on the floor. NaN is the delicate one,
        // since every ordered comparison with it is false and a clamp with its operands the other
        // way round could let it through.
        for (const float aspect : {0.001f, 0.0f, -2.0f, NaN}) {
            SCOPED_TRACE(aspect);
            expect_same_image(camera_values(in, metal_look(), true, aspect), floor);
        }
        // Just above the floor is another image.
        EXPECT_NE(camera_values(in, metal_look(), true, 0.02f).cull[2], floor.cull[2]);
    }
}

TEST(CameraValues, AnOrthographicDistanceBelowAThousandthActsAsAThousandth) {
    const float t = std::tan(0.5f);
    for (const float distance : {0.001f, 0.0002f, 0.0f}) {
        SCOPED_TRACE(distance);
        CameraInputs in = lit_inputs();
        in.camera.orthographic = true;
        in.camera.distance = distance;
        const CameraUniform u = camera_values(in, metal_look(), true, 2.0f);
        // The distance 0.001 is the boundary itself and gives the same result as the smaller ones:
        // 1 / tan(0.5) / 0.001 is about 1830 vertically, and half of that horizontally at an
        // aspect of 2.
        EXPECT_EQ(u.cull[2], 1.0f / t / 2.0f / 0.001f);
        EXPECT_EQ(u.cull[3], 1.0f / t / 0.001f);
        EXPECT_EQ(u.eye[3], 1.0f / t / 0.001f);
    }
    // A perspective camera's scales do not depend on the distance.
    CameraInputs in = lit_inputs();
    in.camera.distance = 0.0002f;
    EXPECT_EQ(camera_values(in, metal_look(), true, 2.0f).cull[3], 1.0f / t);
}

TEST(CameraValues, TheTransparencyDistanceIsAtLeastOneHalf) {
    struct Case {
        float distance;
        float written;
    };
    // The distance is written even though transparency is off in this test. A NaN distance must
    // become 0.5; if it came through, the comparison below would fail, since NaN equals nothing.
    for (const Case& c : {Case{0.1f, 0.5f}, Case{0.0f, 0.5f}, Case{0.5f, 0.5f}, Case{0.75f, 0.75f},
                          Case{3.0f, 3.0f}, Case{NaN, 0.5f}}) {
        SCOPED_TRACE(c.distance);
        CameraInputs in = lit_inputs();
        in.camera.distance = c.distance;
        in.oit = false;
        in.sample_count = 8;
        const CameraUniform u = camera_values(in, Appearance{}, true, 1.5f);
        EXPECT_EQ(u.oit, (Vec4{0.0f, c.written, 8.0f, 0.0f}));
    }
}

TEST(CameraValues, MaterialAndEnvironmentNamesCountOnlyWhenExact) {
    struct Case {
        const char* material;
        const char* environment;
        float material_code;
        float environment_code;
    };
    // Names are matched with their case and their blanks, so "Metal" and "metal " both get code 0,
    // the code for any unknown name.
    for (const Case& c : {Case{"metal", "studio", 1, 1}, Case{"glass", "sky", 2, 2},
                          Case{"Metal", "Studio", 0, 0}, Case{"GLASS", "SKY", 0, 0},
                          Case{"original", "none", 0, 0}, Case{"metal ", " sky", 0, 0}}) {
        SCOPED_TRACE(c.material);
        Appearance a;
        a.material = c.material;
        a.environment = c.environment;
        a.roughness = 0.7f;
        CameraInputs in = lit_inputs();
        in.calm_presentation = false;
        const CameraUniform u = camera_values(in, a, true, 1.5f);
        EXPECT_EQ(u.color_presentation, (Vec4{0.0f, c.material_code, c.environment_code, 0.7f}));
        // The inputs still carry a first texel of 65, but without a texture not even that is
        // written.
        EXPECT_EQ(u.surface_texture, Vec4{}); // no texture
    }
}

TEST(CameraValues, StraightUpOrDownTheEyeIsAboveOrBelowTheTarget) {
    struct Case {
        float pitch;
        float eye_z;
    };
    // Within 1e-6 of the pole counts as the pole.
    for (const Case& c : {Case{HALF_PI, 13.0f}, Case{-HALF_PI, -7.0f}, Case{HALF_PI - 5e-7f, 13.0f},
                          Case{-HALF_PI + 5e-7f, -7.0f}}) {
        for (const bool orthographic : {false, true}) {
            for (const float yaw : {0.0f, -HALF_PI, 2.0f}) {
                SCOPED_TRACE(::testing::Message() << c.pitch << " " << orthographic << " " << yaw);
                CameraInputs in = lit_inputs();
                in.camera.yaw = yaw;
                in.camera.pitch = c.pitch;
                in.camera.distance = 10.0f;
                in.camera.target = {1.0f, 2.0f, 3.0f};
                in.camera.orthographic = orthographic;
                const CameraUniform u = camera_values(in, metal_look(), true, 1.5f);
                // The comparison is exact. The cosine of the float HALF_PI is about -4.4e-8, which
                // times the distance 10 would already move x away from 1, so the pole needs a
                // cosine of exactly 0.
                EXPECT_EQ(u.eye[0], 1.0f);
                EXPECT_EQ(u.eye[1], 2.0f);
                EXPECT_EQ(u.eye[2], c.eye_z);
                EXPECT_TRUE(all_floats_finite(u));
            }
        }
    }
    // A NaN pitch stays NaN rather than becoming a pole.
    Camera nan_pitch;
    nan_pitch.pitch = NaN;
    EXPECT_TRUE(std::isnan(camera::pitch_trig(NaN).sin));
    EXPECT_TRUE(std::isnan(nan_pitch.eye()[2]));
}

// --- The camera itself ---

void expect_near(const Mat4& actual, const Mat4& expected, float tolerance) {
    // The tolerance is relative for entries larger than 1 and absolute below that: with 1e-5 an
    // entry of 21 may be off by 0.00021, an entry of 0 by 0.00001. Four entries in a row form a
    // column.
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance * std::max(1.0f, std::fabs(expected[i])))
            << "column " << i / 4 << " row " << i % 4;
}

// Multiplies the column-major matrix by (p, 1) and does not divide by w. Callers with a
// perspective matrix divide by the fourth value themselves.
std::array<float, 4> clip_of(const Mat4& m, Vec3 p) {
    std::array<float, 4> out{};
    for (int row = 0; row < 4; ++row)
        out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
    return out;
}

// Yaw and pitch are left at their defaults. The eye expected in the next test, (21, 2, 3), holds
// only if both are 0.
Camera level_camera(bool orthographic) {
    Camera c;
    c.distance = 20.0f;
    c.target = {1.0f, 2.0f, 3.0f};
    c.fov_y = 1.0f;
    c.orthographic = orthographic;
    return c;
}

TEST(NativeCamera, ALevelPerspectiveViewLooksAlongMinusX) {
    const Camera c = level_camera(false);
    EXPECT_EQ(c.eye(), (Vec3{21.0f, 2.0f, 3.0f}));
    // View: x_v = y - 2, y_v = z - 3, z_v = x - 21; near 0.02, far 2000.
    const float h = 1.0f / std::tan(0.5f);
    const float w = h / 2.0f;
    const float near = 0.02f;
    // Depth runs from 0 to 1. With z_v the view depth, clip z is r * z_v + r * near and clip w is
    // -z_v: at z_v = -0.02 the sum is 0, and at z_v = -2000 it equals w, so the quotient is 1.
    const float r = 2000.0f / (near - 2000.0f);
    const Mat4 expected = {0, 0, r, -1, w, 0, 0, 0, 0, h, 0, 0, -2 * w, -3 * h, -21 * r + r * near,
                           21};
    expect_near(c.view_projection(2.0f), expected, 1e-5f);
    // Depth 0 on the near plane and 1 on the far plane.
    auto at_near = clip_of(c.view_projection(2.0f), {21.0f - near, 2, 3});
    // On the near plane w is only 0.02, so the division enlarges rounding errors fifty times. That
    // is why 1e-3 is allowed here.
    EXPECT_NEAR(at_near[2] / at_near[3], 0.0f, 1e-3f);
    auto at_far = clip_of(c.view_projection(2.0f), {21.0f - 2000.0f, 2, 3});
    EXPECT_NEAR(at_far[2] / at_far[3], 1.0f, 1e-3f);
}

TEST(NativeCamera, AnOrthographicViewFitsItsDepthToTheSceneBounds) {
    Camera c = level_camera(true);
    const float aspect = 1.5f;
    const float hh = 20.0f * std::tan(0.5f);
    // Without bounds the depth range is +-2000 about the eye: the eye itself is at depth 0.5.
    auto eye = clip_of(c.view_projection(aspect), c.eye());
    EXPECT_NEAR(eye[2], 0.5f, 1e-6f);
    // A point 1999 behind the eye is still inside the range: 0.5 - 1999 / 4000 = 0.00025, just
    // above 0.
    auto behind = clip_of(c.view_projection(aspect), {21.0f + 1999.0f, 2, 3});
    EXPECT_GT(behind[2], 0.0f);
    // Bounds (0, 0, 0)..(2, 4, 4) along -x: centre 20 in front, half depth 1, margin 1.
    c.scene_bounds = Bounds{{0, 0, 0}, {2, 4, 4}};
    const Mat4 vp = c.view_projection(aspect);
    // The depth range is 20 - (1 + 1) = 18 to 20 + (1 + 1) = 22 in front of the eye, which is
    // world x from 3 down to -1.
    EXPECT_NEAR(clip_of(vp, {21.0f - 18.0f, 2, 3})[2], 0.0f, 1e-5f);
    EXPECT_NEAR(clip_of(vp, {21.0f - 22.0f, 2, 3})[2], 1.0f, 1e-5f);
    EXPECT_NEAR(clip_of(vp, {1, 2.0f + hh * aspect, 3})[0], 1.0f, 1e-5f); // right is +y
    EXPECT_NEAR(clip_of(vp, {1, 2, 3.0f + hh})[1], 1.0f, 1e-5f);
    // An orthographic matrix leaves w at 1, so the checks above need no division.
    EXPECT_EQ(clip_of(vp, {1, 2, 3})[3], 1.0f);
}

TEST(NativeCamera, TheInverseUndoesTheViewProjection) {
    Camera oblique;
    oblique.yaw = -0.75f;
    oblique.pitch = 0.55f;
    oblique.distance = 18.0f;
    oblique.target = {0, 0, 1};
    Camera pole = oblique;
    // Looking along the z axis is the case where an up vector of +z would be parallel to the view,
    // so the matrix has to stay invertible there too.
    pole.pitch = -HALF_PI;
    pole.orthographic = true;
    Camera bounded = oblique;
    bounded.orthographic = true;
    bounded.scene_bounds = Bounds{{-5, -5, 0}, {5, 5, 3}};
    // Points of the view go to clip space and back (unprojecting is what the inverse is for;
    // the perspective matrix is too ill-conditioned for a float product to give the identity).
    const std::vector<Vec3> points = {{0, 0, 1}, {3, -2, 0.5f}, {-4, 1, 2}, {1, 1, -1}};
    for (const Camera& c : {oblique, pole, bounded, level_camera(false)}) {
        const Mat4 vp = c.view_projection(1.25f);
        const Mat4 inv = camera::inverse(vp);
        for (const Vec3& p : points) {
            // The products are taken in double, so the error measured is that of the two float
            // matrices and not of the test's own sums.
            double clip[4] = {};
            for (int row = 0; row < 4; ++row)
                clip[row] = double(vp[row]) * p[0] + double(vp[4 + row]) * p[1] +
                            double(vp[8 + row]) * p[2] + double(vp[12 + row]);
            double back[4] = {};
            for (int row = 0; row < 4; ++row)
                for (int k = 0; k < 4; ++k) back[row] += double(inv[k * 4 + row]) * clip[k];
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i] / back[3], p[i], 1e-3);
        }
    }
}

TEST(NativeCamera, APoseGivesTheCameraThatLooksFromItsEye) {
    CameraPoseV1 pose;
    pose.eye = {4.0f, -3.0f, 12.0f};
    pose.target = {1.0f, 1.0f, 0.0f};
    pose.projection = CameraProjection::orthographic;
    pose.vertical_fov_radians = 0.8f;
    pose.viewport = {800, 600};
    auto c = Camera::from_pose(pose);
    ASSERT_TRUE(c) << c.error();
    // From target to eye is (3, -4, 12), whose length is sqrt(9 + 16 + 144) = 13. The yaw is the
    // angle of (3, -4) in the plane, and the pitch has the sine 12 / 13.
    EXPECT_FLOAT_EQ(c->distance, 13.0f);
    EXPECT_FLOAT_EQ(c->yaw, std::atan2(-4.0f, 3.0f));
    EXPECT_FLOAT_EQ(c->pitch, std::asin(12.0f / 13.0f));
    EXPECT_EQ(c->target, pose.target);
    EXPECT_EQ(c->fov_y, 0.8f);
    EXPECT_TRUE(c->orthographic);
    EXPECT_FALSE(c->orbit_pivot || c->zoom_pivot || c->scene_bounds);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c->eye()[i], pose.eye[i], 1e-5f);

    // Straight above and straight below: the start view's yaw and a pole pitch.
    pose.eye = {1.0f, 1.0f, 10.0f};
    c = Camera::from_pose(pose);
    ASSERT_TRUE(c) << c.error();
    // Above the target the horizontal offset is (0, 0), which has no direction to take a yaw from,
    // so a fixed yaw is expected.
    EXPECT_EQ(c->yaw, -HALF_PI);
    EXPECT_EQ(c->pitch, HALF_PI);
    EXPECT_EQ(c->eye(), pose.eye);
    pose.eye = {1.0f, 1.0f, -4.0f};
    c = Camera::from_pose(pose);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->pitch, -HALF_PI);
    EXPECT_EQ(c->eye(), pose.eye);

    // A pose the checks refuse gives their text.
    CameraPoseV1 bad = pose;
    bad.version = 2;
    EXPECT_EQ(Camera::from_pose(bad).error(), POSE_VERSION);
    // Each refusal starts again from the good pose, so exactly one thing is wrong and the error
    // text can belong only to that.
    bad = pose;
    bad.eye = bad.target;
    EXPECT_EQ(Camera::from_pose(bad).error(), POSE_EYE_TARGET);
}

TEST(NativeCamera, TheShadowMatrixOfALightStraightAbove) {
    // Box (0, 0, 0)..(2, 4, 4): radius 3, the light 17.5 above the centre (1, 2, 2), looking
    // down with +y up; x within +-1.25, y within +-2.25, near 15.2, far 19.8.
    const Mat4 m = camera::directional_shadow_matrix(Bounds{{0, 0, 0}, {2, 4, 4}}, {0, 0, 5});
    // The half sizes 1 and 2 plus a margin of 0.25 give 1.25 and 2.25. In depth, 17.5 - 2 - 0.3 =
    // 15.2 and 17.5 + 2 + 0.3 = 19.8. The light's length of 5 plays no part.
    const float k = 1.0f / (15.2f - 19.8f);
    // The x scale is 2 / 2.5 = 0.8, and the centre's x of 1 gives the shift of -0.8. The light
    // stands at z = 2 + 17.5 = 19.5, so z = 4.3 maps to depth 0 and z = -0.3 to depth 1.
    const Mat4 expected = {0.8f,
                           0,
                           0,
                           0,
                           0,
                           2.0f / 4.5f,
                           0,
                           0,
                           0,
                           0,
                           k,
                           0,
                           -0.8f,
                           -4.0f / 4.5f,
                           -19.5f * k + 15.2f * k,
                           1};
    expect_near(m, expected, 1e-5f);
}

TEST(NativeCamera, TheShadowMatrixHoldsTheWholeSceneForAnyLight) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(camera::directional_shadow_matrix(std::nullopt, {0, 0, 1}), IDENTITY_MAT4);
    // Infinite or NaN bounds count as no bounds; otherwise the non-finite numbers would spread
    // into the matrix.
    EXPECT_EQ(camera::directional_shadow_matrix(Bounds{{0, 0, 0}, {inf, 1, 1}}, {0, 0, 1}),
              IDENTITY_MAT4);
    EXPECT_EQ(camera::directional_shadow_matrix(Bounds{{NaN, 0, 0}, {1, 1, 1}}, {0, 0, 1}),
              IDENTITY_MAT4);

    const std::vector<Bounds> boxes = {Bounds{{-10, -5, 0}, {30, 20, 12}},
                                       Bounds{{3, 3, 3}, {3, 3, 3}}, // a single point
                                       Bounds{{-0.1f, -0.1f, 0}, {0.1f, 0.1f, 0.05f}}};
    // The lights include unnormalised ones, one from below, both along the z axis and a zero
    // vector, which has no direction at all but must still give a usable matrix.
    const std::vector<Vec3> lights = {{0, 0, 1},  {1, 0, 0}, {0.3f, -0.5f, 0.8f}, {-1, -1, 0.1f},
                                      {0, 0, -1}, {0, 0, 0}, {0.2f, 0.1f, 0.95f}};
    for (const Bounds& b : boxes) {
        for (const Vec3& l : lights) {
            SCOPED_TRACE(::testing::Message()
                         << b.max[0] << " light " << l[0] << " " << l[1] << " " << l[2]);
            const Mat4 m = camera::directional_shadow_matrix(b, l);
            for (float v : m) ASSERT_TRUE(std::isfinite(v));
            // Each bit of the index picks the maximum or minimum on one axis: corner 5 is binary
            // 101, so maximum x, minimum y and maximum z.
            for (int corner = 0; corner < 8; ++corner) {
                const Vec3 p = {(corner & 1) ? b.max[0] : b.min[0],
                                (corner & 2) ? b.max[1] : b.min[1],
                                (corner & 4) ? b.max[2] : b.min[2]};
                const auto clip = clip_of(m, p);
                EXPECT_EQ(clip[3], 1.0f);
                EXPECT_LE(std::fabs(clip[0]), 1.0f);
                EXPECT_LE(std::fabs(clip[1]), 1.0f);
                EXPECT_GE(clip[2], 0.0f);
                EXPECT_LE(clip[2], 1.0f);
            }
        }
    }
    // A single point keeps a margin of at least 0.25 on every side: x spans at least 0.5.
    const Mat4 point = camera::directional_shadow_matrix(Bounds{{3, 3, 3}, {3, 3, 3}}, {0, 0, 1});
    // The scale is 2 divided by the width covered, so a width of at least 0.5 means a scale of at
    // most 4. Without the margin a single point would divide by zero.
    EXPECT_LE(point[0], 2.0f / 0.5f + 1e-5f);
    EXPECT_LE(point[5], 2.0f / 0.5f + 1e-5f);
}

} // namespace
} // namespace quovix::native_renderer
