// The prism cut driver and the prism strategy step: a wall with windows and a duct cut exactly,
// the refusals before and between the candidates, the leftover context and the host cut record.
#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <vector>

#include "mesh_fixtures.hpp"
#include "prism_fixtures.hpp"
#include "program/execute.hpp"
#include "router/voids/prism_cut/driver.hpp"
#include "router/voids/strategy/prism.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using kernel::ExactRational;
using tessik::test::box;
using tessik::test::polygon;
using tessik::test::prism_mesh;
using tessik::test::volume6;

constexpr std::uint8_t MEDIUM = 2;
constexpr std::uint8_t HIGH = 3;

CutterKind box_cutter(Vec3 lo, Vec3 hi, std::optional<Vec3> direction = std::nullopt) {
    return {BoxCutter{lo, hi, direction}};
}

CutterKind mesh_cutter(const Mesh& m, std::optional<Vec3> direction = std::nullopt) {
    const auto [lo, hi] = m.bounds();
    Vec3 mn{}, mx{};
    for (int k = 0; k < 3; ++k) {
        mn[k] = double(lo[k]) + m.origin[k];
        mx[k] = double(hi[k]) + m.origin[k];
    }
    return {MeshCutter{m, mn, mx, direction}};
}

VoidContext context_of(std::vector<CutterKind> cutters) {
    VoidContext c;
    c.cutters = cutters;
    c.merged_cutters = std::move(cutters);
    return c;
}

// A 5 x 0.25 x 3 wall along x; every coordinate below is an f32 value, so the exact volume of
// the cut is known.
const Mesh WALL = box({0, 0, 0}, {5, 0.25f, 3});
const ExactRational WALL6 = volume6(WALL);

// The duct: a 24-gon of radius 0.2 about (x, z) = (2.5, 2.5), along y through the wall; the ring's
// x and y are the world z and x. It lies off the diagonals of the wall's faces, and comes first,
// so no host edge crosses its rim: every cut point is then an f32 value and the volume is exact.
const tessik::test::Ring DUCT_RING = polygon(24, 0.2, {2.5, 2.5});

CutterKind duct(float y0 = -0.125f, float y1 = 0.375f) {
    return mesh_cutter(prism_mesh(DUCT_RING, 1, y0, y1), Vec3{0, 1, 0});
}

ExactRational window6(double w, double h) {
    return ExactRational(6.0 * w * h * 0.25);
}

TEST(PrismCutDriver, WallWithTwoWindowsAndADuctIsCutByThePrismStepAlone) {
    const VoidContext context = context_of({duct(), box_cutter({1, -0.125, 1}, {2, 0.375, 2.25}),
                                            box_cutter({3, -0.125, 1}, {4, 0.375, 2.25})});
    program::execute::Execution execution(MEDIUM);
    auto [result, events] = cut_host_in_transaction(execution, Mesh(WALL), context, 17);
    // Closed edge to edge on exact positions and wound outwards.
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(result));
    EXPECT_TRUE(mesh_check::closure::strictly_paired_at(result, 1 << 20));
    EXPECT_EQ(volume6(result).sign(), kernel::Sign::Positive);
    // The wall minus the two windows and the duct's 24-gon through the 0.25 thickness, exactly.
    const ExactRational duct6 = tessik::test::area2(DUCT_RING) * ExactRational(3.0 * 0.25);
    EXPECT_TRUE(volume6(result) == WALL6 - window6(1, 1.25) - window6(1, 1.25) - duct6);
    // The only record is the prism step's host cut: two box cutters, the world box of the wall.
    const auto effects = execution.take_effects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects.effects()[0].host, 17u);
    const auto* cut = std::get_if<program::effects::HostCutEffect>(&effects.effects()[0].payload);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->triangles_before, 12u);
    EXPECT_EQ(cut->triangles_after, result.indices.size() / 3);
    EXPECT_EQ(cut->openings_applied, 2u);
    ASSERT_TRUE(cut->box.has_value());
    EXPECT_TRUE(events.events().empty());
}

