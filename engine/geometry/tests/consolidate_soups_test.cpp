// Sliver soups through the consolidation stages: every face comes back as few clean triangles,
// closed, outward and with the exact volume of the soup.
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "consolidate_fixtures.hpp"
#include "csg/consolidate/preservation.hpp"
#include "exact_topology.hpp"
#include "kernel/mesh_bridge.hpp"
#include "mesh/mesh_position_weld.hpp"
#include "mesh_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::test::consolidation;
using tessik::geometry::Mesh;
using tessik::geometry::kernel::ExactRational;
namespace c = tessik::geometry::csg::consolidate;

void expect_closed_outward(const Mesh& m, const ExactRational& volume6_expected) {
    EXPECT_EQ(c::conform::open_edges::count_open_boundary_edges_at(m, 1000.0), 0u);
    EXPECT_EQ(c::conform::open_edges::count_open_boundary_edges_at(m, 10000.0), 0u);
    EXPECT_TRUE(tessik::geometry::exact_topology::strict_closed_mesh(m));
    EXPECT_TRUE(c::preservation::public_weld_closed(m));
    EXPECT_TRUE(volume6(m) == volume6_expected);
}

// What the public weld's closure answered when it welded a copy of the mesh and counted the
// welded mesh's edges: every edge once each way, after the weld's collapsed triangles go.
bool closed_after_welded_copy(const Mesh& mesh) {
    if (mesh.positions.empty() || mesh.positions.size() % 3 != 0 || mesh.indices.size() % 3 != 0)
        return false;
    for (const float v : mesh.positions)
        if (!std::isfinite(v)) return false;
    for (const std::uint32_t i : mesh.indices)
        if (i >= mesh.vertex_count()) return false;
    const Mesh welded = tessik::geometry::mesh::mesh_position_weld::weld_impl(mesh, false, 1e-4f);
    if (welded.indices.empty()) return false;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<int, int>> uses;
    for (std::size_t t = 0; t + 2 < welded.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = welded.indices[t + k], b = welded.indices[t + (k + 1) % 3];
            auto& u = uses[{std::min(a, b), std::max(a, b)}];
            ++(a < b ? u.first : u.second);
        }
    for (const auto& [edge, u] : uses)
        if (u.first != 1 || u.second != 1) return false;
    return true;
}

TEST(ConsolidateSoups, PublicWeldClosureIsTheWeldedMeshsTable) {
    struct Case {
        const char* name;
        Mesh mesh;
        bool closed;
    };
    // The box with every triangle's corners its own vertices, so that the weld has to join them.
    const auto unshared = [](const Mesh& m) {
        Mesh out;
        for (const std::uint32_t i : m.indices) {
            out.positions.insert(out.positions.end(), m.positions.begin() + 3 * i,
                                 m.positions.begin() + 3 * i + 3);
            out.indices.push_back(static_cast<std::uint32_t>(out.indices.size()));
        }
        return out;
    };
    const auto edited = [&](auto&& edit) {
        Mesh m = unshared(tessik::test::box({0, 0, 0}, {2, 1, 1}));
        edit(m);
        return m;
    };
    std::mt19937 rng(11);
    Mesh slivers;
    sliver_box(slivers, {0, 0, 0}, {1, 1, 1}, 20, rng);
    Mesh two = tessik::test::box({0, 0, 0}, {1, 1, 1});
    tessik::test::add_box(two, {1, 1, 0}, {2, 2, 1}, false); // meets the first along an edge
    const std::vector<Case> cases = {
        {"box", tessik::test::box({0, 0, 0}, {2, 1, 1}), true},
        {"box inward", tessik::test::box({0, 0, 0}, {2, 1, 1}, true), true},
        {"box as a soup", edited([](Mesh&) {}), true},
        // Slivers meet at points inside other slivers' edges: open until consolidated.
        {"sliver soup", slivers, false},
        {"one triangle gone", edited([](Mesh& m) { m.indices.resize(m.indices.size() - 3); }),
         false},
        {"one triangle flipped", edited([](Mesh& m) { std::swap(m.indices[0], m.indices[1]); }),
         false},
        {"one triangle twice", edited([](Mesh& m) {
             m.indices.insert(m.indices.end(), m.indices.begin(), m.indices.begin() + 3);
         }),
         false},
        {"a corner off by less than the weld", edited([](Mesh& m) { m.positions[0] += 0.00002f; }),
         true},
        {"a corner off by more than the weld", edited([](Mesh& m) { m.positions[0] += 0.01f; }),
         false},
        {"two boxes along one edge", two, false},
        {"a coordinate not finite",
         edited([](Mesh& m) { m.positions[0] = std::numeric_limits<float>::quiet_NaN(); }), false},
        {"an index past the vertices", edited([](Mesh& m) { m.indices[0] = 1000; }), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(closed_after_welded_copy(c.mesh), c.closed) << c.name;
        EXPECT_EQ(c::preservation::public_weld_closed(c.mesh), c.closed) << c.name;
    }
}

TEST(ConsolidateSoups, SliveredCubeComesBackAsTwelveTriangles) {
    std::mt19937 rng(7);
    Mesh soup;
    sliver_box(soup, {0, 0, 0}, {1, 1, 1}, 1000, rng);
    ASSERT_EQ(soup.triangle_count(), 6000u);
    const Staged staged = run_stages(soup);
    EXPECT_EQ(staged.buckets.size(), 6u);
    ASSERT_TRUE(staged.success);
    EXPECT_FALSE(staged.conformed);
    for (const auto& plan : staged.planned.plans) {
        EXPECT_TRUE(plan.raw.empty());
        EXPECT_EQ(plan.regions.size(), 1u);
    }
    EXPECT_EQ(staged.mesh.triangle_count(), 12u);
    EXPECT_TRUE(volume6(soup) == ExactRational(6.0));
    expect_closed_outward(staged.mesh, ExactRational(6.0));
}

TEST(ConsolidateSoups, RandomSliveredBoxesComeBackAsTwelveTriangles) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> corner(-50.0, 50.0), size(0.05, 20.0);
    for (int round = 0; round < 20; ++round) {
        const P3 lo{corner(rng), corner(rng), corner(rng)};
        const P3 hi{lo[0] + size(rng), lo[1] + size(rng), lo[2] + size(rng)};
        Mesh soup;
        sliver_box(soup, lo, hi, 100, rng);
        const ExactRational expected = volume6(soup);
        const Staged staged = run_stages(soup);
        ASSERT_TRUE(staged.success) << round;
        EXPECT_EQ(staged.buckets.size(), 6u) << round;
        EXPECT_EQ(staged.mesh.triangle_count(), 12u) << round;
        expect_closed_outward(staged.mesh, expected);
    }
}

