// The 3D point under a window pixel: the pixel's centre, the snap tolerance, point-cloud hits
// against mesh hits, the snap over real scene geometry seen through a camera, and the
// automation record.
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/picking/pixel_rays.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace quovix::native_renderer;
using picking::SnapHit;

constexpr std::uint32_t WIDTH = 800;
constexpr std::uint32_t HEIGHT = 600;

layout::Layout viewport() {
    layout::Layout l;
    l.width = WIDTH;
    l.height = HEIGHT;
    l.viewport_width = WIDTH;
    return l;
}

// 20 m in front of the plane y = 0, looking along +y at (0, 0, 5), z up on the screen.
camera::Camera facing_wall() {
    camera::Camera c;
    c.yaw = -std::numbers::pi_v<float> / 2.0f;
    c.pitch = 0.0f;
    c.distance = 20.0f;
    c.target = {0.0f, 0.0f, 5.0f};
    return c;
}

// Pixels per metre in the plane y = 0 for that camera.
float pixels_per_metre(const camera::Camera& c) {
    return float(HEIGHT) / 2.0f / std::tan(c.fov_y / 2.0f) / c.distance;
}

// The window pixel of a point of the plane y = 0 for that camera.
std::array<float, 2> pixel_of(const camera::Camera& c, float x, float z) {
    const float k = pixels_per_metre(c);
    return {WIDTH / 2.0f + x * k, HEIGHT / 2.0f - (z - 5.0f) * k};
}

std::optional<SnapHit> snap(const SceneGeometry& scene, const camera::Camera& c, float x, float y) {
    const auto accept = [](std::uint32_t, const Vec3f&) { return true; };
    const auto cast = [&](const Vec3f& o, const Vec3f& d) { return scene.raycast(o, d, accept); };
    return picking::snap_pixel(c, viewport(), x, y, cast);
}

