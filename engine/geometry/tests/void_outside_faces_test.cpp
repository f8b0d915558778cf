// Faces outside the host: which subtraction outcome is kept, the point-to-surface distance test,
// and the sweep that drops a cut result's faces lying clearly outside the host solid.
#include <gtest/gtest.h>

#include "mesh_fixtures.hpp"
#include "router/voids/sweep.hpp"
#include "void_fixtures.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::test::add_box;
using tessik::test::box;
using namespace tessik::test::voids;

Mesh unit_cube() {
    return box({0, 0, 0}, {1, 1, 1});
}

// The corners of the first `count` triangles (all when absent), in triangle order: what a mesh
// draws, whatever its vertex numbering.
std::vector<std::array<float, 3>> corners(const Mesh& m, std::size_t count = std::size_t(-1) / 3) {
    std::vector<std::array<float, 3>> out;
    for (std::size_t i = 0; i < m.indices.size() && i < 3 * count; ++i) {
        const float* p = m.positions.data() + 3 * std::size_t(m.indices[i]);
        out.push_back({p[0], p[1], p[2]});
    }
    return out;
}

TEST(MeshToKeep, ChangedAlwaysComputedOnlyWhenTheCountMoved) {
    const Mesh host = unit_cube();
    const Mesh same_count = box({0, 0, 0}, {1, 1, 0.5f});
    Mesh fewer = same_count;
    fewer.indices.resize(30);
    EXPECT_TRUE(sweep::mesh_to_keep(csg::Changed{same_count}, host));
    EXPECT_FALSE(sweep::mesh_to_keep(csg::Remeshed{same_count}, host));
    const std::optional<Mesh> kept = sweep::mesh_to_keep(csg::Remeshed{fewer}, host);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, fewer);
    EXPECT_FALSE(sweep::mesh_to_keep(csg::Rejected{csg::GroupReject::BudgetTripped}, host));
}

