// The coaxial union of opening cutters: frames, footprints and slab solids, ring snapping, and
// the prepass that unites touching cutters and cuts them in one boolean.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bool2d/bool2d.hpp"
#include "csg/clipping_processor.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "prism_fixtures.hpp"
#include "program/execute.hpp"
#include "router/voids/coaxial_union.hpp"
#include "router/voids/synthesis/cutter_extension.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/tessellation.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using coaxial_union::UnionCand;
using tessik::geometry::kernel::ExactRational;
using tessik::test::box;
using Ring = std::vector<Vec2d>;

const Vec3 Y{0, 1, 0};
const Vec3 Z{0, 0, 1};

UnionCand cand(Mesh mesh, std::size_t index, Vec3 axis) {
    return UnionCand{std::move(mesh), index, axis, {}, {}};
}

TEST(CoaxialFootprint, OrthoFrame) {
    const auto f = coaxial_union::ortho_frame({0, 0, 2});
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->w, (Vec3{0, 0, 1}));
    EXPECT_EQ(f->u, (Vec3{0, -1, 0}));
    EXPECT_EQ(f->v, (Vec3{1, 0, 0}));
    EXPECT_FALSE(coaxial_union::ortho_frame({0, 0, 1e-12}).has_value());
    EXPECT_FALSE(coaxial_union::ortho_frame({0, std::nan(""), 1}).has_value());
    // Any axis: orthonormal and right-handed.
    const auto g = coaxial_union::ortho_frame({0.3, -1.2, 0.7});
    ASSERT_TRUE(g.has_value());
    const auto dot3 = [](const Vec3& a, const Vec3& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    EXPECT_NEAR(dot3(g->u, g->v), 0, 1e-15);
    EXPECT_NEAR(dot3(g->u, g->w), 0, 1e-15);
    EXPECT_NEAR(dot3(g->u, g->u), 1, 1e-15);
    const Vec3 uxv{g->u[1] * g->v[2] - g->u[2] * g->v[1], g->u[2] * g->v[0] - g->u[0] * g->v[2],
                   g->u[0] * g->v[1] - g->u[1] * g->v[0]};
    EXPECT_NEAR(dot3(uxv, g->w), 1, 1e-15);
}

TEST(CoaxialFootprint, PrismsOnly) {
    const auto frame = *coaxial_union::ortho_frame(Y);
    // A twelve-sided duct along y, its caps fanned: one ring per cap triangle of both caps.
    const Ring duct_ring = tessik::test::polygon(12, 0.3, {1, 1});
    const Mesh duct = tessik::test::prism_mesh(duct_ring, 1, 0, 0.25f);
    const auto fp = coaxial_union::cutter_footprint(duct, frame);
    ASSERT_TRUE(fp.has_value());
    EXPECT_EQ(fp->rings.size(), 20u);
    EXPECT_EQ(fp->lo, 0.0);
    EXPECT_EQ(fp->hi, 0.25);
    double area2 = 0;
    for (const Ring& r : fp->rings) {
        EXPECT_GT(bool2d::signed_area(r), 0.0);
        area2 += bool2d::signed_area(r);
    }
    EXPECT_NEAR(0.5 * area2, std::fabs(bool2d::signed_area(duct_ring)), 1e-12);

    // A square frustum (end faces of side 1 and 2, length 1): the prism estimate 2.5 is 7 % off
    // its volume 7/3.
    Mesh frustum = tessik::test::mesh_of({{-0.5f, 0, -0.5f},
                                          {0.5f, 0, -0.5f},
                                          {0.5f, 0, 0.5f},
                                          {-0.5f, 0, 0.5f},
                                          {-1, 1, -1},
                                          {1, 1, -1},
                                          {1, 1, 1},
                                          {-1, 1, 1}},
                                         {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                                          1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0});
    if (mesh_check::volume::signed_volume(frustum) < 0) tessik::test::reverse_all(frustum);
    EXPECT_NEAR(std::fabs(mesh_check::volume::signed_volume(frustum)), 7.0 / 3.0, 1e-6);
    EXPECT_FALSE(coaxial_union::cutter_footprint(frustum, frame).has_value());

    const Mesh sheet =
        tessik::test::mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {0, 1, 2, 0, 2, 3});
    EXPECT_FALSE(coaxial_union::cutter_footprint(sheet, frame).has_value());
    EXPECT_FALSE(coaxial_union::cutter_footprint(Mesh{}, frame).has_value());
    // Seen across x, the duct has only side faces.
    EXPECT_FALSE(
        coaxial_union::cutter_footprint(duct, *coaxial_union::ortho_frame({1, 0, 0})).has_value());
}

