// Wall frames and frame projection: frames from a thickness direction, the two frame finders and
// their refusals, meshes, boxes and cutter contexts carried into a frame, and the small direction
// and box helpers of the wall-local cut.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "mesh_fixtures.hpp"
#include "router/voids/wall_frame.hpp"
#include "tessik/geometry/router/voids/voids.hpp"
#include "void_fixtures.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::test::box;
using namespace tessik::test::voids;

// The tolerance is absolute and applies to each component separately. Passing 0.0 demands equal
// values, as the penetration table near the end does; a NaN component fails at any tolerance.
void expect_vec(const Vec3& got, const Vec3& want, double tol = 1e-12, const char* what = "") {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " [" << k << "]";
}

// 10 long along x, `height` high, 0.2 thick along y, turned `degrees` about z.
Mesh wall(float height, double degrees) {
    // The box is built axis-aligned and then turned, so at 30 degrees the thickness direction
    // becomes (-0.5, 0.866, 0).
    return rotated_about_z(box({0, 0, 0}, {10, 0.2f, height}), degrees);
}

CutterKind mesh_cutter(std::optional<Vec3> direction = std::nullopt) {
    // The box runs from y = -0.1 to 0.3 and so overshoots the unturned 0.2 wall by 0.1 on both
    // sides. It is not turned with the wall. With no argument the direction stays unset, which the
    // finders treat differently from a direction that is given.
    return {MeshCutter{box({1, -0.1f, 1}, {2, 0.3f, 2}), {1, -0.1, 1}, {2, 0.3, 2}, direction}};
}

TEST(WallFrameFromDepth, HorizontalDepthsOnly) {
    // The depth need not have unit length: (1, 1, 0) comes back as (h, h, 0). The u axis is up
    // cross w, here (-h, h, 0), and v is world up, so u, v, w form a right-handed set.
    const auto diagonal = frame_project::wall_frame_from_depth({1.0, 1.0, 0.0});
    ASSERT_TRUE(diagonal);
    const double h = std::sqrt(0.5);
    expect_vec(diagonal->w_axis, {h, h, 0});
    expect_vec(diagonal->u_axis, {-h, h, 0});
    expect_vec(diagonal->v_axis, {0, 0, 1});
    EXPECT_FALSE(frame_project::wall_frame_from_depth({0.0, 0.0, 1.0}));
    // The allowed tilt ends somewhere between these two slopes: 0.3 is about 16.7 degrees off
    // horizontal and is refused, 0.2 is about 11.3 degrees and passes.
    EXPECT_FALSE(frame_project::wall_frame_from_depth({1.0, 0.0, 0.3}));
    EXPECT_TRUE(frame_project::wall_frame_from_depth({1.0, 0.0, 0.2}));
    // A zero vector has no direction to normalize, so the answer is an empty optional and not a
    // frame full of NaN.
    EXPECT_FALSE(frame_project::wall_frame_from_depth({0.0, 0.0, 0.0}));
}

TEST(HostThicknessWallFrame, ProportionsAxisAlignmentAndDirections) {
    const std::vector<CutterKind> plain{mesh_cutter()};
    const Vec3 normal = rotated_z({0, 1, 0}, 30.0);
    // With a thickness of 0.2, a height of 0.9 is 4.5 times the thickness and still counts as a
    // wall. The 0.7 used below is 3.5 times and is refused, so the cutoff lies between the two.
    for (const float height : {3.0f, 0.9f}) {
        const auto frame = local_frame::host_thickness_wall_frame(wall(height, 30.0), plain);
        ASSERT_TRUE(frame) << height;
        // The absolute value accepts either sign of the axis, since a thickness direction may
        // point out of either face. The tolerance is looser than elsewhere because the wall's
        // corners are stored as f32.
        EXPECT_NEAR(std::fabs(dot(frame->w_axis, normal)), 1.0, 1e-6) << height;
    }
    EXPECT_FALSE(local_frame::host_thickness_wall_frame(wall(0.7f, 30.0), plain));
    // From here one input changes at a time: a wall already along the world axes, then an empty
    // cutter list.
    EXPECT_FALSE(local_frame::host_thickness_wall_frame(wall(3.0f, 0.0), plain));
    EXPECT_FALSE(local_frame::host_thickness_wall_frame(wall(3.0f, 30.0), {}));
    // One cutter with its own direction is enough for a refusal, even though the first in the list
    // has none.
    const std::vector<CutterKind> directed{mesh_cutter(), mesh_cutter(Vec3{0, 1, 0})};
    EXPECT_FALSE(local_frame::host_thickness_wall_frame(wall(3.0f, 30.0), directed));
}

