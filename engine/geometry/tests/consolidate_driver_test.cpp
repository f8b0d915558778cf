// The consolidation driver: entry points, the choice between candidates and the input, the memo
// of re-runs, the fold coverage test, the candidate clean-up and the guards that keep a closed
// input closed and refuse on broken invariants.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "consolidate_fixtures.hpp"
#include "csg/clipping_processor.hpp"
#include "csg/consolidate/driver.hpp"
#include "csg/consolidate/invariant.hpp"
#include "csg/consolidate/preservation.hpp"
#include "csg/consolidate/recovery.hpp"
#include "csg/consolidate/source_boundary_graph.hpp"
#include "exact_topology.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "kernel/mesh_bridge.hpp"
#include "mesh_fixtures.hpp"

namespace {

using namespace tessik::geometry;
namespace cc = tessik::geometry::csg::consolidate;
using tessik::test::consolidation::add_soup_triangle;
using tessik::test::consolidation::P3;

void soup_quad(Mesh& m, const P3& a, const P3& b, const P3& c, const P3& d) {
    add_soup_triangle(m, a, b, c);
    add_soup_triangle(m, a, c, d);
}

// A closed 2 x 1 x 1 box whose top steps up by one 2^-16 grid step at x = 1: the riser is a
// plane of two needle triangles, which consolidation cannot keep.
Mesh stepped_box() {
    Mesh m;
    const double h = 1.0 + 0x1p-16;
    soup_quad(m, {0, 0, 0}, {0, 1, 0}, {2, 1, 0}, {2, 0, 0});
    soup_quad(m, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1});
    soup_quad(m, {1, 0, h}, {2, 0, h}, {2, 1, h}, {1, 1, h});
    soup_quad(m, {1, 0, 1}, {1, 0, h}, {1, 1, h}, {1, 1, 1});
    soup_quad(m, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0});
    soup_quad(m, {2, 0, 0}, {2, 1, 0}, {2, 1, h}, {2, 0, h});
    for (const double y : {0.0, 1.0}) {
        const auto tri = [&](P3 a, P3 b, P3 c) {
            if (y == 0.0)
                add_soup_triangle(m, a, b, c);
            else
                add_soup_triangle(m, {a[0], y, a[2]}, {c[0], y, c[2]}, {b[0], y, b[2]});
        };
        tri({0, 0, 0}, {2, 0, 0}, {1, 0, 1});
        tri({2, 0, 0}, {2, 0, h}, {1, 0, h});
        tri({2, 0, 0}, {1, 0, h}, {1, 0, 1});
        tri({0, 0, 0}, {1, 0, 1}, {0, 0, 1});
    }
    return m;
}

Mesh sliver_box(const P3& lo, const P3& hi, unsigned seed) {
    std::mt19937 rng(seed);
    Mesh m;
    tessik::test::consolidation::sliver_box(m, lo, hi, 24, rng);
    return m;
}

cc::Outcome consolidate(const Mesh& m, const Mesh* prism = nullptr) {
    cc::sub_results::SubResults memo;
    return cc::consolidate_with_outcome(m, {}, 1.0, prism, memo);
}

