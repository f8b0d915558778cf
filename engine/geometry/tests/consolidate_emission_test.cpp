// Plan emission and the closure measures consolidation chooses its candidates by.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "consolidate_fixtures.hpp"
#include "csg/consolidate/preservation.hpp"
#include "mesh_fixtures.hpp"

namespace {

using namespace tessik::test::consolidation;
using tessik::geometry::Mesh;
namespace c = tessik::geometry::csg::consolidate;
namespace cf = c::conform;
using P2 = c::ring_ops::Point2d;

cf::PlanBucket square_plan() {
    cf::PlanBucket plan;
    plan.set_frame({0, 0, 1}, {0, 0, 0});
    c::ring_ops::regions::CleanShape shape;
    shape.outer = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    plan.regions.push_back(cf::PlanRegion::from_shapes(std::move(shape)));
    plan.raw.push_back({P3{5, 5, 0}, P3{6, 5, 0}, P3{5, 6, 0}});
    return plan;
}

TEST(PlanEmission, RegionVerticesAreSharedRawTrianglesOwnTheirs) {
    std::vector<cf::PlanBucket> plans = {square_plan()};
    const auto out = cf::emit::emit_plans(plans, false);
    ASSERT_TRUE(out.success);
    ASSERT_TRUE(plans[0].regions[0].cached);
    const std::size_t n = plans[0].regions[0].cached->points.size();
    EXPECT_EQ(out.mesh.vertex_count(), 3 + n);
    EXPECT_EQ(out.mesh.triangle_count(), 1 + plans[0].regions[0].cached->indices.size() / 3);
    ASSERT_TRUE(out.mesh.normals_carried());
    EXPECT_EQ(out.mesh.normals[2], 1.0f);
}

TEST(PlanEmission, ConformedEmissionNeedsTheCaches) {
    std::vector<cf::PlanBucket> plans = {square_plan()};
    const auto early = cf::emit::emit_plans(plans, true);
    EXPECT_FALSE(early.success);
    EXPECT_EQ(early.mesh.triangle_count(), 1u); // only the raw triangle
    EXPECT_TRUE(cf::emit::emit_plans(plans, false).success);
    const auto later = cf::emit::emit_plans(plans, true);
    EXPECT_TRUE(later.success);
    EXPECT_GT(later.mesh.triangle_count(), 1u);
}

TEST(PlanEmission, FailedRegionIsSkippedAndReported) {
    std::vector<cf::PlanBucket> plans = {square_plan(), square_plan()};
    plans[0].regions[0].outer = {{0, 0}, {1, 0}}; // no polygon to triangulate
    const auto out = cf::emit::emit_plans(plans, false);
    EXPECT_FALSE(out.success);
    EXPECT_FALSE(plans[0].regions[0].cached);
    // The other plans are still emitted: two raw triangles and the second square.
    EXPECT_EQ(out.mesh.triangle_count(), 2 + plans[1].regions[0].cached->indices.size() / 3);
}

// Region triangulations are kept by their rings: the same rings are given the same
// triangulation again, and a region whose outer ring moved or that gained a hole its own.
TEST(PlanEmission, TriangulationsAreReusedOnlyForTheSameRings) {
    const auto triangulated = [](cf::PlanBucket plan) {
        std::vector<cf::PlanBucket> plans = {std::move(plan)};
        EXPECT_TRUE(cf::emit::emit_plans(plans, false).success);
        return *plans[0].regions[0].cached;
    };
    const auto points_of = [](const cf::CachedTriangulation& t) { return t.points; };
    const cf::CachedTriangulation first = triangulated(square_plan());

    cf::PlanBucket wider = square_plan();
    wider.regions[0].outer[1] = {1.5, 0};
    const cf::CachedTriangulation moved = triangulated(wider);
    EXPECT_NE(points_of(moved), points_of(first));
    EXPECT_EQ(std::count(moved.points.begin(), moved.points.end(), P2{1.5, 0}), 1);

    cf::PlanBucket holed = square_plan();
    holed.regions[0].holes.push_back({{0.25, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}});
    const cf::CachedTriangulation with_hole = triangulated(holed);
    EXPECT_GE(with_hole.points.size(), first.points.size() + 4);

    const cf::CachedTriangulation again = triangulated(square_plan());
    EXPECT_EQ(again.points, first.points);
    EXPECT_EQ(again.indices, first.indices);
}

TEST(PlanEmission, NeedlesStayOnlyAcrossTheInterior) {
    cf::PlanBucket frame;
    frame.set_frame({0, 0, 1}, {0, 0, 0});
    // Points in the frame: a needle (0, 1, 2) whose long edge 0-1 is shared with (1, 0, 3) when
    // `shared`; on its own that edge is on the region's boundary.
    const std::vector<P2> points = {{0, 0}, {1, 0}, {1 - 1e-6, 1e-7}, {0.5, -1}};
    const std::vector<std::size_t> alone = {0, 1, 2};
    const std::vector<std::size_t> shared = {0, 1, 2, 1, 0, 3};
    Mesh a, b;
    cf::emit::emit_region(a, frame, points, alone);
    cf::emit::emit_region(b, frame, points, shared);
    EXPECT_EQ(a.vertex_count(), 4u);
    EXPECT_EQ(a.triangle_count(), 0u);
    EXPECT_EQ(b.triangle_count(), 2u);
}

TEST(PlanEmission, RawNeedlesAreDropped) {
    cf::PlanBucket plan;
    plan.set_frame({0, 0, 1}, {0, 0, 0});
    plan.raw.push_back({P3{0, 0, 0}, P3{1, 0, 0}, P3{1, 1e-6, 0}});
    std::vector<cf::PlanBucket> plans = {plan};
    EXPECT_EQ(cf::emit::emit_plans(plans, false).mesh.triangle_count(), 0u);
}

TEST(ClosureChecks, CubeTable) {
    Mesh shared = tessik::test::box({0, 0, 0}, {1, 1, 1});
    Mesh missing = shared;
    missing.indices.resize(missing.indices.size() - 3);
    Mesh copies;
    for (std::size_t t = 0; t < shared.triangle_count(); ++t) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = shared.positions.data() + 3 * shared.indices[3 * t + k];
        add_soup_triangle(copies, {p[0][0], p[0][1], p[0][2]}, {p[1][0], p[1][1], p[1][2]},
                          {p[2][0], p[2][1], p[2][2]});
    }
    // Far more positions and sides than a closed mesh of as many triangles has: the counting
    // tables grow past the room they start with.
    Mesh scattered;
    for (int i = 0; i < 200; ++i) {
        const float x = 2.0f * static_cast<float>(i);
        add_soup_triangle(scattered, {x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0});
    }
    Mesh twice = tessik::test::mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 2});
    twice.positions.resize(12, 0.0f); // room past the 8-value minimum of the grid counts
    struct Case {
        const char* name;
        const Mesh* mesh;
        std::size_t open;
        bool weld_closed;
    };
    const Case cases[] = {
        {"closed cube", &shared, 0, true},
        {"one triangle removed", &missing, 3, false},
        {"separate vertex copies", &copies, 0, true},
        {"coincident twins", &twice, 3, false},
        {"scattered triangles", &scattered, 600, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(cf::open_edges::count_open_boundary_edges_at(*k.mesh, 1000.0), k.open) << k.name;
        EXPECT_EQ(cf::open_edges::count_open_boundary_edges_at(*k.mesh, 10000.0), k.open) << k.name;
        EXPECT_EQ(c::preservation::public_weld_closed(*k.mesh), k.weld_closed) << k.name;
        // Moved 4,096 along x, exactly: the grid keys grow past what packs into one word and
        // the count takes its other path, to the same edges.
        Mesh far = *k.mesh;
        for (std::size_t i = 0; i < far.positions.size(); i += 3) far.positions[i] += 4096.0f;
        EXPECT_EQ(cf::open_edges::count_open_boundary_edges_at(far, 1000.0), k.open) << k.name;
        EXPECT_EQ(cf::open_edges::count_open_boundary_edges_at(far, 10000.0), k.open) << k.name;
    }
    EXPECT_TRUE(c::preservation::signed_boundary_worse(missing, shared));
    EXPECT_FALSE(c::preservation::signed_boundary_worse(shared, missing));
    EXPECT_EQ(cf::open_edges::open_edge_endpoints_at(missing, 1000.0).size(), 3u);
}

