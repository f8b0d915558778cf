// The BCF bitmap planes in the renderer on the recording GPU fake: a viewpoint's bitmaps become
// planes drawn in the main pass, a bitmap that fails keeps the planes and the section shown
// before, its clipping plane and box reach the section state, clearing the models drops the
// planes, and the session carries their records to a new renderer.
#include "system/gpu/commands.hpp"
#include "system/gpu/fake.hpp"
#include "viewer/native_bitmap/bitmap.hpp"
#include "viewer/native_bitmap/renderer.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "../support/fake_renderer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace cmd = ::quovix::gpu::cmd;
using native_bitmap::Bitmap;

// A 2 x 1 bitmap whose left pixel is opaque red and right one clear, facing -y at `y`.
Bitmap picture(float y) {
    return Bitmap{.center = {0, y, 0},
                  .normal = {0, -1, 0},
                  .up = {0, 0, 1},
                  .height = 1.0f,
                  .width_px = 2,
                  .height_px = 1,
                  .rgba = "/wAA/wAAAAA=",
                  .source = R"({"id":7})"};
}

std::string text_of(const Bitmap& b) {
    return native_bitmap::bitmap_to_json(b).dump();
}

BcfScene scene_of(std::vector<std::string> bitmaps) {
    BcfScene s;
    s.camera = {1,    "ifc-local-z-up", {0, -10, 0}, {0, 0, 0}, CameraProjection::perspective,
                0.8f, {260, 180}};
    for (const std::string& text : bitmaps)
        s.bitmaps.push_back(native_bitmap::SceneBitmap::from_text(text));
    return s;
}

class BitmapPlanes : public ::testing::Test {
protected:
    void SetUp() override { r_ = open(); }

    static std::unique_ptr<NativeRenderer> open() {
        auto made = test_support::open_fake_renderer(test_support::window_layout(300, 200), {});
        EXPECT_TRUE(made) << made.error();
        return made ? std::move(*made) : nullptr;
    }

    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(r_->device()); }

    // The planes' draws of the last frame: each plane's bind group at index 1 and six corners,
    // after the planes' pipeline and with a camera group bound at index 0.
    std::vector<gpu::BindGroup> drawn_planes() const {
        std::vector<gpu::BindGroup> out;
        const auto& frame = journal().submissions.back();
        const gpu::RenderPipeline planes = r_->bitmap_planes().pipeline();
        bool camera = false;
        bool on = false;
        gpu::BindGroup group;
        for (const auto& buffer : frame)
            for (const auto& c : buffer.commands) {
                if (const auto* p = std::get_if<cmd::SetRenderPipeline>(&c))
                    on = p->pipeline == planes;
                if (const auto* b = std::get_if<cmd::SetBindGroup>(&c)) {
                    if (b->index == 0) camera = bool(b->group);
                    if (b->index == 1) group = b->group;
                }
                if (std::holds_alternative<cmd::BeginRenderPass>(c)) camera = false;
                if (const auto* d = std::get_if<cmd::Draw>(&c); d && on) {
                    EXPECT_TRUE(camera);
                    EXPECT_EQ(d->vertex_count, 6u);
                    out.push_back(group);
                }
            }
        return out;
    }

    std::unique_ptr<NativeRenderer> r_;
};

TEST_F(BitmapPlanes, AViewpointsBitmapsAreDrawnInTheMainPass) {
    ASSERT_TRUE(r_);
    ASSERT_TRUE(r_->render());
    EXPECT_TRUE(drawn_planes().empty());

    BcfScene scene = scene_of({text_of(picture(0)), text_of(picture(2))});
    scene.lines = {{0, 0, 0}, {1, 0, 0}};
    ASSERT_TRUE(r_->apply_bcf_scene(scene));
    ASSERT_TRUE(r_->render());
    const auto& quads = r_->bitmap_planes().quads();
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(drawn_planes(),
              (std::vector<gpu::BindGroup>{quads[0].bind_group, quads[1].bind_group}));
    EXPECT_EQ(r_->export_session().bcf_lines.size(), 2u);

    // The pipeline follows the frame: its colour format and sample count, a 32-bit float depth.
    const auto* made = journal().render_pipeline("BCF bitmap planes");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->desc.multisample.count, r_->sample_count());
    EXPECT_EQ(made->desc.depth_stencil->format, gpu::TextureFormat::depth32_float);
}

