// The visitors of the nearby-triangles query: walk contacts, the point-to-surface distance and
// one element's triangles.
#include "viewer/native_renderer/picking/nearby_visitors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace quovix::native_renderer;

// A 2 x 2 floor at z = 0 (slot 1, facing +z) and a wall at x = 3 (slot 2, facing -x).
SceneGeometry room() {
    SceneGeometry scene;
    scene.batches.push_back(BatchGeometry::build({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}},
                                                 {0, 1, 2, 0, 2, 3}, {1, 1}));
    scene.batches.push_back(BatchGeometry::build({{3, -1, 0}, {3, 1, 0}, {3, 1, 2}, {3, -1, 2}},
                                                 {0, 2, 1, 0, 3, 2}, {2, 2}));
    return scene;
}

std::vector<WalkContact> contacts(const SceneGeometry& scene, const Vec3f& a, const Vec3f& b,
                                  float r, std::span<const std::uint32_t> words = {}) {
    std::vector<WalkContact> out;
    const picking::WalkFilter filter{words, {}, nullptr, {}};
    const WalkContactVisitor visit{a, b, r, filter, out};
    scene.nearby_triangles(
        {std::min(a[0], b[0]) - r, std::min(a[1], b[1]) - r, std::min(a[2], b[2]) - r},
        {std::max(a[0], b[0]) + r, std::max(a[1], b[1]) + r, std::max(a[2], b[2]) + r}, visit);
    return out;
}

TEST(NativePickingNearby, WalkContactsStopJustShortOfTheRadiusAndPointTowardsTheAxis) {
    // A vertical capsule axis standing above the floor's corner vertex (0 distance error).
    const SceneGeometry scene = room();
    const float r = 0.3f;
    const float just = r - 1e-4f;
    EXPECT_TRUE(contacts(scene, {-1, -1, just}, {-1, -1, just + 1}, r).empty());
    const float inside = std::nextafter(just, 0.0f);
    const auto one = contacts(scene, {-1, -1, inside}, {-1, -1, inside + 1}, r);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one[0].slot, 1u);
    EXPECT_FLOAT_EQ(one[0].depth, r - inside);
    EXPECT_EQ(one[0].normal, (Vec3f{0, 0, 1}));

    // The axis pierces the floor with its middle below it: the push goes down, towards it.
    const auto through = contacts(scene, {0.2f, 0.3f, -0.8f}, {0.2f, 0.3f, 0.2f}, r);
    // (The other floor triangle, 0.07 away across the diagonal, touches too.)
    const auto pierced = std::ranges::find(through, r, &WalkContact::depth);
    ASSERT_NE(pierced, through.end());
    EXPECT_EQ(pierced->normal, (Vec3f{0, 0, -1}));

    // Against the wall: pushed back along -x; a hidden wall is passed through.
    const auto wall = contacts(scene, {2.8f, 0, 0.5f}, {2.8f, 0, 1.5f}, r);
    ASSERT_FALSE(wall.empty());
    EXPECT_EQ(wall[0].slot, 2u);
    EXPECT_NEAR(wall[0].normal[0], -1.0f, 1e-6f);
    EXPECT_NEAR(wall[0].depth, 0.1f, 1e-5f);
    const std::vector<std::uint32_t> hidden{0, 0, HIDDEN_BIT};
    EXPECT_TRUE(contacts(scene, {2.8f, 0, 0.5f}, {2.8f, 0, 1.5f}, r, hidden).empty());
}

SurfaceDistance distance_to(const SceneGeometry& scene, const Vec3f& q, float m,
                            std::span<const std::uint32_t> words = {},
                            section::ResolvedSection clip = {}) {
    SurfaceDistance record;
    const SurfaceDistanceVisitor visit{q, m, words, clip, record};
    scene.nearby_triangles({q[0] - m, q[1] - m, q[2] - m}, {q[0] + m, q[1] + m, q[2] + m}, visit);
    return record;
}

TEST(NativePickingNearby, ThePointToSurfaceDistanceKeepsTheNearestQualifyingTriangle) {
    const SceneGeometry scene = room();
    // Exactly m away qualifies; the side follows the winding.
    const auto above = distance_to(scene, {0.5f, 0.5f, 0.25f}, 0.25f);
    ASSERT_TRUE(above.found);
    EXPECT_FLOAT_EQ(above.distance, 0.25f);
    EXPECT_FLOAT_EQ(above.signed_distance, 0.25f);
    const auto below = distance_to(scene, {0.5f, 0.5f, -0.1f}, 0.25f);
    ASSERT_TRUE(below.found);
    EXPECT_FLOAT_EQ(below.signed_distance, -0.1f);
    EXPECT_FALSE(distance_to(scene, {0.5f, 0.5f, 0.3f}, 0.25f).found);
    // Nearer to the wall than to the floor.
    const auto wall = distance_to(scene, {2.9f, 0, 0.2f}, 0.5f);
    ASSERT_TRUE(wall.found);
    EXPECT_NEAR(wall.distance, 0.1f, 1e-6f);
    EXPECT_GT(wall.signed_distance, 0.0f); // the wall faces -x, the point is on that side
    // Hidden or clipped surfaces do not count.
    const std::vector<std::uint32_t> hidden{0, HIDDEN_BIT, 0};
    EXPECT_FALSE(distance_to(scene, {0.5f, 0.5f, 0.2f}, 0.25f, hidden).found);
    section::ResolvedSection cut;
    cut.plane = {0, 0, -1, -0.5f}; // keeps z >= 0.5
    cut.flags = section::PLANE_ACTIVE;
    EXPECT_FALSE(distance_to(scene, {0.5f, 0.5f, 0.2f}, 0.25f, {}, cut).found);

    // Two triangles at the same distance: the first visited stays.
    SceneGeometry twins;
    for (std::uint32_t slot : {7u, 8u})
        twins.batches.push_back(
            BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {slot}));
    SurfaceDistance record;
    std::uint32_t recorded_slot = 0;
    const SurfaceDistanceVisitor visit{{0.2f, 0.2f, 0.5f}, 1.0f, {}, {}, record};
    twins.nearby_triangles({-1, -1, -1}, {2, 2, 2},
                           [&](std::uint32_t s, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
                               const bool before = record.found;
                               visit(s, a, b, c);
                               if (!before && record.found) recorded_slot = s;
                               EXPECT_TRUE(record.found);
                           });
    EXPECT_EQ(recorded_slot, 7u);
    EXPECT_FLOAT_EQ(record.distance, 0.5f);
}

TEST(NativePickingNearby, MeasureTrianglesCollectOneElementsTrianglesOnly) {
    const SceneGeometry scene = room();
    std::vector<std::array<Vec3f, 3>> wall;
    scene.nearby_triangles({-5, -5, -5}, {5, 5, 5}, MeasureTrianglesVisitor{2, wall});
    ASSERT_EQ(wall.size(), 2u);
    EXPECT_EQ(wall[0][0], (Vec3f{3, -1, 0}));
    std::vector<std::array<Vec3f, 3>> none;
    scene.nearby_triangles({-5, -5, -5}, {5, 5, 5}, MeasureTrianglesVisitor{9, none});
    EXPECT_TRUE(none.empty());
    // Near the floor only: the wall's element owns nothing there.
    scene.nearby_triangles({-1, -1, -0.1f}, {0, 0, 0.1f}, MeasureTrianglesVisitor{2, none});
    EXPECT_TRUE(none.empty());
}

} // namespace
