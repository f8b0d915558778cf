// The void cascade and its rectangle building blocks: merging box cutters, box meshes, growing an
// opening through its host, trimming a host by a box, the parametric rectangle strategy's
// refusals, the rect-fast step, and the cascade with its host-level transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>
#include <vector>

#include "exact_topology.hpp"
#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "mesh_fixtures.hpp"
#include "program/execute.hpp"
#include "router/voids/aabb_clip.hpp"
#include "router/voids/geom.hpp"
#include "router/voids/strategy/param_rect.hpp"
#include "router/voids/strategy/rect_fast.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::test::box;

// Leaves the direction empty unless a test passes one. The merge tests depend on that, because a
// box with a direction and the same box without one are not interchangeable there.
CutterKind box_cutter(Vec3 lo, Vec3 hi, std::optional<Vec3> direction = std::nullopt) {
    return {BoxCutter{lo, hi, direction}};
}

// Sums triangle areas without regard to winding or closure, so it also measures the open shells
// that the rectangular clip produces. The mesh origin is left out, since shifting a mesh does not
// change its area.
double surface_area(const Mesh& m) {
    double area = 0.0;
    // Written as t + 2 < size rather than t < size - 2, because the unsigned subtraction would
    // wrap around for an empty index list. One or two trailing indices are ignored.
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        Vec3 p[3];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) p[c][k] = m.positions[3 * m.indices[t + c] + k];
        const Vec3 u = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const Vec3 v = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const Vec3 n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                        u[0] * v[1] - u[1] * v[0]};
        // The cross product's length is twice the triangle's area: legs of 1 and 1 at a right
        // angle give length 1 and area 0.5.
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return area;
}

// A 5 x 0.3 x 3 m wall along x, 0.3 thick along y, with two 1 x 1.2 m windows.
struct Wall {
    Mesh host = box({0, 0, 0}, {5, 0.3f, 3});
    // Both cutters run from y = -0.1 to 0.4, past the wall's faces at 0 and 0.3, so no cutter face
    // lies in a wall face.
    std::vector<CutterKind> windows = {box_cutter({1, -0.1, 1}, {2, 0.4, 2.2}),
                                       box_cutter({3, -0.1, 1}, {4, 0.4, 2.2})};
    // Builds both lists from the windows as they stand at the call, so a test that adds a window
    // must do so before asking for the context. The two default windows are 1 m apart on x and
    // stay separate in the merged list.
    VoidContext context() const {
        VoidContext c;
        c.cutters = windows;
        c.merged_cutters = synthesis::merge_rectangular_openings(windows);
        return c;
    }
};

