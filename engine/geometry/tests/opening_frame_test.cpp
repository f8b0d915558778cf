// Opening frame inference: frames of a depth direction, normal clusters and the choice of the
// depth axis, rectangular box recognition, axis alignment, and the clustering of opening
// directions.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "mesh_fixtures.hpp"
#include "router/voids/opening_frame.hpp"
#include "router/voids/wall_frame.hpp"
#include "void_fixtures.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::test::box;
using namespace tessik::test::voids;

// Compares component by component within 1e-12, so the sign counts: {0, 0, 1} and {0, 0, -1}
// differ here, whereas expect_parallel takes them as equal.
void expect_vec(const Vec3& got, const Vec3& want, const char* what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << what << " [" << k << "]";
}

// Parallel or antiparallel within rounding.
void expect_parallel(const Vec3& got, const Vec3& want, const char* what) {
    // The absolute cosine shows parallel vectors only when both have unit length. A tolerance of
    // 1e-6 on it lets through an angle of about 0.0014 rad, or 0.08 degrees.
    EXPECT_NEAR(std::fabs(dot(got, want)), 1.0, 1e-6) << what;
}

// Every triangle with its own three vertices.
Mesh soup(const Mesh& m) {
    Mesh out;
    for (std::uint32_t i : m.indices) {
        out.positions.insert(out.positions.end(), m.positions.begin() + 3 * i,
                             m.positions.begin() + 3 * i + 3);
        // The size is read before the push, so the new indices run 0, 1, 2 and so on. Triangle t
        // then owns vertices 3t to 3t + 2, and moving them leaves its neighbours where they are.
        out.indices.push_back(std::uint32_t(out.indices.size()));
    }
    return out;
}

// A closed prism of height h over a counter-clockwise convex ring.
Mesh prism(const std::vector<std::array<float, 2>>& ring, float h) {
    Mesh m;
    for (float z : {0.0f, h})
        for (const auto& p : ring) m.positions.insert(m.positions.end(), {p[0], p[1], z});
    const auto n = std::uint32_t(ring.size());
    // Both caps are fans from the ring's first point, which is why the ring must be convex. The
    // bottom fan is wound backwards to face -z; the top ring starts at vertex n and keeps the
    // ring's order to face +z.
    for (std::uint32_t i = 1; i + 1 < n; ++i) {
        m.indices.insert(m.indices.end(), {0, i + 1, i});
        m.indices.insert(m.indices.end(), {n, n + i, n + i + 1});
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        // The last edge wraps round to point 0. For an edge from {0, 0} to {1, 0} the winding
        // gives the normal -y, which points out of a counter-clockwise ring.
        const std::uint32_t j = (i + 1) % n;
        m.indices.insert(m.indices.end(), {i, j, n + j, i, n + j, n + i});
    }
    return m;
}

TEST(OpeningFrameFromDepth, AuxiliaryAxisAndDegenerateLength) {
    // The length of 2 is divided out. In this case and the next one, u cross v gives the depth, so
    // the frame is right-handed.
    const auto z = OpeningFrame::from_depth({0.0, 0.0, 2.0});
    ASSERT_TRUE(z);
    expect_vec(z->depth, {0, 0, 1}, "depth");
    expect_vec(z->u_axis, {1, 0, 0}, "u");
    expect_vec(z->v_axis, {0, 1, 0}, "v");
    EXPECT_TRUE(z->from_direction);
    const auto x = OpeningFrame::from_depth({1.0, 0.0, 0.0});
    ASSERT_TRUE(x);
    expect_vec(x->u_axis, {0, 1, 0}, "u");
    expect_vec(x->v_axis, {0, 0, 1}, "v");
    // A length of 1e-13 is refused just like zero: it is too short to give a direction.
    EXPECT_FALSE(OpeningFrame::from_depth({1e-13, 0.0, 0.0}));
    EXPECT_FALSE(OpeningFrame::from_depth({0.0, 0.0, 0.0}));
}