// A block whose right half leans out at the front: the bottom face's front edge meets two front
// faces and the small step face between them at (1, 0, 0), a corner of those faces that the
// bottom face's cleaned outline has no reason to keep. Every face is slivered at its own points.
Mesh leaning_block(std::size_t n, std::mt19937& rng) {
    const P3 a0{0, 0, 0}, b0{2, 0, 0}, c0{2, 1, 0}, d0{0, 1, 0}, m0{1, 0, 0};
    const P3 a1{0, 0, 1}, b1{2, -0.5, 1}, c1{2, 1, 1}, d1{0, 1, 1}, m1{1, 0, 1}, s1{1, -0.5, 1};
    const P3 t1{1, 1, 1};
    Mesh m;
    sliver_quad(m, b0, a0, d0, c0, n, rng); // bottom, without a vertex at m0
    sliver_quad(m, a1, m1, t1, d1, n, rng); // top, left part
    sliver_quad(m, s1, b1, c1, t1, n, rng); // top, right part (m1 lies on its edge t1 - s1)
    sliver_quad(m, c0, d0, d1, c1, n, rng); // back
    sliver_quad(m, a0, a1, d1, d0, n, rng); // left
    sliver_quad(m, b0, c0, c1, b1, n, rng); // right
    sliver_quad(m, a0, m0, m1, a1, n, rng); // front, upright part
    sliver_quad(m, m0, b0, b1, s1, n, rng); // front, leaning part
    sliver_triangle(m, m0, s1, m1, n, rng); // the step between them
    return m;
}

TEST(ConsolidateSoups, SeamVertexOfOnePlaneIsRestoredInItsNeighbour) {
    std::mt19937 rng(11);
    const Mesh soup = leaning_block(40, rng);
    // 2 x 2.25: the block of volume 2 and the leaning wedge of 0.25.
    ASSERT_TRUE(volume6(soup) == ExactRational(13.5));
    const Staged staged = run_stages(soup);
    ASSERT_TRUE(staged.success);
    EXPECT_TRUE(staged.conformed);
    expect_closed_outward(staged.mesh, ExactRational(13.5));
    // Eight planes, each one region; without conformity the bottom face would lack (1, 0, 0).
    EXPECT_EQ(staged.planned.plans.size(), 8u);
    for (const auto& plan : staged.planned.plans) EXPECT_EQ(plan.regions.size(), 1u);
}

