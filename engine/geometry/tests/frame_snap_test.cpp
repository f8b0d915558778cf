// Frame-plane snapping: clusters of nearly equal coordinates, the touching-opening list, snapping
// a host and its cutters onto shared planes, and the volume and closure checks of a snap re-run.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "mesh_fixtures.hpp"
#include "router/voids/frame_snap.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::test::box;

TEST(AxisClusters, RunsGapsAndSpans) {
    const double tol = 1e-4;
    const AxisClusters one = AxisClusters::build({1.00007, 1.0, 1.00003}, tol);
    ASSERT_EQ(one.clusters.size(), 1u);
    EXPECT_EQ(one.clusters[0], (PlaneCluster{1.0, 1.00007, double(float(1.00003))}));
    for (double v : {1.0, 1.00003, 1.00007}) EXPECT_EQ(one.snap(v), double(float(1.00003)));
    EXPECT_EQ(one.snap(1.00008), 1.00008);
    EXPECT_TRUE(std::isnan(one.snap(std::nan(""))));

    EXPECT_TRUE(AxisClusters::build({1.0, 1.00015}, tol).clusters.empty());
    std::vector<double> wide;
    for (int i = 0; i < 9; ++i) wide.push_back(2.0 + i * 0.9 * tol);
    EXPECT_TRUE(AxisClusters::build(wide, tol).clusters.empty());
    EXPECT_TRUE(AxisClusters::build({3.0}, tol).clusters.empty());

    // Non-finite values are left out; two runs make two sorted clusters.
    const AxisClusters two =
        AxisClusters::build({5.0, std::nan(""), 0.0, 5.00001, INFINITY, 0.00002}, tol);
    ASSERT_EQ(two.clusters.size(), 2u);
    EXPECT_EQ(two.clusters[0].lo, 0.0);
    EXPECT_EQ(two.clusters[1].hi, 5.00001);
    EXPECT_EQ(two.snap(2.5), 2.5);
}