TEST(InferOpeningFrame, CubeDepthWithAndWithoutAHint) {
    const Mesh cube = box({0, 0, 0}, {1, 1, 1});
    // Equal extents: the first cluster (the fixture's first face is the bottom) stays chosen.
    const auto plain = opening_frame::infer_opening_frame(cube, std::nullopt);
    ASSERT_TRUE(plain);
    expect_vec(plain->depth, {0, 0, -1}, "depth");
    EXPECT_FALSE(plain->from_direction);
    // The same axis as without a hint, so only from_direction tells the two frames apart.
    const auto hinted = opening_frame::infer_opening_frame(cube, Vec3{0.0, 0.0, -1.0});
    ASSERT_TRUE(hinted);
    expect_vec(hinted->depth, {0, 0, -1}, "depth");
    EXPECT_TRUE(hinted->from_direction);
    // A hint picks the nearest cluster and its sign.
    const auto sideways = opening_frame::infer_opening_frame(cube, Vec3{0.1, 2.0, 0.3});
    ASSERT_TRUE(sideways);
    // The depth is the face normal itself, not the normalised hint, whose x would be about 0.05
    // and fail the 1e-12 tolerance.
    expect_vec(sideways->depth, {0, 1, 0}, "depth");
}

TEST(InferOpeningFrame, ThinBoxTakesItsThinAxis) {
    const auto frame =
        opening_frame::infer_opening_frame(box({0, 0, 0}, {1, 1, 0.1f}), std::nullopt);
    ASSERT_TRUE(frame);
    expect_parallel(frame->depth, {0, 0, 1}, "depth");
}

TEST(InferOpeningFrame, TwoNormalDirectionsFallBackToTheHint) {
    Mesh two;
    // The first triangle faces +z and the second -x. Two directions do not make a full frame, so
    // without a hint there is no answer, and with one the frame is built from the hint alone,
    // diagonal and not snapped to a face.
    two.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0};
    two.indices = {0, 1, 2, 3, 4, 5};
    EXPECT_FALSE(opening_frame::infer_opening_frame(two, std::nullopt));
    const auto hinted = opening_frame::infer_opening_frame(two, Vec3{1.0, 1.0, 0.0});
    ASSERT_TRUE(hinted);
    EXPECT_EQ(*hinted, *OpeningFrame::from_depth({1.0, 1.0, 0.0}));
}

TEST(InferOpeningFrame, RotatedBoxIsRectangularWithItsOwnFrame) {
    // 1 wide, 0.3 deep, 2 high, turned 15 degrees about z.
    const Mesh opening = rotated_about_z(box({-0.5f, -0.15f, 0}, {0.5f, 0.15f, 2}), 15.0);
    const Vec3 along = rotated_z({1, 0, 0}, 15.0), across = rotated_z({0, 1, 0}, 15.0);
    EXPECT_TRUE(opening_frame::is_rectangular_box_mesh(opening));
    const auto frame = opening_frame::infer_opening_frame(opening, std::nullopt);
    ASSERT_TRUE(frame);
    expect_parallel(frame->depth, across, "depth");
    // Which of width and height becomes u is left open; v must then be the other one.
    const bool u_along = std::fabs(dot(frame->u_axis, along)) > 0.5;
    expect_parallel(frame->u_axis, u_along ? along : Vec3{0, 0, 1}, "u");
    expect_parallel(frame->v_axis, u_along ? Vec3{0, 0, 1} : along, "v");
    // A triple product of magnitude 1 shows the three axes to be orthonormal, with either
    // handedness.
    EXPECT_NEAR(std::fabs(dot(cross(frame->depth, frame->u_axis), frame->v_axis)), 1.0, 1e-9);
    EXPECT_FALSE(frame->from_direction);
    // Oblique: the classification keeps it as a framed cutter.
    EXPECT_FALSE(frame->is_axis_aligned());

    const auto hinted = opening_frame::infer_opening_frame(opening, rotated_z({0, -1, 0}, 15.0));
    ASSERT_TRUE(hinted);
    // No absolute value here: the depth must also take the hint's sign.
    EXPECT_GT(dot(hinted->depth, rotated_z({0, -1, 0}, 15.0)), 1.0 - 1e-6);
    EXPECT_TRUE(hinted->from_direction);

    // The same turn of a triangular prism is no rectangular box.
    const Mesh wedge = rotated_about_z(prism({{0, 0}, {1, 0}, {0, 0.3f}}, 2), 15.0);
    EXPECT_FALSE(opening_frame::is_rectangular_box_mesh(wedge));
}

