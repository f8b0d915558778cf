// The post-cut finish and the malformed-opening repair: the closed-manifold test of cutters, the
// oriented box fitted to an open opening spoiled by far vertices, the recut box, the clip
// tolerance, and the finish's order of effects and its outside-face sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "csg/clipping_processor.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "program/execute.hpp"
#include "router/voids/finish.hpp"
#include "router/voids/malformed_opening_repair.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "tessik/geometry/router/voids/voids.hpp"
#include "void_fixtures.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::test::add_box;
using tessik::test::box;
using namespace tessik::test::voids;

// A 1 x 0.2 x 2 box without one triangle, plus a triangle reaching out to `far`.
Mesh spoiled_opening(std::array<float, 3> far) {
    Mesh m = box({0, 0, 0}, {1, 0.2f, 2});
    // A closed box has 36 indices, three for each of its 12 triangles. Keeping 33 removes the last
    // triangle, which leaves three edges used only once.
    m.indices.resize(33);
    m.positions.insert(m.positions.end(), far.begin(), far.end());
    // The box shares its eight corners between faces, so they take indices 0 to 7 and the vertex
    // appended just above is 8. A box fixture with four vertices per face would make this index
    // point at a corner instead.
    m.indices.insert(m.indices.end(), {0, 1, 8});
    return m;
}

TEST(CutterIsClosedManifold, WeldedEdgesUsedTwice) {
    EXPECT_TRUE(malformed_opening_repair::cutter_is_closed_manifold(box({0, 0, 0}, {1, 1, 1})));
    // Four vertices per face: closed once welded.
    EXPECT_TRUE(malformed_opening_repair::cutter_is_closed_manifold(
        synthesis::make_box_mesh({0, 0, 0}, {1, 2, 3})));
    Mesh open = box({0, 0, 0}, {1, 1, 1});
    open.indices.resize(33);
    EXPECT_FALSE(malformed_opening_repair::cutter_is_closed_manifold(open));
    // Two boxes sharing an edge: that edge is used four times.
    Mesh pair = box({0, 0, 0}, {1, 1, 1});
    add_box(pair, {1, 1, 0}, {2, 2, 1});
    EXPECT_FALSE(malformed_opening_repair::cutter_is_closed_manifold(pair));
    // Four triangles are enough; three are not.
    Mesh tetra = tessik::test::unit_tetrahedron();
    EXPECT_TRUE(malformed_opening_repair::cutter_is_closed_manifold(tetra));
    // Nine indices leave three of the four faces, so the mesh is both below the minimum count and
    // open.
    tetra.indices.resize(9);
    EXPECT_FALSE(malformed_opening_repair::cutter_is_closed_manifold(tetra));
    // Fewer than four triangles once welded: a collapsed box.
    EXPECT_FALSE(malformed_opening_repair::cutter_is_closed_manifold(box({0, 0, 0}, {1, 1, 0})));
}

TEST(OpeningObbIfMalformed, FitsTheBodyWithoutTheFarVertex) {
    // The body spans 0 to 1, 0 to 0.2 and 0 to 2. The stray vertex at x = 12 would stretch a box
    // fitted to all the vertices to twelve times the body's width.
    Mesh opening = spoiled_opening({12, 0.1f, 1});
    // Positions are relative to the origin, while the fitted centre is expected with the origin
    // added: 100 + 0.5 = 100.5 along x.
    opening.origin = {100, 0, 0};
    const auto fitted = malformed_opening_repair::opening_obb_if_malformed(opening);
    ASSERT_TRUE(fitted);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(fitted->center[k], (std::array{100.5, 0.1, 1.0})[k], 1e-6) << k;
    std::array<double, 3> halves = fitted->half_extents;
    // The order of the fitted axes is not part of the contract, so the half extents are compared
    // by size: half of 0.2, 1 and 2.
    std::sort(halves.begin(), halves.end());
    EXPECT_NEAR(halves[0], 0.1, 1e-6);
    EXPECT_NEAR(halves[1], 0.5, 1e-6);
    EXPECT_NEAR(halves[2], 1.0, 1e-6);
    // A right-handed frame of world axes (the box's own axes).
    const auto& a = fitted->axes;
    // The cross product of the first two axes. It equals the third only in a right-handed frame; a
    // mirrored one would give the opposite sign.
    const Vec3 w{a[0][1] * a[1][2] - a[0][2] * a[1][1], a[0][2] * a[1][0] - a[0][0] * a[1][2],
                 a[0][0] * a[1][1] - a[0][1] * a[1][0]};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[2][k], w[k], 1e-12);
    // A unit vector with a component of magnitude 1 lies along a world axis, so this accepts the
    // axes in any order and with either sign.
    for (const Vec3& axis : a)
        EXPECT_NEAR(std::max({std::fabs(axis[0]), std::fabs(axis[1]), std::fabs(axis[2])}), 1.0,
                    1e-9);

    // Grown through the wall along its thinnest side: 1 x 4.2 x 2, closed and outward.
    const Mesh cutter = malformed_opening_repair::recut_box_mesh(*fitted, {100, 0, 0});
    // Four vertices for each of six faces, with two triangles per face. The faces share no
    // indices, so the closed test below depends on welding by position.
    EXPECT_EQ(cutter.vertex_count(), 24u);
    EXPECT_EQ(cutter.indices.size(), 36u);
    EXPECT_EQ(cutter.origin, (Vec3{100, 0, 0}));
    EXPECT_TRUE(malformed_opening_repair::cutter_is_closed_manifold(cutter));
    // The thickness grows from 0.2 to 4.2 while the other two sides keep their lengths, giving a
    // volume of 8.4. The sign matters too: triangles wound inward would give -8.4.
    EXPECT_NEAR(mesh_check::volume::signed_volume(cutter), 1.0 * 4.2 * 2.0, 1e-4);
}