// A 10 x 10 m wall in y = 0 (x -5..5, z 0..10) fanned about its centre vertex (0, 0, 5): the
// four seams from the centre are coplanar, so no feature edge meets the centre.
SceneGeometry fanned_wall() {
    SceneGeometry scene;
    std::vector<Vec3f> p{{-5, 0, 0}, {5, 0, 0}, {5, 0, 10}, {-5, 0, 10}, {0, 0, 5}};
    std::vector<std::uint32_t> i{0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    EXPECT_FALSE(scene.add_batch(BatchGeometry::build(p, i, {7, 7, 7, 7})));
    return scene;
}

// A box x -5..5, y 0..4, z 0..10 with shared corners, its front face (y = 0) fanned about an
// inner vertex V = (4.7, 0, 9.7) just below and left of the corner K = (5, 0, 10).
SceneGeometry fanned_box() {
    SceneGeometry scene;
    std::vector<Vec3f> p{{-5, 0, 0}, {5, 0, 0},  {5, 0, 10},  {-5, 0, 10},    {-5, 4, 0},
                         {5, 4, 0},  {5, 4, 10}, {-5, 4, 10}, {4.7f, 0, 9.7f}};
    std::vector<std::uint32_t> i{
        0, 1, 8, 1, 2, 8, 2, 3, 8, 3, 0, 8, // the front, fanned about V
        4, 7, 6, 4, 6, 5,                   // back
        1, 5, 6, 1, 6, 2,                   // right
        0, 3, 7, 0, 7, 4,                   // left
        3, 2, 6, 3, 6, 7,                   // top
        0, 4, 5, 0, 5, 1,                   // bottom
    };
    EXPECT_FALSE(scene.add_batch(BatchGeometry::build(p, i, std::vector<std::uint32_t>(16, 9))));
    return scene;
}

TEST(NativePixelRays, APixelOnAWallsDiagonalSeamSnapsToTheFaceNearAnInnerCorner) {
    const SceneGeometry scene = fanned_wall();
    const camera::Camera c = facing_wall();
    // 3.5 px right of and above the centre vertex: on the seam towards (5, 0, 10), well within
    // 12 px of the centre vertex, which no feature edge touches.
    const auto s = snap(scene, c, 403.2f, 296.7f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, SnapKind::Face);
    EXPECT_EQ(s->point, s->hit.point);
    EXPECT_EQ(s->hit.slot, 7u);
    EXPECT_NEAR(s->hit.point[1], 0.0f, 1e-4f);
    EXPECT_NEAR(s->hit.point[0], 3.5f / pixels_per_metre(c), 1e-3f);
}

TEST(NativePixelRays, APixelWithinTwelvePixelsOfABoxCornerSnapsToTheCorner) {
    const SceneGeometry scene = fanned_box();
    const camera::Camera c = facing_wall();
    const auto k = pixel_of(c, 5.0f, 10.0f);
    struct Case {
        float dx, dy; // from the corner's pixel
        SnapKind kind;
        Vec3f point; // expected, when a vertex
    };
    // The inner vertex V, 8.6 px away on the diagonal, lies nearer to the first pixel than K
    // does, but both its edges in the hit triangle are seams of the flat front.
    const std::vector<Case> cases{
        {-5.5f, 4.5f, SnapKind::Vertex, {5, 0, 10}},
        {-7.0f, 1.0f, SnapKind::Vertex, {5, 0, 10}},
        {-14.0f, 3.0f, SnapKind::Edge, {}}, // 14 px from K, 3 px below the top edge
        {-30.0f, 30.0f, SnapKind::Face, {}},
    };
    for (const Case& cs : cases) {
        const auto s = snap(scene, c, k[0] + cs.dx, k[1] + cs.dy);
        ASSERT_TRUE(s) << cs.dx << ", " << cs.dy;
        EXPECT_EQ(s->kind, cs.kind) << cs.dx << ", " << cs.dy;
        if (cs.kind == SnapKind::Vertex) {
            EXPECT_EQ(s->point, cs.point);
        }
        if (cs.kind == SnapKind::Edge) {
            EXPECT_FLOAT_EQ(s->point[2], 10.0f);
            EXPECT_NEAR(s->point[1], 0.0f, 1e-4f);
        }
    }
}

TEST(NativePixelRays, PositionsInsideOnePixelCastTheSameRay) {
    const camera::Camera c = facing_wall();
    std::vector<std::pair<Vec3f, Vec3f>> seen;
    const auto record = [&](const Vec3f& o, const Vec3f& d) -> std::optional<SceneHit> {
        seen.push_back({o, d});
        return std::nullopt;
    };
    for (const float x : {10.0f, 10.9f, 11.0f})
        EXPECT_FALSE(picking::snap_pixel(c, viewport(), x, 20.4f, record));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_EQ(picking::pixel_centre(10.0f, 10.9f), (std::array<float, 2>{10.5f, 10.5f}));
    EXPECT_EQ(picking::pixel_centre(-0.5f, 3.0f), (std::array<float, 2>{-0.5f, 3.5f}));
}

TEST(NativePixelRays, TheToleranceGrowsWithDistanceInPerspectiveOnlyWithTheCameraOrtho) {
    camera::Camera c = facing_wall();
    const float one = picking::snap_tolerance(c, HEIGHT, 10.0f);
    EXPECT_NEAR(one, std::tan(c.fov_y / 2) * 2 * 10.0f / 600.0f * 12.0f, 1e-6f);
    EXPECT_NEAR(picking::snap_tolerance(c, HEIGHT, 30.0f), 3.0f * one, 1e-5f);
    EXPECT_NEAR(picking::snap_tolerance(c, 0, 10.0f), one * 600.0f, 1e-3f) << "height floored";
    c.orthographic = true;
    const float ortho = picking::snap_tolerance(c, HEIGHT, 10.0f);
    EXPECT_FLOAT_EQ(ortho, picking::snap_tolerance(c, HEIGHT, 500.0f));
    EXPECT_NEAR(ortho, 2.0f * one, 1e-5f) << "the camera's distance, 20";
}

TEST(NativePixelRays, ANearerPointCloudPointWinsAndOneBehindTheEyeIsIgnored) {
    const Vec3f o{0, 0, 0}, d{1, 0, 0};
    SceneHit mesh;
    mesh.slot = 3;
    mesh.t = 5.0f;
    mesh.normal = {0, 0, 1};
    struct Case {
        Vec3f p;
        bool wins;
    };
    const std::vector<Case> cases{{{4.0f, 1.0f, 0.0f}, true},
                                  {{5.0f, 0.0f, 2.0f}, false}, // equal t: the mesh stays
                                  {{6.0f, 0.0f, 0.0f}, false},
                                  {{-1.0f, 0.0f, 0.0f}, false},
                                  {{0.0f, 3.0f, 0.0f}, false}};
    for (const Case& cs : cases) {
        std::optional<SceneHit> result = mesh;
        picking::offer_point_hit(result, o, d, cs.p, 11);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->slot, cs.wins ? 11u : 3u) << cs.p[0];
    }
    std::optional<SceneHit> none;
    picking::offer_point_hit(none, o, d, {-2, 0, 0}, 11);
    EXPECT_FALSE(none) << "t <= 0";
    picking::offer_point_hit(none, o, d, {2, 1, 0}, 11);
    ASSERT_TRUE(none);
    EXPECT_FLOAT_EQ(none->t, 2.0f);
    EXPECT_EQ(none->normal, (Vec3f{0, 0, 0}));
    EXPECT_EQ(none->triangle[2], (Vec3f{2, 1, 0}));
    EXPECT_EQ(none->edges, (std::array<bool, 3>{false, false, false}));
    // A point hit always snaps as a vertex at the point, whatever the tolerance.
    const SnappedPoint s = snap_to_features(*none, 1000.0f);
    EXPECT_EQ(s.kind, SnapKind::Vertex);
    EXPECT_EQ(s.point, (Vec3f{2, 1, 0}));
}