TEST(ConsolidateSoups, SeamRestoreHoldsForOtherCuts) {
    for (unsigned seed = 0; seed < 12; ++seed) {
        std::mt19937 rng(seed);
        const Mesh soup = leaning_block(5 + 9 * seed, rng);
        const Staged staged = run_stages(soup);
        ASSERT_TRUE(staged.success) << seed;
        expect_closed_outward(staged.mesh, ExactRational(13.5));
    }
}

TEST(ConsolidateSoups, CoplanarRegionsOfTwoBucketsConformAlongTheirSharedEdge) {
    // Two slivered rectangles of z = 0 that a distance rounding put into neighbouring buckets:
    // A = [0, 2] x [0, 1] and B = [1, 3] x [1, 2] share the seam from (1, 1) to (2, 1), each
    // side cut at its own points; each cleaned outline keeps only its four corners.
    std::mt19937 rng(3);
    Mesh a, b;
    sliver_quad(a, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, 20, rng);
    sliver_quad(b, {1, 1, 0}, {3, 1, 0}, {3, 2, 0}, {1, 2, 0}, 20, rng);
    c::BucketMap map;
    map[{0, 0, 1000, 0}] = c::buckets::build(a).begin()->second;
    map[{0, 0, 1000, 1}] = c::buckets::build(b).begin()->second;
    auto planned = c::plans::build(map, {}, {}, 1.0);
    ASSERT_EQ(planned.plans.size(), 2u);
    for (const auto& plan : planned.plans) {
        ASSERT_EQ(plan.regions.size(), 1u);
        EXPECT_EQ(plan.regions[0].outer.size(), 4u);
    }
    // Unbalanced edges on the seam line y = 1 strictly inside x in [1, 2].
    auto on_seam = [&](const Mesh& m) {
        std::size_t n = 0;
        for (const auto& [u, v] : c::conform::open_edges::open_edge_endpoints_at(m, 10000.0))
            n += u[1] == 10000 && v[1] == 10000 && std::max(u[0], v[0]) > 10000 &&
                 std::min(u[0], v[0]) < 20000;
        return n;
    };
    const auto first = c::conform::emit::emit_plans(planned.plans, false);
    ASSERT_TRUE(first.success);
    EXPECT_EQ(on_seam(first.mesh), 2u);
    const auto seams = c::conform::build_seam_map(planned.plans);
    ASSERT_TRUE(c::conform::conform_plans(planned.plans, seams));
    const auto second = c::conform::emit::emit_plans(planned.plans, true);
    ASSERT_TRUE(second.success);
    EXPECT_EQ(on_seam(second.mesh), 0u);
    // The union's boundary is all that stays open: its eight sides, the seam paired.
    EXPECT_EQ(c::conform::open_edges::count_open_boundary_edges_at(second.mesh, 10000.0), 8u);
}

// Ten planes, each one region; closed, outward, the exact volume, and at most four times the
// minimal count: 8 for each annulus, 2 for each of the 8 rectangles.
void expect_wall_with_window(const Mesh& input, const ExactRational& expected) {
    const Staged staged = run_stages(input);
    ASSERT_TRUE(staged.success);
    EXPECT_EQ(staged.planned.plans.size(), 10u);
    for (const auto& plan : staged.planned.plans) {
        EXPECT_TRUE(plan.raw.empty());
        EXPECT_EQ(plan.regions.size(), 1u);
    }
    expect_closed_outward(staged.mesh, expected);
    EXPECT_LE(staged.mesh.triangle_count(), 4u * 32u);
}

TEST(ConsolidateSoups, WallMinusWindowKeepsOneRegionPerFace) {
    std::mt19937 rng(5);
    const Mesh soup = wall_with_windows(1, 30, rng);
    // 6 x (4 x 3 - 1) x 0.25.
    const ExactRational expected(16.5);
    ASSERT_TRUE(volume6(soup) == expected);
    expect_wall_with_window(soup, expected);
}

TEST(ConsolidateSoups, KernelWallMinusWindowKeepsOneRegionPerFace) {
    namespace budget = tessik::geometry::kernel::budget;
    budget::load_values(budget::ThreadValues{});
    budget::begin();
    const Mesh host = tessik::test::box({0, 0, 0}, {4, 0.25f, 3});
    const Mesh window = tessik::test::box({1, -1, 1}, {2, 1.25f, 2});
    const auto cut =
        tessik::geometry::kernel::mesh_bridge::subtract_with_change(host, window, true);
    budget::load_values(budget::ThreadValues{});
    ASSERT_FALSE(cut.refused);
    ASSERT_TRUE(cut.changed);
    const ExactRational expected(16.5);
    ASSERT_TRUE(volume6(cut.mesh) == expected);
    expect_wall_with_window(cut.mesh, expected);
}

} // namespace