TEST(OpeningObbIfMalformed, NotMalformed) {
    struct Case {
        const char* name;
        Mesh mesh;
    };
    Mesh closed_far = box({0, 0, 0}, {1, 0.2f, 2});
    // No triangle refers to this vertex. The box stays closed, and that alone must be enough to
    // refuse the fit although the vertex is 50 away.
    closed_far.positions.insert(closed_far.positions.end(), {50, 0, 0});
    // Eight vertices in the plane z = 0 and a ninth at x = 20. The mesh is open, has a far vertex
    // and has enough vertices, so the missing thickness is what is left to refuse it.
    Mesh flat;
    for (float x : {0.0f, 0.25f, 0.5f, 0.75f})
        for (float y : {0.0f, 1.0f}) flat.positions.insert(flat.positions.end(), {x, y, 0});
    flat.positions.insert(flat.positions.end(), {20, 0, 0});
    flat.indices = {0, 2, 1, 1, 2, 3, 2, 4, 3, 3, 4, 5, 0, 1, 8};
    // Two separate triangles with six vertices in all, one of them at x = 30, so the mesh is open
    // and stretched but too small to fit a body to.
    Mesh few;
    add_triangle(few, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    add_triangle(few, {0, 0, 1}, {1, 0, 1}, {30, 1, 1});
    for (const Case& c :
         {Case{"closed, however far its vertices", closed_far},
          Case{"farthest vertex within 4.0", spoiled_opening({3.5f, 0.1f, 1})},
          Case{"flat body", flat}, Case{"fewer than 8 vertices", few}, Case{"empty", Mesh{}}})
        EXPECT_FALSE(malformed_opening_repair::opening_obb_if_malformed(c.mesh)) << c.name;
}

TEST(RecutMalformedOpenings, RefusedSubtractionsKeepTheHost) {
    const Mesh host = box({0, 0, 0}, {5, 0.3f, 3});
    // The cutter lies around (50, 50, 50) with half extents of at most 0.5, while the host ends at
    // (5, 0.3, 3). They cannot touch, so the subtraction has nothing to remove.
    const OpeningBox far{{50, 50, 50}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0.5, 0.1, 0.5}};
    Mesh cut = host;
    malformed_opening_repair::recut_malformed_openings(cut, std::vector<OpeningBox>{far});
    EXPECT_EQ(cut, host);
    // An empty list of boxes must also leave the mesh exactly as it was.
    malformed_opening_repair::recut_malformed_openings(cut, {});
    EXPECT_EQ(cut, host);
}

TEST(PostFinish, ClipToleranceFollowsTheHostDiagonal) {
    struct Case {
        double diagonal;
        float tolerance;
    };
    // The three values fit a thousandth of the diagonal held between 0.005 and 0.01: 2 gives 0.002
    // and is raised, 8 gives 0.008 and is kept, 50 gives 0.05 and is lowered.
    for (const Case& c : {Case{2.0, 0.005f}, Case{8.0, 0.008f}, Case{50.0, 0.01f}}) {
        // A cube's diagonal is its side times the square root of 3, so a diagonal of 8 needs a
        // side of about 4.62.
        const double side = c.diagonal / std::sqrt(3.0);
        EXPECT_NEAR(post::clip_tolerance({0, 0, 0}, {side, side, side}), c.tolerance, 1e-7)
            << c.diagonal;
    }
}

// Separate triangles (0, 0, 0), (r, 0, 0), (0, 1, 0) for each aspect r: aspect about r, three open
// edges each.
Mesh triangles_of_aspect(std::initializer_list<float> aspects) {
    Mesh m;
    float z = 0;
    for (float r : aspects) {
        add_triangle(m, {0, 0, z}, {r, 0, z}, {0, 1, z});
        // Each triangle gets its own height, so no two share an edge even after welding and the
        // open edges add up to three per triangle.
        z += 1;
    }
    return m;
}

