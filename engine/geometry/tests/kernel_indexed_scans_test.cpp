// The classification's indexed scans give the verdicts of the whole-soup scans: on-surface
// normals, near shared patches, non-opposed surfaces, boundary centroids and crossing counts,
// for every piece of arrangements whose operands touch in a face, an edge or a vertex, lie a
// rounding apart, or pass through each other; and a wall with thirteen finely faceted openings
// is cut through the void cascade with every opening cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "arrangement_fixtures.hpp"
#include "faceted_openings.hpp"
#include "kernel/arrangement/binary.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "kernel/arrangement/classify.hpp"
#include "kernel/arrangement/classify/components.hpp"
#include "kernel/arrangement/classify/finite_patch.hpp"
#include "kernel/arrangement/classify/surface.hpp"
#include "kernel/arrangement/ray_parity.hpp"
#include "kernel/broadphase.hpp"
#include "kernel/mesh_bridge.hpp"
#include "kernel/predicates.hpp"
#include "kernel/rational.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "prism_fixtures.hpp"
#include "program/execute.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::kernel;
using arrangement::Arrangement;
using arrangement::Piece;
namespace classify = arrangement::classify;
namespace surface = arrangement::classify::surface;
namespace finite_patch = arrangement::classify::finite_patch;
namespace fx = tessik::test::arrangement;

// A box whose faces are split into n x n quads, each in two triangles: many coplanar triangles
// per face, so that pieces on a face have many candidates.
Soup subdivided_box(const Point3& lo, const Point3& hi, int n) {
    Soup out;
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        for (const bool top : {false, true}) {
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const auto at = [&](int a, int b) {
                        Point3 p;
                        p[axis] = top ? hi[axis] : lo[axis];
                        p[u] = lo[u] + (hi[u] - lo[u]) * a / n;
                        p[v] = lo[v] + (hi[v] - lo[v]) * b / n;
                        return p;
                    };
                    const Point3 p00 = at(i, j), p10 = at(i + 1, j), p11 = at(i + 1, j + 1),
                                 p01 = at(i, j + 1);
                    if (top) {
                        out.push_back({p00, p10, p11});
                        out.push_back({p00, p11, p01});
                    } else {
                        out.push_back({p00, p11, p10});
                        out.push_back({p00, p01, p11});
                    }
                }
        }
    }
    return out;
}

Point3 add(const Point3& a, const Point3& b, double s) {
    return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]};
}

struct PieceGeometry {
    surface::Cell cell;
    Point3 c{}, n{};
};