TEST(TouchingOpenings, FlushFacesTouchThroughOpeningsDoNot) {
    const Vec3 hmin{0, 0, 0}, hmax{5, 0.3, 3};
    const std::vector<CutterKind> cutters{
        // Through the wall: overhangs on both sides.
        {BoxCutter{{1, -0.1, 1}, {2, 0.4, 2}, std::nullopt}},
        // Only touching the host's far face.
        {BoxCutter{{1, 0.3, 1}, {2, 0.5, 2}, std::nullopt}},
        // Apart from the host.
        {BoxCutter{{1, 0.5, 1}, {2, 0.7, 2}, std::nullopt}},
        // A framed cutter's box is its mesh's: flush below the host's bottom.
        {FramedCutter{OpeningFrame{}, box({1, 0, -1}, {2, 0.3f, 0})}},
        // A mesh cutter's own box counts, not its mesh's.
        {MeshCutter{box({1, 0, 3}, {2, 0.3f, 4}), {1, 0, 3.5}, {2, 0.3, 4}, std::nullopt}}};
    EXPECT_EQ(frame_snap::touching_openings(cutters, hmin, hmax, 1e-6),
              (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(frame_snap::touching_openings(cutters, hmin, hmax, 0.6),
              (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

// Coordinates moved off their planes by -1e-7, 0 or +1e-7 (at least one f32 step where 1e-7 is
// below the coordinate's resolution), differently for neighbouring vertices.
Mesh jittered(Mesh m, int seed) {
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
        const int j =
            int(((std::uint32_t(i) + 1) * 2654435761u + std::uint32_t(seed)) >> 28) % 3 - 1;
        if (j == 0) continue;
        const float p = m.positions[i];
        float q = float(double(p) + j * 1e-7);
        if (q == p) q = std::nextafter(p, j > 0 ? INFINITY : -INFINITY);
        m.positions[i] = q;
    }
    return m;
}

std::set<float> values_on_axis(const Mesh& m, std::size_t k) {
    std::set<float> out;
    for (std::size_t i = k; i < m.positions.size(); i += 3) out.insert(m.positions[i]);
    return out;
}

TEST(SnapToFramePlanes, WallAndCutterFacesMeetOnOnePlanePerCluster) {
    // Four vertices per face, so the jitter opens every edge of the wall.
    Mesh host = jittered(synthesis::make_box_mesh({0, 0, 0}, {5, 0.3, 3}), 0);
    ASSERT_FALSE(mesh_check::closure::directed_closed_exact(host));
    ASSERT_GT(values_on_axis(host, 1).size(), 4u);
    std::vector<CutterKind> cutters{
        {MeshCutter{jittered(synthesis::make_box_mesh({1, -0.1, 1}, {2, 0.4, 2}), 1),
                    {1 + 1e-7, -0.1, 1},
                    {2, 0.4 - 1e-7, 2},
                    Vec3{0, 1, 0}}},
        // Flush on the wall's far face.
        {BoxCutter{{3, 0.3 + 1e-7, 1}, {4 - 1e-7, 0.6, 2 + 1e-7}, Vec3{0, 1, 0}}}};
    frame_snap::snap_to_frame_planes(host, cutters, std::nullopt, 1e-5);

    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(host));
    EXPECT_TRUE(frame_snap::closed_and_consistently_wound(host));
    EXPECT_EQ(values_on_axis(host, 0).size(), 2u);
    EXPECT_EQ(values_on_axis(host, 1).size(), 2u);
    EXPECT_EQ(values_on_axis(host, 2).size(), 2u);
    const auto& mesh = std::get<MeshCutter>(cutters[0].value);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(values_on_axis(mesh.mesh, k).size(), 2u) << k;
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(mesh.mesh));
    // The mesh cutter's box corners moved onto the planes of its mesh.
    EXPECT_EQ(mesh.min[0], double(*values_on_axis(mesh.mesh, 0).begin()));
    EXPECT_EQ(mesh.max[1], double(*values_on_axis(mesh.mesh, 1).rbegin()));
    // The box cutter's near face lies on the wall's far face.
    const auto& flush = std::get<BoxCutter>(cutters[1].value);
    EXPECT_EQ(flush.min[1], double(*values_on_axis(host, 1).rbegin()));
    EXPECT_EQ(flush.max[2], double(*values_on_axis(mesh.mesh, 2).rbegin()));
    EXPECT_EQ(flush.direction, (Vec3{0, 1, 0}));
}

TEST(SnapToFramePlanes, CuttersOutsideTheSubsetStayPut) {
    const Mesh wall = box({0, 0, 0}, {5, 0.3f, 3});
    const Mesh near_face = box({1, 0.3f + 3e-7f, 1}, {2, 0.6f, 2});
    std::vector<CutterKind> cutters{
        {MeshCutter{near_face, {1, 0.3, 1}, {2, 0.6, 2}, std::nullopt}},
        {MeshCutter{near_face, {1, 0.3, 1}, {2, 0.6, 2}, std::nullopt}}};
    Mesh host = wall;
    const std::vector<std::size_t> subset{1};
    frame_snap::snap_to_frame_planes(host, cutters, std::span<const std::size_t>(subset), 1e-5);
    EXPECT_EQ(std::get<MeshCutter>(cutters[0].value).mesh, near_face);
    EXPECT_NE(std::get<MeshCutter>(cutters[1].value).mesh, near_face);
    EXPECT_EQ(values_on_axis(std::get<MeshCutter>(cutters[1].value).mesh, 1)
                  .count(*values_on_axis(host, 1).rbegin()),
              1u);
    // A lone coordinate (x = 5 of the host has no partner) never moves.
    EXPECT_EQ(*values_on_axis(host, 0).rbegin(), 5.0f);
}

TEST(FrameSnapChecks, EnclosedVolumeAndClosure) {
    Mesh cube = box({0, 0, 0}, {1, 1, 1});
    EXPECT_DOUBLE_EQ(frame_snap::enclosed_volume(cube), 1.0);
    Mesh reversed = cube;
    tessik::test::reverse_all(reversed);
    EXPECT_DOUBLE_EQ(frame_snap::enclosed_volume(reversed), -1.0);
    EXPECT_TRUE(std::signbit(frame_snap::enclosed_volume(Mesh{})));
    EXPECT_EQ(frame_snap::enclosed_volume(Mesh{}), 0.0);

    EXPECT_TRUE(frame_snap::closed_and_consistently_wound(cube));
    EXPECT_TRUE(frame_snap::closed_as_emitted(cube));
    Mesh missing = cube;
    missing.indices.resize(33);
    EXPECT_FALSE(frame_snap::closed_and_consistently_wound(missing));
    EXPECT_FALSE(frame_snap::closed_as_emitted(missing));
    // Consistent winding, not outward winding: the inside-out cube passes too.
    EXPECT_TRUE(frame_snap::closed_and_consistently_wound(reversed));
    // A flat sliver along an edge opens the mesh as stored but not as emitted.
    Mesh sliver = cube;
    sliver.positions.insert(sliver.positions.end(), {0.5f, 0, 0});
    sliver.indices.insert(sliver.indices.end(), {0, 1, 8});
    EXPECT_FALSE(frame_snap::closed_and_consistently_wound(sliver));
    EXPECT_TRUE(frame_snap::closed_as_emitted(sliver));
    EXPECT_FALSE(frame_snap::closed_as_emitted(Mesh{}));
}

} // namespace