TEST(VerticalDepthWallFrame, EveryOpeningMustCutVertically) {
    const Mesh host = wall(3.0f, 30.0);
    // The depth points straight up while the side axes lie in the plan, turned like the host: u
    // along the wall, v across its thickness. The last field marks the direction as known.
    const OpeningFrame turned{
        {0, 0, 1}, rotated_z({1, 0, 0}, 30.0), rotated_z({0, 1, 0}, 30.0), true};
    const CutterKind framed{FramedCutter{turned, box({1, 0, 0}, {2, 0.2f, 0.5f})}};
    // The direction is neither of unit length nor pointing up, so acceptance shows that length and
    // sign do not matter, just that the cut is vertical.
    const CutterKind down{BoxCutter{{3, 0, 0}, {4, 0.2, 0.5}, Vec3{0, 0, -2}}};

    const auto frame =
        local_frame::vertical_depth_wall_frame(host, std::vector<CutterKind>{framed, down});
    ASSERT_TRUE(frame);
    EXPECT_NEAR(std::fabs(dot(frame->w_axis, rotated_z({0, 1, 0}, 30.0))), 1.0, 1e-12);

    struct Case {
        const char* name;
        CutterKind extra;
    };
    // The two accepted cutters stay in the list for these cases, so a refusal can come from
    // nothing but the added one.
    for (const Case& c :
         {Case{"no direction", mesh_cutter()}, Case{"tilted", mesh_cutter(Vec3{0.3, 0, 1})},
          Case{"zero", mesh_cutter(Vec3{0, 0, 0})},
          Case{"framed without a known direction",
               {FramedCutter{OpeningFrame{turned.depth, turned.u_axis, turned.v_axis, false},
                             box({1, 0, 0}, {2, 0.2f, 0.5f})}}}})
        EXPECT_FALSE(local_frame::vertical_depth_wall_frame(
            host, std::vector<CutterKind>{framed, down, c.extra}))
            << c.name;
    // Without a framed cutter with horizontal side axes, or for a wall along a world axis.
    EXPECT_FALSE(local_frame::vertical_depth_wall_frame(host, std::vector<CutterKind>{down}));
    EXPECT_FALSE(
        local_frame::vertical_depth_wall_frame(wall(3.0f, 0.0), std::vector<CutterKind>{framed}));
}

TEST(FrameProjection, MeshAndBoxInFrameCoordinates) {
    const auto frame = frame_project::wall_frame_from_depth(rotated_z({0, 1, 0}, 30.0));
    ASSERT_TRUE(frame);
    Mesh m = wall(3.0f, 30.0);
    // These fields get values other than their defaults so that the checks below can tell a field
    // that was carried over from one that was reset.
    m.origin = {100.0, 200.0, 0.0};
    m.welded = 1;
    m.in_rtc_frame = 1;
    m.plane_tags = std::vector<std::array<double, 4>>(m.triangle_count());
    m.normals.assign(m.positions.size(), 0.0f);
    // World up is the frame's v axis, so a normal of (0, 0, 1) must come out as (0, 1, 0). That is
    // why component 1 is checked below.
    for (std::size_t i = 0; i < m.normals.size(); i += 3) m.normals[i + 2] = 1.0f;
    const Vec3 centre{1.0, 0.0, 0.0};
    const Mesh local = frame_project::mesh_to_frame(m, *frame, centre);
    EXPECT_EQ(local.origin, m.origin);
    EXPECT_EQ(local.in_rtc_frame, 1);
    EXPECT_EQ(local.welded, 0);
    EXPECT_FALSE(local.plane_tags);
    EXPECT_EQ(local.indices, m.indices);
    ASSERT_EQ(local.normals.size(), m.normals.size());
    EXPECT_NEAR(local.normals[1], 1.0f, 1e-6f);
    // The checks compare sizes and not positions, so they do not depend on the centre passed in.
    // Length, height and thickness land on axes 0, 1 and 2.
    const auto bounds = frame_project::project_aabb_in_frame(m, *frame, centre);
    ASSERT_TRUE(bounds);
    // In the frame the wall is an axis-aligned box 10 x 3 x 0.2 (up to the f32 rotation).
    EXPECT_NEAR(bounds->max[0] - bounds->min[0], 10.0, 1e-5);
    EXPECT_NEAR(bounds->max[1] - bounds->min[1], 3.0, 1e-5);
    EXPECT_NEAR(bounds->max[2] - bounds->min[2], 0.2, 1e-5);
    EXPECT_FALSE(frame_project::project_aabb_in_frame(Mesh{}, *frame, centre));
}