TEST(NativePixelRays, TheNearestPickableScanPointUnderThePixelWins) {
    namespace np = quovix::native_points;
    using quovix::native_renderer::HIDDEN_BIT;
    const camera::Camera cam = facing_wall();
    const auto ray = cam.ray_through(400.5f, 300.5f, viewport());
    ASSERT_TRUE(ray);
    const picking::PointPick pick{.view_projection = cam.view_projection(float(WIDTH) / HEIGHT),
                                  .pixel = {400.5f, 300.5f},
                                  .viewport = {0, 0, float(WIDTH), float(HEIGHT)},
                                  .radius = 2.0f};
    // Scan 5 on the wall under the centre (class 2), scan 6 two metres nearer the eye (class 7),
    // a point of scan 6 off to the side that is never under the pixel.
    np::PointSet set;
    set.add(1, 5, *np::Chunk::build({{0.0f, 0.0f, 5.0f, 0, 2}}));
    set.add(1, 6, *np::Chunk::build({{0.0f, -2.0f, 5.0f, 0, 7}, {3.0f, -2.0f, 5.0f, 0, 7}}));
    struct Case {
        const char* what;
        std::uint32_t word6;
        std::vector<std::uint8_t> classes; // empty: every class shown
        bool refuse6;
        std::optional<std::uint32_t> slot;
    };
    const std::vector<Case> cases = {
        {"the nearer scan", 0, {}, false, 6},
        {"it hidden", HIDDEN_BIT, {}, false, 5},
        {"it x-rayed", XRAY_BIT, {}, false, 5},
        {"it replaced", REPLACED_BIT, {}, false, 5},
        {"its class hidden", 0, {2}, false, 5},
        {"the picking rule refuses it", 0, {}, true, 5},
        {"both classes hidden", 0, {9}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.classes.empty())
            set.set_classes(std::nullopt);
        else
            set.set_classes(std::span<const std::uint8_t>(c.classes));
        const std::vector<std::uint32_t> words{0, 0, 0, 0, 0, 0, c.word6};
        const auto accept = [&](std::uint32_t slot, const Vec3f&) { return !(c.refuse6 && slot == 6); };
        std::optional<SceneHit> result;
        picking::offer_point_chunks(result, ray->origin, ray->direction, pick, set, words, accept);
        EXPECT_EQ(result ? std::optional(result->slot) : std::nullopt, c.slot) << c.what;
    }
    // A mesh hit in front of both points keeps its place.
    set.set_classes(std::nullopt);
    SceneHit mesh;
    mesh.slot = 3;
    mesh.t = 1.0f;
    std::optional<SceneHit> result = mesh;
    picking::offer_point_chunks(result, ray->origin, ray->direction, pick, set, {},
                                [](std::uint32_t, const Vec3f&) { return true; });
    EXPECT_EQ(result->slot, 3u);
}

TEST(NativePixelRays, AnEmptyViewportCastsNothing) {
    layout::Layout l = viewport();
    l.viewport_width = 0;
    bool cast = false;
    const auto record = [&](const Vec3f&, const Vec3f&) -> std::optional<SceneHit> {
        cast = true;
        return SceneHit{};
    };
    EXPECT_FALSE(picking::cast_pixel(facing_wall(), l, 10, 10, record));
    EXPECT_FALSE(cast);
}

