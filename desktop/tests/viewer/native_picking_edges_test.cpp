// Feature edges per triangle and the snap kinds, with the scene-space snap rule over ray hits.
#include "viewer/native_renderer/picking/feature_edges.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/picking/snap_kind.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

using namespace quovix::native_renderer;

using Masks = std::vector<std::uint8_t>;

Masks masks(const std::vector<Vec3f>& p, const std::vector<std::uint32_t>& i,
            const std::vector<std::uint32_t>& s) {
    return feature_edge_masks(p, i, s);
}

std::vector<Vec3f> cube_corners() {
    std::vector<Vec3f> p;
    for (int i = 0; i < 8; ++i)
        p.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    return p;
}

const std::vector<std::uint32_t> CUBE{0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                      2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};

TEST(NativePickingEdges, ASharedVertexCubeHasExactlyTwoBitsPerTriangle) {
    const Masks m = masks(cube_corners(), CUBE, std::vector<std::uint32_t>(12, 1));
    ASSERT_EQ(m.size(), 12u);
    for (std::size_t t = 0; t < 12; ++t) {
        EXPECT_EQ(std::popcount(m[t]), 2) << t;
        // The clear bit is the face diagonal: corners 0 and 3 (or 4 and 7, ...) of the cube.
        const int clear = std::countr_zero(std::uint8_t(~m[t] & 7));
        const std::uint32_t a = CUBE[3 * t + clear], b = CUBE[3 * t + (clear + 1) % 3];
        EXPECT_EQ(std::popcount(a ^ b), 2) << t; // the corners differ on two axes
    }
}

TEST(NativePickingEdges, ACubeWithSeparatelyIndexedFacesKeepsItsEdgesAsOpenBoundaries) {
    const std::vector<Vec3f> corners = cube_corners();
    std::vector<Vec3f> p;
    std::vector<std::uint32_t> idx;
    for (std::size_t f = 0; f < 6; ++f) {
        // Each face gets its own four vertices: 0, 1, 2 of the first triangle, then the last.
        const auto base = static_cast<std::uint32_t>(p.size());
        const std::uint32_t q[4] = {CUBE[6 * f], CUBE[6 * f + 1], CUBE[6 * f + 2], CUBE[6 * f + 5]};
        for (const std::uint32_t c : q) p.push_back(corners[c]);
        idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    const Masks m = masks(p, idx, std::vector<std::uint32_t>(12, 1));
    for (std::size_t f = 0; f < 6; ++f) {
        EXPECT_EQ(m[2 * f], 0b011) << f;     // diagonal 2-0 clear
        EXPECT_EQ(m[2 * f + 1], 0b110) << f; // diagonal 0-1 clear
    }
}

// Two faces on the edge (0, 1) along x: the first in the z = 0 plane (normal +z), the second
// through (0, y, z).
Masks hinge(float y, float z) {
    return masks({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, y, z}}, {0, 1, 2, 0, 1, 3}, {1, 1});
}

TEST(NativePickingEdges, TheEdgeTableRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Vec3f> positions;
        std::vector<std::uint32_t> indices;
        std::vector<std::uint32_t> slots;
        Masks expected;
    };
    const std::vector<Vec3f> quad{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<Vec3f> fan{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 1}, {0, 1, -1}};
    const std::vector<Case> cases{
        {"a flat quad: the diagonal is clear", quad, {0, 1, 2, 0, 2, 3}, {1, 1}, {0b011, 0b110}},
        {"three faces on one edge", fan, {0, 1, 2, 0, 1, 3, 1, 0, 4}, {1, 1, 1}, {7, 7, 7}},
        {"two slots share no edge", quad, {0, 1, 2, 0, 2, 3}, {1, 2}, {7, 7}},
        {"coplanar, opposite windings: no crease",
         {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}},
         {0, 1, 2, 0, 1, 3},
         {1, 1},
         {0b110, 0b110}},
        {"a missing vertex makes no record",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {0, 1, 2, 0, 1, 9},
         {1, 1},
         {7, 0b001}},
        {"a degenerate triangle makes no record",
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}},
         {0, 1, 2, 0, 1, 3},
         {1, 1},
         {0b001, 7}},
        {"a NaN corner makes no record",
         {{0, 0, 0}, {1, 0, 0}, {0, nan, 0}, {0, 1, 0}},
         {0, 1, 2, 0, 1, 3},
         {1, 1},
         {0b001, 7}},
        {"a short slot list reads slot 0", quad, {0, 1, 2, 0, 2, 3}, {0}, {0b011, 0b110}},
        {"two trailing indices are ignored", quad, {0, 1, 2, 0, 2}, {1}, {7}},
        {"fewer than three indices", quad, {0, 1}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(masks(c.positions, c.indices, c.slots), c.expected) << c.name;
}

