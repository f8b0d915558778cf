// The walking body on small synthetic scenes of boxes: gravity, floors, steps and stairs,
// crouching under a ceiling, jumping, climbing, re-placement after a camera jump, the walk
// filter and the merging of coplanar contacts.
#include "viewer/native_renderer/picking/filters.hpp"
#include "viewer/native_walk/character.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

namespace {

using namespace quovix;
using native_renderer::BatchGeometry;
using native_renderer::SceneGeometry;
using native_walk::Character;
using native_walk::Settings;
using native_walk::Vec3;

constexpr float DT = 1.0f / 120.0f; // the walk step's substep
constexpr float WALK_SPEED = 1.4f;  // units per second, a brisk walk

// Axis-aligned boxes with outward-facing triangles, one slot each, gathered into one batch.
struct Boxes {
    std::vector<Vec3> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> slots;

    Boxes& box(const Vec3& lo, const Vec3& hi, std::uint32_t slot = 1) {
        const auto base = static_cast<std::uint32_t>(positions.size());
        for (int i = 0; i < 8; ++i)
            positions.push_back(
                {i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
        static constexpr std::uint32_t faces[12][3] = {
            {0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, // -z, +z
            {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7}, // -y, +y
            {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}, // -x, +x
        };
        for (const auto& f : faces) {
            for (std::uint32_t corner : f) indices.push_back(base + corner);
            slots.push_back(slot);
        }
        return *this;
    }
    // A floor slab whose top is at z = `top`.
    Boxes& floor(float top = 0.0f, float x0 = -10, float x1 = 10) {
        return box({x0, -10, top - 0.2f}, {x1, 10, top});
    }
    SceneGeometry scene() const {
        SceneGeometry out;
        if (!indices.empty())
            out.batches.push_back(BatchGeometry::build(positions, indices, slots));
        return out;
    }
};

Settings walking(float person_height = 1.75f, float width = 0.6f) {
    Settings s;
    s.active = true;
    s.mode = "walk";
    s.person_height = person_height;
    s.capsule_width = width;
    return s;
}

// A body driven substep by substep, as the walk step drives it, through a walk filter.
struct Walker {
    explicit Walker(SceneGeometry s, Settings with = walking())
        : scene(std::move(s)), settings(std::move(with)) {}

    SceneGeometry scene;
    Settings settings;
    native_renderer::picking::WalkFilter filter{};
    Character body;
    Vec3 eye{};

    Vec3 step(const Vec3& velocity, bool crouch = false, float climb = 0.0f, float dt = DT,
              native_walk::BodyStats* stats = nullptr) {
        const Vec3 d{velocity[0] * dt, velocity[1] * dt, velocity[2] * dt};
        eye = body.move_eye(eye, d, settings, crouch, dt, climb, scene, filter, stats);
        return eye;
    }
    // Eye height above the feet.
    float eye_height() const { return eye[2] - body.feet[2]; }
};

Walker standing_on(const Boxes& boxes, const Vec3& feet, Settings settings = walking()) {
    Walker w{boxes.scene(), settings};
    w.eye = {feet[0], feet[1], feet[2] + settings.person_height - 0.12f};
    w.step({0, 0, 0}); // the first step places the body on the floor below the eye
    return w;
}

TEST(NativeWalkBody, WithoutGeometryTheBodyFallsAtTerminalSpeedAndNothingSnaps) {
    Walker w{Boxes{}.scene()};
    w.eye = {0, 0, 100};
    float previous = w.eye[2];
    for (int i = 0; i < 300; ++i) {
        w.step({0, 0, 0});
        EXPECT_FALSE(w.body.grounded) << i;
        EXPECT_LT(w.eye[2], previous) << i;
        previous = w.eye[2];
    }
    // 20 per second squared reaches 30 after 1.5 s; from then on it falls 30 per second.
    EXPECT_EQ(w.body.vertical_speed, -30.0f);
    const float before = w.eye[2];
    w.step({0, 0, 0});
    EXPECT_NEAR(before - w.eye[2], 30.0f * DT, 1e-4f);
    EXPECT_TRUE(w.body.has_feet);
}

TEST(NativeWalkBody, ABodyOnAFlatFloorRestsGroundedWithZeroVerticalSpeed) {
    Walker w = standing_on(Boxes{}.floor(), {0, 0, 0});
    for (int i = 0; i < 120; ++i) {
        w.step({0, 0, 0});
        EXPECT_TRUE(w.body.grounded) << i;
        EXPECT_EQ(w.body.vertical_speed, 0.0f) << i;
        EXPECT_NEAR(w.body.feet[2], 0.003f, 1e-5f) << i;
    }
    EXPECT_NEAR(w.eye_height(), 1.75f - 0.12f, 1e-5f);
    EXPECT_FALSE(w.body.crouched);
}

TEST(NativeWalkBody, TheFirstStepPlacesTheFeetOnTheFloorBelowTheEye) {
    Walker w{Boxes{}.floor(2.0f).scene()};
    w.eye = {0, 0, 7};
    w.step({0, 0, 0});
    EXPECT_TRUE(w.body.has_feet);
    EXPECT_TRUE(w.body.grounded);
    EXPECT_NEAR(w.body.feet[2], 2.003f, 1e-5f);
    EXPECT_NEAR(w.eye[2], 2.003f + 1.63f, 1e-5f);
}

struct StepCase {
    float riser;
    bool climbed;
};

class NativeWalkBodyStep : public testing::TestWithParam<StepCase> {};

TEST_P(NativeWalkBodyStep, AStepUpToTheReachOfTheRaisedBodyIsClimbedAHigherOneBlocks) {
    const StepCase c = GetParam();
    Boxes boxes;
    boxes.floor().box({1, -10, 0}, {3, 10, c.riser});
    Walker w = standing_on(boxes, {0, 0, 0});
    float highest_x = 0;
    for (int i = 0; i < 240; ++i) {
        w.step({WALK_SPEED, 0, 0});
        highest_x = std::max(highest_x, w.body.feet[0]);
    }
    if (c.climbed) {
        EXPECT_NEAR(w.body.feet[2], c.riser + 0.003f, 1e-3f);
        EXPECT_GT(w.body.feet[0], 2.0f);
        EXPECT_TRUE(w.body.grounded);
    } else {
        EXPECT_NEAR(w.body.feet[2], 0.003f, 1e-3f);
        // Held at the step's face, never inside it.
        EXPECT_LE(highest_x, 1.0f - 0.3f + 1e-3f);
        EXPECT_GT(w.body.feet[0], 0.65f);
    }
}

INSTANTIATE_TEST_SUITE_P(Risers, NativeWalkBodyStep,
                         testing::Values(StepCase{0.3f, true}, StepCase{0.36f, true},
                                         StepCase{0.4f, false}));

struct StepUpCase {
    const char* name;
    float feet_z;
    bool grounded;
    bool jump;
    bool climbs;
};

class NativeWalkBodyStepUp : public testing::TestWithParam<StepUpCase> {};

TEST_P(NativeWalkBodyStepUp, TheStepUpHappensOnlyWhileGroundedAndNotRising) {
    const StepUpCase c = GetParam();
    Boxes boxes;
    boxes.floor().box({1, -10, 0}, {3, 10, 0.3f});
    Walker w{boxes.scene()};
    w.body.has_feet = true;
    w.body.feet = {0.65f, 0, c.feet_z}; // 0.05 deep into the step after the move
    w.body.grounded = c.grounded;
    w.body.jump_requested = c.jump;
    w.eye = {0.65f, 0, c.feet_z + 1.63f};
    w.body.move_eye(w.eye, {0.1f, 0, 0}, w.settings, false, DT, 0, w.scene, w.filter);
    if (c.climbs) {
        EXPECT_NEAR(w.body.feet[2], 0.303f, 1e-4f);
        EXPECT_NEAR(w.body.feet[0], 0.75f, 1e-4f);
        EXPECT_TRUE(w.body.grounded);
    } else {
        // Held at the step's face (the round bottom, above its edge, is pushed a little up).
        EXPECT_LT(w.body.feet[2], 0.2f);
        EXPECT_LT(w.body.feet[0], 0.71f);
    }
}

INSTANTIATE_TEST_SUITE_P(States, NativeWalkBodyStepUp,
                         testing::Values(StepUpCase{"grounded", 0.003f, true, false, true},
                                         StepUpCase{"airborne", 0.05f, false, false, false},
                                         StepUpCase{"jumping", 0.003f, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NativeWalkBody, FlyingWithCollisionsHasNoGravityAndStopsAtWalls) {
    Boxes boxes;
    boxes.floor().box({1, -10, 0}, {1.2f, 10, 3}, 2);
    Settings fly;
    fly.active = true;
    fly.collision = true;
    Walker w{boxes.scene(), fly};
    w.eye = {0, 0, 1.5f};
    for (int i = 0; i < 240; ++i) w.step({WALK_SPEED, 0, 0});
    EXPECT_NEAR(w.eye[2], 1.5f, 1e-4f);
    EXPECT_FALSE(w.body.grounded);
    EXPECT_EQ(w.body.vertical_speed, 0.0f);
    EXPECT_NEAR(w.body.feet[0], 0.7f, 1e-3f);
    // The fly body is 0.7 tall with the eye 0.12 below its top, and its vertical displacement
    // moves it until the floor stops it.
    EXPECT_NEAR(w.eye_height(), 0.58f, 1e-5f);
    for (int i = 0; i < 60; ++i) w.step({0, 0, 1.0f});
    EXPECT_NEAR(w.eye[2], 2.0f, 1e-3f);
    for (int i = 0; i < 600; ++i) w.step({0, 0, -1.0f});
    EXPECT_NEAR(w.body.feet[2], 0.0f, 1e-3f);
    // Crouching is for walking only.
    w.step({0, 0, 0}, true);
    EXPECT_FALSE(w.body.crouched);
    EXPECT_NEAR(w.eye_height(), 0.58f, 1e-5f);
}

struct StairsCase {
    float riser;
    bool down;
};

class NativeWalkBodyStairs : public testing::TestWithParam<StairsCase> {};

TEST_P(NativeWalkBodyStairs, WalkingAFlightOfStairsKeepsTheBodyGrounded) {
    const StairsCase c = GetParam();
    // Six treads 0.5 deep, rising along +x, on a floor; the walker starts at the bottom or on
    // the landing at the top.
    Boxes boxes;
    boxes.floor();
    constexpr int treads = 6;
    for (int i = 1; i <= treads; ++i)
        boxes.box({0.5f * static_cast<float>(i), -2, -0.2f},
                  {10, 2, c.riser * static_cast<float>(i)});
    const float top = c.riser * treads;
    Walker w = c.down ? standing_on(boxes, {4.0f, 0, top}) : standing_on(boxes, {-0.5f, 0, 0});
    const float speed = c.down ? -WALK_SPEED : WALK_SPEED;
    int airborne = 0;
    for (int i = 0; i < 400; ++i) {
        w.step({speed, 0, 0});
        if (!w.body.grounded) ++airborne;
    }
    EXPECT_EQ(airborne, 0);
    EXPECT_NEAR(w.body.feet[2], (c.down ? 0.0f : top) + 0.003f, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Risers, NativeWalkBodyStairs,
                         testing::Values(StairsCase{0.2f, true}, StairsCase{0.36f, true},
                                         StairsCase{0.2f, false}, StairsCase{0.3f, false},
                                         StairsCase{0.36f, false}));

TEST(NativeWalkBody, ACrouchedBodyStaysLowUnderACeilingUntilItIsClear) {
    // A ceiling slab 1.3 above the floor between x = 1 and x = 3.
    Boxes boxes;
    boxes.floor().box({1, -10, 1.3f}, {3, 10, 1.5f});
    Walker w = standing_on(boxes, {0, 0, 0});
    const float standing_eye = 1.75f - 0.12f;
    const float crouched_eye = 1.1f - 0.12f;

    w.step({WALK_SPEED, 0, 0}, true);
    EXPECT_TRUE(w.body.crouched);
    EXPECT_NEAR(w.eye_height(), crouched_eye, 1e-5f);
    // Crouch into the low part, then let go of the key.
    for (int i = 0; i < 240 && w.body.feet[0] < 1.5f; ++i) w.step({WALK_SPEED, 0, 0}, true);
    ASSERT_GE(w.body.feet[0], 1.5f);
    bool stood_under = false;
    bool stood_after = false;
    for (int i = 0; i < 300; ++i) {
        w.step({WALK_SPEED, 0, 0});
        const bool standing = std::fabs(w.eye_height() - standing_eye) < 1e-4f;
        if (w.body.feet[0] < 3.0f) {
            stood_under |= standing;
            EXPECT_NEAR(w.eye_height(), crouched_eye, 1e-5f) << w.body.feet[0];
            EXPECT_TRUE(w.body.crouched);
        }
        if (w.body.feet[0] > 3.0f + 0.3f) stood_after |= standing;
    }
    EXPECT_FALSE(stood_under);
    EXPECT_TRUE(stood_after);
    EXPECT_FALSE(w.body.crouched);
    EXPECT_TRUE(w.body.grounded);
    EXPECT_NEAR(w.body.feet[2], 0.003f, 1e-3f);
}

TEST(NativeWalkBody, AJumpRisesAboutAQuarterOfFiveSquaredOverGravityAndLandsAgain) {
    Walker w = standing_on(Boxes{}.floor(), {0, 0, 0});
    const float start = w.body.feet[2];
    w.body.jump_requested = true;
    float apex = start;
    bool left_ground = false;
    for (int i = 0; i < 120; ++i) {
        w.step({0, 0, 0});
        EXPECT_FALSE(w.body.jump_requested);
        left_ground |= !w.body.grounded;
        apex = std::max(apex, w.body.feet[2]);
    }
    EXPECT_TRUE(left_ground);
    EXPECT_NEAR(apex - start, 0.625f, 0.01f);
    EXPECT_TRUE(w.body.grounded);
    EXPECT_NEAR(w.body.feet[2], start, 1e-4f);

    // In the air a second jump is not taken.
    w.body.jump_requested = true;
    w.step({0, 0, 0});
    const float rising = w.body.vertical_speed;
    w.body.jump_requested = true;
    w.step({0, 0, 0});
    EXPECT_NEAR(w.body.vertical_speed, rising - 20.0f * DT, 1e-4f);
}

TEST(NativeWalkBody, ClimbingAlongAWallRisesAndDescendsAtTwoUnitsPerSecond) {
    Boxes boxes;
    boxes.floor().box({1, -10, 0}, {1.2f, 10, 5}, 2);
    Walker w = standing_on(boxes, {0.6f, 0, 0});
    for (int i = 0; i < 30; ++i) w.step({WALK_SPEED, 0, 0}); // pressed against the wall
    const float start = w.body.feet[2];
    for (int i = 0; i < 60; ++i) w.step({WALK_SPEED, 0, 0}, false, 1.0f);
    EXPECT_NEAR(w.body.feet[2] - start, 1.0f, 0.02f);
    EXPECT_FALSE(w.body.grounded);
    const float high = w.body.feet[2];
    for (int i = 0; i < 30; ++i) w.step({WALK_SPEED, 0, 0}, false, -1.0f);
    EXPECT_NEAR(high - w.body.feet[2], 0.5f, 0.02f);

    // Away from any wall the climb key does nothing: gravity holds the body on the floor.
    Walker open = standing_on(Boxes{}.floor(), {0, 0, 0});
    for (int i = 0; i < 30; ++i) open.step({0, 0, 0}, false, 1.0f);
    EXPECT_NEAR(open.body.feet[2], 0.003f, 1e-4f);
    EXPECT_TRUE(open.body.grounded);
}

struct JumpCase {
    const char* name;
    float distance;
    bool replaced;
};

class NativeWalkBodyCameraJump : public testing::TestWithParam<JumpCase> {};

TEST_P(NativeWalkBodyCameraJump, AnEyeMovedMoreThanOneUnitRePlacesTheBody) {
    const JumpCase c = GetParam();
    // Falling through empty space, then the camera is moved sideways.
    Walker w{Boxes{}.scene()};
    w.eye = {0, 0, 50};
    for (int i = 0; i < 60; ++i) w.step({0, 0, 0});
    const Vec3 feet = w.body.feet;
    const float falling = w.body.vertical_speed;
    ASSERT_LT(falling, -5.0f);
    const Vec3 moved{w.eye[0] + c.distance, w.eye[1], w.eye[2]};
    w.eye = moved;
    w.step({0, 0, 0});
    if (c.replaced) {
        EXPECT_NEAR(w.body.vertical_speed, -20.0f * DT, 1e-5f); // falling starts over
        EXPECT_FLOAT_EQ(w.body.feet[0], moved[0]);
        EXPECT_NEAR(w.eye[2], moved[2], 0.01f);
    } else {
        EXPECT_NEAR(w.body.vertical_speed, falling - 20.0f * DT, 1e-4f);
        EXPECT_FLOAT_EQ(w.body.feet[0], feet[0]); // the body carries on where it was
    }
}

INSTANTIATE_TEST_SUITE_P(Distances, NativeWalkBodyCameraJump,
                         testing::Values(JumpCase{"near", 0.9f, false}, JumpCase{"far", 1.2f, true},
                                         JumpCase{"fit", 40.0f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FilterCase {
    const char* name;
    std::uint32_t word;  // the wall's entity state
    std::uint16_t type;  // the wall's IFC type code (7 passes through)
    bool section_behind; // a section plane cuts the wall away
    bool blocks;
};

class NativeWalkBodyFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(NativeWalkBodyFilter, OnlyWhatTheWalkFilterKeepsBlocks) {
    const FilterCase c = GetParam();
    Boxes boxes;
    boxes.floor().box({1, -10, 0}, {1.2f, 10, 3}, 2);
    Walker w = standing_on(boxes, {0, 0, 0});
    const std::vector<std::uint32_t> words{0, 0, c.word};
    const std::vector<std::uint16_t> types{0, 1, c.type};
    const std::unordered_set<std::uint16_t> pass_through{7};
    native_renderer::section::ResolvedSection clip{};
    if (c.section_behind) {
        clip.plane = {1, 0, 0, 0.8f}; // everything beyond x = 0.8 is cut away
        clip.flags = native_renderer::section::PLANE_ACTIVE;
    }
    w.filter = {words, types, &pass_through, clip};
    for (int i = 0; i < 240; ++i) w.step({WALK_SPEED, 0, 0});
    if (c.blocks) {
        EXPECT_LE(w.body.feet[0], 0.7f + 1e-3f);
    } else {
        EXPECT_GT(w.body.feet[0], 2.0f);
    }
    // The floor still carries the body; cut away, only the part before the plane does.
    if (!c.section_behind) {
        EXPECT_TRUE(w.body.grounded);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Walls, NativeWalkBodyFilter,
    testing::Values(FilterCase{"solid", 0, 1, false, true}, FilterCase{"door", 0, 7, false, false},
                    FilterCase{"hidden", native_renderer::HIDDEN_BIT, 1, false, false},
                    FilterCase{"deleted", native_renderer::DELETED_BIT, 1, false, false},
                    FilterCase{"xrayed", native_renderer::XRAY_BIT, 1, false, true},
                    FilterCase{"sectioned", 0, 1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A wall in the plane x = 1 facing -x, cut into `n` x `n` squares of two triangles each.
Boxes tessellated_wall(int n) {
    Boxes out;
    const float size = 4.0f / static_cast<float>(n);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            out.positions.push_back(
                {1, -2 + size * static_cast<float>(i), size * static_cast<float>(j)});
    const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(i * (n + 1) + j); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            for (std::uint32_t v : {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i, j),
                                    at(i + 1, j + 1), at(i + 1, j)})
                out.indices.push_back(v);
            out.slots.insert(out.slots.end(), 2, 3);
        }
    return out;
}

// A disc of `n` triangles in the plane x = 1 around (1, 0, 1.2), all sharing that centre.
Boxes fan_wall(int n) {
    Boxes out;
    out.positions.push_back({1, 0, 1.2f});
    for (int i = 0; i < n; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        out.positions.push_back({1, std::cos(a), 1.2f + std::sin(a)});
    }
    for (int i = 0; i < n; ++i) {
        out.indices.insert(out.indices.end(), {0, static_cast<std::uint32_t>(1 + i),
                                               static_cast<std::uint32_t>(1 + (i + 1) % n)});
        out.slots.push_back(3);
    }
    return out;
}

TEST(NativeWalkBody, CoplanarTrianglesAtOneNormalGiveOneContact) {
    const SceneGeometry scene = fan_wall(16).scene();
    const native_renderer::picking::WalkFilter filter{};
    // The capsule axis 0.2 from the disc: 0.1 deep into every one of its triangles.
    const auto contacts = native_walk::collisions(scene, {0.8f, 0, 0.5f}, 1.75f, 0.3f, filter);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].slot, 3u);
    EXPECT_NEAR(contacts[0].depth, 0.1f, 1e-5f);
    EXPECT_NEAR(contacts[0].normal[0], -1.0f, 1e-5f);
}

TEST(NativeWalkBody, ATessellatedWallPushesTheBodyOutOnceByItsDepth) {
    // Its neighbouring triangles touch the capsule at tilted normals (several contacts), yet
    // the body comes out by the depth and the small margin only, in one pass.
    const SceneGeometry scene = tessellated_wall(20).scene();
    const native_renderer::picking::WalkFilter filter{};
    EXPECT_GT(native_walk::collisions(scene, {0.8f, 0, 0.5f}, 0.7f, 0.3f, filter).size(), 1u);
    Settings fly;
    fly.collision = true;
    Character body;
    native_walk::BodyStats stats;
    const Vec3 eye =
        body.move_eye({0.8f, 0, 1.08f}, {0, 0, 0}, fly, false, DT, 0, scene, filter, &stats);
    EXPECT_NEAR(eye[0], 0.7f - 0.0005f, 1e-4f);
    EXPECT_NEAR(eye[1], 0.0f, 1e-4f);
    EXPECT_NEAR(eye[2], 1.08f, 1e-4f);
    EXPECT_EQ(stats.substeps, 1u);
    EXPECT_EQ(stats.box_queries, 2u); // one pass pushes out, the next finds nothing

    // Walking into it holds the body at the wall without jitter.
    Boxes floor_and_wall = tessellated_wall(20);
    floor_and_wall.floor(0.0f, -10, 0.99f);
    Walker w = standing_on(floor_and_wall, {0, 0, 0});
    for (int i = 0; i < 120; ++i) {
        w.step({WALK_SPEED, 0, 0});
        if (i > 60) {
            EXPECT_NEAR(w.body.feet[0], 0.7f, 2e-3f) << i;
        }
    }
}

TEST(NativeWalkBody, ContactsComeDeepestFirstWithOnePerDirection) {
    // A corner: the wall at x = 1 and another at y = 1, the body nearer the second.
    Boxes boxes;
    boxes.box({1, -5, 0}, {2, 5, 3}, 1).box({-5, 1, 0}, {5, 2, 3}, 2);
    const SceneGeometry scene = boxes.scene();
    const native_renderer::picking::WalkFilter filter{};
    const auto contacts = native_walk::collisions(scene, {0.8f, 0.75f, 0.5f}, 1.75f, 0.3f, filter);
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0].slot, 1u);
    EXPECT_NEAR(contacts[0].depth, 0.1f, 1e-5f);
    EXPECT_NEAR(contacts[0].normal[0], -1.0f, 1e-5f);
    EXPECT_EQ(contacts[1].slot, 2u);
    EXPECT_NEAR(contacts[1].depth, 0.05f, 1e-5f);
    EXPECT_NEAR(contacts[1].normal[1], -1.0f, 1e-5f);
}

TEST(NativeWalkBody, EachMotionSubstepMovesAtMostNearlyHalfTheRadius) {
    // A thin wall (2 cm) and one long stride across it: the substeps stop the body at it.
    Boxes boxes;
    boxes.box({1, -5, 0}, {1.02f, 5, 3}, 1);
    Settings fly;
    fly.collision = true;
    fly.capsule_width = 0.2f;
    Character body;
    native_walk::BodyStats stats;
    const native_renderer::picking::WalkFilter filter{};
    const Vec3 eye =
        body.move_eye({0, 0, 1}, {2, 0, 0}, fly, false, DT, 0, boxes.scene(), filter, &stats);
    EXPECT_LT(eye[0], 1.0f);
    EXPECT_EQ(stats.substeps, static_cast<std::uint64_t>(std::ceil(2.0f / (0.45f * 0.1f))));
    EXPECT_LE(stats.most_substep_queries, 8u);
}

} // namespace