TEST(RectangularBoxMesh, PlaneOffsetsAndNormalClasses) {
    const Mesh cube = soup(box({0, 0, 0}, {1, 1, 1}));
    EXPECT_TRUE(opening_frame::is_rectangular_box_mesh(cube));
    // The fixture's top face is its second quad (triangles 2 and 3); triangle 3 is lifted.
    for (const auto& [lift, rectangular] : {std::pair{0.0005f, true}, std::pair{0.002f, false}}) {
        Mesh lifted = cube;
        // Vertices 9 to 11 belong to triangle 3 alone because the cube went through soup. Its
        // plane moves to z = 1.0005 or 1.002 while triangle 2 stays at 1, so the permitted offset
        // within one face lies between 0.0005 and 0.002.
        for (std::size_t v = 9; v < 12; ++v) lifted.positions[3 * v + 2] += lift;
        EXPECT_EQ(opening_frame::is_rectangular_box_mesh(lifted), rectangular) << lift;
    }
    // The slanted side adds a fourth normal direction.
    EXPECT_FALSE(opening_frame::is_rectangular_box_mesh(prism({{0, 0}, {1, 0}, {0, 1}}, 1)));
    // A parallelogram prism has three pairs of parallel faces like a box, but its side normals
    // meet at 60 degrees, so counting directions is not enough.
    const float c = float(std::cos(60 * DEG)), s = float(std::sin(60 * DEG));
    EXPECT_FALSE(
        opening_frame::is_rectangular_box_mesh(prism({{0, 0}, {1, 0}, {1 + c, s}, {c, s}}, 1)));
    EXPECT_FALSE(opening_frame::is_rectangular_box_mesh(Mesh{}));
}

TEST(OpeningFrameAlignment, WithinOneDegreeOfTheAxes) {
    const auto frame_at = [](double degrees) {
        return OpeningFrame{
            rotated_z({1, 0, 0}, degrees), rotated_z({0, 1, 0}, degrees), {0, 0, 1}, false};
    };
    EXPECT_TRUE(frame_at(0.5).is_axis_aligned());
    EXPECT_FALSE(frame_at(2.0).is_axis_aligned());
    const auto wall = frame_project::wall_frame_from_depth(rotated_z({0, 1, 0}, 30.0));
    ASSERT_TRUE(wall);
    // Half a degree off the wall's 30 degrees passes, 20 degrees off does not. The same 30.5
    // degree frame fails against the world axes below, so the result depends on the reference
    // frame.
    EXPECT_TRUE(frame_at(30.5).is_axis_aligned_in(*wall));
    EXPECT_FALSE(frame_at(50.0).is_axis_aligned_in(*wall));
    EXPECT_FALSE(frame_at(30.5).is_axis_aligned());
}

TEST(ClusterPrismDirections, DistinctDirectionsUpTo65) {
    // Directions 180/66 degrees apart in plan: |cos| < 0.999 for every pair.
    std::vector<std::optional<Vec3>> dirs;
    // The step is 2.73 degrees with a cosine of about 0.9989. The last direction, at 177.27
    // degrees, is just as far from the first one's opposite, so no pair merges.
    for (int k = 0; k < 66; ++k) dirs.push_back(rotated_z({1, 0, 0}, k * 180.0 / 66.0));
    EXPECT_FALSE(opening_frame::cluster_prism_directions(dirs));
    dirs.pop_back();
    const auto kept = opening_frame::cluster_prism_directions(dirs);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 65u);

    const std::vector<std::optional<Vec3>> pair{Vec3{0, 0, 1}, std::nullopt, Vec3{0, 0, -1},
                                                Vec3{1, 0, 0}};
    const auto two = opening_frame::cluster_prism_directions(pair);
    ASSERT_TRUE(two);
    // The empty entry is skipped and -z joins +z, because opposite directions count as one; the
    // direction met first is kept.
    EXPECT_EQ(*two, (std::vector<Vec3>{{0, 0, 1}, {1, 0, 0}}));
    // No input gives an empty list, which differs from the missing result for too many directions.
    EXPECT_EQ(opening_frame::cluster_prism_directions({}), std::vector<Vec3>{});
}

TEST(MeshFacets, SkipsBadIndicesAndZeroArea) {
    Mesh m;
    m.positions = {0, 0, 0, 2, 0, 0, 0, 2, 0, 4, 0, 0};
    // Triangle 0, 1, 3 lies on one line and index 9 is past the four vertices, so only the first
    // triangle remains.
    m.indices = {0, 1, 2, 0, 1, 3, 0, 1, 9};
    const auto facets = opening_frame::mesh_facets(m, true);
    ASSERT_EQ(facets.size(), 1u);
    expect_vec(facets[0].normal, {0, 0, 1}, "normal");
    // The weight is the length of the edge cross product, twice the triangle's area of 2. With the
    // flag off, the facet is still returned but weighs 0.
    EXPECT_DOUBLE_EQ(facets[0].weight, 4.0);
    EXPECT_DOUBLE_EQ(opening_frame::mesh_facets(m, false)[0].weight, 0.0);
}

} // namespace
