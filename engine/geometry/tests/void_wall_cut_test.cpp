// The exact cutter tail and the cut in the wall-local frame. While the clipping service is a
// stand-in its kernel calls are refused as budget trips, so single cuts end in the rectangular
// clip; the plan, preparation, engulf and skip rules are what most of these tests pin down.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bool2d/bool2d.hpp"
#include "csg/clipping_processor.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "program/execute.hpp"
#include "router/voids/admission.hpp"
#include "router/voids/frame_snap.hpp"
#include "router/voids/strategy/cut_in_frame.hpp"
#include "router/voids/strategy/exact_tail.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "router/voids/wall_frame.hpp"
#include "stand_ins.hpp"
#include "sweeps/extrusion.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::test::box;

constexpr std::uint8_t MEDIUM = 2;
constexpr bool CLIPPING_STAND_IN = stand_ins::listed("csg::ClippingProcessor::subtract_single");
constexpr std::uint8_t HIGH = 3;

CutterKind mesh_cutter(const Vec3& lo, const Vec3& hi, std::optional<Vec3> dir = std::nullopt) {
    const Mesh m = synthesis::make_box_mesh(lo, hi);
    return {MeshCutter{m, lo, hi, dir}};
}

struct Tail {
    program::execute::Execution execution;
    csg::ClippingProcessor clipper{{}, 1e-6, 1.0};
    explicit Tail(std::uint8_t quality = MEDIUM) : execution(quality) {}

    std::pair<Mesh, bool> run(const Mesh& host, const std::vector<CutterKind>& cutters) {
        std::vector<const CutterKind*> list;
        for (const CutterKind& c : cutters) list.push_back(&c);
        const auto [lo, hi] = host.bounds();
        const Vec3 host_min = {lo[0], lo[1], lo[2]}, host_max = {hi[0], hi[1], hi[2]};
        ExactTail tail{host, list, {}};
        tail.state.consumed.assign(list.size(), false);
        return std::move(tail).run(TailContext{execution, clipper, host_min, host_max, {}});
    }
};

const Mesh WALL = box({0, 0, 0}, {5, 0.3f, 3});

TEST(ExactTail, PlanGroupsOpeningsWhoseGrownBoxesAreApart) {
    struct Case {
        const char* what;
        std::vector<CutterKind> cutters;
        std::size_t groups;
        std::size_t members;
    };
    const Vec3 y{0, 1, 0};
    const Case cases[] = {
        {"far apart",
         {mesh_cutter({1, -0.1, 1}, {2, 0.4, 2}, y), mesh_cutter({3, -0.1, 1}, {4, 0.4, 2}, y)},
         1,
         2},
        // Boxes within 0.002 overlap once grown: two groups of one, both dropped.
        {"0.0015 apart",
         {mesh_cutter({1, -0.1, 1}, {2, 0.4, 2}, y),
          mesh_cutter({2.0015, -0.1, 1}, {3, 0.4, 2}, y)},
         0,
         0},
        {"one outside the host",
         {mesh_cutter({1, -0.1, 1}, {2, 0.4, 2}, y), mesh_cutter({7, -0.1, 1}, {8, 0.4, 2}, y)},
         0,
         0},
        {"one across the whole host",
         {mesh_cutter({1, -0.1, 1}, {2, 0.4, 2}, y), mesh_cutter({-1, -1, -1}, {6, 1, 4}, y)},
         0,
         0},
    };
    for (const Case& c : cases) {
        std::vector<const CutterKind*> list;
        for (const CutterKind& k : c.cutters) list.push_back(&k);
        ExactState state;
        state.consumed.assign(list.size(), false);
        state.plan_groups(WALL, list, 1e-4, {0.15, 0.009, 0.09}, {4.85, 0.291, 2.91});
        ASSERT_EQ(state.groups.size(), c.groups) << c.what;
        if (c.groups) {
            EXPECT_EQ(state.groups[0].size(), c.members) << c.what;
        }
        EXPECT_EQ(state.group_of.size(), c.members) << c.what;
    }
}