// Two boxes merge when they agree on two axes and meet on the third, and their directions are
// compatible. Each case lists the full expected output, so it also pins which direction survives
// and in what order boxes come out.
TEST(BoxCutterMerge, RunsOfMatchingBoxesMerge) {
    const Vec3 y{0, 1, 0};
    struct Case {
        const char* what;
        std::vector<CutterKind> in;
        std::vector<CutterKind> out;
    };
    // With only one extent in common the hull is no longer the union: it would be 1.5 x 1 x 2 = 3,
    // while the boxes cover 1 + 2 - 0.5 = 2.5, so merging would cut too much. Opposite directions
    // count as the same axis and the first box's direction is kept. In the last but one case the
    // first two boxes do not touch, and the third bridges them, so input order must not decide
    // whether a run is found.
    const Case cases[] = {
        {"touching on x",
         {box_cutter({0, 0, 0}, {1, 1, 1}), box_cutter({1, 0, 0}, {2, 1, 1})},
         {box_cutter({0, 0, 0}, {2, 1, 1})}},
        {"gap on x",
         {box_cutter({0, 0, 0}, {1, 1, 1}), box_cutter({1.005, 0, 0}, {2, 1, 1})},
         {box_cutter({0, 0, 0}, {1, 1, 1}), box_cutter({1.005, 0, 0}, {2, 1, 1})}},
        {"one identical extent",
         {box_cutter({0, 0, 0}, {1, 1, 1}), box_cutter({0.5, 0, 0}, {1.5, 1, 2})},
         {box_cutter({0, 0, 0}, {1, 1, 1}), box_cutter({0.5, 0, 0}, {1.5, 1, 2})}},
        {"opposite directions",
         {box_cutter({0, 0, 0}, {1, 1, 1}, y), box_cutter({1, 0, 0}, {2, 1, 1}, Vec3{0, -1, 0})},
         {box_cutter({0, 0, 0}, {2, 1, 1}, y)}},
        {"directions 0.98 apart",
         {box_cutter({0, 0, 0}, {1, 1, 1}, y),
          box_cutter({1, 0, 0}, {2, 1, 1}, Vec3{0.2, 0.98, 0})},
         {box_cutter({0, 0, 0}, {1, 1, 1}, y),
          box_cutter({1, 0, 0}, {2, 1, 1}, Vec3{0.2, 0.98, 0})}},
        {"direction and none",
         {box_cutter({0, 0, 0}, {1, 1, 1}, y), box_cutter({0, 0, 0}, {1, 1, 1})},
         {box_cutter({0, 0, 0}, {1, 1, 1}, y), box_cutter({0, 0, 0}, {1, 1, 1})}},
        {"left, right, middle",
         {box_cutter({0, 0, 0}, {1, 1, 1}), box_cutter({2, 0, 0}, {3, 1, 1}),
          box_cutter({1, 0, 0}, {2, 1, 1})},
         {box_cutter({0, 0, 0}, {3, 1, 1})}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(synthesis::merge_rectangular_openings(c.in), c.out) << c.what;
}

TEST(BoxCutterMerge, BoxesComeBeforeOtherCutters) {
    const MeshCutter mesh_cutter{box({0, 0, 0}, {1, 1, 1}), {0, 0, 0}, {1, 1, 1}, std::nullopt};
    const std::vector<CutterKind> in = {{mesh_cutter}, box_cutter({5, 5, 5}, {6, 6, 6})};
    const auto out = synthesis::merge_rectangular_openings(in);
    ASSERT_EQ(out.size(), 2u);
    // The box moves ahead of the mesh cutter, so an index into the merged list cannot be used as
    // an index into the input list.
    EXPECT_EQ(out[0], in[1]);
    EXPECT_EQ(out[1], in[0]);
}

TEST(BoxMesh, ClosedOutwardFlatShadedBox) {
    const Mesh unit = synthesis::make_box_mesh({0, 0, 0}, {1, 1, 1});
    // Four vertices for each of six faces, since a corner shared by three faces could not carry
    // three flat normals. Two triangles per face give 12 x 3 = 36 indices.
    EXPECT_EQ(unit.vertex_count(), 24u);
    EXPECT_EQ(unit.indices.size(), 36u);
    tessik::test::expect_closed_outward(unit);
    EXPECT_NEAR(mesh_check::volume::signed_volume(unit), 1.0, 1e-12);
    // Every triangle's winding agrees with the normal its vertices carry.
    for (std::size_t t = 0; t < 12; ++t) {
        const auto* i = &unit.indices[3 * t];
        Vec3 p[3];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) p[c][k] = unit.positions[3 * i[c] + k];
        const Vec3 u = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const Vec3 v = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const Vec3 n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                        u[0] * v[1] - u[1] * v[0]};
        double d = 0.0;
        // The first corner's normal stands for the triangle. The strict comparison below also
        // rejects a zero-area triangle, whose cross product would make this sum 0.
        for (int k = 0; k < 3; ++k) d += n[k] * unit.normals[3 * i[0] + k];
        EXPECT_GT(d, 0.0) << t;
    }
    // A box with no thickness on y still gets all six faces, so the counts do not depend on the
    // extents.
    const Mesh flat = synthesis::make_box_mesh({0, 0, 0}, {1, 0, 1});
    EXPECT_EQ(flat.vertex_count(), 24u);
    EXPECT_EQ(flat.indices.size(), 36u);
}

// Growth is along the given direction only, and only for an opening taken to pass through the
// host. A recess must keep its depth, or it would turn into a hole.
TEST(OpeningExtension, GrowsOnlyThroughOpenings) {
    const aabb_clip::Box host{{0, 0, 0}, {1, 0.3, 2}};
    const Vec3 y{0, 1, 0};
    const aabb_clip::Box through{{0, 0.05, 0.5}, {1, 0.25, 1.5}};
    const aabb_clip::Box grown = aabb_clip::extend_opening_along_direction(through, host, y);
    // The opening spans y = 0.05 to 0.25 in a host spanning 0 to 0.3. Both ends move to 1e-5
    // beyond the host's faces, so the cut does not end exactly in a face plane.
    EXPECT_NEAR(grown.min[1], -1e-5, 1e-12);
    EXPECT_NEAR(grown.max[1], 0.3 + 1e-5, 1e-12);
    // The axes across the direction are compared exactly, because they must be passed through and
    // not recomputed.
    EXPECT_EQ(grown.min[0], 0.0);
    EXPECT_EQ(grown.max[2], 1.5);
    struct Case {
        const char* what;
        aabb_clip::Box opening;
        aabb_clip::Box host;
    };
    // The recess starts in the host's face at y = 0 but stops 0.1 short of the other. The second
    // opening, 0.5 deep, already reaches past both faces of the 0.3 host. The third is 0.2 x 0.2
    // across in a host 0.3 thick, whereas the opening that did grow is 1 x 1 across.
    const Case unchanged[] = {
        {"recess flush with the lower face", {{0, 0, 0.5}, {1, 0.2, 1.5}}, host},
        {"deeper than the host", {{0, -0.1, 0.5}, {1, 0.4, 1.5}}, host},
        {"host thicker than the opening is wide",
         {{0.4, 0.05, 0.9}, {0.6, 0.25, 1.1}},
         {{0, 0, 0}, {1, 0.3, 2}}},
    };
    for (const Case& c : unchanged)
        EXPECT_EQ(aabb_clip::extend_opening_along_direction(c.opening, c.host, y), c.opening)
            << c.what;
}