// Six times the exact volume of all solids.
ExactRational volume6_of(const std::vector<Mesh>& solids) {
    ExactRational sum;
    for (const Mesh& m : solids) sum += tessik::test::volume6(m);
    return sum;
}

TEST(CoaxialSlabs, StationsAndSlabSolids) {
    // No host: the cutters keep their own ranges along z.
    const Mesh host;
    const auto frame = *coaxial_union::ortho_frame(Z);
    const float near_one = float(1.0 + 0.6 / 65536.0);
    struct Case {
        const char* what;
        std::vector<Mesh> members;
        std::optional<std::size_t> stations; // none: the method gives up
        std::size_t solids;
        ExactRational volume6;
        // The members' own volumes, summed.
        double member_volume = 0.0;
        // Which members' footprints span a slab; empty: all of them.
        std::vector<bool> used{};
    };
    std::vector<Mesh> ten;
    for (int k = 0; k < 5; ++k) ten.push_back(box({0, 0, 2.0f * k}, {1, 1, 2.0f * k + 1}));
    const Case cases[] = {
        {"ranges [0, 1] and [1, 2]",
         {box({0, 0, 0}, {1, 1, 1}), box({0, 0, 1}, {1, 1, 2})},
         3,
         2,
         ExactRational(12),
         2.0},
        {"ranges [0, 1] and [0.5, 2], the middle slab united",
         {box({0, 0, 0}, {1, 1, 1}), box({0.5f, 0, 0.5f}, {1.5f, 1, 2})},
         4,
         3,
         ExactRational(6 * 2.25),
         2.5},
        {"one station pair: a single slab",
         {box({0, 0, 0}, {1, 1, 1}), box({1, 0, 0}, {2, 1, 1})},
         2,
         1,
         ExactRational(12),
         2.0},
        {"a sheet whose range spans no slab",
         {box({0, 0, 0}, {1, 1, 1}), box({0, 0, 0.5f}, {1, 1, 0.500001f})},
         3,
         2,
         ExactRational(6),
         1.0,
         {true, false}},
        {"two ends closer than the grid",
         {box({0, 0, 0}, {1, 1, 1}), box({0, 0, near_one}, {1, 1, 2})},
         std::nullopt,
         0,
         ExactRational(0)},
        {"ten stations", ten, std::nullopt, 0, ExactRational(0)},
    };
    for (const Case& c : cases) {
        std::vector<UnionCand> cands;
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            cands.push_back(cand(c.members[i], i, Z));
            members.push_back(i);
        }
        const auto slabs = build_coaxial_slabs(host, cands, members, frame);
        ASSERT_EQ(slabs.has_value(), c.stations.has_value()) << c.what;
        if (!slabs) continue;
        EXPECT_EQ(slabs->stations, *c.stations) << c.what;
        EXPECT_EQ(slabs->solids.size(), c.solids) << c.what;
        EXPECT_EQ(volume6_of(slabs->solids), c.volume6)
            << c.what << ": " << volume6_of(slabs->solids).approx() / 6;
        for (const Mesh& s : slabs->solids)
            EXPECT_TRUE(mesh_check::closure::directed_closed_exact(s)) << c.what;
        EXPECT_EQ(slabs->used, c.used.empty() ? std::vector<bool>(c.members.size(), true) : c.used)
            << c.what;
        EXPECT_NEAR(slabs->volume, c.member_volume, 1e-9) << c.what;
    }
}