PieceGeometry geometry_of(const Arrangement& arr, const Piece& ids) {
    PieceGeometry g;
    for (int k = 0; k < 3; ++k) {
        g.cell.corners[k] = classify::to_f64_pt(arr, ids[k]);
        g.cell.points[k] = arr.interner.points()[ids[k]];
    }
    const auto& [p0, p1, p2] = g.cell.corners;
    for (int a = 0; a < 3; ++a) g.c[a] = (p0[a] + p1[a] + p2[a]) / 3.0;
    const Point3 u{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const Point3 v{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    g.n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return g;
}

NearBand raised(const NearBand& b, const Point3& c) {
    return {std::fmax(b.x, std::fabs(c[0])), std::fmax(b.y, std::fabs(c[1])),
            std::fmax(b.z, std::fabs(c[2]))};
}

std::size_t crossings(const Point3& p, const Point3& q, std::span<const Tri> soup,
                      std::span<const std::uint32_t> order) {
    std::size_t n = 0;
    for (const std::uint32_t i : order) {
        const Tri& t = soup[i];
        n += arrangement::ray_parity::exact_seg_hits_tri(p, q, t[0], t[1], t[2]) ? 1 : 0;
    }
    return n;
}

// How often the scans found something, so that the table is seen to reach every answer.
struct Found {
    int on_surface = 0, patch = 0, nonopposed = 0, centroid = 0, odd = 0;
};

// Every scan of the pieces of `pieces` against `soup`, once over the index and once over the
// whole soup; the same answers and the same work counted.
void expect_same_scans(const Arrangement& arr, std::span<const Piece> pieces,
                       std::span<const Tri> soup, const NearBand& band, const char* what,
                       Found& found) {
    const Bvh bvh = Bvh::build(soup);
    double scale = 1.0;
    for (const Tri& t : soup)
        for (const Point3& p : t)
            for (double x : p) scale = std::fmax(scale, std::fabs(x));
    const surface::IndexedSoup indexed{soup, &bvh, scale};
    const surface::IndexedSoup whole{soup, nullptr, scale};
    const broadphase::CrossingHierarchy rays =
        broadphase::CrossingHierarchy::build(soup, 2 * scale + 1);
    finite_patch::AdjacentFacesCache adjacency_indexed, adjacency_whole;
    std::vector<std::uint32_t> list, all;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const PieceGeometry g = geometry_of(arr, pieces[i]);
        const NearBand s = raised(band, g.c);
        SCOPED_TRACE(testing::Message() << what << ", piece " << i);

        const auto on = surface::on_surface_normal(g.c, g.n, soup);
        EXPECT_EQ(surface::on_surface_normal(g.c, g.n, soup, indexed.near(g.c, 0.0, list)), on);
        found.on_surface += on ? 1 : 0;

        const auto first_patch = [&](std::span<const std::uint32_t> order,
                                     finite_patch::AdjacentFacesCache& adjacency) {
            std::optional<Point3> m;
            for (const std::uint32_t j : order)
                if ((m = finite_patch::near_shared_patch(g.c, g.n, g.cell, soup, j, s, adjacency)))
                    break;
            return m;
        };
        budget::begin();
        const auto patch_indexed =
            first_patch(indexed.near(g.c, surface::patch_slack(s), list), adjacency_indexed);
        const std::uint64_t work_indexed = budget::COUNT;
        budget::begin();
        const auto patch_whole = first_patch(whole.near(g.c, 0.0, all), adjacency_whole);
        EXPECT_EQ(patch_indexed, patch_whole);
        EXPECT_EQ(work_indexed, budget::COUNT);
        found.patch += patch_whole ? 1 : 0;

        const bool nonopposed =
            surface::has_nonopposed_surface(g.c, g.n, g.cell, soup, band, adjacency_whole);
        EXPECT_EQ(surface::has_nonopposed_surface(g.c, g.n, g.cell, soup,
                                                  indexed.near(g.c, surface::patch_slack(s), list),
                                                  band, adjacency_indexed),
                  nonopposed);
        found.nonopposed += nonopposed ? 1 : 0;

        budget::begin();
        auto centroid = surface::BoundaryCentroid::make(arr, pieces[i]);
        ASSERT_TRUE(centroid.has_value());
        const bool on_indexed = centroid->on_surface(indexed, list);
        const std::uint64_t ticks_indexed = budget::COUNT;
        budget::begin();
        auto again = surface::BoundaryCentroid::make(arr, pieces[i]);
        EXPECT_EQ(on_indexed, again->on_surface(soup));
        EXPECT_EQ(ticks_indexed, budget::COUNT);
        found.centroid += on_indexed ? 1 : 0;
        // And the verdict of the centroid made in rationals, asked of every triangle.
        const rational::ExactPoint& exact = again->exact_point();
        const bool on_exact = std::ranges::any_of(soup, [&](const Tri& t) {
            if (rational::orient3d_exact_pt(exact, t[0], t[1], t[2]) != Sign::Zero) return false;
            const Point3 u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
            const Point3 v{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
            const std::uint8_t axis = surface::dominant_axis(
                {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
            const Sign o = predicates::orient2d(t[0], t[1], t[2], axis);
            if (o == Sign::Zero) return false;
            for (int e = 0; e < 3; ++e)
                if (rational::orient2d_exact_pt(exact, t[e], t[(e + 1) % 3], axis) == flip(o))
                    return false;
            return true;
        });
        EXPECT_EQ(on_indexed, on_exact);

        // Rays from the centroid and from points just off it on both sides.
        for (const double off : {0.0, 0x1p-20 * (2 * scale + 1), -0x1p-20 * (2 * scale + 1)}) {
            const double len = std::sqrt(g.n[0] * g.n[0] + g.n[1] * g.n[1] + g.n[2] * g.n[2]);
            const Point3 o = len > 0 ? add(g.c, g.n, off / len) : g.c;
            const Point3 e = add(o, classify::RAY_DIR, 2 * scale + 1);
            ASSERT_TRUE(rays.covers(o, e));
            list.clear();
            rays.bvh.descend_ray(rays.bvh.root, o, e, list);
            const std::size_t n = crossings(o, e, soup, whole.near(o, 0.0, all));
            EXPECT_EQ(crossings(o, e, soup, list), n);
            found.odd += n % 2 == 1 ? 1 : 0;
        }
    }
    budget::begin();
}

TEST(IndexedScans, SameVerdictsAsWholeSoupScans) {
    const Soup host = subdivided_box({0, 0, 0}, {4, 2, 2}, 4);
    struct Case {
        const char* what;
        Soup other;
    };
    const Case cases[] = {
        {"coplanar faces: a box standing on the host's top", fx::box({1, 0.5, 2}, {2, 1.5, 3})},
        {"a face within a rounding of the host's top", fx::box({1, 0.5, 2 + 1e-12}, {2, 1.5, 3})},
        {"a box touching the host along an edge", fx::box({4, 2, 0.5}, {5, 3, 1.5})},
        {"a box touching the host at a vertex", fx::box({4, 2, 2}, {5, 3, 3})},
        {"a box through the host, its edges on host grid lines",
         subdivided_box({1, -1, 0.5}, {2, 3, 1.5}, 2)},
        {"a prism through the host, its vertex on a host edge", fx::prism(12, 0.5, -1, 3)},
    };
    Found found;
    for (const Case& c : cases) {
        const Arrangement arr = arrangement::binary::arrange(host, c.other);
        ASSERT_FALSE(budget::tripped()) << c.what;
        ASSERT_FALSE(arr.near_bands.empty()) << c.what;
        expect_same_scans(arr, arr.a_tris, c.other, arr.near_bands[0], c.what, found);
        expect_same_scans(arr, arr.b_tris, host, arr.near_bands[0], c.what, found);
    }
    EXPECT_GT(found.on_surface, 0);
    EXPECT_GT(found.patch, 0);
    EXPECT_GT(found.nonopposed, 0);
    EXPECT_GT(found.centroid, 0);
    EXPECT_GT(found.odd, 0);
}

TEST(IndexedScans, CrossingHierarchyFallsBackBeyondItsLimit) {
    const Soup cube = fx::unit_cube();
    const broadphase::CrossingHierarchy rays = broadphase::CrossingHierarchy::build(cube, 3);
    EXPECT_EQ(rays.limit, 4.0 * (1 + 3));
    EXPECT_TRUE(rays.covers({0.5, 0.5, 0.5}, {1.4, 2.1, 2.8}));
    EXPECT_FALSE(rays.covers({0.5, 0.5, 0.5}, {17, 0.5, 0.5}));
    EXPECT_FALSE(rays.covers({std::nan(""), 0.5, 0.5}, {1, 1, 1}));
    Soup open = cube;
    open[0][0][0] = INFINITY;
    EXPECT_FALSE(broadphase::CrossingHierarchy::build(open, 3).covers({0, 0, 0}, {1, 1, 1}));
}

TEST(IndexedScans, WallWithThirteenFacetedOpenings) {
    namespace fo = tessik::test::faceted_openings;
    const Mesh host = fo::wall();
    const router::voids::VoidContext context = fo::openings(false);
    program::execute::Execution execution(2);
    const Mesh cut = router::voids::apply_void_context(execution, Mesh(host), context, 1);
    ASSERT_FALSE(cut.indices.empty());
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(cut));
    // Every opening cut through the thickness: thirteen 100-gons less (the f32 corners move the
    // area by far less than the tolerance; a missing cut would leave 0.115 more).
    const double removed =
        16 * fo::THICKNESS * 3 - std::fabs(mesh_check::volume::signed_volume(cut));
    EXPECT_NEAR(removed, fo::COUNT * fo::opening_area() * fo::THICKNESS, 1e-3);
}

// Five pairs of overlapping openings, each pair united by the coaxial prepass. In the fifth pair's
// cut, exact points a hair apart rounded to one f32 position, and the triangles they collapsed
// made the result count as torn: its consolidation left it open and every cut after it refused
// the host as not a closed solid.
TEST(IndexedScans, WallWithPairedFacetedOpeningsStaysClosed) {
    namespace fo = tessik::test::faceted_openings;
    const Mesh host = fo::wall();
    router::voids::VoidContext context = fo::openings(true);
    context.cutters.resize(10);
    context.merged_cutters = context.cutters;
    program::execute::Execution execution(2);
    const Mesh cut = router::voids::apply_void_context(execution, Mesh(host), context, 1);
    ASSERT_FALSE(cut.indices.empty());
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(cut));
    const auto effects = execution.take_effects();
    for (const auto& effect : effects.effects())
        EXPECT_FALSE(std::holds_alternative<program::effects::HostFailures>(effect.payload));
    // Each pair removes two 100-gons less their overlap: 0.2105 by the pair's cut alone.
    const double removed =
        16 * fo::THICKNESS * 3 - std::fabs(mesh_check::volume::signed_volume(cut));
    EXPECT_NEAR(removed, 5 * 0.2105, 2e-3);
}

// The kernel's loops see the stop of the execution account they run under: a spent time budget
// or a cancellation trips the kernel budget, so the operation ends refused; outside any account,
// or once the account is gone, the same operation runs.
TEST(KernelBudget, StopsAtTheCallersTimeBudgetAndCancellation) {
    const Soup a = fx::box({0, 0, 0}, {2, 2, 2});
    const Soup b = fx::box({1, 1, 1}, {3, 3, 3});
    const auto runs = [&] {
        budget::begin();
        const auto united = arrangement::boolean::boolean_with_conformity(a, b, classify::UNION);
        return !united.refused && !united.tris.empty() && !budget::tripped();
    };
    EXPECT_TRUE(runs());

    resource::Controls spent;
    spent.time_budget_ms = 0;
    resource::ExecutionAccount::create(resource::Limits(), spent).source_scope([&] {
        EXPECT_FALSE(runs());
        const std::vector<Soup> operands{a, b};
        budget::begin();
        EXPECT_TRUE(arrangement::boolean::union_all(operands).tris.empty());
        budget::begin();
        const Mesh ma = mesh_bridge::tris_to_mesh_impl(a, false);
        const Mesh mb = mesh_bridge::tris_to_mesh_impl(b, false);
        EXPECT_TRUE(mesh_bridge::union_with_conformity(ma, mb).refused);
    });
    EXPECT_TRUE(runs());

    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    resource::Controls controls;
    controls.cancel_flag = cancel;
    const auto account = resource::ExecutionAccount::create(resource::Limits(), controls);
    account.source_scope([&] {
        EXPECT_TRUE(runs());
        cancel->store(true);
        EXPECT_FALSE(runs());
    });
    EXPECT_TRUE(runs());
}

} // namespace
