// The two-dimensional boolean strategy: footprints of prism openings, the interior test, the
// reconciliation of the host with its profile, and the cut of an extruded slab.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "mesh_check/volume.hpp"
#include "program/execute.hpp"
#include "router/voids/strategy/bool2d.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "sweeps/extrusion.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/telemetry_transaction.hpp"
#include "void_blocks.hpp"

namespace {

using tessik::test::voids::ring_area;

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;

// The square 6 x 6 without its upper right 3 x 3 quadrant: area 36 - 9 = 27, the figure the volume
// checks below start from. A change of outline must change that 27.0 too.
const Profile2D L_SLAB = {{{0, 0}, {6, 0}, {6, 3}, {3, 3}, {3, 6}, {0, 6}}, {}};
constexpr double DEPTH = 0.25;

// The ring is an inscribed n-gon, counter-clockwise from (c.x + r, c.y), and its area is below pi
// r^2. Expected volumes therefore take ring_area of the same ring, not the circle formula.
std::vector<Vec2d> circle(Vec2d c, double r, int n) {
    std::vector<Vec2d> ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        ring.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return ring;
}

// A failed extrusion is reported without stopping the test, and the caller goes on with an empty
// mesh.
Mesh extruded(const Profile2D& p, double depth) {
    Result<Mesh> m = extrusion::extrude_profile(p, std::nullopt, depth);
    EXPECT_TRUE(m.has_value());
    return m ? std::move(*m) : Mesh{};
}

double volume(const Mesh& m) {
    return std::fabs(mesh_check::volume::signed_volume_about(m, {0, 0, 0}));
}

// The profile and depth are fixed here, so the context suits only a host extruded from L_SLAB by
// DEPTH. No residual openings are set; staged_context adds those.
VoidContext slab_context(std::vector<std::vector<Vec2d>> footprints) {
    strategy::Bool2dCut cut;
    cut.profile = L_SLAB;
    for (auto& f : footprints) cut.footprints.push_back({std::move(f), {}});
    cut.depth = DEPTH;
    VoidContext context;
    context.bool2d = std::move(cut);
    return context;
}

TEST(Bool2dStrategy, LShapedSlabWithCircularHoles) {
    const Mesh host = extruded(L_SLAB, DEPTH);
    struct Case {
        const char* what;
        std::vector<std::vector<Vec2d>> holes;
    };
    // Centres lie 0.9 apart at x = 0.6, 1.5 and 2.4, so circles of radius 0.3 stay 0.3 apart and
    // within x < 3. The fourth, i = 3, starts the second row at (0.6, 1.5), right above the first.
    std::vector<std::vector<Vec2d>> grid;
    for (int i = 0; i < 4; ++i)
        grid.push_back(circle({0.6 + 0.9 * (i % 3), 0.6 + 0.9 * (i / 3)}, 0.3, 24));
    const Case cases[] = {
        {"one hole", {circle({1.5, 1.5}, 0.5, 32)}},
        {"in both arms", {circle({4.5, 1.5}, 0.5, 16), circle({1.5, 4.5}, 0.5, 16)}},
        {"three in a row", {grid[0], grid[1], grid[2]}},
        {"one above the other", {grid[0], grid[3]}},
        {"four squares",
         {{{0.5, 0.5}, {1, 0.5}, {1, 1}, {0.5, 1}},
          {{1.5, 0.5}, {2, 0.5}, {2, 1}, {1.5, 1}},
          {{0.5, 1.5}, {1, 1.5}, {1, 2}, {0.5, 2}},
          {{1.5, 1.5}, {2, 1.5}, {2, 2}, {1.5, 2}}}},
    };
    for (const Case& c : cases) {
        // A new execution for each case, so that the effects taken at the end belong to this case
        // alone. The telemetry counters carry on from case to case and are compared by difference.
        program::execute::Execution execution(2);
        const auto before = telemetry_transaction::counters();
        const StrategyOutcome outcome =
            strategy::bool2d::try_cut(execution, host, slab_context(c.holes), 7);
        // Reading Finished from another alternative would throw and end the test, so a declined
        // case is recorded and the remaining ones still run.
        if (!std::holds_alternative<Finished>(outcome)) {
            ADD_FAILURE() << "declined: " << c.what;
            continue;
        }
        const Mesh& cut = std::get<Finished>(outcome).mesh;
        double removed = 0.0;
        // Adding the areas is right only while the holes are disjoint and wholly inside the
        // outline. The four squares take 4 x 0.25 = 1, which leaves (27 - 1) x 0.25 = 6.5.
        for (const auto& h : c.holes) removed += ring_area(h);
        const double expected = (27.0 - removed) * DEPTH;
        EXPECT_NEAR(volume(cut), expected, 1e-6 * expected) << c.what;
        EXPECT_TRUE(execution.take_effects().empty()) << c.what;
        const auto after = telemetry_transaction::counters();
        // One cut counts as one fire however many holes it makes, while footprints count singly:
        // three in a row adds 1 and 3.
        EXPECT_EQ(after.bool2d_fires, before.bool2d_fires + 1) << c.what;
        EXPECT_EQ(after.bool2d_footprints, before.bool2d_footprints + c.holes.size()) << c.what;
    }
}

TEST(Bool2dStrategy, DeclinesWithoutANewHoleOrAMatchingHost) {
    const Mesh host = extruded(L_SLAB, DEPTH);
    program::execute::Execution execution(2);
    struct Case {
        const char* what;
        Mesh host;
        VoidContext context;
    };
    // A footprint across the outline only notches the profile.
    const Case cases[] = {
        {"no prepared cut", host, VoidContext{}},
        {"notch", host, slab_context({{{-1, 1}, {1, 1}, {1, 2}, {-1, 2}}})},
        {"host does not match the profile", extruded(L_SLAB, 2 * DEPTH),
         slab_context({circle({1.5, 1.5}, 0.5, 16)})},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(std::holds_alternative<NotApplicable>(
            strategy::bool2d::try_cut(execution, c.host, c.context, 1)))
            << c.what;
}

TEST(Bool2dStrategy, ReconcileWithinTwoPercentAndThreePercentVolume) {
    const Mesh host = extruded({{{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {}}, 1.0);
    struct Case {
        const char* what;
        Profile2D profile;
        double depth;
        bool same;
    };
    // The host's volume is 10 x 4 x 1 = 40. A length of 10.3 is 0.3 off, over the 0.205 allowed.
    // The notch removes 1 x 2 = 2 and leaves the bounding box alone, so only the volume comparison
    // can refuse it.
    const Case cases[] = {
        {"identical", {{{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {}}, 1.0, true},
        // x: 0.2 + 0.005 allowed; 0.1 off and 1 % of volume.
        {"slightly longer", {{{0, 0}, {10.1, 0}, {10.1, 4}, {0, 4}}, {}}, 1.0, true},
        {"box off by more than 2 %", {{{0, 0}, {10.3, 0}, {10.3, 4}, {0, 4}}, {}}, 1.0, false},
        // Same box, but a notch takes 5 % of the volume.
        {"volume off by 5 %",
         {{{0, 0}, {10, 0}, {10, 4}, {5, 4}, {5, 2}, {4, 2}, {4, 4}, {0, 4}}, {}},
         1.0,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bool2d_path::reconcile_solid(host, extruded(c.profile, c.depth)), c.same)
            << c.what;
    // Two empty meshes are equal but do not reconcile: there is no solid to compare.
    EXPECT_FALSE(bool2d_path::reconcile_solid(Mesh{}, Mesh{}));
}

TEST(Bool2dFootprint, PrismsThroughTheWholeHost) {
    footprint::HostFrame frame{placement::Matrix{}, {0, 0, 1}};
    // About 2.5e-7 for this depth, so the opening that stops 1e-3 short misses by some 4000 times
    // the tolerance.
    const double tol = DEPTH * 1e-6 + 1e-9;
    // Only the axis and the z translation are written; the x and y columns keep the transform's
    // defaults. The axis is stored as given, not normalized.
    const auto opening = [](double depth, double z0, Vec3 axis_dir) {
        probe::ExtrudedSolidInfo o;
        o.profile = {{{1, 1}, {2, 1}, {2, 2}, {1, 2}}, {}};
        o.depth = depth;
        // Columns: x, y, extrusion axis, translation.
        o.transform.at(0, 2) = axis_dir[0];
        o.transform.at(1, 2) = axis_dir[1];
        o.transform.at(2, 2) = axis_dir[2];
        o.transform.at(2, 3) = z0;
        return o;
    };
    struct Case {
        const char* what;
        probe::ExtrudedSolidInfo opening;
        bool footprint;
    };
    // It spans z = -0.1 to 0.9, well through the host, so the hole in its profile is the only
    // reason to refuse it.
    probe::ExtrudedSolidInfo holed = opening(1, -0.1, {0, 0, 1});
    holed.profile.holes.push_back({{1.2, 1.2}, {1.8, 1.2}, {1.8, 1.8}});
    // The host fills z = 0 to 0.25. The reversed opening starts at 0.35 and runs down 0.5 to
    // -0.15, so it covers the host just as the upward one from -0.1 to 0.4 does. The tilted one
    // drifts 0.01 in x per unit of height, so its outline differs from level to level.
    const Case cases[] = {
        {"through", opening(0.5, -0.1, {0, 0, 1}), true},
        {"exactly the host", opening(DEPTH, 0, {0, 0, 1}), true},
        {"reversed", opening(0.5, 0.35, {0, 0, -1}), true},
        {"stops 1e-3 short", opening(DEPTH - 1e-3, 0, {0, 0, 1}), false},
        {"tilted", opening(0.5, -0.1, {0.01, 0, 1}), false},
        {"with a hole", holed, false},
    };
    for (const Case& c : cases) {
        const auto f = footprint::opening_solid_footprint(c.opening, frame, 0, DEPTH, tol);
        EXPECT_EQ(f.has_value(), c.footprint) << c.what;
        if (f) {
            EXPECT_EQ(f->size(), 4u) << c.what;
        }
    }
}

TEST(Bool2dFootprint, InteriorOfTheHostProfile) {
    Profile2D holed = L_SLAB;
    holed.holes.push_back({{1, 1}, {2, 1}, {2, 2}, {1, 2}});
    struct Case {
        const char* what;
        std::vector<Vec2d> points;
        Profile2D profile;
        bool inside;
    };
    // Inside is strict and must hold for every point: a point on the outline fails. With no points
    // the answer is true even for an empty profile. (4, 4) is within the 6 x 6 bounding box but in
    // the missing quadrant, so a box test would get it wrong.
    const Case cases[] = {
        {"no points", {}, Profile2D{}, true},
        {"inside", {{1, 1}, {2, 4}}, L_SLAB, true},
        {"in the re-entrant corner", {{4, 4}}, L_SLAB, false},
        {"on the outline", {{6, 1}}, L_SLAB, false},
        {"inside an existing hole", {{1.5, 1.5}}, holed, false},
        {"degenerate profile", {{0.1, 0.1}}, Profile2D{{{0, 0}, {1, 1}}, {}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(footprint::footprint_interior(c.points, c.profile), c.inside) << c.what;
}

TEST(Bool2dSwitch, OffOnlyForExactlyZero) {
    EXPECT_FALSE(rect_fast::switch_value_on("0"));
    for (const char* on : {"00", "false", "1", ""})
        EXPECT_TRUE(rect_fast::switch_value_on(on)) << on;
    // A null pointer is accepted and reads as on. The comparison is with the text "0", not with a
    // numeric zero, which is why "00" is on as well.
    EXPECT_TRUE(rect_fast::switch_value_on(nullptr));
}

} // namespace

namespace {

// The same corners give both the mesh and the stored bounds, so the two agree. The direction is
// +z, the slab's own extrusion axis.
CutterKind residual_cutter(const Vec3& lo, const Vec3& hi) {
    return {MeshCutter{synthesis::make_box_mesh(lo, hi), lo, hi, Vec3{0, 0, 1}}};
}

// The circle is cut as a footprint and the residual cutter goes into a nested context owned by the
// cut. Its merged list is copied from the cutters, so those must be set first.
VoidContext staged_context(const CutterKind& residual) {
    VoidContext context = slab_context({circle({1.5, 1.5}, 0.5, 32)});
    auto rest = std::make_unique<VoidContext>();
    rest->cutters = {residual};
    rest->merged_cutters = rest->cutters;
    context.bool2d->rest = std::move(rest);
    return context;
}

// Effects with other payloads are passed over, so the count stays at one even if the cut records
// something else besides.
std::size_t host_cut_records(const program::effects::EffectSet& effects) {
    return std::count_if(effects.effects().begin(), effects.effects().end(), [](const auto& e) {
        return std::holds_alternative<program::effects::HostCutEffect>(e.payload);
    });
}

// The residual opening misses the slab: the cascade on the re-extruded host cuts nothing, the
// result keeps the footprint's hole, and the residual cut's record reaches the host's execution.
TEST(Bool2dStrategy, StagedResidualCutIsAcceptedWithItsEffects) {
    const Mesh host = extruded(L_SLAB, DEPTH);
    program::execute::Execution execution(2);
    const auto before = telemetry_transaction::counters();
    // The cutter spans 8 to 9 in x and y and the slab ends at 6, so their boxes do not meet.
    const StrategyOutcome outcome = strategy::bool2d::try_cut(
        execution, host, staged_context(residual_cutter({8, 8, -1}, {9, 9, 1})), 7);
    ASSERT_TRUE(std::holds_alternative<Finished>(outcome));
    // This ring must repeat the one in staged_context, segment count included, or the expected
    // volume is off.
    const double expected = (27.0 - ring_area(circle({1.5, 1.5}, 0.5, 32))) * DEPTH;
    EXPECT_NEAR(volume(std::get<Finished>(outcome).mesh), expected, 1e-6 * expected);
    EXPECT_EQ(host_cut_records(execution.take_effects()), 1u);
    EXPECT_EQ(telemetry_transaction::counters().bool2d_fires, before.bool2d_fires + 1);
}

// The soundness test of a staged result: at most max(4 x the host's open edges, 64) open edges.
TEST(Bool2dStrategy, StagedResultMayOpenOnlyAsMuchAsTheLimit) {
    // A closed slab, and triangle soups whose every edge is open.
    const Mesh closed = extruded(L_SLAB, DEPTH);
    // Each corner becomes a vertex of its own, so triangles share no index. The lift below
    // separates them by position too, in case edges are matched by coordinates.
    const auto soup = [](const Mesh& m) {
        Mesh out;
        for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = m.indices[t + k];
                out.add_vertex({m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]},
                               {0, 0, 1});
                // Each triangle lifted by its own amount, so no two share an edge.
                out.positions[out.positions.size() - 1] += 1e-2f * float(t / 3 + 1);
                // The index follows add_vertex, so the count less one is the vertex just added.
                // The lift above likewise changes the last position value, that vertex's z: 0.01
                // for the first triangle, 0.02 for the second.
                out.indices.push_back(std::uint32_t(out.vertex_count() - 1));
            }
        return out;
    };
    const Mesh open_slab = soup(extruded({circle({0, 0}, 1, 32), {}}, 1.0));
    const Mesh open_box = soup(extruded({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}}, 1.0));
    // These two checks guard the premise: the soups must fall on either side of 64 for the
    // expectations below to mean anything. A box of 12 triangles gives 36 open edges; the 32 sides
    // of the prism alone give 64 triangles and 192.
    ASSERT_GT(mesh_check::closure::undirected_defect_count(open_slab), 64u);
    ASSERT_LE(mesh_check::closure::undirected_defect_count(open_box), 64u);
    // The closed host has no open edges, so the limit is max(4 x 0, 64) = 64.
    EXPECT_FALSE(bool2d_path::residual_sound(closed, open_slab));
    EXPECT_TRUE(bool2d_path::residual_sound(closed, open_box));
    EXPECT_TRUE(bool2d_path::residual_sound(closed, closed));
    // An open host allows four times its own open edges.
    EXPECT_TRUE(bool2d_path::residual_sound(open_slab, open_slab));
    // An empty result has no open edges and would pass the count, yet it is refused.
    EXPECT_FALSE(bool2d_path::residual_sound(closed, Mesh{}));
}

} // namespace