TEST(PointMeshDistance, WithinOrBeyondAMillimetre) {
    Mesh tri;
    add_triangle(tri, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    struct Case {
        const char* name;
        Vec3 point;
        bool exceeds;
    };
    for (const Case& c : {Case{"above the face", {0.2, 0.2, 0.0009}, false},
                          Case{"further above the face", {0.2, 0.2, 0.0011}, true},
                          Case{"beside an edge", {0.5, -0.0009, 0.0}, false},
                          Case{"beyond a vertex", {1.0011, 0.0, 0.0}, true},
                          Case{"beyond the hypotenuse", {0.5008, 0.5008, 0.0}, true},
                          Case{"at a vertex", {0.0, 1.0, 0.0}, false}})
        EXPECT_EQ(sweep::point_mesh_distance_exceeds(tri, c.point), c.exceeds) << c.name;
    EXPECT_TRUE(sweep::point_mesh_distance_exceeds(Mesh{}, {0.0, 0.0, 0.0}));
}

TEST(DropFacesOutsideHost, StrayTriangleGoesSurfaceTriangleStays) {
    const Mesh host = unit_cube();
    Mesh result = unit_cube();
    result.normals.assign(result.positions.size(), 0.0f);
    // Lies in the host's top face.
    add_triangle(result, {0.2f, 0.2f, 1}, {0.4f, 0.2f, 1}, {0.2f, 0.4f, 1});
    // Floats 0.01 above it.
    add_triangle(result, {0.2f, 0.2f, 1.01f}, {0.4f, 0.2f, 1.01f}, {0.2f, 0.4f, 1.01f});
    result.normals.resize(result.positions.size(), 1.0f);
    result.plane_tags.emplace();
    for (std::size_t t = 0; t < result.triangle_count(); ++t)
        result.plane_tags->push_back({double(t), 0.0, 0.0, 1.0});
    const Mesh swept = sweep::drop_faces_outside_host(result, host);
    ASSERT_EQ(swept.triangle_count(), 13u);
    EXPECT_EQ(swept.vertex_count(), 11u);
    EXPECT_EQ(swept.normals.size(), swept.positions.size());
    EXPECT_EQ(corners(swept), corners(result, 13));
    // Per-triangle plane tags stay with their triangles.
    ASSERT_TRUE(swept.plane_tags);
    EXPECT_EQ(*swept.plane_tags,
              std::vector(result.plane_tags->begin(), result.plane_tags->begin() + 13));
}

TEST(DropFacesOutsideHost, SurfaceVerticesWithAnOutsideCentroidInTwoShells) {
    // Two separate boxes: their shells' boxes are apart, so the host is swept.
    Mesh host = unit_cube();
    add_box(host, {2, 0, 0}, {3, 1, 1});
    Mesh result = host;
    // Each vertex lies on a host face; the centroid is a third of the way across the gap.
    add_triangle(result, {1, 0.2f, 0.5f}, {2, 0.5f, 0.5f}, {1, 0.8f, 0.5f});
    const Mesh swept = sweep::drop_faces_outside_host(result, host);
    EXPECT_EQ(corners(swept), corners(host));
}

// A result given as a soup repeats each corner's position in several vertices, which share one
// verdict; a corner at another position, even one differing in a single coordinate, has its own.
TEST(DropFacesOutsideHost, CornersAtOnePositionShareAVerdictAndNoOthers) {
    const Mesh host = unit_cube();
    Mesh result;
    for (std::size_t i = 0; i + 2 < host.indices.size(); i += 3) {
        const auto at = [&](std::size_t k) {
            const float* p = host.positions.data() + 3 * std::size_t(host.indices[i + k]);
            return std::array<float, 3>{p[0], p[1], p[2]};
        };
        add_triangle(result, at(0), at(1), at(2));
    }
    // On the top face; then one whose centroid lies inside the host but whose last corner stands
    // half a metre straight above the first corner of the one before.
    add_triangle(result, {0.2f, 0.2f, 1}, {0.4f, 0.2f, 1}, {0.2f, 0.4f, 1});
    add_triangle(result, {0.5f, 0.5f, 0.5f}, {0.6f, 0.5f, 0.5f}, {0.2f, 0.2f, 1.5f});
    const Mesh swept = sweep::drop_faces_outside_host(result, host);
    EXPECT_EQ(corners(swept), corners(result, 13));
}

TEST(DropFacesOutsideHost, LeavesTheResultWhenTheSweepDoesNotApply) {
    Mesh stray_result = unit_cube();
    add_triangle(stray_result, {0.2f, 0.2f, 1.01f}, {0.4f, 0.2f, 1.01f}, {0.2f, 0.4f, 1.01f});

    // A box with an inner cavity shell: the shell boxes overlap.
    Mesh cavity = box({-1, -1, -1}, {2, 2, 2});
    add_box(cavity, {0.5f, 0.5f, 0.5f}, {0.6f, 0.6f, 0.6f}, true);
    EXPECT_EQ(sweep::drop_faces_outside_host(stray_result, cavity), stray_result);

    Mesh open = unit_cube();
    open.indices.resize(33);
    EXPECT_EQ(sweep::drop_faces_outside_host(stray_result, open), stray_result);

    Mesh bad_index = stray_result;
    bad_index.indices.back() = 1000;
    EXPECT_EQ(sweep::drop_faces_outside_host(bad_index, unit_cube()), bad_index);

    // Every triangle outside: nothing is dropped.
    Mesh all_out;
    add_triangle(all_out, {5, 5, 5}, {6, 5, 5}, {5, 6, 5});
    EXPECT_EQ(sweep::drop_faces_outside_host(all_out, unit_cube()), all_out);
    EXPECT_EQ(sweep::drop_faces_outside_host(Mesh{}, unit_cube()), Mesh{});
}

TEST(DropFacesOutsideHost, WorkLimitOnTheTrianglePairs) {
    // 768 closed host triangles; the result is 2603 or 2604 triangles on the host's surface plus
    // one stray: 2604 x 768 = 1,999,872 pairs are swept, 2605 x 768 = 2,000,640 are not.
    const Mesh host = unit_cube().subdivided(3);
    ASSERT_EQ(host.triangle_count(), 768u);
    const Mesh fine = unit_cube().subdivided(4);
    for (const std::size_t surface : {std::size_t{2603}, std::size_t{2604}}) {
        Mesh result = fine;
        result.indices.resize(3 * surface);
        add_triangle(result, {0.2f, 0.2f, 1.01f}, {0.4f, 0.2f, 1.01f}, {0.2f, 0.4f, 1.01f});
        const Mesh swept = sweep::drop_faces_outside_host(result, host);
        EXPECT_EQ(swept.triangle_count(), surface == 2603 ? surface : surface + 1)
            << surface << " surface triangles";
    }
}

} // namespace