TEST(ConsolidateDriver, TheSourceClosuresAreRememberedForTheSourceAlone) {
    const Mesh source = tessik::test::box({0, 0, 0}, {2, 1, 1});
    Mesh dropped = source;
    dropped.indices.resize(dropped.indices.size() - 3);
    // One corner of one triangle moved 2e-5: open on exact bits, closed after the 1e-4 weld.
    Mesh split = source;
    split.positions.insert(split.positions.end(), {2e-5f, 0.0f, 0.0f});
    split.indices[0] = static_cast<std::uint32_t>(split.vertex_count() - 1);
    Mesh renamed = source;
    renamed.origin = {3, 4, 5};
    renamed.normals.assign(renamed.positions.size(), 0.0f);
    struct Case {
        const char* what;
        const Mesh* mesh;
        bool strict, weld;
    };
    const Case cases[] = {{"the source", &source, true, true},
                          {"the source with its frame and normals changed", &renamed, true, true},
                          {"a triangle dropped", &dropped, false, false},
                          {"a corner split within the weld", &split, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(exact_topology::strict_closed_mesh(*c.mesh), c.strict);
        ASSERT_EQ(cc::preservation::public_weld_closed(*c.mesh), c.weld);
        // Asked first, and asked after the source's closures are remembered.
        cc::sub_results::SubResults fresh, told;
        EXPECT_TRUE(told.strictly_closed(source, source));
        EXPECT_TRUE(told.weld_closed(source, source));
        for (cc::sub_results::SubResults* memo : {&fresh, &told}) {
            EXPECT_EQ(memo->strictly_closed(*c.mesh, source), c.strict);
            EXPECT_EQ(memo->weld_closed(*c.mesh, source), c.weld);
        }
    }
    // An open source is remembered open.
    cc::sub_results::SubResults open;
    EXPECT_FALSE(open.strictly_closed(dropped, dropped));
    EXPECT_FALSE(open.strictly_closed(Mesh(dropped), dropped));
    EXPECT_TRUE(open.strictly_closed(source, dropped));
}

TEST(ConsolidateDriver, FewerThanTwoTrianglesPassThrough) {
    Mesh one;
    add_soup_triangle(one, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    one.origin = {5, 6, 7};
    EXPECT_EQ(consolidate(one).mesh, one);
    // Exactly two triangles are consolidated: the square comes back with shared corners.
    Mesh square;
    soup_quad(square, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0});
    const cc::Outcome out = consolidate(square);
    EXPECT_EQ(out.mesh.vertex_count(), 4u);
    EXPECT_EQ(out.mesh.triangle_count(), 2u);
    EXPECT_EQ(out.rebuilt, 0);
}

TEST(ConsolidateDriver, SliveredBoxesComeBackClosedInTheirFrame) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        Mesh input = sliver_box({0, 0, 0}, {2, 1, 0.5}, seed);
        input.origin = {1000, -50, 3};
        input.placement = math::RowMajorMatrix4{};
        input.in_rtc_frame = 1;
        // T-junctions along the face edges: open on exact bits, closed as a solid.
        ASSERT_FALSE(exact_topology::strict_closed_mesh(input)) << seed;
        csg::ClippingProcessor clipper;
        const Mesh out = clipper.consolidate_coplanar_with_unit_scale(Mesh(input), 1.0);
        EXPECT_TRUE(exact_topology::strict_closed_mesh(out)) << seed;
        EXPECT_EQ(out.triangle_count(), 12u) << seed;
        EXPECT_TRUE(tessik::test::consolidation::volume6(out) ==
                    tessik::test::consolidation::volume6(input))
            << seed;
        EXPECT_EQ(out.origin, input.origin) << seed;
        EXPECT_EQ(out.placement, input.placement) << seed;
        EXPECT_EQ(out.in_rtc_frame, 1) << seed;
        EXPECT_TRUE(clipper.failures.borrow()->empty()) << seed;
        const csg::PrismCut prism = clipper.consolidate_prism_cut(Mesh(input), input);
        EXPECT_EQ(prism.mesh, out) << seed;
        EXPECT_EQ(prism.rebuilt, 0) << seed;
    }
}