TEST(PrismCutDriver, AHostAwayFromTheOriginIsCutInItsOwnFrame) {
    Mesh host = WALL;
    host.origin = {1000.0, -2000.0, 30.0};
    // The duct's mesh keeps its positions about the host's origin; the box is in world corners.
    Mesh pipe = prism_mesh(DUCT_RING, 1, -0.125f, 0.375f);
    pipe.origin = host.origin;
    const std::vector<CutterKind> cutters = {
        mesh_cutter(pipe, Vec3{0, 1, 0}),
        box_cutter({1001, -2000.125, 31}, {1002, -1999.625, 32.25})};
    const program::execute::Execution execution(MEDIUM);
    const auto cut = prism_cut::try_prism_cut(execution, host, context_of(cutters));
    ASSERT_TRUE(cut.has_value());
    EXPECT_FALSE(cut->rest.has_value());
    EXPECT_EQ(cut->mesh.origin, host.origin);
    EXPECT_TRUE(mesh_check::closure::closed_enough_to_emit(cut->mesh));
    const ExactRational duct6 = tessik::test::area2(DUCT_RING) * ExactRational(3.0 * 0.25);
    EXPECT_TRUE(volume6(cut->mesh) == WALL6 - window6(1, 1.25) - duct6);
}

// Box openings straight through a box host are rebuilt at once; the same boxes given as meshes
// are cut triangle by triangle. The two must agree exactly, on corners that are not on any grid,
// for openings through the thickness and for openings extruded upwards but wider than the wall,
// near the origin and far from it.
TEST(PrismCutDriver, BoxOpeningsThroughABoxHostAreCutAsTheTriangleCutsThem) {
    const float x0 = 1.3f, x1 = 2.1f, x2 = 3.05f, x3 = 4.45f, z0 = 0.93f, z1 = 2.17f;
    struct Case {
        const char* what;
        std::array<double, 3> origin;
        std::vector<std::array<float, 6>> openings;
        std::optional<Vec3> direction;
    };
    const Case cases[] = {
        {"a window through the thickness",
         {0, 0, 0},
         {{x0, -0.01f, z0, x1, 0.26f, z1}},
         Vec3{0, 1, 0}},
        {"two windows extruded upwards",
         {0, 0, 0},
         {{x0, -0.01f, z0, x1, 0.26f, z1}, {x2, -0.02f, z0, x3, 0.27f, 2.9f}},
         Vec3{0, 0, 1}},
        {"upwards, far from the origin",
         {51234.5, -7321.25, 12.0},
         {{x0, -0.01f, z0, x1, 0.26f, z1}},
         Vec3{0, 0, 1}},
    };
    const program::execute::Execution execution(MEDIUM);
    for (const Case& c : cases) {
        Mesh host = WALL;
        host.origin = c.origin;
        std::vector<CutterKind> boxes, meshes;
        ExactRational removed6(0.0);
        for (const auto& o : c.openings) {
            Vec3 lo{}, hi{};
            for (int k = 0; k < 3; ++k) {
                lo[k] = double(o[k]) + c.origin[k];
                hi[k] = double(o[3 + k]) + c.origin[k];
            }
            boxes.push_back(box_cutter(lo, hi, c.direction));
            Mesh m = box({o[0], o[1], o[2]}, {o[3], o[4], o[5]});
            m.origin = c.origin;
            meshes.push_back(mesh_cutter(m, c.direction));
            removed6 = removed6 + volume6(box({o[0], 0, o[2]}, {o[3], 0.25f, o[5]}));
        }
        const auto fast = prism_cut::try_prism_cut(execution, host, context_of(boxes));
        const auto slow = prism_cut::try_prism_cut(execution, host, context_of(meshes));
        ASSERT_TRUE(fast.has_value()) << c.what;
        ASSERT_TRUE(slow.has_value()) << c.what;
        EXPECT_FALSE(fast->rest.has_value()) << c.what;
        EXPECT_EQ(fast->mesh.origin, host.origin) << c.what;
        EXPECT_TRUE(mesh_check::closure::directed_closed_exact(fast->mesh)) << c.what;
        EXPECT_TRUE(volume6(fast->mesh) == WALL6 - removed6) << c.what;
        EXPECT_TRUE(volume6(fast->mesh) == volume6(slow->mesh)) << c.what;
        EXPECT_EQ(fast->mesh.bounds(), slow->mesh.bounds()) << c.what;
        // Four whole sides, two faces framing each hole, four linings per hole.
        const std::size_t n = c.openings.size();
        EXPECT_EQ(fast->mesh.indices.size() / 3, 8 + 2 * (6 * n + 2) + 8 * n) << c.what;
    }
}