TEST_F(BitmapPlanes, ABitmapThatFailsKeepsWhatWasShown) {
    ASSERT_TRUE(r_);
    BcfScene first = scene_of({text_of(picture(0))});
    first.clip_box = std::array<Vec3, 2>{Vec3{-1, -1, -1}, Vec3{1, 1, 1}};
    ASSERT_TRUE(r_->apply_bcf_scene(first));
    const std::vector<Bitmap> shown = r_->bitmap_planes().bitmaps();
    const section::SectionState section = r_->section_state();

    Bitmap bad = picture(1);
    bad.rgba = "/wAA/wAAAA=="; // 7 bytes for 8
    BcfScene second = scene_of({text_of(picture(3)), text_of(bad)});
    const auto refused = r_->apply_bcf_scene(second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), native_bitmap::TRUNCATED_PIXELS);
    EXPECT_EQ(r_->bitmap_planes().bitmaps(), shown);
    EXPECT_EQ(r_->section_state(), section); // the box stays too

    ASSERT_TRUE(r_->render());
    EXPECT_EQ(drawn_planes().size(), 1u);
}

TEST_F(BitmapPlanes, TheViewpointsPlaneAndBoxReplaceTheSection) {
    ASSERT_TRUE(r_);
    BcfScene scene = scene_of({});
    scene.plane = std::array<float, 4>{0, 0, 2, 3}; // z <= 1.5 stays
    scene.clip_box = std::array<Vec3, 2>{Vec3{-1, -2, -3}, Vec3{1, 2, 3}};
    ASSERT_TRUE(r_->apply_bcf_scene(scene));
    const Bounds bounds{{-10, -10, -10}, {10, 10, 10}};
    const section::ResolvedSection resolved = r_->section_state().resolve(bounds);
    EXPECT_EQ(resolved.flags, section::PLANE_ACTIVE | section::BOX_ACTIVE);
    EXPECT_FLOAT_EQ(resolved.plane[2] * 1.5f, resolved.plane[3]);
    EXPECT_FLOAT_EQ(resolved.plane[0], 0.0f);
    EXPECT_EQ((std::array<float, 3>{resolved.box_min[0], resolved.box_min[1], resolved.box_min[2]}),
              (std::array<float, 3>{-1, -2, -3}));

    // A viewpoint without either clears both.
    ASSERT_TRUE(r_->apply_bcf_scene(scene_of({})));
    EXPECT_EQ(r_->section_state().resolve(bounds).flags, 0u);
}

TEST_F(BitmapPlanes, ClearingTheModelsDropsThePlanes) {
    ASSERT_TRUE(r_);
    ASSERT_TRUE(r_->apply_bcf_scene(scene_of({text_of(picture(0))})));
    ASSERT_EQ(r_->bitmap_planes().quads().size(), 1u);
    r_->clear_models(std::numeric_limits<std::uint32_t>::max());
    EXPECT_TRUE(r_->bitmap_planes().quads().empty());
    EXPECT_TRUE(r_->bitmap_planes().bitmaps().empty());
    ASSERT_TRUE(r_->render());
    EXPECT_TRUE(drawn_planes().empty());
}

TEST_F(BitmapPlanes, TheSessionCarriesTheRecordsToANewRenderer) {
    ASSERT_TRUE(r_);
    const std::vector<Bitmap> records{picture(0), picture(4)};
    ASSERT_TRUE(r_->apply_bcf_scene(scene_of({text_of(records[0]), text_of(records[1])})));
    device::Session session = r_->export_session();
    EXPECT_EQ(session.bitmaps, records);
    EXPECT_EQ(r_->bitmap_planes().quads().size(), 2u); // the export leaves the renderer as it was

    r_ = open();
    ASSERT_TRUE(r_);
    r_->import_session(std::move(session));
    EXPECT_EQ(r_->bitmap_planes().bitmaps(), records);
    ASSERT_TRUE(r_->render());
    EXPECT_EQ(drawn_planes().size(), 2u);
}

} // namespace
} // namespace quovix::native_renderer