// Axis-aligned results keep their candidate without comparing open edges with the input, so a
// candidate that lost a needle plane would come back cracked; the closed input is kept instead.
TEST(ConsolidateDriver, AClosedInputNeverComesBackOpen) {
    const Mesh step = stepped_box();
    ASSERT_TRUE(exact_topology::strict_closed_mesh(step));
    const cc::Outcome out = consolidate(step);
    EXPECT_TRUE(exact_topology::strict_closed_mesh(out.mesh));
    EXPECT_EQ(out.mesh, step);
    EXPECT_EQ(out.rebuilt, 0);

    // The comparison that lets such a candidate through: a box with one triangle missing is kept
    // against the closed box (6 buckets, 3 directions), but not in a result with oblique planes.
    const Mesh box = tessik::test::box({0, 0, 0}, {1, 1, 1});
    Mesh wedge;
    soup_quad(wedge, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0});
    soup_quad(wedge, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1});
    soup_quad(wedge, {0, 0, 1}, {1, 0, 1}, {1, 1, 0}, {0, 1, 0});
    add_soup_triangle(wedge, {0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    add_soup_triangle(wedge, {1, 0, 0}, {1, 1, 0}, {1, 0, 1});
    ASSERT_TRUE(exact_topology::strict_closed_mesh(wedge));
    for (const auto& [input, keeps_candidate] :
         {std::pair{&box, true}, std::pair{static_cast<const Mesh*>(&wedge), false}}) {
        Mesh cracked = *input;
        cracked.indices.resize(cracked.indices.size() - 3);
        const cc::BucketMap buckets = cc::buckets::build(*input);
        EXPECT_EQ(cc::candidates::input_is_cleaner(*input, cracked, buckets,
                                                   cc::supported_cells::Supported{}),
                  !keeps_candidate);
    }
}

bool kernel_closed(const Mesh& m) {
    return kernel::arrangement::boolean::edges_balanced(kernel::mesh_bridge::mesh_to_tris(m));
}

// The mesh with the first edge of its first triangle split at its midpoint by a zero-area
// sliver: every edge is still run once each way, so the kernel takes it as a solid, but it is no
// longer strictly closed, which is all the strict guard looks at.
Mesh with_sliver(const Mesh& m) {
    Mesh out;
    const auto corner = [&](std::size_t t, int k) {
        const std::uint32_t v = m.indices[3 * t + k];
        return P3{m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
    };
    const P3 a = corner(0, 0), b = corner(0, 1), c = corner(0, 2);
    const P3 mid{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
    add_soup_triangle(out, a, mid, c);
    add_soup_triangle(out, mid, b, c);
    add_soup_triangle(out, a, b, mid);
    for (std::size_t t = 1; t < m.triangle_count(); ++t)
        add_soup_triangle(out, corner(t, 0), corner(t, 1), corner(t, 2));
    return out;
}

// The candidate that the strict guard keeps from the stepped box would come back for it with the
// needle plane's edges unpaired, and the kernel would refuse it as the host of the next cut.
TEST(ConsolidateDriver, AnInputTheKernelTakesAsClosedNeverComesBackAsOneItRefuses) {
    const Mesh sliver = with_sliver(stepped_box());
    ASSERT_TRUE(kernel_closed(sliver));
    ASSERT_FALSE(exact_topology::strict_closed_mesh(sliver));
    const cc::Outcome out = consolidate(sliver);
    EXPECT_TRUE(kernel_closed(out.mesh));
    EXPECT_TRUE(tessik::test::consolidation::volume6(out.mesh) ==
                tessik::test::consolidation::volume6(sliver));

    // A box with such a sliver is still consolidated: the guard only keeps the input when the
    // result would be refused.
    const Mesh box = with_sliver(tessik::test::box({0, 0, 0}, {2, 1, 0.5}));
    ASSERT_TRUE(kernel_closed(box));
    ASSERT_FALSE(exact_topology::strict_closed_mesh(box));
    const cc::Outcome merged = consolidate(box);
    EXPECT_TRUE(exact_topology::strict_closed_mesh(merged.mesh));
    EXPECT_EQ(merged.mesh.triangle_count(), 12u);
}

TEST(ConsolidateDriver, ReRunsAreMemoisedPerKey) {
    const Mesh input = sliver_box({0, 0, 0}, {1, 1, 1}, 7);
    cc::sub_results::SubResults memo;
    const std::optional<Mesh> first = memo.run(input, {true, false, false, true}, 1.0);
    ASSERT_EQ(memo.entries.size(), 1u);
    // The scaled-degeneracy switch is not part of the key.
    EXPECT_EQ(memo.run(input, {true, false, true, true}, 1.0), first);
    EXPECT_EQ(memo.entries.size(), 1u);
    memo.run(input, {true, true, false, false}, 1.0);
    EXPECT_EQ(memo.entries.size(), 2u);
    EXPECT_EQ(memo.entries[0].fold, 0);
    EXPECT_EQ(memo.entries[1].cluster, 0);
}

TEST(ConsolidateDriver, ReRunsOfOneSourceAnswerAsFreshRuns) {
    // A memo's runs share the source's buckets: whichever switches come first, each run gives
    // what a run of its own switches on a fresh memo gives.
    const Mesh inputs[] = {sliver_box({0, 0, 0}, {1, 1, 1}, 7), stepped_box()};
    const cc::Switches switches[] = {{true, true, false, true},
                                     {true, false, false, true},
                                     {false, true, false, false},
                                     {false, false, true, false}};
    for (const Mesh& input : inputs) {
        cc::sub_results::SubResults shared;
        for (const cc::Switches& sw : switches) {
            cc::sub_results::SubResults fresh;
            const Mesh alone = cc::consolidate_with_outcome(input, sw, 1.0, nullptr, fresh).mesh;
            // Nothing stands for the source given back.
            EXPECT_EQ(shared.run(input, sw, 1.0).value_or(input), alone)
                << sw.needle << sw.fold << sw.scaled_degeneracy << sw.cluster;
        }
    }
}

TEST(ConsolidateDriver, OpenEdgesAlongFoldSegmentsAreCovered) {
    using cc::preservation::Segment;
    const std::vector<Segment> folds = {Segment{P3{0, 0, 0}, P3{0.6, 0, 0}},
                                        Segment{P3{0.5, 1e-4, 0}, P3{1, 1e-4, 0}}};
    const std::vector<Segment> gapped = {Segment{P3{0, 0, 0}, P3{0.4, 0, 0}},
                                         Segment{P3{0.5, 0, 0}, P3{1, 0, 0}}};
    struct Case {
        const char* what;
        P3 a, b;
        const std::vector<Segment>* folds;
        bool covered;
    };
    const Case cases[] = {
        {"two overlapping segments within 2e-4", {0, 0, 0}, {1, 0, 0}, &folds, true},
        {"run backwards", {1, 0, 0}, {0, 0, 0}, &folds, true},
        {"a gap of 0.1", {0, 0, 0}, {1, 0, 0}, &gapped, false},
        {"off the line by 1e-3", {0, 1e-3, 0}, {1, 1e-3, 0}, &folds, false},
        {"longer than the segments", {0, 0, 0}, {1.5, 0, 0}, &folds, false},
        {"a short edge near a segment", {0.3, 1e-4, 0}, {0.3, 2e-4, 0}, &folds, true},
        {"a short edge far from them", {0.3, 1, 0}, {0.3, 1.0001, 0}, &folds, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cc::preservation::edge_covered_by(c.a, c.b, *c.folds), c.covered) << c.what;
}

TEST(ConsolidateDriver, CandidateCleanUpAcceptsOnlyClosedMeshes) {
    const Mesh box = tessik::test::box({0, 0, 0}, {1, 1, 1});
    Mesh open = box;
    open.indices.resize(33);
    // One use of a corner moved by 2^-24: welded on the 10,000 grid, not exactly balanced.
    Mesh unshared;
    for (std::size_t t = 0; t < box.indices.size(); ++t) {
        const std::uint32_t v = box.indices[t];
        unshared.positions.insert(unshared.positions.end(), box.positions.begin() + 3 * v,
                                  box.positions.begin() + 3 * v + 3);
        unshared.indices.push_back(static_cast<std::uint32_t>(t));
    }
    unshared.positions[0] += 0x1p-24f;
    struct Case {
        const char* what;
        const Mesh* mesh;
        bool success, strict, accepted;
    };
    const Case cases[] = {
        {"a closed box", &box, true, true, true},
        {"a failed emission", &box, false, false, false},
        {"an open box", &open, true, false, false},
        {"a crack below the grid, strict", &unshared, true, true, false},
        {"a crack below the grid, not strict", &unshared, true, false, true},
    };
    for (const Case& c : cases) {
        const auto out = cc::complete_conformed_candidate(*c.mesh, c.success, c.strict);
        EXPECT_EQ(out.has_value(), c.accepted) << c.what;
    }
    EXPECT_EQ(cc::count_open_boundary_edges_exact(box), 0u);
    EXPECT_EQ(cc::count_open_boundary_edges_exact(open), 3u);
    EXPECT_EQ(cc::count_open_boundary_edges_exact(unshared), 4u);
}

// A sliver whose removal opens the mesh: the front face's bottom edge runs through a point 1e-7
// above it, closed by the sliver; dropping the sliver alone leaves a crack, splitting the bottom
// face across it closes the mesh again.
TEST(ConsolidateDriver, CleanUpThatOpensTheMeshTriesTheSecondMode) {
    Mesh m = tessik::test::box({0, 0, 0}, {1, 1, 1});
    const auto mid = static_cast<std::uint32_t>(m.vertex_count());
    m.positions.insert(m.positions.end(), {0.5f, 0.0f, 1e-7f});
    // Front face triangle (0, 1, 5) becomes (0, m, 5), (m, 1, 5) and the sliver (0, 1, m).
    bool replaced = false;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        if (m.indices[t] == 0 && m.indices[t + 1] == 1 && m.indices[t + 2] == 5) {
            m.indices[t + 1] = mid;
            m.indices.insert(m.indices.end(), {mid, 1, 5, 0, 1, mid});
            replaced = true;
            break;
        }
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(exact_topology::strict_closed_mesh(m));
    Mesh dropped = m;
    dropped.drop_thin_triangles_inner(0, 0x1p-16);
    ASSERT_FALSE(exact_topology::strict_closed_mesh(dropped));
    const auto out = cc::complete_conformed_candidate(m, true, true);
    ASSERT_TRUE(out);
    EXPECT_TRUE(exact_topology::strict_closed_mesh(*out));
    EXPECT_GT(out->triangle_count(), dropped.triangle_count());
}

TEST(ConsolidateDriver, SpikesAreLongThinTriangles) {
    Mesh m;
    add_soup_triangle(m, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    add_soup_triangle(m, {0, 0, 0}, {100, 0, 0}, {100, 1, 0});
    add_soup_triangle(m, {0, 0, 0}, {1, 0, 0}, {1, 1e-7, 0});
    EXPECT_EQ(cc::count_spike_triangles(m), 1u);
}

// Broken invariants of consolidation's own data stop a debug build; a release build counts the
// break and the operation refuses.
TEST(ConsolidateDriver, BrokenInvariantsRefuseInRelease) {
    const std::vector<cc::source_boundary_graph::Triple> triangles = {{0, 1, 2}};
    const std::vector<std::uint32_t> past_the_end = {5};
#ifdef NDEBUG
    const std::uint64_t before = cc::invariant_breaks();
    EXPECT_FALSE(cc::source_boundary_graph::rings(triangles, past_the_end));
    EXPECT_EQ(cc::invariant_breaks(), before + 1);
    EXPECT_NE(cc::last_invariant_break(), nullptr);

    // A plan that names a bucket past the map refuses recovery: the working result comes back.
    cc::plans::Planned planned;
    planned.plans.emplace_back();
    planned.plans[0].bucket_index = 3;
    planned.plans[0].retry = cc::plan::RetryGeometry{};
    const Mesh working = tessik::test::box({0, 0, 0}, {1, 1, 1});
    EXPECT_FALSE(cc::recovery::rebuild_from_source(working, cc::BucketMap{}, planned,
                                                   exact_topology::kernel_grid::GridSolid{},
                                                   cc::supported_cells::Supported{}, 1.0));
    EXPECT_EQ(cc::invariant_breaks(), before + 2);
#else
    EXPECT_DEATH(cc::source_boundary_graph::rings(triangles, past_the_end), "invariant");
#endif
}

} // namespace

namespace {

cc::PlaneTri plane_tri(const P3& a, const P3& b, const P3& c) {
    return {std::nullopt, a, b, c, {0, 0, 1}};
}

// A bucket of triangles in z = 0 whose retry geometry separates along x, planned as the planner
// plans it.
struct SplitBucket {
    cc::BucketMap buckets;
    cc::plans::Planned planned;

    explicit SplitBucket(std::vector<cc::PlaneTri> records) {
        buckets[cc::PlaneKey{0, 0, 1000, 0}] = records;
        planned.plans.push_back(cc::plan::plan_one(records, false, 0, false, 1.0, 0.0));
    }
};

TEST(ConsolidateRecovery, SplitsBucketsOnlyIntoExactlyCoplanarGroups) {
    // The second triangle lies 1e-7 above the first one's plane at one corner, so the planner
    // keeps the union input for recovery.
    const cc::PlaneTri left = plane_tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const cc::PlaneTri right = plane_tri({3, 0, 0}, {4, 0, 1e-7}, {3, 1, 0});
    const cc::PlaneTri near_right = plane_tri({3.2, 0.1, 0}, {3.8, 0.1, 0}, {3.2, 0.5, 0});
    struct Case {
        const char* what;
        std::vector<cc::PlaneTri> records;
        std::vector<std::uint32_t> indices;
    };
    const Case cases[] = {
        {"two separate triangles", {left, right}, {0, 1}},
        // The right group holds a triangle only approximately on its first triangle's plane.
        {"a group not exactly coplanar", {left, right, near_right}, {0}},
    };
    const Mesh working = tessik::test::box({0, 0, 0}, {1, 1, 1});
    for (const Case& c : cases) {
        SplitBucket bucket(c.records);
        ASSERT_TRUE(bucket.planned.plans[0].retry) << c.what;
        const std::optional<cc::Outcome> out = cc::recovery::rebuild_from_source(
            working, bucket.buckets, bucket.planned, exact_topology::kernel_grid::GridSolid{},
            cc::supported_cells::Supported{}, 1.0);
        std::vector<std::uint32_t> indices;
        for (const auto& p : bucket.planned.plans) indices.push_back(p.bucket_index);
        EXPECT_EQ(indices, c.indices) << c.what;
        // Two loose triangles are no solid: the rebuild's summary cannot match, and the working
        // result stands.
        EXPECT_FALSE(out) << c.what;
    }
}

TEST(ConsolidateRecovery, RetriesOnlyAClosedInputBehindAnOpenResult) {
    SplitBucket bucket({plane_tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                        plane_tri({3, 0, 0}, {4, 0, 1e-7}, {3, 1, 0})});
    const Mesh closed = tessik::test::box({0, 0, 0}, {1, 1, 1});
    Mesh open = closed;
    open.indices.resize(33);
    const cc::supported_cells::Supported none;
    struct Case {
        const char* what;
        const Mesh* input;
        const Mesh* working;
    };
    const Case cases[] = {
        {"a working result closed on the grid", &closed, &closed},
        {"an open input without prism source", &open, &open},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(cc::recovery::rebuild_closed_input(*c.input, *c.working, bucket.buckets,
                                                        bucket.planned, none, 1.0, nullptr))
            << c.what;
    }
}

TEST(ConsolidateRecovery, PrismSourceIsTheInputWithoutItsThinTriangles) {
    const Mesh box = tessik::test::box({0, 0, 0}, {1, 1, 1});
    // A sliver along the box's bottom front edge, in the front plane, 1e-7 high: the grid
    // analysis refuses the input as degenerate, and dropping it leaves the box.
    Mesh with_flat = box;
    with_flat.add_vertex({0.5, 0, -1e-7}, {0, 0, 0});
    with_flat.indices.insert(with_flat.indices.end(), {0, 8, 1});
    ASSERT_EQ(exact_topology::kernel_grid::analyze(with_flat, true).error(),
              exact_topology::kernel_grid::GridRefusal::DegenerateTriangle);
    const cc::supported_cells::Supported none;
    const auto prepared = cc::recovery::prism_source::prepare(
        with_flat, box, cc::buckets::build(with_flat), none, 1.0);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->summary, *exact_topology::kernel_grid::analyze(box, true));
    EXPECT_EQ(prepared->buckets.size(), 6u);

    EXPECT_FALSE(cc::recovery::prism_source::prepare(box, box, cc::buckets::build(box), none, 1.0))
        << "nothing to drop";
    Mesh tagged = with_flat;
    tagged.plane_tags.emplace(tagged.triangle_count(), std::array<double, 4>{0, 0, 1, 0});
    EXPECT_FALSE(
        cc::recovery::prism_source::prepare(tagged, box, cc::buckets::build(tagged), none, 1.0))
        << "plane tags";
    // A supported plane whose bucket loses the sliver changed.
    const cc::BucketMap old_buckets = cc::buckets::build(with_flat);
    cc::supported_cells::Supported bottom;
    for (const auto& [key, records] : old_buckets)
        if (records.size() == 3) bottom.supported_planes.insert(key);
    ASSERT_EQ(bottom.supported_planes.size(), 1u);
    EXPECT_FALSE(cc::recovery::prism_source::prepare(with_flat, box, old_buckets, bottom, 1.0))
        << "a supported bucket changed";
}

} // namespace

namespace {

// A soup from a point table and outward index triples.
Mesh soup_of_faces(const std::vector<P3>& points, std::initializer_list<std::array<int, 3>> faces) {
    Mesh m;
    for (const auto& f : faces) add_soup_triangle(m, points[f[0]], points[f[1]], points[f[2]]);
    return m;
}

// Tetrahedra O, X, Y, Z whose faces hold the small features the fold and needle phases are for:
// two needles on one short edge near X, and a slight convex fold through a point M on edge Y-Z
// lifted by four f32 steps.
TEST(ConsolidateDriver, NeedlesAndFoldsComeBackClosed) {
    enum { O, X, Y, Z, Q, M };
    const std::vector<P3> points = {{0, 0, 0}, {1, 0, 0},        {0, 1, 0},
                                    {0, 0, 1}, {1 - 1e-5, 0, 0}, {0, 0.5, 0.5 + 4 * 0x1p-24}};
    struct Case {
        const char* what;
        Mesh mesh;
    };
    const Case cases[] = {
        {"two needles on one edge",
         soup_of_faces(points, {{O, Y, Q}, {Q, Y, X}, {O, Q, Z}, {Q, X, Z}, {O, Z, Y}, {X, Y, Z}})},
        {"a convex fold",
         soup_of_faces(points, {{O, Y, X}, {O, X, Z}, {O, Z, M}, {O, M, Y}, {X, Y, M}, {X, M, Z}})},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(exact_topology::strict_closed_mesh(c.mesh)) << c.what;
        const cc::Outcome out = consolidate(c.mesh);
        EXPECT_TRUE(exact_topology::strict_closed_mesh(out.mesh)) << c.what;
        EXPECT_TRUE(tessik::test::consolidation::volume6(out.mesh) ==
                    tessik::test::consolidation::volume6(c.mesh))
            << c.what;
        EXPECT_EQ(out.rebuilt, 0) << c.what;
    }
}

} // namespace