// Openings the rebuild leaves alone are cut triangle by triangle as before: a window 2^-11 m from
// the wall's end keeps that sliver of wall, two windows 0.5 mm apart are left to the later
// strategies together, a recess is cut from its face.
TEST(PrismCutDriver, BoxOpeningsNearASideOrEachOtherAreLeftToTheTriangleCuts) {
    const program::execute::Execution execution(MEDIUM);
    const double sliver = 0x1p-11;
    const auto near_end = prism_cut::try_prism_cut(
        execution, WALL, context_of({box_cutter({sliver, -0.125, 1}, {1, 0.375, 2.25})}));
    ASSERT_TRUE(near_end.has_value());
    EXPECT_FALSE(near_end->rest.has_value());
    EXPECT_TRUE(volume6(near_end->mesh) == WALL6 - window6(1 - sliver, 1.25));

    const auto apart =
        prism_cut::try_prism_cut(execution, WALL,
                                 context_of({box_cutter({1, -0.125, 1}, {2, 0.375, 2.25}),
                                             box_cutter({2.0005, -0.125, 1}, {3, 0.375, 2.25})}));
    EXPECT_FALSE(apart.has_value());

    const auto recess = prism_cut::try_prism_cut(
        execution, WALL, context_of({box_cutter({1, 0.125, 1}, {2, 0.375, 2.25})}));
    ASSERT_TRUE(recess.has_value());
    EXPECT_TRUE(volume6(recess->mesh) == WALL6 - window6(1, 1.25) * ExactRational(0.5));
}

TEST(PrismCutDriver, DeclinesBeforeLookingAtOpenings) {
    Mesh eleven = WALL;
    eleven.indices.resize(11);
    Mesh open = WALL;
    open.indices.resize(33);
    const VoidContext windows = context_of({box_cutter({1, -0.125, 1}, {2, 0.375, 2.25})});
    VoidContext only_cutters = windows;
    only_cutters.merged_cutters.clear();
    struct Case {
        const char* what;
        Mesh host;
        VoidContext context;
    };
    const Case cases[] = {
        {"11 indices", eleven, windows},
        {"no positions", Mesh{}, windows},
        {"a host that is not closed", open, windows},
        {"no merged cutters although cutters", WALL, only_cutters},
    };
    const program::execute::Execution execution(MEDIUM);
    for (const Case& c : cases)
        EXPECT_FALSE(prism_cut::try_prism_cut(execution, c.host, c.context).has_value()) << c.what;
}

TEST(PrismCutDriver, RefusedCandidatesAreLeftOver) {
    const Mesh tetra = [] {
        Mesh m = tessik::test::unit_tetrahedron();
        for (float& p : m.positions) p = p * 0.5f + 0.25f;
        return m;
    }();
    struct Case {
        const char* what;
        std::vector<CutterKind> openings;
        std::uint8_t quality;
    };
    const Case cases[] = {
        {"two prisms 0.0005 apart",
         {box_cutter({1, -0.125, 1}, {2, 0.375, 2}),
          box_cutter({2.0005, -0.125, 1}, {3, 0.375, 2})},
         MEDIUM},
        {"a prism near an opening of another shape",
         {box_cutter({0.5, -0.125, 0.5}, {0.7, 0.375, 0.7}), mesh_cutter(tetra)},
         MEDIUM},
        {"a prism swallowing the host",
         {box_cutter({-0.05, -0.125, -0.05}, {5.05, 0.375, 3.05})},
         MEDIUM},
        {"a prism touching only the outside", {box_cutter({1, 0.25, 1}, {2, 0.5, 2})}, MEDIUM},
        {"a prism of 1e-6 at quality Medium",
         {box_cutter({1, -0.125, 1}, {1.002, 0.375, 1.001})},
         MEDIUM},
    };
    for (const Case& c : cases) {
        const program::execute::Execution execution(c.quality);
        EXPECT_FALSE(prism_cut::try_prism_cut(execution, WALL, context_of(c.openings)).has_value())
            << c.what;
    }
    // The same small prism passes the floor at quality High.
    const program::execute::Execution high(HIGH);
    EXPECT_TRUE(prism_cut::try_prism_cut(
                    high, WALL, context_of({box_cutter({1, -0.125, 1}, {1.002, 0.375, 1.001})}))
                    .has_value());
}

