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

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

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

// A facade seen straight down through an orthographic camera pose, as an automation call or a
// saved viewpoint sets it: a 12 x 0.3 m wall, its top 5.8 m up, on the north edge of a
// 12 x 10 m slab 0.2 m thick. Both are closed boxes with shared corners, so their outlines are
// feature edges and the diagonals of their faces are not.
class NativeFacadeFromAbove : public ::testing::Test {
protected:
    static constexpr float EYE_ABOVE = 20.0f; // metres above the slab's top
    void SetUp() override {
        testing::reset_load_state();
        testing::reset_model_state();
        auto made = test_support::open_fake_renderer(window_layout(), {});
        ASSERT_TRUE(made) << made.error();
        r_ = std::move(*made);
        r_->handle_model_command(
            mc::Begin{.path = "/models/house.ifc", .epoch = QUEUE_EPOCH.load(), .model_id = MODEL});
        slot_ = entities::shared_entity_index()->write()->assign_in(MODEL, EXPRESS);
        std::vector<Vec3f> positions;
        std::vector<std::uint32_t> indices;
        add_box(positions, indices, {-6, -5.7f, 0}, {6, 4.3f, 0.2f});
        add_box(positions, indices, {-6, 4, 0.2f}, {6, 4.3f, 5.8f});
        const std::vector<std::uint32_t> slots(indices.size() / 3, slot_);
        r_->handle_model_command(mc::QueryGeometry{
            BatchGeometry::build(std::move(positions), std::move(indices), slots), MODEL});
        // What the model's GPU batches tell the renderer of its extent.
        (void)r_->extend_bounds(MODEL, {-6, -5.7f, 0}, {6, 4.3f, 5.8f});
        CameraPoseV1 pose;
        pose.eye = {0.0f, 0.0f, 0.2f + EYE_ABOVE};
        pose.target = {0.0f, 0.0f, 0.2f};
        pose.projection = CameraProjection::orthographic;
        pose.vertical_fov_radians = 0.9599311f;
        pose.viewport = {800, 600};
        ASSERT_TRUE(r_->camera_from_pose(pose));
    }
    void TearDown() override {
        r_.reset();
        entities::shared_entity_index()->write()->release_model(MODEL);
        testing::reset_load_state();
        testing::reset_model_state();
    }
    // Eight shared corners, twelve outward triangles.
    static void add_box(std::vector<Vec3f>& p, std::vector<std::uint32_t>& i, const Vec3f& lo,
                        const Vec3f& hi) {
        const auto base = static_cast<std::uint32_t>(p.size());
        for (int k = 0; k < 8; ++k)
            p.push_back(
                {(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]});
        for (const std::uint32_t v : {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                      2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5})
            i.push_back(base + v);
    }
    // Metres per pixel of the view, and the window pixel of a scene point (x, y) below it.
    static float metres_per_pixel() { return 2.0f * EYE_ABOVE * std::tan(0.9599311f / 2) / 600; }
    static std::array<float, 2> pixel_of(float x, float y) {
        return {420.0f + x / metres_per_pixel(), 320.0f - y / metres_per_pixel()};
    }

    std::unique_ptr<NativeRenderer> r_;
    Slot slot_ = 0;
};

TEST_F(NativeFacadeFromAbove, ASnapNearAFeatureIsThatFeatureAndTheFaceIsHitWhereItLies) {
    struct Case {
        const char* name;
        std::array<float, 2> under; // the scene point (x, y) under the cursor
        SnapKind kind;              // what it snaps to
        Vec3f expected;             // the snapped point
    };
    // 12 px is 0.42 m here, more than the wall is thick: all of its top is near an edge. 3 px
    // is 0.104 m.
    const std::vector<Case> cases{
        {"3 px inside the NW corner", {-5.896f, 4.196f}, SnapKind::Vertex, {-6, 4.3f, 5.8f}},
        {"3 px inside the NE corner", {5.896f, 4.196f}, SnapKind::Vertex, {6, 4.3f, 5.8f}},
        {"on the wall, 2 px from the facade", {1.5f, 4.23f}, SnapKind::Edge, {1.5f, 4.3f, 5.8f}},
        {"on the slab, metres from its edges", {-2, 1}, SnapKind::Face, {-2, 1, 0.2f}},
    };
    for (const Case& c : cases) {
        const auto [px, py] = pixel_of(c.under[0], c.under[1]);
        const std::optional<picking::SnapHit> s = r_->snap_at(px, py);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->kind, c.kind) << c.name;
        if (c.kind == SnapKind::Vertex) {
            EXPECT_EQ(s->point, c.expected) << c.name << ": the corner itself, bit for bit";
        } else {
            // Along the edge and on the face the point follows the pixel's centre: within a
            // pixel in plan, but on the surface's own height to a hundredth of a millimetre.
            EXPECT_NEAR(s->point[0], c.expected[0], metres_per_pixel()) << c.name;
            EXPECT_NEAR(s->point[1], c.expected[1], metres_per_pixel()) << c.name;
            EXPECT_NEAR(s->point[2], c.expected[2], 1e-5f) << c.name;
        }
        if (c.kind == SnapKind::Edge) {
            EXPECT_EQ(s->point[1], 4.3f) << c.name << ": on the facade's top edge";
            EXPECT_EQ(s->point[2], 5.8f) << c.name;
        }
        // The ray starts in front of the model, not hundreds of metres behind the eye.
        EXPECT_LT(s->hit.t, EYE_ABOVE + 1.0f) << c.name;
    }
}

TEST_F(NativeFacadeFromAbove, TheCornerToCornerDistanceIsTheFacadesLength) {
    const auto west = pixel_of(-5.896f, 4.196f);
    const auto east = pixel_of(5.896f, 4.196f);
    r_->measure_click(camera::Click{std::uint32_t(west[0]), std::uint32_t(west[1]), false});
    r_->measure_click(camera::Click{std::uint32_t(east[0]), std::uint32_t(east[1]), false});
    const auto points = r_->measured_points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (Vec3{-6.0f, 4.3f, 5.8f}));
    EXPECT_EQ(points[1], (Vec3{6.0f, 4.3f, 5.8f}));
}

} // namespace
} // namespace quovix::native_renderer