TEST(PostFinish, SplitRefinementKeptOnlyWhenNoWorse) {
    struct Case {
        const char* name;
        Mesh split, plain;
        bool keep_split;
    };
    // A plain worst aspect of 100 puts the limit at 150, so 160 is refused and 140 kept although
    // both have fewer slivers. In the last case the split mesh has six open edges against three,
    // which outweighs having no sliver.
    for (const Case& c :
         {Case{"fewer slivers", triangles_of_aspect({100}), triangles_of_aspect({100, 100}), true},
          Case{"a tie on count needs a better worst", triangles_of_aspect({100}),
               triangles_of_aspect({100}), false},
          Case{"tie on count, better worst", triangles_of_aspect({90}), triangles_of_aspect({100}),
               true},
          Case{"worst more than 1.5 times as bad", triangles_of_aspect({160}),
               triangles_of_aspect({100, 100}), false},
          Case{"worst within 1.5 times", triangles_of_aspect({140}),
               triangles_of_aspect({100, 100}), true},
          Case{"no slivers but more open edges", triangles_of_aspect({1, 1}),
               triangles_of_aspect({100}), false}})
        EXPECT_EQ(post::prefer_split_refinement(c.split, c.plain), c.keep_split) << c.name;
}

// A 10 m cube host: its clip tolerance is 0.01, so a stray face 0.008 above it survives the clip
// and only the outside-face sweep can remove it.
struct FinishFixture {
    Mesh host = box({0, 0, 0}, {10, 10, 10});
    VoidContext context;
    Mesh cut;

    FinishFixture() {
        // The copy comes before the stray triangle is added, so the host keeps its 12 triangles
        // and the cut starts with 13.
        cut = host;
        add_triangle(cut, {2, 2, 10.008f}, {4, 2, 10.008f}, {2, 4, 10.008f});
        // One cutter here and three merged ones below, two of them boxes, keep the possible counts
        // apart: the recorded number of applied openings is expected to be 2, which matches the
        // merged boxes only.
        context.cutters = {{BoxCutter{{1, 1, 1}, {2, 2, 2}, std::nullopt}}};
        context.merged_cutters = {{BoxCutter{{1, 1, 1}, {2, 2, 2}, std::nullopt}},
                                  {BoxCutter{{3, 1, 1}, {4, 2, 2}, std::nullopt}},
                                  {MeshCutter{box({5, 5, 5}, {6, 6, 6}), {5, 5, 5}, {6, 6, 6}, std::nullopt}}};
    }

    Mesh run(program::execute::Execution& execution, csg::ClippingProcessor& processor,
             bool changed) {
        // The fields are filled by position. The host id 7 is given to both the capture and the
        // context, and 12 is the triangle count before the cut that the host record must repeat.
        post::FinishContext finish{
            execution,
            std::make_unique<program::execute::FailureCapture>(execution, processor.failures, 7),
            context,
            host,
            12,
            {0, 0, 0, 10, 10, 10},
            {0, 0, 0},
            {10, 10, 10},
            7,
            changed};
        // The context holds the capture in a unique_ptr, so it has to be moved; ownership of the
        // capture goes with it.
        return post::finish(cut, std::move(finish));
    }
};

TEST(PostFinish, SweepsOnlyAChangedCutAndRecordsAfterTheFailures) {
    for (const bool changed : {false, true}) {
        FinishFixture f;
        program::execute::Execution execution(2);
        csg::ClippingProcessor processor{};
        // The failure is recorded before run builds the capture, and it must still come out as an
        // effect of host 7.
        processor.record_failure(router::diagnostics::BoolFailureKind::NoBoundsOverlap,
                                 BoolOp::DIFFERENCE);
        const Mesh out = f.run(execution, processor, changed);
        // The stray triangle goes only when the cut is marked as changed; otherwise the sweep is
        // skipped and 13 remain.
        EXPECT_EQ(out.triangle_count(), changed ? 12u : 13u) << changed;

        const program::effects::EffectSet effects = execution.take_effects();
        ASSERT_EQ(effects.size(), 2u);
        // The capture ends before anything else, so its failures come first.
        EXPECT_EQ(effects.effects()[0].tag(), 1u);
        EXPECT_EQ(effects.effects()[0].host, 7u);
        const auto* record =
            std::get_if<program::effects::HostCutEffect>(&effects.effects()[1].payload);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->triangles_before, 12u);
        // The record must agree with the returned mesh, so the count has to be taken after the
        // sweep: 12 for a changed cut, 13 for an unchanged one.
        EXPECT_EQ(record->triangles_after, out.triangle_count());
        EXPECT_EQ(record->openings_applied, 2u);
        ASSERT_TRUE(record->box);
    }
}

TEST(PostFinish, ClipsFacesBeyondTheHostBox) {
    FinishFixture f;
    // Half a metre above the host is far beyond the 0.01 tolerance, so the clip removes this
    // triangle. The cut is passed as unchanged, so no sweep helps, and the 13 left are the host's
    // 12 and the stray at 10.008.
    add_triangle(f.cut, {2, 2, 10.5f}, {4, 2, 10.5f}, {2, 4, 10.5f});
    program::execute::Execution execution(2);
    csg::ClippingProcessor processor{};
    const Mesh out = f.run(execution, processor, false);
    EXPECT_EQ(out.triangle_count(), 13u);
    // Without failures the capture records nothing: only the host cut.
    EXPECT_EQ(execution.take_effects().size(), 1u);
}

} // namespace
