// Sun shadows through the program's renderer on lavapipe, offscreen: a column standing on a slab,
// lit by a sun from the +x side and seen straight down. The slab in the column's shadow must
// read what the scene shader's light gives with the shadow strength taking the key light away,
// the slab in the sun what it gives without; with shadows off the shadowed pixel reads lit.
// A hidden or X-rayed column casts nothing. Each frame is saved as PNG to look at.
#include "../support/fake_renderer.hpp"

#include "system/gpu/readback.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/frame/frame_overlays.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/renderer_settings/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;
using Rgb8 = std::array<std::uint8_t, 3>;

constexpr std::uint32_t MODEL = 8500;
constexpr std::array<std::uint8_t, 4> SLAB_COLOR{200, 200, 200, 255};
constexpr std::array<std::uint8_t, 4> COLUMN_COLOR{180, 60, 40, 255};

// The sun: up and towards +x (x / z = 0.75), so a point of the slab is shadowed when the line
// towards the sun meets the column: x from -2.0 to the column, y within its half-width 0.5.
gpu::LightingSettings sun() {
    gpu::LightingSettings l;
    l.direction = {0.6f, 0.0f, 0.8f};
    l.ambient = 0.34f;
    l.diffuse = 0.66f;
    l.exposure = 1.0f;
    l.softness = 0.0f;
    l.shadow_radius = 1.0f;
    return l;
}

// The shader's light factor for an upward slab normal, with the shadow term `sh`.
double light_factor(const gpu::LightingSettings& l, double sh) {
    const std::array<double, 3> d{l.direction[0], l.direction[1], l.direction[2]};
    const double wrapped = std::max((d[2] + l.softness) / (1.0 + l.softness), 0.0);
    const std::array<double, 3> f{-d[0], -d[1], 0.45 * d[2]};
    const double fill = std::max(f[2] / std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]), 0.0);
    const double hemisphere = 0.72 + 0.28 * (1.0 * 0.5 + 0.5);
    return l.ambient * hemisphere + l.diffuse * (0.82 * wrapped * sh + 0.18 * fill);
}

// What the slab shows under that factor, encoded for the sRGB target.
Rgb8 slab_shown(const gpu::LightingSettings& l, double sh) {
    std::array<double, 3> c{};
    for (int k = 0; k < 3; ++k) c[k] = SLAB_COLOR[k] / 255.0 * light_factor(l, sh) * l.exposure;
    const double peak = std::max({c[0], c[1], c[2], 1.0});
    Rgb8 out{};
    for (int k = 0; k < 3; ++k) {
        const double v = std::clamp(c[k] / peak, 0.0, 1.0);
        const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        out[k] = std::uint8_t(std::lround(e * 255.0));
    }
    return out;
}

std::string text(Rgb8 c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           ")";
}

void expect_near(Rgb8 got, Rgb8 want, int tolerance, const std::string& what) {
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(int(got[k]), int(want[k]), tolerance)
            << what << ": got " << text(got) << ", want " << text(want);
}

class NativeShadowGui : public ::testing::Test {
protected:
    void TearDown() override { close_scene(); }
    void close_scene() {
        renderer_.reset();
        renderer_settings::set_active(std::nullopt);
        entities::shared_entity_index()->write()->release_model(MODEL);
    }

    // Straight down at the origin, orthographic, over the whole slab.
    static CameraPoseV1 top_pose() {
        CameraPoseV1 pose;
        pose.eye = {0.0f, 0.0f, 8.0f};
        pose.target = {0.0f, 0.0f, 0.0f};
        pose.projection = CameraProjection::orthographic;
        pose.vertical_fov_radians = 0.9599311f;
        pose.viewport = {380, 270};
        return pose;
    }

    // The renderer with shadows on or off over the slab and the column; null (with the reason
    // in `skip_`) without lavapipe.
    NativeRenderer* open_scene(bool shadows) {
        CreateOptions options;
        options.config.dark_theme = true;
        options.config.shadows_requested = shadows;
        options.config.lighting = sun();
        options.config.start_pose = top_pose();
        auto made = test_support::open_lavapipe_renderer(test_support::window_layout(420, 300),
                                                         std::move(options), messages_);
        if (!made) {
            skip_ = made.error();
            return nullptr;
        }
        renderer_ = std::move(*made);
        batch_intake::SceneBatch batch;
        batch.model = MODEL;
        auto index = entities::shared_entity_index();
        batch_intake::append_box(batch, {-4.0f, -3.0f, -0.2f}, {4.0f, 3.0f, 0.0f}, SLAB_COLOR,
                                 index->write()->assign_in(MODEL, 1));
        batch_intake::append_box(batch, {-0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 2.0f}, COLUMN_COLOR,
                                 index->write()->assign_in(MODEL, 2));
        renderer_->add_batch(batch_intake::upload(renderer_->device(), batch), batch.slots);
        return renderer_.get();
    }