TEST(ExactTail, PreparedBoxesAreExtendedOnlyAlongTheirDirection) {
    VoidContext context;
    // Inside the wall's thickness: extended along y through both faces.
    context.merged_cutters.push_back({BoxCutter{{1, 0.05, 1}, {2, 0.25, 2}, Vec3{0, 1, 0}}});
    // No direction: the direction is inferred and the box keeps its extent.
    context.merged_cutters.push_back({BoxCutter{{3, -0.1, 1}, {4, 0.2, 2}, std::nullopt}});
    context.merged_cutters.push_back(mesh_cutter({1, 1, 1}, {2, 2, 2}));
    const program::execute::Execution execution(MEDIUM);
    const prepare::PreparedCutters p = prepare::cutters(execution, context, {0, 0, 0}, {5, 0.3, 3});
    ASSERT_EQ(p.boxes.size(), 2u);
    ASSERT_EQ(p.refs.size(), 1u);
    const auto& extended = std::get<MeshCutter>(p.boxes[0].value);
    EXPECT_GT(extended.max[1], 0.3);
    EXPECT_LT(extended.min[1], 0.0);
    EXPECT_EQ(extended.direction, (Vec3{0, 1, 0}));
    const auto& kept = std::get<MeshCutter>(p.boxes[1].value);
    EXPECT_EQ(kept.min, (Vec3{3, -0.1, 1}));
    EXPECT_EQ(kept.max, (Vec3{4, 0.2, 2}));
    ASSERT_TRUE(kept.direction.has_value());
    EXPECT_EQ(p.list().size(), 3u);
    EXPECT_EQ(p.list()[2], &context.merged_cutters[2]);
}

TEST(ExactTail, SkipsEngulfsAndFallsBack) {
    const Vec3 y{0, 1, 0};
    {
        // Nothing touches the host: unchanged, flag false.
        Tail t;
        const auto [host, changed] = t.run(WALL, {mesh_cutter({7, -0.1, 1}, {8, 0.4, 2}, y)});
        EXPECT_FALSE(changed);
        EXPECT_EQ(host, WALL);
    }
    {
        // An opening larger than the host in every direction empties it; the later cutter is not
        // visited.
        Tail t;
        const auto [host, changed] = t.run(
            WALL, {mesh_cutter({-1, -1, -1}, {6, 1, 4}), mesh_cutter({1, -0.1, 1}, {2, 0.4, 2})});
        EXPECT_TRUE(changed);
        EXPECT_TRUE(host.indices.empty());
    }
    {
        // The exact cut, or while the clipping service is a stand-in the rectangular clip of the
        // extended box that replaces the refused cut.
        Tail t;
        const auto [host, changed] = t.run(WALL, {mesh_cutter({1, -0.1, 1}, {2, 0.4, 2}, y)});
        EXPECT_TRUE(changed);
        EXPECT_NE(host.indices.size(), WALL.indices.size());
        EXPECT_EQ(t.clipper.failures.borrow()->empty(), !CLIPPING_STAND_IN);
        if (!CLIPPING_STAND_IN) {
            EXPECT_NEAR(std::fabs(mesh_check::volume::signed_volume_about(host, {0, 0, 0})),
                        5 * 0.3 * 3 - 0.3, 1e-4);
        }
    }
    // A box volume of 5e-5 is below the Medium floor but not the High one.
    const CutterKind tiny = mesh_cutter({1, -0.1, 1}, {1.01, 0.4, 1.01}, y);
    for (const auto& [quality, cut] : {std::pair{MEDIUM, false}, std::pair{HIGH, true}}) {
        Tail t(quality);
        EXPECT_EQ(t.run(WALL, {tiny}).second, cut) << int(quality);
    }
}