TEST(ClosureChecks, TriangleCollapsedOnTheGridLeavesADegenerateEdge) {
    // A closed cube plus a triangle whose two corners share a grid cell at 1,000.
    Mesh m = tessik::test::box({0, 0, 0}, {1, 1, 1});
    const Mesh before = m;
    add_soup_triangle(m, {2, 0, 0}, {2.0001, 0, 0}, {2, 1, 0});
    EXPECT_EQ(cf::open_edges::count_open_boundary_edges_at(before, 1000.0), 0u);
    // On the coarse grid its two long edges run between the same two cells and cancel; the
    // collapsed one counts -1. On the fine grid all three are open.
    EXPECT_EQ(cf::open_edges::count_open_boundary_edges_at(m, 1000.0), 1u);
    EXPECT_EQ(cf::open_edges::count_open_boundary_edges_at(m, 10000.0), 3u);
    // The same on numbered vertices, past what packs into one word: moved 4,096 along x, with
    // the collapsing corner one float step (2^-11) from its neighbour.
    Mesh far = tessik::test::box({4096, 0, 0}, {4097, 1, 1});
    add_soup_triangle(far, {4098, 0, 0}, {4098.00048828125f, 0, 0}, {4098, 1, 0});
    EXPECT_EQ(cf::open_edges::count_open_boundary_edges_at(far, 1000.0), 1u);
    EXPECT_EQ(cf::open_edges::count_open_boundary_edges_at(far, 10000.0), 3u);
}

} // namespace