TEST(OpeningsInFrame, AlignedFramedCuttersBecomeBoxes) {
    const auto frame = frame_project::wall_frame_from_depth(rotated_z({0, 1, 0}, 30.0));
    ASSERT_TRUE(frame);
    // The opening turns with the wall, which makes its faces parallel to the frame axes and lets
    // it become a plain box there.
    const Mesh opening = rotated_about_z(box({1, -0.1f, 1}, {2, 0.3f, 2}), 30.0);
    const Vec3 along = frame->u_axis, across = frame->w_axis;
    // The third axis is depth cross u, so it stays perpendicular to whichever pair is passed.
    const auto framed = [&](Vec3 depth, Vec3 u, bool known) {
        return CutterKind{FramedCutter{
            OpeningFrame{depth,
                         u,
                         {depth[1] * u[2] - depth[2] * u[1], depth[2] * u[0] - depth[0] * u[2],
                          depth[0] * u[1] - depth[1] * u[0]},
                         known},
            opening}};
    };
    VoidContext context;
    // The order matters: the checks below find the converted cutters by the same positions, 0 to
    // 4.
    context.merged_cutters = {
        framed(across, along, false),
        framed(across, along, true),
        framed(along, across, true),
        // Turned 20 degrees about the wall's normal: not aligned in the frame.
        framed(across,
               {along[0] * std::cos(20 * DEG), along[1] * std::cos(20 * DEG), std::sin(20 * DEG)},
               true),
        {MeshCutter{opening, {}, {}, std::nullopt}}};
    const auto in_frame = wall_local_frame::openings_in_frame(context, *frame, {0, 0, 0});
    ASSERT_TRUE(in_frame);
    ASSERT_EQ(in_frame->cutters.size(), 5u);
    const auto* unknown = std::get_if<BoxCutter>(&in_frame->cutters[0].value);
    const auto* through = std::get_if<BoxCutter>(&in_frame->cutters[1].value);
    const auto* sideways = std::get_if<BoxCutter>(&in_frame->cutters[2].value);
    ASSERT_TRUE(unknown && through && sideways);
    // Without a known direction the cutter gets the wall's thickness axis, the same result as the
    // known one beside it.
    expect_vec(*unknown->direction, {0, 0, 1});
    expect_vec(*through->direction, {0, 0, 1});
    expect_vec(*sideways->direction, {1, 0, 0}, 1e-9);
    // The opening runs from -0.1 to 0.3 across the wall, hence 0.4.
    EXPECT_NEAR(unknown->max[2] - unknown->min[2], 0.4, 1e-5);
    const auto* turned = std::get_if<MeshCutter>(&in_frame->cutters[3].value);
    ASSERT_TRUE(turned);
    expect_vec(*turned->direction, {0, 0, 1}, 1e-9);
    const auto* plain = std::get_if<MeshCutter>(&in_frame->cutters[4].value);
    ASSERT_TRUE(plain);
    expect_vec(*plain->direction, {0, 0, 1});
    // Exact equality holds because both sides come from the same projection with the same centre.
    EXPECT_EQ(plain->mesh, frame_project::mesh_to_frame(opening, *frame, {0, 0, 0}));
    EXPECT_FALSE(in_frame->merged_cutters.empty());

    VoidContext with_box = context;
    // A single box cutter among the merged ones refuses the whole context, although the other five
    // convert.
    with_box.merged_cutters.push_back({BoxCutter{{0, 0, 0}, {1, 1, 1}, std::nullopt}});
    EXPECT_FALSE(wall_local_frame::openings_in_frame(with_box, *frame, {0, 0, 0}));
    // Having no cutters is not a refusal: the optional is filled and its lists are empty.
    const auto empty = wall_local_frame::openings_in_frame(VoidContext{}, *frame, {0, 0, 0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->cutters.empty() && empty->merged_cutters.empty());
}

TEST(WallFrameGeom, ExtentAlongAxis) {
    const std::vector<float> points{0, 0, 0, 3, 4, 0, std::nanf(""), 1, 1};
    // The points project to 0 and 3 * 0.6 + 4 * 0.8 = 5. The point with a NaN is skipped and does
    // not spoil the result.
    const auto [finite, extent] = geom::extent_along_axis(points, {0.6, 0.8, 0.0});
    EXPECT_TRUE(finite);
    EXPECT_NEAR(extent, 5.0, 1e-12);
    // Two values do not make a point. The flag must be tested before the extent is used, since the
    // extent is then minus infinity.
    const std::vector<float> none{1, 2};
    const auto [none_finite, none_extent] = geom::extent_along_axis(none, {1, 0, 0});
    EXPECT_FALSE(none_finite);
    EXPECT_EQ(none_extent, -std::numeric_limits<double>::infinity());
}

TEST(WallFrameGeom, RotateAndNormalize) {
    // The first three arguments are the images of x, y and z: (2, 0, 0) becomes 2 * (0, 1, 0) and
    // is then scaled to unit length.
    const auto w = geom::rotate_and_normalize({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {2, 0, 0});
    ASSERT_TRUE(w);
    expect_vec(*w, {0, 1, 0});
    const auto zero = geom::rotate_and_normalize({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0});
    ASSERT_FALSE(zero);
    const auto* geometry = zero.error().get_if<Error::Geometry>();
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->message, "Zero-length direction vector");
}

TEST(WallFrameGeom, SpatialClusterCount) {
    const auto at = [](double x) { return LocalBox{{x, 0, 0}, {x + 1, 1, 1}}; };
    struct Case {
        const char* name;
        std::vector<LocalBox> boxes;
        std::size_t groups;
    };
    // Boxes are one unit wide, so the gap is the difference in x less 1. A gap of 0.0005 still
    // joins and 0.002 does not. The chain is listed out of order to show that groups also merge
    // when the linking box comes later.
    for (const Case& c :
         {Case{"none", {}, 0}, Case{"one", {at(0)}, 1},
          Case{"0.0005 apart", {at(0), at(1.0005)}, 1}, Case{"0.002 apart", {at(0), at(1.002)}, 2},
          Case{"a chain links the ends", {at(0), at(3.0), at(2.0005), at(1.0)}, 1},
          Case{"two pairs", {at(0), at(10), at(0.5), at(10.5)}, 2}})
        EXPECT_EQ(geom::spatial_cluster_count(c.boxes), c.groups) << c.name;
}

TEST(WallFrameGeom, InferBoxPenetrationDir) {
    const Vec3 host_min{0, 0, 0}, host_max{5, 3, 3};
    struct Case {
        const char* name;
        Vec3 lo, hi, dir;
    };
    // An axis the cutter passes right through wins even when another extent is smaller: 3.2 along
    // y beats 1 along x. Otherwise the smallest extent decides, and x wins a tie. The sizes of
    // 0.125 are exact in binary, so that tie is a true one. The last case reaches 1e-7 outside the
    // host, which is too little to count as an overhang.
    for (const Case& c :
         {Case{"through along y", {1, -0.1, 1}, {2, 3.1, 2}, {0, 1, 0}},
          Case{"inside, flat in z", {1, 0.5, 1}, {2, 0.7, 1.1}, {0, 0, 1}},
          Case{"inside, 1 x 2 x 0.5", {1, 0.5, 1}, {2, 2.5, 1.5}, {0, 0, 1}},
          Case{"inside, thinnest in y", {1, 1, 1}, {2, 1.1, 2}, {0, 1, 0}},
          Case{"inside, x and y tie", {1, 1, 1}, {1.125, 1.125, 2}, {1, 0, 0}},
          Case{"overhang below the threshold", {1, -1e-7, 1}, {1.125, 1.125, 2}, {1, 0, 0}}})
        expect_vec(geom::infer_box_penetration_dir(c.lo, c.hi, host_min, host_max), c.dir, 0.0,
                   c.name);
}

} // namespace
