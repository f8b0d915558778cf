// Walk and fly mode in the renderer, through the dispatcher as the hub and the keys drive it:
// the settings taken over (look mode, field of view, the process-wide values), the eye stood on
// the floor when walking starts, the frame's step on the renderer's clock, the frames it asks
// for, the wheel that cannot push through walls, and a new renderer that walks on as the last.
#include "viewer/native_renderer/api_scene.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "../support/native_upload_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <tuple>

namespace quovix::native_renderer::upload_test {
namespace {

using namespace std::chrono_literals;
using native_walk::WALK_ACTIVE;
using native_walk::WALK_SPEED_BITS;

constexpr float HALF_PI = std::numbers::pi_v<float> / 2.0f;

NativeInput key(std::uint16_t code, bool down) {
    return {NativeInput::Key{.down = down, .key = code}};
}
NativeInput left_press(float x, float y) {
    return {NativeInput::Button{.button = 0, .pressed = true, .x = x, .y = y}};
}
NativeInput wheel_notch() {
    return {NativeInput::Wheel{.delta = 120.0f}};
}

// A square of side 20 centred on (0, 0) at height z, one triangle pair, facing up.
BatchGeometry slab(float z, Slot slot) {
    return BatchGeometry::build({{-10, -10, z}, {10, -10, z}, {10, 10, z}, {-10, 10, z}},
                                {0, 1, 2, 0, 2, 3}, {slot, slot});
}

class WalkFrame : public UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        WALK_ACTIVE = false;
        WALK_SPEED_BITS = std::bit_cast<std::uint32_t>(0.3f);
    }
    void TearDown() override {
        UploadFixture::TearDown();
        WALK_ACTIVE = false;
        WALK_SPEED_BITS = std::bit_cast<std::uint32_t>(0.3f);
    }

    NativeRenderer* open_clocked() {
        CreateOptions options;
        options.config.unlit = true;
        options.app = &shell_.app();
        options.clock = [this] { return now_; };
        auto made = test_support::open_fake_renderer(plain_layout(800, 600), std::move(options));
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        renderer_ = std::move(*made);
        return renderer_.get();
    }
    void run(RenderCommand c) { (void)dispatch::handle_command(*renderer_, std::move(c)); }
    void walk(std::string mode, bool active = true, float fov = 75.0f) {
        native_walk::Settings s;
        s.active = active;
        s.mode = std::move(mode);
        s.fov_deg = fov;
        run(command::Walk{s});
    }
    // Eye at (0, -5, 1.7) looking along +y from distance 5, placed by the user.
    void look_north() {
        camera::Camera& cam = renderer_->camera_state();
        cam.orthographic = false;
        cam.yaw = -HALF_PI;
        cam.pitch = 0.0f;
        cam.distance = 5.0f;
        cam.target = {0.0f, 0.0f, 1.7f};
    }
    void set_hub_walk(const char* text) {
        hub_->with_hub([&](panel_state::StateHub& hub) {
            return hub.set("walk", nlohmann::json::parse(text), "main");
        });
    }

    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 50s;
};

TEST_F(WalkFrame, TheSettingsSwitchLookModeFieldOfViewAndTheProcessWideFlag) {
    NativeRenderer* r = open_clocked();
    ASSERT_NE(r, nullptr);
    r->handle_tool(0, dispatch::TOOL_MEASURE);
    walk("fly", true, 90.0f);
    EXPECT_TRUE(r->walk_state().active);
    EXPECT_TRUE(r->camera_input().look_mode);
    EXPECT_FLOAT_EQ(r->camera_state().fov_y, HALF_PI);
    EXPECT_TRUE(WALK_ACTIVE.load());
    EXPECT_NE(r->tool_state(), dispatch::TOOL_MEASURE) << "walking leaves the tool";
    // No pivot is chosen while walking: a drag turns the head.
    r->fields().focus_pivot = std::array<float, 3>{1, 2, 3};
    r->pointer_input(left_press(300, 300));
    EXPECT_FALSE(r->camera_state().orbit_pivot);
    run(command::Input{key(native_walk::KEY_W, true)});
    EXPECT_FALSE(r->walk_state().held_keys.empty());
    walk("fly", false, 90.0f);
    EXPECT_FALSE(r->walk_state().active);
    EXPECT_FALSE(r->camera_input().look_mode);
    EXPECT_FLOAT_EQ(r->camera_state().fov_y, camera::DEFAULT_FOV_Y);
    EXPECT_FALSE(WALK_ACTIVE.load());
    EXPECT_TRUE(r->walk_state().held_keys.empty()) << "keys held when walking ends are dropped";
}