    gpu::Image draw(const std::string& png) {
        EXPECT_TRUE(renderer_->render());
        auto image = gpu::read_texture(renderer_->device(), renderer_->offscreen_frame());
        EXPECT_TRUE(image) << (image ? "" : image.error());
        if (!image) return {};
        const fs::path dir = fs::temp_directory_path() / "quovix-native-frames";
        fs::create_directories(dir);
        EXPECT_TRUE(gpu::write_png(dir / (png + ".png"), *image));
        EXPECT_EQ(*messages_, std::vector<std::string>{}) << "validation messages";
        messages_->clear();
        return *image;
    }

    // The colour of the slab's top at world (x, y).
    Rgb8 slab_at(const gpu::Image& image, float x, float y) const {
        const layout::Layout& l = renderer_->layout();
        const Mat4 vp = renderer_->camera_state().view_projection(float(l.viewport_width) /
                                                                  float(l.viewport_height()));
        const auto at = frame::project(vp, {x, y, 0.0f}, l);
        EXPECT_TRUE(at);
        if (!at) return {};
        const auto c = image.rgba8(std::uint32_t((*at)[0]), std::uint32_t((*at)[1]));
        return {c[0], c[1], c[2]};
    }

    std::unique_ptr<NativeRenderer> renderer_;
    std::shared_ptr<std::vector<std::string>> messages_ =
        std::make_shared<std::vector<std::string>>();
    std::string skip_;
};

// Points of the slab deep inside the column's shadow, and in the sun beside, beyond and before
// it (the shadow ends at x = -2.0; the column covers -0.5..0.5).
constexpr std::array<std::array<float, 2>, 3> SHADOWED{
    {{-1.25f, 0.0f}, {-0.9f, 0.3f}, {-1.8f, -0.3f}}};
constexpr std::array<std::array<float, 2>, 4> IN_SUN{
    {{-1.25f, 1.5f}, {-1.25f, -1.5f}, {-2.6f, 0.0f}, {2.0f, 0.0f}}};

TEST_F(NativeShadowGui, TheSlabInTheColumnsShadowLosesTheKeyLightByTheShadowStrength) {
    NativeRenderer* r = open_scene(true);
    if (!r) GTEST_SKIP() << skip_;
    ASSERT_TRUE(r->shadows_on());
    ASSERT_EQ(r->shadow_map_size(), 2048u);
    const gpu::Image image = draw("native-shadow-on");
    // Fully shadowed, the 16 taps all fail: the term is mix(1, 0, 0.9).
    const Rgb8 lit = slab_shown(sun(), 1.0);
    const Rgb8 shadowed = slab_shown(sun(), 0.1);
    ASSERT_GT(int(lit[0]) - int(shadowed[0]), 20) << "the scene must tell them apart";
    for (const auto& p : SHADOWED)
        expect_near(slab_at(image, p[0], p[1]), shadowed, 2,
                    "shadowed at (" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ")");
    for (const auto& p : IN_SUN)
        expect_near(slab_at(image, p[0], p[1]), lit, 2,
                    "in the sun at (" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ")");
}

TEST_F(NativeShadowGui, WithShadowsOffTheShadowedSlabReadsLit) {
    NativeRenderer* r = open_scene(false);
    if (!r) GTEST_SKIP() << skip_;
    ASSERT_FALSE(r->shadows_on());
    const gpu::Image image = draw("native-shadow-off");
    const Rgb8 lit = slab_shown(sun(), 1.0);
    const Rgb8 reference = slab_at(image, IN_SUN[0][0], IN_SUN[0][1]);
    expect_near(reference, lit, 2, "in the sun");
    for (const auto& p : SHADOWED)
        EXPECT_EQ(slab_at(image, p[0], p[1]), reference)
            << "at (" << p[0] << ", " << p[1] << ") with shadows off";
}

TEST_F(NativeShadowGui, TurningShadowsOnLiveDarkensTheSameFrame) {
    NativeRenderer* r = open_scene(false);
    if (!r) GTEST_SKIP() << skip_;
    const Rgb8 before = slab_at(draw("native-shadow-live-off"), SHADOWED[0][0], SHADOWED[0][1]);
    expect_near(before, slab_shown(sun(), 1.0), 2, "before");
    r->recreate_shadow_map(1024);
    ASSERT_TRUE(r->shadows_on());
    const Rgb8 after = slab_at(draw("native-shadow-live-on"), SHADOWED[0][0], SHADOWED[0][1]);
    expect_near(after, slab_shown(sun(), 0.1), 2, "after");
}

TEST_F(NativeShadowGui, AHiddenOrXRayedColumnCastsNoShadow) {
    for (const EntityAction action : {EntityAction::hide, EntityAction::xray_on}) {
        NativeRenderer* r = open_scene(true);
        if (!r) GTEST_SKIP() << skip_;
        dispatch::handle_command(
            *r, command::Entities{EntityCommand{action, {2}, std::nullopt, MODEL}});
        const std::string name = action == EntityAction::hide ? "hidden" : "xrayed";
        const gpu::Image image = draw("native-shadow-column-" + name);
        for (const auto& p : SHADOWED)
            expect_near(slab_at(image, p[0], p[1]), slab_shown(sun(), 1.0), 2,
                        name + " column, at (" + std::to_string(p[0]) + ", " +
                            std::to_string(p[1]) + ")");
        close_scene();
    }
}

} // namespace
} // namespace quovix::native_renderer
