// The mesh bridge around the kernel: soups back to meshes with normals and plane tags, outward
// orientation by signed volume, and which entry points start the work budget themselves.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kernel/mesh_bridge.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::kernel;

TEST(MeshBridge, SoupsBecomeMeshesWithOwnVerticesNormalsAndPlaneTags) {
    const Soup soup = {{{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}},
                       // Degenerate: the normal (0, 0, 1) and the plane z = a.z.
                       {{{1, 1, 5}, {2, 2, 5}, {3, 3, 5}}},
                       {{{0, 0, 0}, {0, 0, 3}, {0, 4, 0}}}};
    const Mesh tagged = mesh_bridge::tris_to_mesh_impl(soup, true);
    EXPECT_EQ(tagged.vertex_count(), 9u);
    EXPECT_EQ(tagged.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(tagged.plane_tags.has_value());
    const std::vector<std::array<double, 4>> want = {{0, 0, 1, 2}, {0, 0, 1, 5}, {-1, 0, 0, 0}};
    EXPECT_EQ(*tagged.plane_tags, want);
    ASSERT_TRUE(tagged.normals_carried());
    EXPECT_EQ(tagged.normals[18], -1.0f);
    EXPECT_EQ(tagged.positions[14], 5.0f);
    EXPECT_FALSE(mesh_bridge::tris_to_mesh_impl(soup, false).plane_tags.has_value());
    EXPECT_TRUE(mesh_bridge::tris_to_mesh_impl({}, true).is_empty());
}

TEST(MeshBridge, OrientOutwardFlipsOnlyInwardSoups) {
    const Soup outward = tessik::test::box_soup({0, 0, 0}, {1, 2, 3});
    Soup inward = outward;
    for (Tri& t : inward) std::swap(t[1], t[2]);
    EXPECT_EQ(mesh_bridge::orient_outward(inward), outward);
    EXPECT_EQ(mesh_bridge::orient_outward(outward), outward);
    // A flat soup has volume 0 and is left alone.
    const Soup flat = {{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}}};
    EXPECT_EQ(mesh_bridge::orient_outward(flat), flat);
    EXPECT_TRUE(mesh_bridge::orient_outward({}).empty());
}

TEST(MeshBridge, IntersectionAndUnionStartTheBudgetSubtractionsDoNot) {
    const Mesh a = tessik::test::box({0, 0, 0}, {2, 2, 2});
    const Mesh b = tessik::test::box({1, 1, 1}, {3, 3, 3});
    const auto exhausted = [] {
        budget::ThreadValues v;
        v.op_cap = 0;
        budget::load_values(v);
    };
    exhausted();
    (void)mesh_bridge::intersection_tris(a, b);
    EXPECT_EQ(budget::OP_CAP, budget::operation_cap());
    exhausted();
    (void)mesh_bridge::union_with_conformity(a, b);
    EXPECT_EQ(budget::OP_CAP, budget::operation_cap());

    // Over budget at entry: refused at once, nothing charged.
    exhausted();
    const auto cut = mesh_bridge::subtract_with_change(a, b, true);
    EXPECT_TRUE(cut.mesh.is_empty());
    EXPECT_FALSE(cut.changed || cut.conforming);
    const std::vector<Mesh> cutters = {b};
    const auto many = mesh_bridge::subtract_many_with_conformity(a, cutters, true, true);
    EXPECT_EQ(many.outcome, mesh_bridge::ManyOutcome::Failed);
    EXPECT_FALSE(many.conforming);
    EXPECT_FALSE(many.unchanged_host.has_value());
    EXPECT_EQ(budget::COUNT, 0u);
    EXPECT_EQ(budget::OP_CAP, 0u);
    budget::load_values(budget::ThreadValues{});
}

} // namespace