TEST(RectangularClip, BoxMissingTheHostKeepsEveryTriangle) {
    const Mesh host = box({0, 0, 0}, {5, 0.3f, 3});
    const Mesh out = aabb_clip::cut_rectangular_opening(host, {{10, 10, 10}, {11, 11, 11}});
    EXPECT_EQ(out.triangle_count(), host.triangle_count());
    // The output shares no vertices: each triangle brings its own three, even when nothing was
    // clipped.
    EXPECT_EQ(out.vertex_count(), 3 * host.triangle_count());
    EXPECT_EQ(surface_area(out), surface_area(host));
}

TEST(RectangularClip, WallWithTwoWindowsLosesTheWindowAreas) {
    const Wall wall;
    Mesh out = wall.host;
    // The cuts are chained, each window being taken from the result of the one before, so the
    // second clip works on triangles that the first has already split.
    for (const CutterKind& w : wall.windows) {
        const auto& b = std::get<BoxCutter>(w.value);
        out = aabb_clip::cut_rectangular_opening(out, {b.min, b.max});
    }
    // Both 5 x 3 faces lose two 1 x 1.2 windows; no faces appear on the sides of the holes.
    const double expected = surface_area(wall.host) - 2.0 * 2.0 * 1.2;
    // The whole wall has 2 x (15 + 1.5 + 0.9) = 34.8 of surface. Less 4.8 for the windows this
    // leaves 30, checked to within 3e-4.
    EXPECT_NEAR(surface_area(out), expected, 1e-5 * expected);
    // Cutting the first window a second time must change nothing, although the triangles around it
    // now have edges lying in the box's planes.
    const Mesh once = aabb_clip::cut_rectangular_opening(out, {{1, -0.1, 1}, {2, 0.4, 2.2}});
    EXPECT_NEAR(surface_area(once), surface_area(out), 1e-5 * expected);
    // Each clip written into the buffers of the host before it (a mesh with a frame, tags and
    // more triangles than the result) is the fresh clip, field for field.
    Mesh host = wall.host;
    host.origin = {1, 2, 3};
    host.plane_tags.emplace(host.triangle_count(), std::array<double, 4>{0, 0, 1, 0});
    host.welded = 1;
    // Empty in the first round, so that round covers reuse without any buffers. In the second it
    // holds the old host, with its origin, tags and weld mark as leftovers that must not show in
    // the result.
    Mesh spare;
    for (const CutterKind& w : wall.windows) {
        const auto& b = std::get<BoxCutter>(w.value);
        const Mesh fresh = aabb_clip::cut_rectangular_opening(host, {b.min, b.max});
        Mesh reused = aabb_clip::cut_rectangular_opening(host, {b.min, b.max}, std::move(spare));
        EXPECT_EQ(reused, fresh);
        // The old host must be moved into the spare before the new result takes its place, or its
        // buffers would be lost to the next round.
        spare = std::move(host);
        host = std::move(reused);
    }
    // The other mesh was cut from the plain wall, so equality here also shows that the origin,
    // tags and weld mark set on this host do not reach the clip's result.
    EXPECT_EQ(host, out);
    // Nothing is left inside a window.
    for (std::size_t t = 0; t < out.triangle_count(); ++t) {
        double c[3] = {0, 0, 0};
        for (int v = 0; v < 3; ++v)
            for (int k = 0; k < 3; ++k) c[k] += out.positions[3 * out.indices[3 * t + v] + k] / 3;
        // Tests the centroid on x and z only, which covers both wall faces at once. The 1e-4
        // margin keeps rounding at a window's edge from counting as a triangle inside it.
        const bool in_window =
            c[2] > 1.0001 && c[2] < 2.1999 &&
            ((c[0] > 1.0001 && c[0] < 1.9999) || (c[0] > 3.0001 && c[0] < 3.9999));
        EXPECT_FALSE(in_window) << t;
    }
}