TEST_F(WalkFrame, FlyingMovesWithTheClockAndAsksForFramesOnlyWhileMoving) {
    NativeRenderer* r = open_clocked();
    ASSERT_NE(r, nullptr);
    walk("fly");
    look_north();
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(r->wants_continuous_frames()) << "an idle flight draws no frames";
    run(command::Input{key(native_walk::KEY_W, true)});
    EXPECT_TRUE(r->wants_continuous_frames());
    now_ += 50ms;
    ASSERT_TRUE(r->render());
    // max(0.24 * 5, 1.2) * 0.3 * 0.05 s along +y.
    EXPECT_NEAR(r->camera_state().target[1], 1.2f * 0.3f * 0.05f, 1e-6f);
    EXPECT_FLOAT_EQ(r->camera_state().distance, 5.0f);
    run(command::Input{key(native_walk::KEY_W, false)});
    EXPECT_FALSE(r->wants_continuous_frames());
    // A lost focus stops a flight in progress.
    run(command::Input{key(native_walk::KEY_D, true)});
    run(command::Input{NativeInput{NativeInput::FocusLost{}}});
    EXPECT_TRUE(r->walk_state().held_keys.empty());
    EXPECT_FALSE(r->wants_continuous_frames());
}

TEST_F(WalkFrame, TheWheelStopsOnlyWhileColliding) {
    NativeRenderer* r = open_clocked();
    ASSERT_NE(r, nullptr);
    struct Case {
        const char* mode;
        bool collision;
        bool moves;
    };
    for (const Case c :
         {Case{"fly", false, true}, Case{"fly", true, false}, Case{"walk", false, false}}) {
        SCOPED_TRACE(std::string(c.mode) + (c.collision ? " colliding" : ""));
        native_walk::Settings s;
        s.active = true;
        s.mode = c.mode;
        s.collision = c.collision;
        run(command::Walk{s});
        look_north();
        const camera::Camera before = r->camera_state();
        r->pointer_input(wheel_notch());
        // Flying freely, a notch steps forward.
        EXPECT_EQ(camera::camera_moved(before, r->camera_state()), c.moves);
    }
}