TEST(PrismCutDriver, LeftoverOpeningsMakeTheNewContext) {
    const Mesh tetra = [] {
        Mesh m = tessik::test::unit_tetrahedron();
        for (float& p : m.positions) p *= 0.2f;
        for (std::size_t i = 0; i < m.positions.size(); i += 3) m.positions[i] += 4.2f;
        return m;
    }();
    const CutterKind leftover = mesh_cutter(tetra);
    VoidContext context = context_of({box_cutter({1, -0.125, 1}, {2, 0.375, 2.25}), leftover});
    context.param_rect = ParamRectHost{};
    const program::execute::Execution execution(MEDIUM);
    const auto cut = prism_cut::try_prism_cut(execution, WALL, context);
    ASSERT_TRUE(cut.has_value());
    ASSERT_TRUE(cut->rest.has_value());
    EXPECT_EQ(cut->rest->cutters, std::vector<CutterKind>{leftover});
    EXPECT_EQ(cut->rest->merged_cutters, std::vector<CutterKind>{leftover});
    EXPECT_FALSE(cut->rest->param_rect.has_value());
    EXPECT_FALSE(cut->rest->bool2d.has_value());
    EXPECT_TRUE(volume6(cut->mesh) == WALL6 - window6(1, 1.25));

    // The step hands the partly cut host on and records nothing.
    program::execute::Execution step(MEDIUM);
    const StrategyOutcome outcome = strategy::prism::try_cut(step, WALL, context, 4);
    ASSERT_TRUE(std::holds_alternative<Continue>(outcome));
    EXPECT_EQ(std::get<Continue>(outcome).context.merged_cutters.size(), 1u);
    EXPECT_TRUE(step.take_effects().empty());

    // The cascade starts over on the partly cut host with the leftover opening, a corner notch
    // of the wall: the wall-local cut takes it out exactly and leaves the window cut.
    program::execute::Execution cascade(MEDIUM);
    const Mesh result = apply_void_context(cascade, Mesh(WALL), context, 4);
    const ExactRational notch6 = volume6(tetra);
    const ExactRational expected = notch6.sign() == kernel::Sign::Negative
                                       ? WALL6 - window6(1, 1.25) + notch6
                                       : WALL6 - window6(1, 1.25) - notch6;
    // The notch's new faces pass through the finish's f32 positions: equal to within rounding.
    EXPECT_NEAR(volume6(result).approx(), expected.approx(), 1e-5);
}

TEST(PrismCutDriver, CoaxialOpeningsMeetingEndToEndAreCutAsOne) {
    // Two boxes of one window, split across the wall's thickness.
    const VoidContext context = context_of(
        {box_cutter({1, -0.125, 1}, {2, 0.125, 2}), box_cutter({1, 0.125, 1}, {2, 0.375, 2})});
    const program::execute::Execution execution(MEDIUM);
    const auto cut = prism_cut::try_prism_cut(execution, WALL, context);
    ASSERT_TRUE(cut.has_value());
    EXPECT_FALSE(cut->rest.has_value());
    EXPECT_TRUE(volume6(cut->mesh) == WALL6 - window6(1, 1));
}

TEST(PrismStrategyStep, CountsBoxesOfTheMergedCutters) {
    // Three openings merged into one box count as one.
    VoidContext context = context_of({box_cutter({1, -0.125, 1}, {2, 0.375, 2})});
    context.cutters = {box_cutter({1, -0.125, 1}, {1.5, 0.375, 2}),
                       box_cutter({1.5, -0.125, 1}, {1.75, 0.375, 2}),
                       box_cutter({1.75, -0.125, 1}, {2, 0.375, 2})};
    program::execute::Execution execution(MEDIUM);
    const StrategyOutcome outcome = strategy::prism::try_cut(execution, WALL, context, 8);
    ASSERT_TRUE(std::holds_alternative<Finished>(outcome));
    const auto effects = execution.take_effects();
    ASSERT_EQ(effects.size(), 1u);
    const auto& cut = std::get<program::effects::HostCutEffect>(effects.effects()[0].payload);
    EXPECT_EQ(cut.openings_applied, 1u);
    EXPECT_EQ(cut.triangles_after, std::get<Finished>(outcome).mesh.indices.size() / 3);
}

TEST(PrismStrategyStep, TheSwitchIsOffOnlyForExactlyZero) {
    // The prism switch reads its variable with the rule every void switch shares.
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{"0", false}, {nullptr, true}, {"false", true},
                          {"00", true}, {"", true},      {" 0", true}};
    for (const Case& c : cases)
        EXPECT_EQ(rect_fast::switch_value_on(c.value), c.on) << (c.value ? c.value : "unset");
    EXPECT_EQ(prism_cut::enabled(), rect_fast::switch_value_on(std::getenv("TESSIK_PRISM_CUT")));
}

} // namespace