TEST(RectangularClip, FacesInTheBoxPlaneAndNormals) {
    // A face lying in the box's lower face plane, inside its rectangle, is removed.
    Mesh square =
        tessik::test::mesh_of({{0.2f, 0.2f, 0}, {0.8f, 0.2f, 0}, {0.8f, 0.8f, 0}}, {0, 1, 2});
    EXPECT_EQ(aabb_clip::cut_rectangular_opening(square, {{0, 0, 0}, {1, 1, 1}}).triangle_count(),
              0u);
    // Without normals the face normal is used, and (0, 0, 1) for a zero-area triangle.
    Mesh far = tessik::test::mesh_of(
        {{5, 0, 0}, {5, 1, 0}, {5, 0, 1}, {6, 0, 0}, {6, 0, 0}, {6, 0, 0}}, {0, 1, 2, 3, 4, 5});
    const Mesh out = aabb_clip::cut_rectangular_opening(far, {{0, 0, 0}, {1, 1, 1}});
    // Two triangles of three corners with three components each. Neither is near the box, so both
    // pass through and only their normals are of interest.
    ASSERT_EQ(out.normals.size(), 18u);
    // The edges from the first corner are (0, 1, 0) and (0, 0, 1), whose cross product is (1, 0,
    // 0).
    EXPECT_EQ((std::vector<float>(out.normals.begin(), out.normals.begin() + 3)),
              (std::vector<float>{1, 0, 0}));
    // Float 9 starts the second triangle's normals. Its corners coincide at (6, 0, 0), so the
    // cross product is zero and cannot be normalised.
    EXPECT_EQ((std::vector<float>(out.normals.begin() + 9, out.normals.begin() + 12)),
              (std::vector<float>{0, 0, 1}));
    // Carried normals: each emitted triangle takes its first corner's.
    far.normals = {0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 1};
    const Mesh smooth = aabb_clip::cut_rectangular_opening(far, {{0, 0, 0}, {1, 1, 1}});
    // The second and third corners carried (1, 0, 0) but come out with the first corner's (0, 1,
    // 0), so smooth shading across a triangle does not survive the clip.
    EXPECT_EQ(std::vector<float>(smooth.normals.begin(), smooth.normals.begin() + 9),
              (std::vector<float>{0, 1, 0, 0, 1, 0, 0, 1, 0}));
    // An index past the vertices drops its triangle.
    far.indices.push_back(9);
    // The three pushed indices form one complete triangle, with 9 pointing past the six vertices.
    // The count stays at 2, so the bad triangle is dropped without disturbing the good ones.
    far.indices.push_back(0);
    far.indices.push_back(1);
    EXPECT_EQ(aabb_clip::cut_rectangular_opening(far, {{0, 0, 0}, {1, 1, 1}}).triangle_count(), 2u);
}