TEST(NativePixelRays, TheProbePixelIsTheProjectionInsideTheCentralPartOfTheViewport) {
    const camera::Camera c = facing_wall();
    const Mat4 vp = c.view_projection(float(WIDTH) / float(HEIGHT));
    const std::array<float, 4> rect{20, 30, float(WIDTH), float(HEIGHT)};
    const float k = pixels_per_metre(c);
    // Half the viewport's width is 400 px: 95 % of it is 380 px, 13.19 m at 20 m.
    struct Case {
        Vec3f p;
        std::optional<std::array<float, 2>> pixel;
    };
    const std::vector<Case> cases{
        {{0, 0, 5}, std::array<float, 2>{420, 330}},
        {{2, 0, 6}, std::array<float, 2>{420 + 2 * k, 330 - k}},
        {{370 / k, 0, 5}, std::array<float, 2>{420 + 370, 330}},
        {{390 / k, 0, 5}, std::nullopt},
        {{0, 0, 5 - 290 / k}, std::nullopt}, // 290 of 300 px down
        {{0, -30, 5}, std::nullopt},         // behind the eye
    };
    for (const Case& cs : cases) {
        const auto pixel = picking::probe_pixel(vp, rect, cs.p);
        ASSERT_EQ(pixel.has_value(), cs.pixel.has_value()) << cs.p[0] << ", " << cs.p[2];
        if (!pixel) continue;
        EXPECT_NEAR((*pixel)[0], (*cs.pixel)[0], 0.05f);
        EXPECT_NEAR((*pixel)[1], (*cs.pixel)[1], 0.05f);
    }
}

TEST(NativePixelRays, TheInstanceProbeSkipsOccurrencesOffCentreOrBehindAnotherElement) {
    std::vector<Vec3f> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    const std::vector<std::uint32_t> cube{0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                          2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    const auto moved = [](float x, float y, float z) {
        Mat4f m = picking::IDENTITY;
        m[12] = x;
        m[13] = y;
        m[14] = z;
        return m;
    };
    const std::vector<std::pair<Mat4f, std::uint32_t>> all{
        {moved(-30, -5, 4.5f), 31},   // far left: off the central 95 %
        {moved(-0.5f, 10, 4.5f), 32}, // behind the wall
        {moved(2, -5, 4.5f), 33},     // in front of the wall
    };
    const camera::Camera c = facing_wall();
    const Mat4 vp = c.view_projection(float(WIDTH) / float(HEIGHT));
    const std::array<float, 4> rect{0, 0, float(WIDTH), float(HEIGHT)};
    const auto accept = [](std::uint32_t, const Vec3f&) { return true; };
    struct Case {
        std::size_t first, count;
        std::optional<std::uint32_t> slot;
    };
    for (const Case& cs :
         std::vector<Case>{{0, 3, 33}, {0, 2, std::nullopt}, {1, 1, std::nullopt}}) {
        SceneGeometry s = fanned_wall(); // slot 7 in y = 0
        ASSERT_FALSE(s.add_instanced(InstancedGeometry::build(
            BatchGeometry::build(corners, cube, std::vector<std::uint32_t>(12, 0)),
            std::span(all).subspan(cs.first, cs.count))));
        const auto cast = [&](float x, float y) {
            return picking::cast_pixel(c, viewport(), x, y, [&](const Vec3f& o, const Vec3f& d) {
                return s.raycast(o, d, accept);
            });
        };
        const auto found = picking::probe_instances(s, vp, rect, cast);
        ASSERT_EQ(found.has_value(), cs.slot.has_value()) << cs.first << "+" << cs.count;
        if (!found) continue;
        EXPECT_EQ(found->slot, *cs.slot);
        // The occurrence's centre (2.5, -4.5, 5) lies 15.5 m in front of the eye.
        const float focal = float(HEIGHT) / 2.0f / std::tan(c.fov_y / 2.0f);
        EXPECT_NEAR(found->x, WIDTH / 2.0f + 2.5f * focal / 15.5f, 0.05f);
        EXPECT_NEAR(found->y, HEIGHT / 2.0f, 0.05f);
    }
}

TEST(NativePixelRays, TheRayInformationCarriesTheHitAndTheSnap) {
    SnapHit s;
    s.hit.slot = 4;
    s.hit.t = 12.5f;
    s.hit.point = {1, 2, 3};
    s.hit.normal = {0, 0, 1};
    s.point = {1, 2, 4};
    const std::vector<std::pair<SnapKind, const char*>> kinds{
        {SnapKind::Vertex, "vertex"}, {SnapKind::Edge, "edge"}, {SnapKind::Face, "face"}};
    for (const auto& [kind, text] : kinds) {
        s.kind = kind;
        const RayInfo info = picking::ray_info(s, {2, 189});
        EXPECT_EQ(info, (RayInfo{2, 189, 12.5f, {1, 2, 3}, {0, 0, 1}, text, {1, 2, 4}}));
    }
}

} // namespace