TEST(ExactTail, ThinnestAxisBreaksTiesTowardsX) {
    struct Case {
        Vec3 hi;
        Vec3 axis;
    };
    const Case cases[] = {
        {{5, 3, 0.3}, {0, 0, 1}}, {{5, 0.3, 3}, {0, 1, 0}}, {{0.3, 5, 3}, {1, 0, 0}},
        {{1, 1, 1}, {1, 0, 0}},   {{2, 2, 1}, {0, 0, 1}},   {{1, 1, 2}, {1, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(exact_tail::thinnest_axis({0, 0, 0}, c.hi), c.axis);
}

// A cut of a subdivided host comes back consolidated near the unrefined triangle count; the
// admission floor taken on the subdivided count would refuse it.
TEST(ExactTail, AdmissionFloorCountsTheHostBeforeSubdivision) {
    const Mesh welded = box({0, 0, 0}, {5, 0.3f, 3});
    const Mesh refined = welded.subdivided(2);
    ASSERT_EQ(refined.indices.size(), 16 * welded.indices.size());
    // A window cut through the box, consolidated: 28 triangles. The floor of the subdivided
    // count (192 x 3 / 12 = 48) refuses it; counted before subdivision (max(4, 3)) it passes.
    const std::size_t cut_triangles = 28;
    EXPECT_GT(exact_tail::admission_floor(refined.indices.size(), std::nullopt), cut_triangles);
    EXPECT_LE(exact_tail::admission_floor(refined.indices.size(), welded.indices.size()),
              cut_triangles);
    // Without subdivision, and for a host that shrank below its unrefined count, the floor is the
    // plain one of the current host.
    EXPECT_EQ(exact_tail::admission_floor(600, std::nullopt), 50u);
    EXPECT_EQ(exact_tail::admission_floor(120, 600), 10u);
}

TEST(WallLocalCut, SubdivisionLevels) {
    struct Case {
        std::size_t cutters;
        std::size_t triangles;
        std::size_t levels;
    };
    const Case cases[] = {{40, 8, 2}, {40, 20, 1}, {40, 200, 0}, {7, 1, 0},
                          {8, 1, 2},  {8, 31, 1},  {8, 32, 0},   {8, 0, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(wall_cut::subdivision_levels(c.cutters, 3 * c.triangles), c.levels)
            << c.cutters << " cutters, " << c.triangles << " triangles";
}

TEST(WallLocalCut, FrameFromTheFirstObliqueHorizontalDirection) {
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    struct Case {
        const char* what;
        std::vector<std::optional<Vec3>> directions;
        std::optional<Vec3> w;
    };
    const Case cases[] = {
        {"axis-aligned", {Vec3{0, 1, 0}, Vec3{1, 0.01, 0}}, std::nullopt},
        {"30 degrees", {Vec3{-s30, c30, 0}}, Vec3{-s30, c30, 0}},
        {"first taken",
         {std::nullopt, Vec3{0, 0, 1}, Vec3{-s30, c30, 0}, Vec3{c30, s30, 0}},
         Vec3{-s30, c30, 0}},
        {"sloping passed over", {Vec3{0.6, 0.6, 0.21}, Vec3{-s30, c30, 0}}, Vec3{-s30, c30, 0}},
        // Raw |z| 0.2 but 0.55 once normalised: the scan ends without a frame.
        {"short vector ends the scan", {Vec3{0.2, 0.2, 0.2}, Vec3{-s30, c30, 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<CutterKind> cutters;
        for (const auto& d : c.directions) {
            CutterKind k = mesh_cutter({1, 1, 1}, {2, 2, 2}, d);
            cutters.push_back(k);
        }
        const std::optional<WallFrame> f = wall_cut::frame_of_directions(cutters);
        ASSERT_EQ(f.has_value(), c.w.has_value()) << c.what;
        if (!f) continue;
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(f->w_axis[k], (*c.w)[k], 1e-12) << c.what;
        EXPECT_NEAR(f->u_axis[2], 0.0, 1e-12) << c.what;
    }
}

TEST(WallLocalCut, EmptyCutterListAndNonFiniteHost) {
    program::execute::Execution execution(MEDIUM);
    VoidContext context;
    context.merged_cutters.push_back(mesh_cutter({1, -0.1, 1}, {2, 0.4, 2}));
    // No cutters: unchanged even with merged cutters.
    Mesh cut = cut_in_frame(execution, Mesh(WALL), context, 1, host_box(WALL));
    EXPECT_EQ(cut, WALL);
    EXPECT_TRUE(execution.take_effects().empty());

    context.cutters = context.merged_cutters;
    Mesh nan_host = WALL;
    nan_host.positions[4] = std::numeric_limits<float>::quiet_NaN();
    cut = cut_in_frame(execution, Mesh(nan_host), context, 1, host_box(nan_host));
    EXPECT_EQ(cut.indices.size(), nan_host.indices.size());
    EXPECT_TRUE(std::isnan(cut.positions[4]) || cut.positions.size() != nan_host.positions.size());
}

// Every position turned 30 degrees about the z axis.
Mesh turn(Mesh m) {
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    for (std::size_t i = 0; i < m.positions.size(); i += 3) {
        const double x = m.positions[i], y = m.positions[i + 1];
        m.positions[i] = float(c30 * x - s30 * y);
        m.positions[i + 1] = float(s30 * x + c30 * y);
    }
    return m;
}

// A wall at 30 degrees in plan with an oblique framed window: the window becomes a box in the
// frame and the result is rotated back about the host's centre.
TEST(WallLocalCut, ObliqueWallIsCutInItsFrame) {
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    const Mesh host = turn(box({-2.5f, -0.15f, 0}, {2.5f, 0.15f, 3}));
    const Vec3 depth = {-s30, c30, 0};
    const Vec3 along = {c30, s30, 0};
    CutterKind window{FramedCutter{OpeningFrame{depth, along, {0, 0, 1}, true},
                                   turn(box({-0.5f, -0.3f, 1}, {0.5f, 0.3f, 2}))}};
    VoidContext context;
    context.cutters = {window};
    context.merged_cutters = context.cutters;
    program::execute::Execution execution(MEDIUM);
    const Mesh cut = cut_in_frame(execution, Mesh(host), context, 1, host_box(host));
    ASSERT_FALSE(cut.positions.empty());
    EXPECT_NE(cut.indices.size(), host.indices.size());
    // The result lies where the host lies.
    const auto [lo, hi] = cut.bounds();
    const auto [hlo, hhi] = host.bounds();
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(lo[k] + cut.origin[k], hlo[k], 1e-3) << k;
        EXPECT_NEAR(hi[k] + cut.origin[k], hhi[k], 1e-3) << k;
    }
    // Rotated back about the host's centre, which becomes the result's origin.
    EXPECT_NEAR(cut.origin[2], 1.5, 1e-6);
    if (!CLIPPING_STAND_IN) {
        EXPECT_TRUE(frame_snap::closed_and_consistently_wound(cut));
        EXPECT_NEAR(std::fabs(mesh_check::volume::signed_volume_about(cut, cut.origin)),
                    5 * 0.3 * 3 - 1 * 0.3 * 1, 1e-3);
    }
}

// An open host (a wall without its top face) stays open after the first in-frame cut, so the cut
// is re-run with snapped planes; that re-run is not closed either and loses: the execution keeps
// exactly the effects of the first cut, as the same in-frame cut alone records them.
TEST(WallLocalCut, ALosingSnapReRunLeavesTheFirstCutsEffects) {
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    Mesh host = turn(box({-2.5f, -0.15f, 0}, {2.5f, 0.15f, 3}));
    // Drop the two triangles of the top face.
    for (std::size_t t = 0; t + 2 < host.indices.size();) {
        const auto z = [&](std::size_t k) { return host.positions[3 * host.indices[t + k] + 2]; };
        if (z(0) == 3 && z(1) == 3 && z(2) == 3)
            host.indices.erase(host.indices.begin() + t, host.indices.begin() + t + 3);
        else
            t += 3;
    }
    ASSERT_EQ(host.indices.size(), 30u);
    const Vec3 depth = {-s30, c30, 0};
    const OpeningFrame frame{depth, {c30, s30, 0}, {0, 0, 1}, true};
    VoidContext context;
    context.cutters = {{FramedCutter{frame, turn(box({-0.5f, -0.3f, 1}, {0.5f, 0.3f, 2}))}}};
    context.merged_cutters = context.cutters;
    const std::array<float, 6> hb = host_box(host);

    program::execute::Execution execution(MEDIUM);
    const Mesh cut = cut_in_frame(execution, Mesh(host), context, 1, hb);
    EXPECT_FALSE(frame_snap::closed_and_consistently_wound(cut));

    const std::optional<WallFrame> wall = wall_cut::frame_of_directions(context.merged_cutters);
    ASSERT_TRUE(wall.has_value());
    const auto [lo, hi] = host.bounds();
    const Vec3 c = {double((lo[0] + hi[0]) * 0.5f), double((lo[1] + hi[1]) * 0.5f),
                    double((lo[2] + hi[2]) * 0.5f)};
    const std::optional<VoidContext> local = wall_local_frame::openings_in_frame(context, *wall, c);
    ASSERT_TRUE(local.has_value());
    program::execute::Execution first(MEDIUM);
    static_cast<void>(
        cut_in_frame(first, frame_project::mesh_to_frame(host, *wall, c), *local, 1, hb, false));
    EXPECT_EQ(execution.take_effects(), first.take_effects());
}

} // namespace

namespace {

double ring_area(const std::vector<Vec2d>& ring) {
    double a = 0.0;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        a += ring[j].x * ring[i].y - ring[i].x * ring[j].y;
    return a / 2;
}

// A curved wall (an annular sector of 60 degrees extruded 3 high) with a window through its
// thickness at the middle of the arc, as an opening framed along the radius there.
TEST(WallLocalCut, CurvedWallWithAWindow) {
    if constexpr (CLIPPING_STAND_IN) GTEST_SKIP() << "the clipping service is not built";
    constexpr int SEGMENTS = 24;
    constexpr double R0 = 5.0, R1 = 5.3, SPAN = M_PI / 3;
    Profile2D sector;
    for (int i = 0; i <= SEGMENTS; ++i) {
        const double a = SPAN * i / SEGMENTS;
        sector.outer.push_back({R1 * std::cos(a), R1 * std::sin(a)});
    }
    for (int i = SEGMENTS; i >= 0; --i) {
        const double a = SPAN * i / SEGMENTS;
        sector.outer.push_back({R0 * std::cos(a), R0 * std::sin(a)});
    }
    Result<Mesh> host = extrusion::extrude_profile(sector, std::nullopt, 3.0);
    ASSERT_TRUE(host.has_value());

    // The window: 1 wide, 1.2 high, from 0.3 inside to 0.3 outside the wall, across the radius
    // at 30 degrees.
    const Vec3 radial = {std::cos(SPAN / 2), std::sin(SPAN / 2), 0.0};
    const Vec3 along = {-radial[1], radial[0], 0.0};
    const auto corner = [&](double r, double t) {
        return Vec2d{r * radial[0] + t * along[0], r * radial[1] + t * along[1]};
    };
    const std::vector<Vec2d> foot = {corner(R0 - 0.3, -0.5), corner(R1 + 0.3, -0.5),
                                     corner(R1 + 0.3, 0.5), corner(R0 - 0.3, 0.5)};
    Result<Mesh> window = extrusion::extrude_profile({foot, {}}, std::nullopt, 1.2);
    ASSERT_TRUE(window.has_value());
    for (std::size_t i = 2; i < window->positions.size(); i += 3) window->positions[i] += 1.0f;
    VoidContext context;
    context.cutters = {{FramedCutter{OpeningFrame{radial, along, {0, 0, 1}, true}, *window}}};
    context.merged_cutters = context.cutters;

    program::execute::Execution execution(MEDIUM);
    const Mesh cut = cut_in_frame(execution, Mesh(*host), context, 1, host_box(*host));
    ASSERT_FALSE(cut.positions.empty());
    EXPECT_TRUE(frame_snap::closed_and_consistently_wound(cut));
    // What the window takes: the part of its footprint inside the sector (footprint plus sector
    // less their union, which is one piece), times its height.
    const std::vector<Profile2D> united =
        bool2d::union_contours_to_shapes(std::vector<bool2d::Ring>{sector.outer, foot});
    ASSERT_EQ(united.size(), 1u);
    ASSERT_TRUE(united[0].holes.empty());
    const double removed =
        (ring_area(sector.outer) + ring_area(foot) - std::fabs(ring_area(united[0].outer))) * 1.2;
    const double expected = ring_area(sector.outer) * 3.0 - removed;
    ASSERT_GT(removed, 0.3);
    const double got = std::fabs(mesh_check::volume::signed_volume_about(cut, {0, 0, 0}));
    EXPECT_NEAR(got, expected, 0.005 * expected);
}

} // namespace

namespace {

// 49 merged cutters make the 12-triangle wall be subdivided twice (192 triangles) before the
// tail; the one window that touches it is cut and consolidated back to a few dozen triangles,
// fewer than a twelfth of the subdivided host's indices. Counted on the subdivided host, the
// admission floor would refuse that cut and leave the open rectangular clip.
TEST(WallLocalCut, SubdividedHostKeepsItsConsolidatedCut) {
    if constexpr (CLIPPING_STAND_IN) GTEST_SKIP() << "the clipping service is not built";
    const Mesh wall = box({0, 0, 0}, {5, 0.3f, 3});
    const Vec3 y{0, 1, 0};
    VoidContext context;
    context.cutters.push_back(mesh_cutter({1, -0.1, 1}, {2, 0.4, 2}, y));
    for (int i = 0; i < 48; ++i)
        context.cutters.push_back(mesh_cutter({10.0 + 2 * i, -0.1, 1}, {11.0 + 2 * i, 0.4, 2}, y));
    context.merged_cutters = context.cutters;
    ASSERT_EQ(wall_cut::subdivision_levels(context.merged_cutters.size(), wall.indices.size()), 2u);
    program::execute::Execution execution(MEDIUM);
    const Mesh cut = cut_in_frame(execution, Mesh(wall), context, 1, host_box(wall));
    EXPECT_TRUE(frame_snap::closed_and_consistently_wound(cut));
    EXPECT_NEAR(std::fabs(mesh_check::volume::signed_volume_about(cut, {0, 0, 0})),
                5 * 0.3 * 3 - 0.3, 1e-4);
}

} // namespace