// The map is indexed by output component, not by input vector: each entry names the vector that
// supplies the component, and its sign. In the quarter turn the second vector is (-1, 0, 0), so
// component 0 reads {1, -1.0}. Swapping the two readings would turn the mesh the wrong way.
TEST(FrameRotate, SignedPermutations) {
    struct Case {
        const char* what;
        std::array<Vec3, 3> vectors;
        std::optional<frame_rotate::SignedPermutation> map;
    };
    // Twice the tolerance of 0.001 passed below, so the tilted frame must be refused and not
    // rounded to the identity.
    const double tilt = 0.002;
    const Case cases[] = {
        {"identity", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {{{{0, 1.0}, {1, 1.0}, {2, 1.0}}}}},
        {"quarter turn about z",
         {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
         {{{{1, -1.0}, {0, 1.0}, {2, 1.0}}}}},
        {"tilted beyond the tolerance", {{{1, tilt, 0}, {-tilt, 1, 0}, {0, 0, 1}}}, std::nullopt},
        {"one vector for two components",
         {{{0.7071, 0.7071, 0}, {0, 0, 0}, {0, 0, 1}}},
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_rotate::signed_permutation_map(c.vectors, 0.001), c.map) << c.what;
}

TEST(FrameRotate, MeshFromFrameToWorld) {
    Mesh local = tessik::test::mesh_of({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}, {0, 1, 2});
    local.normals = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    local.origin = {1, 0, 0};
    local.welded = 1;
    const std::array<Vec3, 3> axes = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
    // Positions are only rotated: (0, 2, 0) lies along the second axis (-1, 0, 0) and becomes (-2,
    // 0, 0). The frame's translation goes wholly into the mesh origin, which is kept in doubles,
    // so the float positions stay small.
    const Mesh world = frame_rotate::rotate_mesh_from_frame(local, axes, {10, 20, 30});
    EXPECT_EQ(world.positions, (std::vector<float>{0, 1, 0, -2, 0, 0, 0, 0, 3}));
    EXPECT_EQ(world.normals, (std::vector<float>{0, 1, 0, -1, 0, 0, 0, 0, 1}));
    // The local origin (1, 0, 0) is rotated to (0, 1, 0) before the frame's origin is added,
    // giving 20 + 1 = 21 on y.
    EXPECT_EQ(world.origin, (std::array<double, 3>{10, 21, 30}));
    EXPECT_EQ(world.indices, local.indices);
    EXPECT_EQ(world.welded, 1);
}

// The wall as a parametric box: axes along the world, centre at the wall's centre.
ParamRectHost wall_param(std::vector<RectParam> openings) {
    ParamRectHost host;
    host.axes = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    host.origin = {2.5, 0.15, 1.5};
    // Half sizes, so the wall's thickness of 0.3 appears as 0.15. Tests change this middle entry
    // to make the parametric host disagree with the mesh.
    host.half_extents = {2.5, 0.15, 1.5};
    host.openings = std::move(openings);
    return host;
}

// A window through the wall: its extrusion (axis 2) runs along the wall's thickness.
RectParam window(double x, double width = 1.0, Vec3 u = {1, 0, 0}, Vec3 v = {0, 0, 1}) {
    RectParam p;
    p.axes = {u, v, Vec3{0, 1, 0}};
    // The height 1.6 is the middle of the window's range from 1 to 2.2.
    p.center = {x, 0.15, 1.6};
    // The order follows the opening's own axes, not the world's: half the width along u, half the
    // 1.2 height along v, then half the wall's thickness along the extrusion.
    p.half_extents = {width / 2, 0.6, 0.15};
    return p;
}

// Each case first checks the boxes or the refusal from the preparation, then runs the whole
// strategy on the accepted ones. Coordinates are relative to the wall's centre: a window at x =
// 1.5 is centred at 1.5 - 2.5 = -1 and spans -1.5 to -0.5, and z runs from 0.1 - 0.6 = -0.5 to
// 0.7.
TEST(ParamRectStrategy, OpeningBoxesInTheHostFrame) {
    const Wall wall;
    ParamRectHost thick = wall_param({window(1.5)});
    thick.half_extents[1] = 0.16;
    const double c = std::cos(0.01), s = std::sin(0.01);
    RectParam sideways = window(1.5);
    // The third axis is the extrusion, so this opening runs along x, the wall's length, instead of
    // through its thickness.
    sideways.axes = {Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{1, 0, 0}};
    using Boxes = std::vector<rect_fast::OpeningBox>;
    // An accepted opening is carried 1e-4 past each face of the wall, whose half thickness is
    // 0.15.
    const double t = 0.15 + 1e-4;
    struct Case {
        const char* what;
        ParamRectHost param;
        std::optional<Boxes> boxes;
    };
    // A quarter turn swaps the window's sides, so x takes the 0.6 half height (-1.6 to -0.4) and z
    // the 0.5 half width (-0.4 to 0.6). The 5.04 opening passes each end of the wall by 0.02 and
    // is accepted; the 5.2 one passes by 0.1 and is not. Sharing an edge is allowed, but with the
    // second centre at 2.4998 that window starts at 1.9998, before the first ends at 2.
    const Case cases[] = {
        {"two windows", wall_param({window(1.5), window(3.5)}),
         Boxes{{-1.5, -t, -0.5, -0.5, t, 0.7}, {0.5, -t, -0.5, 1.5, t, 0.7}}},
        {"windows sharing an edge", wall_param({window(1.5), window(2.5)}),
         Boxes{{-1.5, -t, -0.5, -0.5, t, 0.7}, {-0.5, -t, -0.5, 0.5, t, 0.7}}},
        {"quarter-turned about the wall normal",
         wall_param({window(1.5, 1.0, {0, 0, 1}, {-1, 0, 0})}),
         Boxes{{-1.6, -t, -0.4, -0.4, t, 0.6}}},
        {"1% wider than the wall, inside the margin", wall_param({window(2.5, 5.04)}),
         Boxes{{-2.52, -t, -0.5, 2.52, t, 0.7}}},
        {"no openings", wall_param({}), Boxes{}},
        {"thickness 7% off", thick, std::nullopt},
        {"rotated by 0.01 rad", wall_param({window(1.5, 1.0, {c, 0, s}, {-s, 0, c})}),
         std::nullopt},
        {"extruded along the wall's length", wall_param({sideways}), std::nullopt},
        {"wider than the wall", wall_param({window(2.5, 5.2)}), std::nullopt},
        {"overlapping by 2e-4", wall_param({window(1.5), window(2.4998)}), std::nullopt},
    };
    for (const Case& cs : cases) {
        const auto prepared = strategy::param_rect::prepare(wall.host, cs.param);
        ASSERT_EQ(prepared.has_value(), cs.boxes.has_value()) << cs.what;
        // A refused case ends here, as there is nothing to compare or cut.
        if (!prepared) continue;
        ASSERT_EQ(prepared->openings.size(), cs.boxes->size()) << cs.what;
        for (std::size_t i = 0; i < cs.boxes->size(); ++i)
            for (std::size_t k = 0; k < 6; ++k)
                EXPECT_NEAR(prepared->openings[i][k], (*cs.boxes)[i][k], 1e-9)
                    << cs.what << " box " << i << " value " << k;
        // The host in its box frame: centred, its normals zeroed.
        const auto [lo, hi] = prepared->local.bounds();
        EXPECT_NEAR(lo[0], -2.5f, 1e-6) << cs.what;
        EXPECT_NEAR(hi[2], 1.5f, 1e-6) << cs.what;
        EXPECT_EQ(prepared->local.indices, wall.host.indices) << cs.what;
        EXPECT_EQ(prepared->local.normals, std::vector<float>(wall.host.positions.size(), 0.0f));

        // The rectangular rebuild cuts the openings out of the box and records its counters;
        // without openings it declines and the strategy records nothing.
        VoidContext context = wall.context();
        context.param_rect = cs.param;
        // A fresh execution for each case, so the effects counted below come from this cut alone.
        program::execute::Execution execution(2);
        const StrategyOutcome outcome =
            strategy::param_rect::try_cut(execution, wall.host, context);
        if (cs.boxes->empty()) {
            EXPECT_TRUE(std::holds_alternative<NotApplicable>(outcome)) << cs.what;
            EXPECT_TRUE(execution.take_effects().empty()) << cs.what;
            continue;
        }
        const auto* finished = std::get_if<Finished>(&outcome);
        ASSERT_NE(finished, nullptr) << cs.what;
        double removed = 0.0;
        const double half[3] = {2.5, 0.15, 1.5};
        for (const auto& b : *cs.boxes) {
            double v = 1.0;
            // Clips the box to the wall before measuring it, since it reaches past the faces. Each
            // ordinary window removes 1 x 0.3 x 1.2 = 0.36, and the 5.04 one counts as 5 wide.
            // Adding the volumes is right only because accepted openings do not overlap.
            for (int a = 0; a < 3; ++a) v *= std::min(b[3 + a], half[a]) - std::max(b[a], -half[a]);
            removed += v;
        }
        // Faces move by at most half a 2^-16 step when snapped.
        EXPECT_NEAR(mesh_check::volume::signed_volume(finished->mesh), 5 * 0.3 * 3 - removed, 3e-4)
            << cs.what;
        EXPECT_EQ(execution.take_effects().size(), 1u) << cs.what;
    }
    program::execute::Execution execution(2);
    EXPECT_TRUE(std::holds_alternative<NotApplicable>(
        strategy::param_rect::try_cut(execution, wall.host, wall.context())))
        << "no parametric host";
}

// The mesh cutter is added to the merged list alone, so that list is the one that decides. The
// absence of effects tells this early refusal from one made inside the rebuild, which leaves its
// statistics behind.
TEST(RectFastStep, DeclinesBeforeTheRebuildForNonBoxCutters) {
    const Wall wall;
    VoidContext context = wall.context();
    context.merged_cutters.push_back(
        {MeshCutter{box({0, 0, 0}, {1, 1, 1}), {0, 0, 0}, {1, 1, 1}, std::nullopt}});
    program::execute::Execution execution(2);
    EXPECT_FALSE(
        strategy::rect_fast::try_cut(execution, wall.host, context, 7, host_box(wall.host), 12));
    EXPECT_TRUE(execution.take_effects().empty());
}

// Windows beside the wall: the rebuild declines them as off its faces.
VoidContext windows_beside() {
    VoidContext c;
    // Has the height and depth of a real window but starts at x = 6, while the wall ends at 5.
    c.cutters = {box_cutter({6, -0.1, 1}, {7, 0.4, 2.2})};
    c.merged_cutters = synthesis::merge_rectangular_openings(c.cutters);
    return c;
}

TEST(RectFastStep, CutsTheWindowsOutOfTheWall) {
    const Wall wall;
    program::execute::Execution execution(2);
    const std::optional<Mesh> cut = strategy::rect_fast::try_cut(
        execution, wall.host, wall.context(), 7, host_box(wall.host), 12);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(exact_topology::strict_closed_mesh(*cut));
    // Faces move by at most half a 2^-16 step when snapped.
    EXPECT_NEAR(mesh_check::volume::signed_volume(*cut), 5 * 0.3 * 3 - 2 * 1 * 0.3 * 1.2, 3e-4);
    const auto effects = execution.take_effects();
    // A successful cut records two effects with the statistics first, whereas a rebuild that
    // declines leaves the statistics alone.
    ASSERT_EQ(effects.size(), 2u);
    const auto* stats = std::get_if<rect_fast::RectFastStats>(&effects.effects()[0].payload);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->fired, 1u);
    // The windows are too far apart to merge, so they count as two openings.
    EXPECT_EQ(stats->openings_cut, 2u);
}

TEST(RectFastStep, ADecliningRebuildStillLeavesItsStatistics) {
    const Wall wall;
    // The second context has no cutters at all, and it too reaches the rebuild instead of being
    // turned away earlier.
    for (const VoidContext& context : {windows_beside(), VoidContext{}}) {
        program::execute::Execution execution(2);
        EXPECT_FALSE(strategy::rect_fast::try_cut(execution, wall.host, context, 7,
                                                  host_box(wall.host), 12));
        const auto effects = execution.take_effects();
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<rect_fast::RectFastStats>(effects.effects()[0].payload));
    }
}