TEST(NativePickingEdges, ACosineOfExactly0_8660254IsNoCreaseAndThirtyOneDegreesIs) {
    // A second face whose unit normal, as the table computes it, has a cosine of exactly
    // 0.8660254 with +z: its cross product is (0, -z, y).
    std::optional<std::pair<float, float>> exact;
    for (float y = 1.0f; y < 1.5f && !exact; y = std::nextafter(y, 2.0f)) {
        float z = y * 0.57735027f;
        for (int step = 0; step < 64 && !exact; ++step, z = std::nextafter(z, 2.0f)) {
            const float inv = 1.0f / std::sqrt(z * z + y * y);
            if (y * inv == CREASE_COSINE) exact = {y, z};
        }
    }
    ASSERT_TRUE(exact);
    EXPECT_EQ(hinge(exact->first, exact->second)[0] & 1, 0);
    struct Case {
        double degrees;
        bool crease;
    };
    for (const Case c :
         {Case{29, false}, Case{31, true}, Case{90, true}, Case{149, true}, Case{151, false}}) {
        const double a = c.degrees * 3.14159265358979 / 180.0;
        // The second face's normal makes the angle `a` with +z.
        const Masks m = hinge(float(std::cos(a)), float(std::sin(a)));
        EXPECT_EQ((m[0] & 1) != 0, c.crease) << c.degrees;
        EXPECT_EQ((m[1] & 1) != 0, c.crease) << c.degrees;
    }
}

TEST(NativePickingEdges, SnapKindsFormatAsTheirNames) {
    EXPECT_EQ(snap_kind_text(SnapKind::Vertex), "Vertex");
    EXPECT_EQ(snap_kind_text(SnapKind::Edge), "Edge");
    EXPECT_EQ(snap_kind_text(SnapKind::Face), "Face");
    EXPECT_EQ(static_cast<int>(SnapKind::Vertex), 0);
    EXPECT_EQ(static_cast<int>(SnapKind::Edge), 1);
    EXPECT_EQ(static_cast<int>(SnapKind::Face), 2);
    static_assert(sizeof(SnapKind) == 1);
}

// A 4 x 2 wall in the x-z plane fanned around its centre (2, 0, 1): its triangles meet only at
// seams that are no feature edges.
SceneGeometry wall() {
    SceneGeometry scene;
    scene.batches.push_back(
        BatchGeometry::build({{2, 0, 1}, {0, 0, 0}, {4, 0, 0}, {4, 0, 2}, {0, 0, 2}},
                             {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1}, {3, 3, 3, 3}));
    return scene;
}

SnappedPoint snap_at(const SceneGeometry& scene, float x, float z, float tolerance) {
    const auto hit =
        scene.raycast({x, -5, z}, {0, 1, 0}, [](std::uint32_t, const Vec3f&) { return true; });
    EXPECT_TRUE(hit);
    return snap_to_features(*hit, tolerance);
}

TEST(NativePickingEdges, TheSnapRulePrefersFeatureCornersThenFeatureEdgesThenTheFace) {
    const SceneGeometry scene = wall();
    struct Case {
        const char* name;
        float x, z, tolerance;
        SnapKind kind;
        Vec3f point;
    };
    const std::vector<Case> cases{
        // The centre vertex is near but all its edges are seams.
        {"next to the seams' shared corner", 2.05f, 0.95f, 0.3f, SnapKind::Face, {2.05f, 0, 0.95f}},
        {"on a diagonal seam", 1.0f, 0.5f, 0.3f, SnapKind::Face, {1.0f, 0, 0.5f}},
        {"near a wall corner", 0.15f, 0.1f, 0.3f, SnapKind::Vertex, {0, 0, 0}},
        // The centre is nearer than the corner, yet only the corner touches a feature edge.
        {"a corner past a nearer seam corner", 3.0f, 1.6f, 2.0f, SnapKind::Vertex, {4, 0, 2}},
        {"near the bottom edge", 1.5f, 0.1f, 0.3f, SnapKind::Edge, {1.5f, 0, 0}},
        {"out of reach of everything", 1.5f, 0.4f, 0.3f, SnapKind::Face, {1.5f, 0, 0.4f}},
    };
    for (const Case& c : cases) {
        const SnappedPoint s = snap_at(scene, c.x, c.z, c.tolerance);
        EXPECT_EQ(s.kind, c.kind) << c.name;
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(s.point[a], c.point[a], 1e-5f) << c.name;
    }
    // A hit without a normal (a point-cloud point) is a vertex where it is.
    SceneHit point;
    point.point = {1, 2, 3};
    point.triangle = {point.point, point.point, point.point};
    const SnappedPoint s = snap_to_features(point, 5.0f);
    EXPECT_EQ(s.kind, SnapKind::Vertex);
    EXPECT_EQ(s.point, (Vec3f{1, 2, 3}));
}

} // namespace
