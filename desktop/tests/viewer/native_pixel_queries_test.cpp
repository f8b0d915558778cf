// The renderer's pixel queries over its own scene, on the recording GPU fake: the automation
// ray answers with the element and the snap, follows the picking rule, and the navigation
// pivot turns about the surface under the pressed pixel.
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "../support/fake_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quovix::native_renderer {
namespace {

namespace mc = model_command;

constexpr std::uint32_t MODEL = 61;
constexpr std::uint32_t EXPRESS = 189;

layout::Layout window_layout() {
    layout::Layout l;
    l.width = 840;
    l.height = 620;
    l.top = 10;
    l.advice = 10;
    l.left = 20;
    l.right = 20;
    l.viewport_width = 800; // 800 x 600 from (20, 20)
    return l;
}

class NativePixelQueries : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_load_state();
        testing::reset_model_state();
        auto made = test_support::open_fake_renderer(window_layout(), {});
        ASSERT_TRUE(made) << made.error();
        r_ = std::move(*made);
        r_->handle_model_command(
            mc::Begin{.path = "/models/wall.ifc", .epoch = QUEUE_EPOCH.load(), .model_id = MODEL});
        const auto index = entities::shared_entity_index();
        slot_ = index->write()->assign_in(MODEL, EXPRESS);
        (void)r_->entity_state().register_in(std::span<const Slot>(&slot_, 1),
                                             [index](Slot s) { return index->read()->entity(s); });
        // A 10 x 10 m wall in y = 0, x -5..5, z 0..10, as two triangles.
        r_->handle_model_command(
            mc::QueryGeometry{BatchGeometry::build({{-5, 0, 0}, {5, 0, 0}, {5, 0, 10}, {-5, 0, 10}},
                                                   {0, 1, 2, 0, 2, 3}, {slot_, slot_}),
                              MODEL});
        ASSERT_EQ(r_->scene_geometry().batches.size(), 1u);
        // 20 m in front of the wall's centre, looking along +y.
        camera::Camera& c = r_->camera_state();
        c = camera::Camera{};
        c.yaw = -std::numbers::pi_v<float> / 2.0f;
        c.distance = 20.0f;
        c.target = {0.0f, 0.0f, 5.0f};
        r_->fields().orthographic = false;
    }
    void TearDown() override {
        r_.reset();
        entities::shared_entity_index()->write()->release_model(MODEL);
        testing::reset_load_state();
        testing::reset_model_state();
    }

    std::unique_ptr<NativeRenderer> r_;
    Slot slot_ = 0;
};

TEST_F(NativePixelQueries, TheRayThroughTheViewportsCentreNamesTheElementAndItsSnap) {
    // The viewport's centre is window pixel (420, 320).
    const std::optional<RayInfo> info = r_->ray_info_at(420.0f, 320.0f);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, MODEL);
    EXPECT_EQ(info->entity, EXPRESS);
    EXPECT_NEAR(info->distance, 20.0f, 0.05f);
    EXPECT_NEAR(info->point[1], 0.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(info->normal[1]), 1.0f, 1e-5f);
    EXPECT_EQ(info->snap_kind, "face") << "the diagonal through the centre is no feature edge";
    EXPECT_EQ(info->snap_point, info->point);

    // Outside the wall: nothing.
    EXPECT_FALSE(r_->ray_info_at(25.0f, 25.0f));
}

TEST_F(NativePixelQueries, AHiddenElementIsNotHitAndAnUnknownSlotHasNoElement) {
    dispatch::handle_command(
        *r_, command::Entities{EntityCommand{EntityAction::hide, {EXPRESS}, std::nullopt, MODEL}});
    EXPECT_FALSE(r_->cast_ray_pixel(420.5f, 320.5f));
    dispatch::handle_command(
        *r_, command::Entities{EntityCommand{EntityAction::show, {EXPRESS}, std::nullopt, MODEL}});
    ASSERT_TRUE(r_->cast_ray_pixel(420.5f, 320.5f));

    // The element's slot released from the index: the hit stays, its element is (0, 0).
    entities::shared_entity_index()->write()->release_model(MODEL);
    const std::optional<RayInfo> info = r_->ray_info_at(420.0f, 320.0f);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, 0u);
    EXPECT_EQ(info->entity, 0u);
}

TEST_F(NativePixelQueries, ALeftPressOrbitsAboutTheSurfaceUnderThePixel) {
    r_->pointer_input(NativeInput{NativeInput::Button{0, true, false, 520.2f, 220.7f}});
    const auto& pivot = r_->camera_state().orbit_pivot;
    ASSERT_TRUE(pivot);
    const std::optional<SceneHit> hit = r_->cast_ray_pixel(520.5f, 220.5f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*pivot, hit->point) << "the pressed pixel's centre";
    EXPECT_NEAR((*pivot)[1], 0.0f, 1e-4f);
    EXPECT_GT((*pivot)[0], 3.0f);
}

TEST_F(NativePixelQueries, AFrameWithNothingToOverlayWritesNoOverlayLines) {
    ASSERT_TRUE(r_->render());
    EXPECT_EQ(r_->overlay_vertex_count(), 0u);
    EXPECT_EQ(r_->hover_snap().kind, overlay_lines::NO_SNAP) << "no measure tool, no hover snap";
}

} // namespace
} // namespace quovix::native_renderer