TEST(VoidCascade, HostBoxInWorldCoordinates) {
    Mesh far = box({0, 0, 0}, {1, 2, 3});
    far.origin = {100, 200, 300};
    // Spoils the y of the second vertex. The box must skip that value and still find the full y
    // range from the other corners.
    far.positions[4] = std::nanf("");
    EXPECT_EQ(host_box(far), (std::array<float, 6>{100, 200, 300, 101, 202, 303}));
    Mesh empty;
    empty.origin = {1, 2, 3};
    // Without vertices the box shrinks to the mesh origin, so its lower and upper bounds are
    // equal.
    EXPECT_EQ(host_box(empty), (std::array<float, 6>{1, 2, 3, 1, 2, 3}));
    Mesh partial;
    partial.positions = {1, 2};
    const float big = std::numeric_limits<float>::max();
    // Two floats are not a whole vertex, yet the list is not empty, so the bounds keep their
    // starting values. The result is inverted, and a caller cannot count on lower <= upper.
    EXPECT_EQ(host_box(partial), (std::array<float, 6>{big, big, big, -big, -big, -big}));
}

TEST(VoidCascade, OnlyAHostWithoutOpeningsComesBackByteForByte) {
    Wall wall;
    // An arbitrary value that is not a unit normal, so a step that recomputed normals would show
    // up in the byte comparison.
    wall.host.normals.assign(wall.host.positions.size(), 0.5f);
    struct Case {
        const char* what;
        VoidContext context;
        std::array<double, 3> origin;
        // A rect-fast statistics effect: the rect-fast step reached the rebuild.
        bool statistics;
    };
    // A third window touching both keeps the prism cut from taking any of them.
    wall.windows.push_back(box_cutter({2, -0.1, 1.5}, {3, 0.4, 2}));
    // Taken after the third window was added. That window touches the others at x = 2 and x = 3
    // but spans z from 1.5 to 2 instead of 1 to 2.2, so the merge leaves all three apart.
    VoidContext with_mesh = wall.context();
    Mesh far_cutter = box({1, -0.1f, 1}, {2, 0.4f, 2});
    far_cutter.origin = {0, 0, 1e-3};
    with_mesh.cutters.push_back({MeshCutter{far_cutter, {1, -0.1, 1}, {2, 0.4, 2}, std::nullopt}});
    with_mesh.merged_cutters = synthesis::merge_rectangular_openings(with_mesh.cutters);
    // A parametric host whose thickness does not match the wall, with windows beside it.
    VoidContext with_param = windows_beside();
    with_param.param_rect = wall_param({window(1.5)});
    with_param.param_rect->half_extents[1] = 0.16;
    const Case cases[] = {
        {"no openings", VoidContext{}, {0, 0, 0}, false},
        {"windows beside the wall", windows_beside(), {0, 0, 0}, true},
        {"touching windows, host far away", wall.context(), {1e5, -2e5, 10}, true},
        {"a mesh cutter", with_mesh, {0, 0, 0}, false},
        {"a parametric host", with_param, {0, 0, 0}, true},
    };
    // Only a host without openings comes back byte for byte: every other host is cut by a later
    // step (the parametric rebuild once the rectangle service exists, else the cut in the
    // wall-local frame, whose exact tail or its rectangular fallback cuts it and records the host
    // cut after the rect-fast statistics).
    for (const Case& c : cases) {
        Mesh host = wall.host;
        host.origin = c.origin;
        program::execute::Execution execution(2);
        // Hands over a copy, because the original is still needed for the byte comparison.
        auto [result, events] = cut_host_in_transaction(execution, Mesh(host), c.context, 9);
        EXPECT_EQ(tessik::test::same_bytes(result, host), c.context.cutters.empty()) << c.what;
        const auto effects = execution.take_effects();
        if (c.context.cutters.empty()) {
            EXPECT_TRUE(events.events().empty()) << c.what;
            EXPECT_TRUE(effects.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(effects.empty()) << c.what;
        // Looks at the first effect only, which relies on the rect-fast step recording before any
        // later step. The mesh cutter case expects no statistics there, since the step refuses
        // such a list before the rebuild.
        EXPECT_EQ(std::holds_alternative<rect_fast::RectFastStats>(effects.effects()[0].payload),
                  c.statistics)
            << c.what;
        const bool host_cut =
            std::any_of(effects.effects().begin(), effects.effects().end(), [](const auto& e) {
                return std::holds_alternative<program::effects::HostCutEffect>(e.payload);
            });
        // The emptiness check has to come first, because the first event is read right after it.
        const bool param_fired =
            !events.events().empty() &&
            events.events()[0] == telemetry_transaction::Event::param_rect_fired();
        EXPECT_TRUE(host_cut || param_fired) << c.what;
    }
}

// Two indices are less than one triangle. The mesh must come back equal and leave no effect, even
// though its vertex and index lists are not empty.
TEST(VoidCascade, AHostWithoutTrianglesIsNeverRecordedAsConsumed) {
    program::execute::Execution execution(2);
    Mesh two;
    two.positions = {0, 0, 0, 1, 0, 0};
    two.indices = {0, 1};
    auto [result, events] = cut_host_in_transaction(execution, Mesh(two), VoidContext{}, 3);
    EXPECT_EQ(result, two);
    EXPECT_TRUE(execution.take_effects().empty());
}

TEST(VoidEntryPoints, OnlyReferenceOpeningsNeedNoSubtraction) {
    // Opening #30 reaches only the 'Box' representation through #20, while #31 reaches both
    // 'Reference' and 'Box' through #21.
    tessik::test::IfcModel m("#1=IFCSHAPEREPRESENTATION($,'Reference','SweptSolid',());\n"
                             "#2=IFCSHAPEREPRESENTATION($,'Box','BoundingBox',());\n"
                             "#20=IFCPRODUCTDEFINITIONSHAPE($,$,(#2));\n"
                             "#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#1,#2));\n"
                             "#30=IFCOPENINGELEMENT('g',$,$,$,$,$,#20,$,$);\n"
                             "#31=IFCOPENINGELEMENT('g',$,$,$,$,$,#21,$,$);\n");
    router::GeometryRouter router;
    // The box beside the reference in #31 does not make subtraction necessary, yet a box alone in
    // #30 does. Id 99 is not in the model, and an opening that cannot be found counts as needing
    // subtraction.
    const std::pair<std::uint32_t, bool> cases[] = {{30, true}, {31, false}, {99, true}};
    for (const auto& [id, needed] : cases)
        EXPECT_EQ(opening_requires_subtraction(router, id, m.decoder), needed) << id;
}

} // namespace

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;

TEST(VoidHygiene, OpeningItemsAndVoidOutput) {
    EXPECT_FALSE(hygiene::clean_opening_item(Mesh{}, 0));
    // A lone sliver leaves nothing in every mode.
    const Mesh sliver = tessik::test::mesh_of({{0, 0, 0}, {1, 0, 0}, {0.5f, 1e-7f, 0}}, {0, 1, 2});
    for (std::uint8_t mode : {0, 1, 2})
        EXPECT_FALSE(hygiene::clean_opening_item(sliver, mode)) << int(mode);
    const Mesh cube = tessik::test::box({0, 0, 0}, {1, 1, 1});
    // The cube has no slivers, so it must come back with its triangles in the same order.
    const auto kept = hygiene::clean_opening_item(cube, 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->indices, cube.indices);
    // A closed output keeps its slivers; an open one loses them.
    Mesh closed = cube;
    hygiene::clean_void_output(closed);
    EXPECT_EQ(closed, cube);
    Mesh open = sliver;
    tessik::test::add_box(open, {5, 5, 5}, {6, 6, 6});
    // Dropping the last three indices removes one triangle of the box and leaves a hole, which
    // makes the whole mesh open.
    open.indices.resize(open.indices.size() - 3);
    // Counted after the hole was made, so the drop checked below is due to the cleaning alone.
    const std::size_t before = open.triangle_count();
    hygiene::clean_void_output(open);
    EXPECT_LT(open.triangle_count(), before);
}

} // namespace