TEST(CoaxialSlabs, SnappingAndTJunctions) {
    const double tol = 1.0 / 65536.0;
    // A later ring's vertex near an earlier ring's edge (and farther than the tolerance from
    // its vertices) is moved onto the edge at 1e-5, not at 2e-5.
    for (const auto& [offset, moves] : {std::pair{1e-5, true}, std::pair{2e-5, false}}) {
        std::vector<Ring> rings{{{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{1, -offset}, {1, -1}, {2, -1}}};
        coaxial_union::snap::onto_earlier_rings(rings, tol);
        EXPECT_EQ(rings[1][0], moves ? (Vec2d{1, 0}) : (Vec2d{1, -offset})) << offset;
        EXPECT_EQ(rings[0].size(), 4u);
    }
    // Vertices win over edges, the nearest first; the first ring never moves.
    std::vector<Ring> rings{{{0, 0}, {2, 0}, {2, 2}}, {{2 + 1e-6, 1e-6}, {3, 0}, {3, 1}}};
    coaxial_union::snap::onto_earlier_rings(rings, tol);
    EXPECT_EQ(rings[1][0], (Vec2d{2, 0}));
    EXPECT_EQ(rings[0][0], (Vec2d{0, 0}));

    // A vertex of another ring inside an edge is inserted, in order along the edge; vertices at
    // the edge's ends and beyond it are not.
    std::vector<Ring> t{{{0, 0}, {2, 0}, {2, 2}, {0, 2}},
                        {{1.5, 0}, {1.5, -1}, {0.5, -1}, {0.5, 0}},
                        {{2, 0}, {3, 0}, {3, 1}}};
    coaxial_union::snap::close_t_junctions(t, tol);
    EXPECT_EQ(t[0], (Ring{{0, 0}, {0.5, 0}, {1.5, 0}, {2, 0}, {2, 2}, {0, 2}}));
    EXPECT_EQ(t[1].size(), 4u);
    EXPECT_EQ(t[2], (Ring{{2, 0}, {3, 0}, {3, 1}}));
    // Rings whose boxes are apart stay as they are.
    std::vector<Ring> apart{{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {6, 5}, {5, 6}}};
    const std::vector<Ring> before = apart;
    coaxial_union::snap::close_t_junctions(apart, tol);
    EXPECT_EQ(apart, before);
}

// A later vertex snaps onto an earlier one exactly when their distance is within the tolerance,
// in every direction and at distances either side of it and of twice it.
TEST(CoaxialSlabs, SnapsExactlyWithinTheTolerance) {
    const double tol = 1.0 / 65536.0;
    const double pi = std::acos(-1.0);
    for (const double angle : {0.0, 0.3, pi / 4, 1.2, pi / 2, -0.5, -0.7}) {
        for (const double r : {0.5, 0.99, 1.0, 1.01, 1.5, 1.99, 2.0, 2.01, 3.0}) {
            const Vec2d p{r * tol * std::cos(angle), r * tol * std::sin(angle)};
            // The earlier ring's edges leave the origin leftwards and down-left, at least a right
            // angle from every direction tried, so the nearest point of the ring to p is the
            // origin itself.
            std::vector<Ring> rings{{{0, 0}, {-10, 0}, {-10, -10}}, {p, {5, 1}, {5, -1}}};
            coaxial_union::snap::onto_earlier_rings(rings, tol);
            const bool near = std::hypot(p.x, p.y) <= tol;
            EXPECT_EQ(rings[1][0], near ? (Vec2d{0, 0}) : p) << angle << " " << r;
        }
    }
}

TEST(CoaxialUnion, SwitchRule) {
    struct Case {
        const char* value;
        bool on;
    };
    for (const Case& c : {Case{"0", false}, Case{"00", true}, Case{"false", true}, Case{"1", true},
                          Case{"", true}, Case{nullptr, true}})
        EXPECT_EQ(rect_fast::switch_value_on(c.value), c.on) << (c.value ? c.value : "(unset)");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("TESSIK_VOID_UNION", "0", 1);
            std::exit(coaxial_union::enabled() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// The wall of the prepass tests: 4 long, 0.25 thick, 3.5 high.
Mesh wall() {
    return box({0, 0, 0}, {4, 0.25f, 3.5f});
}

CutterKind mesh_cutter(const Mesh& m, std::optional<Vec3> dir = Y) {
    const auto [lo, hi] = m.bounds();
    return CutterKind{MeshCutter{m, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, dir}};
}

struct Prepass {
    Mesh host;
    std::vector<bool> consumed;
    bool host_changed = false;
};

Prepass
run_prepass(const Mesh& host, const std::vector<CutterKind>& cutters,
            tessellation::TessellationQuality quality = tessellation::TessellationQuality::Medium) {
    program::execute::Execution execution(static_cast<std::uint8_t>(quality));
    csg::ClippingProcessor clipper{};
    std::vector<const CutterKind*> refs;
    for (const CutterKind& c : cutters) refs.push_back(&c);
    Prepass p{host, std::vector<bool>(cutters.size(), false), false};
    coaxial_union_prepass(execution, p.host, refs, p.consumed, p.host_changed, clipper);
    return p;
}

TEST(CoaxialUnion, DoorAndFanlightBecomeOneCutter) {
    const Mesh host = wall();
    const Mesh door = box({1, 0, 0.5f}, {2, 0.25f, 2.5f});
    const Mesh fanlight = box({1, 0, 2.5f}, {2, 0.25f, 3});

    // One slab, one shape: the two openings are one cutter.
    std::vector<UnionCand> cands{cand(door, 0, Y), cand(fanlight, 1, Y)};
    const std::vector<std::size_t> members{0, 1};
    const auto slabs = build_coaxial_slabs(host, cands, members, *coaxial_union::ortho_frame(Y));
    ASSERT_TRUE(slabs.has_value());
    EXPECT_EQ(slabs->stations, 2u);
    EXPECT_EQ(slabs->solids.size(), 1u);

    const Prepass p = run_prepass(host, {mesh_cutter(door), mesh_cutter(fanlight)});
    EXPECT_TRUE(p.host_changed);
    EXPECT_EQ(p.consumed, (std::vector<bool>{true, true}));
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(p.host));
    // 4 x 0.25 x 3.5 less the 1 x 2.5 x 0.25 opening, exactly.
    EXPECT_EQ(tessik::test::volume6(p.host), ExactRational(6 * 2.875));
    // No face is left where the door meets the fanlight.
    for (std::size_t t = 0; t + 2 < p.host.indices.size(); t += 3) {
        bool at_seam = true;
        for (int k = 0; k < 3; ++k)
            at_seam = at_seam && p.host.positions[3 * p.host.indices[t + k] + 2] == 2.5f;
        EXPECT_FALSE(at_seam) << "triangle " << t / 3;
    }
}

TEST(CoaxialUnion, ClustersAndCandidates) {
    const Mesh host = wall();
    const Mesh left = box({1, 0, 1}, {2, 0.25f, 2});
    struct Case {
        const char* what;
        std::vector<CutterKind> cutters;
        std::vector<bool> consumed;
        tessellation::TessellationQuality quality = tessellation::TessellationQuality::Medium;
    };
    // Beyond the host's face (y > 0.25) yet inside the first cutter's extension.
    const Mesh outside = box({1.5f, 0.26f, 2.5f}, {2.5f, 0.3f, 3.5f});
    const Mesh tiny_a = box({1, 0, 1}, {1.01f, 0.25f, 1.01f});
    const Mesh tiny_b = box({1.01f, 0, 1}, {1.02f, 0.25f, 1.01f});
    const Case cases[] = {
        {"one cutter", {mesh_cutter(left)}, {false}},
        {"boxes 0.0015 apart are one group",
         {mesh_cutter(left), mesh_cutter(box({2.0015f, 0, 1}, {3, 0.25f, 2}))},
         {true, true}},
        {"boxes 0.0025 apart are not",
         {mesh_cutter(left), mesh_cutter(box({2.0025f, 0, 1}, {3, 0.25f, 2}))},
         {false, false}},
        {"a box cutter is no candidate",
         {mesh_cutter(left), CutterKind{BoxCutter{{2, 0, 1}, {3, 0.25, 2}, Y}}},
         {false, false}},
        {"a cutter outside the host box is no candidate",
         {mesh_cutter(box({1.5f, 0, 2.5f}, {2.5f, 0.25f, 3.5f})), mesh_cutter(outside)},
         {false, false}},
        {"opposite axes are coaxial",
         {mesh_cutter(left), mesh_cutter(box({2, 0, 1}, {3, 0.25f, 2}), Vec3{0, -1, 0})},
         {true, true}},
        {"tiny cutters at medium quality",
         {mesh_cutter(tiny_a), mesh_cutter(tiny_b)},
         {false, false}},
        {"tiny cutters at high quality",
         {mesh_cutter(tiny_a), mesh_cutter(tiny_b)},
         {true, true},
         tessellation::TessellationQuality::High},
        {"axes 1 degree apart take the exact union",
         {mesh_cutter(left), mesh_cutter(box({2, 0, 1}, {3, 0.25f, 2}),
                                         Vec3{std::sin(0.01745), std::cos(0.01745), 0})},
         {true, true}},
    };
    for (const Case& c : cases) {
        const Prepass p = run_prepass(host, c.cutters, c.quality);
        EXPECT_EQ(p.consumed, c.consumed) << c.what;
        const bool any = std::find(c.consumed.begin(), c.consumed.end(), true) != c.consumed.end();
        EXPECT_EQ(p.host_changed, any) << c.what;
        if (any) {
            EXPECT_TRUE(mesh_check::closure::directed_closed_exact(p.host)) << c.what;
        } else {
            EXPECT_EQ(p.host.positions, host.positions) << c.what;
        }
    }
    // Cutters already consumed are not looked at again.
    std::vector<CutterKind> pair{mesh_cutter(left), mesh_cutter(box({2, 0, 1}, {3, 0.25f, 2}))};
    program::execute::Execution execution(2);
    csg::ClippingProcessor clipper{};
    const CutterKind* refs[] = {&pair[0], &pair[1]};
    Mesh cut = host;
    std::vector<bool> consumed{true, false};
    bool changed = false;
    coaxial_union_prepass(execution, cut, refs, consumed, changed, clipper);
    EXPECT_FALSE(changed);
    EXPECT_EQ(consumed, (std::vector<bool>{true, false}));
}

// The wall cut by one opening after the other, each cutter built against the host as cut so far.
Mesh cut_one_by_one(const Mesh& host, const std::vector<CutterKind>& cutters) {
    csg::ClippingProcessor clipper{};
    Mesh cut = host;
    for (const CutterKind& c : cutters) {
        const auto& m = std::get<MeshCutter>(c.value);
        const Mesh cutter = synthesis::sequential_cutter(m.mesh, m.direction, cut);
        auto out = clipper.subtract_single(cut, cutter, true);
        EXPECT_NE(out.index(), 2u);
        if (auto* changed = std::get_if<csg::Changed>(&out)) cut = std::move(changed->mesh);
        if (auto* remeshed = std::get_if<csg::Remeshed>(&out)) cut = std::move(remeshed->mesh);
    }
    return cut;
}

TEST(BatchCutters, BatchAndSequentialCutsAgree) {
    // Ten openings through a wall 8 long, each box touching the next (touching boxes overlap),
    // at rising heights: 6 less 10 x 0.625 x 1 x 0.25 remains.
    const Mesh host = box({0, 0, 0}, {8, 0.25f, 3});
    std::vector<CutterKind> cutters;
    for (int k = 0; k < 10; ++k) {
        const float x = 0.5f + 0.625f * float(k), z = 0.5f + 0.125f * float(k);
        cutters.push_back(mesh_cutter(box({x, 0, z}, {x + 0.625f, 0.25f, z + 1})));
    }
    std::vector<const CutterKind*> refs;
    for (const CutterKind& c : cutters) refs.push_back(&c);

    std::vector<std::pair<std::size_t, Mesh>> group;
    std::vector<Mesh> batch;
    for (std::size_t i = 0; i < cutters.size(); ++i) {
        const auto& m = std::get<MeshCutter>(cutters[i].value);
        std::optional<Mesh> b = synthesis::batch_cutter(m.mesh, m.direction, host);
        ASSERT_TRUE(b.has_value()) << i;
        group.emplace_back(i, *b);
        batch.push_back(std::move(*b));
    }
    const bool matches = synthesis::batch_cutters_match_sequential(host, refs, group);
    EXPECT_TRUE(matches);

    csg::ClippingProcessor clipper{};
    auto batched = clipper.subtract_mesh_many_inner(host, batch, matches);
    ASSERT_EQ(batched.index(), 0u);
    const Mesh& batch_result = std::get<csg::Changed>(batched).mesh;
    const Mesh sequential = cut_one_by_one(host, cutters);
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(batch_result));
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(sequential));
    EXPECT_NEAR(mesh_check::volume::signed_volume(batch_result),
                mesh_check::volume::signed_volume(sequential), 1e-9);
    EXPECT_EQ(tessik::test::volume6(batch_result), ExactRational(6 * 4.4375));
    EXPECT_EQ(tessik::test::volume6(sequential), ExactRational(6 * 4.4375));
}

TEST(CoaxialUnion, OverlappingOpeningsAsOneCutAndOneByOne) {
    // Ten openings each overlapping the next by 0.375 x 0.875: the prepass unites them in one
    // slab and one cut; one by one gives the same solid. Their union covers 10 - 9 x 0.328125.
    const Mesh host = box({0, 0, 0}, {8, 0.25f, 3});
    std::vector<CutterKind> cutters;
    for (int k = 0; k < 10; ++k) {
        const float x = 0.5f + 0.625f * float(k), z = 0.5f + 0.125f * float(k);
        cutters.push_back(mesh_cutter(box({x, 0, z}, {x + 1, 0.25f, z + 1})));
    }
    const Prepass p = run_prepass(host, cutters);
    EXPECT_TRUE(p.host_changed);
    EXPECT_EQ(p.consumed, std::vector<bool>(10, true));
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(p.host));
    const ExactRational expected(6 * (6 - (10 - 9 * 0.328125) * 0.25));
    EXPECT_EQ(tessik::test::volume6(p.host), expected);
    const Mesh sequential = cut_one_by_one(host, cutters);
    EXPECT_NEAR(mesh_check::volume::signed_volume(p.host),
                mesh_check::volume::signed_volume(sequential), 1e-9);
}

} // namespace