TEST_F(WalkFrame, WithAnythingBelowTheEyeWalkingStartsThereAndGravityTakesItDown) {
    NativeRenderer* r = open_clocked();
    ASSERT_NE(r, nullptr);
    r->handle_model_command(
        model_command::Begin{.path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
    const Slot floor = slot(1), door = slot(2);
    {
        auto index = entities::shared_entity_index()->write();
        index->set_type(model_, 1, "IfcSlab");
        index->set_type(model_, 2, "IfcDoor");
    }
    r->handle_model_command(model_command::QueryGeometry{slab(0.0f, floor), model_});
    r->handle_model_command(model_command::QueryGeometry{slab(1.0f, door), model_});
    look_north();
    r->camera_state().target[2] = 4.0f; // the eye 4 above the floor, 3 above the door
    walk("walk");
    // The door below counts although walking passes through it: the eye is not moved.
    EXPECT_FLOAT_EQ(r->camera_state().eye()[2], 4.0f);
    EXPECT_NEAR(r->camera_state().eye()[1], -5.0f, 1e-5f);
    EXPECT_FALSE(r->walk_state().body.has_feet);
    EXPECT_FALSE(r->camera_placed());
    for (int frame = 0; frame < 240; ++frame) { // 4 s at 60 frames a second
        now_ += 16'667us;
        ASSERT_TRUE(r->render());
    }
    // Through the door onto the floor: 1.75 tall with the eye 0.12 below the top.
    EXPECT_NEAR(r->camera_state().eye()[2], 1.63f, 0.01f);
}

TEST_F(WalkFrame, FromOutsideTheEyeStandsOnTheFloorUnderWhatItLooksAt) {
    // The eye at (0, -5, 1.7) over nothing, looking north at a facade at y = 2 (or at nothing).
    const auto facade = [](Slot s) {
        return BatchGeometry::build({{-10, 2, 0}, {10, 2, 0}, {10, 2, 3}, {-10, 2, 3}},
                                    {0, 1, 2, 0, 2, 3}, {s, s});
    };
    // Ground from y = -1 northwards, at height z there, rising by `rise` per metre northwards.
    const auto ground = [](float z, float rise, Slot s) {
        return BatchGeometry::build(
            {{-10, -1, z}, {10, -1, z}, {10, 10, z + 11 * rise}, {-10, 10, z + 11 * rise}},
            {0, 1, 2, 0, 2, 3}, {s, s});
    };
    struct Case {
        const char* name;
        bool with_facade;
        float base;                   // the ground's height at y = -1
        float rise;                   // its slope: 1.5 is |n.z| = 0.55
        bool eye_on_target;           // distance 0: the view has no direction
        std::optional<Vec3f> floor;   // where ray C lands; none: the camera stays
    };
    const std::vector<Case> cases{
        {"the ground behind the facade", true, 0.5f, 0.0f, false, Vec3f{0, 2, 0.5f}},
        {"no facade: down from the target", false, 0.5f, 0.0f, false, Vec3f{0, 0, 0.5f}},
        {"a slope too steep to stand on", false, -0.5f, 1.5f, false, std::nullopt},
        {"eye on the target, ground under it", false, 0.5f, 0.0f, true, Vec3f{0, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeRenderer* r = open_clocked();
        ASSERT_NE(r, nullptr);
        r->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        r->handle_model_command(model_command::QueryGeometry{ground(c.base, c.rise, slot(1)), model_});
        if (c.with_facade)
            r->handle_model_command(model_command::QueryGeometry{facade(slot(2)), model_});
        look_north();
        if (c.eye_on_target) {
            // On the ground's edge, its eye 0.2 below the ground: ray A misses, ray C (from
            // 1.75 higher) finds it.
            r->camera_state().distance = 0.0f;
            r->camera_state().target = {0.0f, 0.01f, 0.3f};
        }
        const camera::Camera before = r->camera_state();
        walk("walk");
        const camera::Camera& after = r->camera_state();
        EXPECT_FLOAT_EQ(after.yaw, before.yaw);
        EXPECT_FLOAT_EQ(after.pitch, before.pitch);
        EXPECT_FLOAT_EQ(after.distance, before.distance);
        const Vec3 eye = after.eye();
        if (!c.floor) {
            EXPECT_EQ(after.target, before.target);
        } else {
            const float y = c.eye_on_target ? 0.01f : (*c.floor)[1];
            EXPECT_NEAR(eye[0], 0.0f, 1e-4f);
            EXPECT_NEAR(eye[1], y, 1e-4f);
            // 1.75 tall: 1.633 over the floor.
            EXPECT_NEAR(eye[2], (*c.floor)[2] + 1.633f, 1e-4f);
            EXPECT_TRUE(r->camera_placed());
        }
        EXPECT_FALSE(r->walk_state().body.has_feet);
        renderer_.reset();
    }
}

TEST_F(WalkFrame, TheWalkingSpeedIsKeptInRangeAndLogged) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    for (const auto [given, kept, text] : {std::tuple{50.0f, 20.0f, "20.00"},
                                            {0.0f, 0.01f, "0.01"},
                                            {NaN, 0.3f, "0.30"},
                                            {1.25f, 1.25f, "1.25"}}) {
        SCOPED_TRACE(text);
        NativeRenderer* r = open_clocked();
        ASSERT_NE(r, nullptr);
        native_walk::Settings s;
        s.active = true;
        s.mode = "walk";
        s.speed = given;
        run(command::Walk{s});
        EXPECT_FLOAT_EQ(r->walk_state().speed, kept);
        EXPECT_NE(log_text().find(std::string("native walk on (speed ") + text + ")"),
                  std::string::npos);
        s.active = false;
        run(command::Walk{s});
        EXPECT_NE(log_text().find(std::string("native walk off (speed ") + text + ")"),
                  std::string::npos);
        renderer_.reset();
    }
}

TEST_F(WalkFrame, WalkingIntoAWallStopsTheRadiusShortAndThenRests) {
    NativeRenderer* r = open_clocked();
    ASSERT_NE(r, nullptr);
    r->handle_model_command(
        model_command::Begin{.path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
    const Slot floor = slot(1), wall = slot(2);
    r->handle_model_command(model_command::QueryGeometry{slab(0.0f, floor), model_});
    // A wall across the way north, its face at y = 2.
    r->handle_model_command(model_command::QueryGeometry{
        BatchGeometry::build({{-10, 2, 0}, {10, 2, 0}, {10, 2, 3}, {-10, 2, 3}}, {0, 1, 2, 0, 2, 3},
                             {wall, wall}),
        model_});
    look_north();
    walk("walk");
    run(command::Input{key(native_walk::KEY_W, true)});
    float furthest = -100.0f;
    for (int frame = 0; frame < 240; ++frame) { // 4 s at 60 frames a second
        now_ += 16'667us;
        ASSERT_TRUE(r->render());
        furthest = std::max(furthest, r->camera_state().eye()[1]);
    }
    run(command::Input{key(native_walk::KEY_W, false)});
    EXPECT_LE(furthest, 1.7f + 0.02f) << "never past the wall less the radius";
    EXPECT_NEAR(r->camera_state().eye()[1], 1.7f, 0.02f);
    EXPECT_NEAR(r->camera_state().eye()[2], 1.633f, 0.01f) << "standing on the floor";
    for (int frame = 0; frame < 10 && r->wants_continuous_frames(); ++frame) {
        now_ += 16'667us;
        ASSERT_TRUE(r->render());
    }
    EXPECT_FALSE(r->wants_continuous_frames()) << "a body at rest asks for no frames";
}

TEST_F(WalkFrame, TheHubsSettingsLeaveTheirSanitisedSpeedForTheNextRenderer) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    for (const auto [given, kept] :
         {std::pair{NaN, 0.3f}, {0.0f, 0.01f}, {1e9f, 20.0f}, {1.5f, 1.5f}}) {
        native_walk::Settings s;
        s.speed = given;
        api::hub_walk(s); // no renderer listens: the command is dropped
        EXPECT_EQ(std::bit_cast<float>(WALK_SPEED_BITS.load()), kept) << given;
    }
}

TEST_F(WalkFrame, ANewRendererWalksOnAsTheLastWhenTheHubHasNoSettings) {
    struct Case {
        const char* name;
        const char* hub; // null: nothing stored
        bool active;
        float speed;
    };
    const std::vector<Case> cases{
        {"nothing stored", nullptr, true, 2.0f},
        {"unreadable", R"({"active": "yes"})", true, 2.0f},
        {"the hub's settings", R"({"active": false, "speed": 50})", false, 20.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WALK_ACTIVE = true;
        WALK_SPEED_BITS = std::bit_cast<std::uint32_t>(2.0f);
        if (c.hub) set_hub_walk(c.hub);
        NativeRenderer* r = open_clocked();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->walk_state().active, c.active);
        EXPECT_EQ(r->fields().walk.active, c.active);
        EXPECT_FLOAT_EQ(r->walk_state().speed, c.speed);
        EXPECT_EQ(r->camera_input().look_mode, c.active);
        renderer_.reset();
    }
}

} // namespace
} // namespace quovix::native_renderer::upload_test
