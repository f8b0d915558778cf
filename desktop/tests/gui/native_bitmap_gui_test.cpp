// BCF bitmap planes through the program's renderer on lavapipe, offscreen: a picture stands in
// front of a box, seen from the front. Its opaque half shows the picture's colour; its clear
// half (alpha under 0.001) is discarded, so the box behind it reads as it does without the
// picture. A section plane through the picture cuts the box but leaves the picture whole. Each
// frame is saved as PNG to look at.
#include "../support/base64.hpp"
#include "../support/fake_renderer.hpp"

#include "system/gpu/readback.hpp"
#include "viewer/native_bitmap/bitmap.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/frame/frame_overlays.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/renderer_settings/store.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;
using Rgb8 = std::array<std::uint8_t, 3>;

constexpr std::uint32_t MODEL = 8600;
constexpr std::array<std::uint8_t, 4> BOX_COLOR{60, 160, 70, 255};

using test_support::base64;

// 8 x 4 pixels: the left half opaque red, the right half clear. Upright in the plane y = 0,
// facing the camera at -y, 1.6 m tall (so 3.2 m wide) around (0, 0, 1): x -1.6..1.6,
// z 0.2..1.8, the red half at x < 0.
native_bitmap::Bitmap half_red() {
    std::vector<std::uint8_t> pixels;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 8; ++column) {
            const bool red = column < 4;
            pixels.insert(pixels.end(),
                          {std::uint8_t(red ? 255 : 0), 0, 0, std::uint8_t(red ? 255 : 0)});
        }
    return {.center = {0, 0, 1},
            .normal = {0, -1, 0},
            .up = {0, 0, 1},
            .height = 1.6f,
            .width_px = 8,
            .height_px = 4,
            .rgba = base64(pixels),
            .source = "null"};
}

class NativeBitmapGui : public ::testing::Test {
protected:
    void TearDown() override {
        renderer_.reset();
        renderer_settings::set_active(std::nullopt);
        entities::shared_entity_index()->write()->release_model(MODEL);
    }

    static CameraPoseV1 front_pose() {
        CameraPoseV1 pose;
        pose.eye = {0.0f, -7.0f, 1.0f};
        pose.target = {0.0f, 0.0f, 1.0f};
        pose.projection = CameraProjection::perspective;
        pose.vertical_fov_radians = 0.9599311f;
        pose.viewport = {380, 270};
        return pose;
    }

    // The box x -1..1, y 1..2, z 0..2 behind the picture's plane; null (with the reason in
    // `skip_`) without lavapipe.
    NativeRenderer* open_scene() {
        CreateOptions options;
        options.config.dark_theme = true;
        options.config.start_pose = front_pose();
        options.config.unlit = true; // the box shows its own colour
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
        batch_intake::append_box(batch, {-1.0f, 1.0f, 0.0f}, {1.0f, 2.0f, 2.0f}, BOX_COLOR,
                                 index->write()->assign_in(MODEL, 1));
        renderer_->add_batch(batch_intake::upload(renderer_->device(), batch), batch.slots);
        return renderer_.get();
    }

    BcfScene scene(std::optional<std::array<float, 4>> plane = std::nullopt) const {
        BcfScene s;
        s.camera = front_pose();
        s.plane = plane;
        s.bitmaps = {native_bitmap::SceneBitmap(half_red())};
        return s;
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

    // The colour at the projection of world point p.
    Rgb8 at(const gpu::Image& image, std::array<float, 3> p) const {
        const layout::Layout& l = renderer_->layout();
        const Mat4 vp = renderer_->camera_state().view_projection(float(l.viewport_width) /
                                                                  float(l.viewport_height()));
        const auto pixel = frame::project(vp, p, l);
        EXPECT_TRUE(pixel);
        if (!pixel) return {};
        const auto c = image.rgba8(std::uint32_t((*pixel)[0]), std::uint32_t((*pixel)[1]));
        return {c[0], c[1], c[2]};
    }

    std::unique_ptr<NativeRenderer> renderer_;
    std::shared_ptr<std::vector<std::string>> messages_ =
        std::make_shared<std::vector<std::string>>();
    std::string skip_;
};

void expect_near(Rgb8 got, Rgb8 want, int tolerance, const std::string& what) {
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(int(got[k]), int(want[k]), tolerance)
            << what << ": got (" << int(got[0]) << ", " << int(got[1]) << ", " << int(got[2])
            << ")";
}

// On the picture's plane: deep inside the red half and the clear half.
constexpr std::array<float, 3> RED_PART{-0.8f, 0.0f, 1.0f};
constexpr std::array<float, 3> CLEAR_PART{0.8f, 0.0f, 1.0f};
// The box's front above the picture, on either side of x = 0.
constexpr std::array<float, 3> BOX_LEFT_TOP{-0.5f, 1.0f, 1.97f};
constexpr std::array<float, 3> BOX_RIGHT_TOP{0.5f, 1.0f, 1.97f};

TEST_F(NativeBitmapGui, ClearPixelsShowTheBoxBehindAndOpaqueOnesThePicture) {
    NativeRenderer* r = open_scene();
    if (!r) GTEST_SKIP() << skip_;
    const gpu::Image without = draw("native-bitmap-none");
    const Rgb8 box = at(without, CLEAR_PART);
    ASSERT_GT(int(box[1]), int(box[0]) + 40) << "the green box must be in view behind the picture";

    ASSERT_TRUE(r->apply_bcf_scene(scene()));
    const gpu::Image with = draw("native-bitmap-half-red");
    expect_near(at(with, RED_PART), {255, 0, 0}, 2, "the opaque half");
    // The clear half is discarded: the box behind reads exactly as without the picture.
    EXPECT_EQ(at(with, CLEAR_PART), box);
    EXPECT_EQ(at(with, BOX_LEFT_TOP), at(without, BOX_LEFT_TOP));
}

TEST_F(NativeBitmapGui, ASectionPlaneThroughThePictureLeavesItWhole) {
    NativeRenderer* r = open_scene();
    if (!r) GTEST_SKIP() << skip_;
    const gpu::Image whole = draw("native-bitmap-uncut");
    // Keeps x >= 0 (-x <= 0): the left of the box goes, and the picture's red half stays.
    ASSERT_TRUE(r->apply_bcf_scene(scene(std::array<float, 4>{-1, 0, 0, 0})));
    const gpu::Image cut = draw("native-bitmap-section");
    EXPECT_NE(at(cut, BOX_LEFT_TOP), at(whole, BOX_LEFT_TOP)) << "the section cuts the box";
    EXPECT_EQ(at(cut, BOX_RIGHT_TOP), at(whole, BOX_RIGHT_TOP));
    expect_near(at(cut, RED_PART), {255, 0, 0}, 2, "the red half across the section");
    expect_near(at(cut, {-1.4f, 0.0f, 0.4f}), {255, 0, 0}, 2, "its far corner");
}

} // namespace
} // namespace quovix::native_renderer
