// The prism cut's building blocks: the frame queries, the triangle lists, the cross-section
// rings, the acceptance checks and the growth of prisms through empty host space.
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_fixtures.hpp"
#include "prism_fixtures.hpp"
#include "router/voids/prism_cut/checks.hpp"
#include "router/voids/prism_cut/extension.hpp"
#include "router/voids/prism_cut/frame.hpp"
#include "router/voids/prism_cut/profile.hpp"
#include "router/voids/prism_cut/ptri.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids::prism_cut;
using tessik::test::box;
using tessik::test::mesh_of;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

Ring square(double lo, double hi) {
    return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
}

PrismFrame slabs(std::vector<Ring> rings, std::vector<double> levels) {
    return tessik::test::frame_of(std::move(rings), std::move(levels));
}

// ---- frame ----

TEST(PrismFrame, ContainsExcludesTheOuterLevelsAndUsesTheUpperSlabOnAnInnerOne) {
    const PrismFrame f = slabs({square(0, 2), square(0, 1)}, {0, 1, 2});
    struct Case {
        Vec3d p;
        bool inside;
    } cases[] = {
        {{0.5, 0.5, 0.0}, false},                          // on the first level plane
        {{0.5, 0.5, 2.0}, false},                          // on the last
        {{0.5, 0.5, 0.5}, true},  {{1.5, 1.5, 0.5}, true}, // in the wide lower slab only
        {{1.5, 1.5, 1.0}, false}, // on the inner level: the narrow upper ring decides
        {{0.5, 0.5, 1.0}, true},  {{0.5, 0.5, NaN}, false}, {{0.5, 0.5, -1.0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(contains(f, c.p), c.inside) << c.p.x << " " << c.p.z;
}

TEST(PrismFrame, CapXorIsTheSymmetricDifferenceOfTheNeighbouringRings) {
    const std::vector<Ring> same{square(0, 1), square(0, 1)};
    for (const Vec2d q : {Vec2d{0.5, 0.5}, Vec2d{2, 2}, Vec2d{0.1, 0.9}})
        EXPECT_FALSE(cap_xor(same, 1, q));
    const std::vector<Ring> stepped{square(0, 2), square(0, 1)};
    EXPECT_TRUE(cap_xor(stepped, 0, {0.5, 0.5})); // bottom: the first ring's parity
    EXPECT_FALSE(cap_xor(stepped, 0, {3, 3}));
    EXPECT_TRUE(cap_xor(stepped, 1, {1.5, 1.5}));  // only the lower slab covers it
    EXPECT_FALSE(cap_xor(stepped, 1, {0.5, 0.5})); // both cover it
    EXPECT_TRUE(cap_xor(stepped, 2, {0.5, 0.5}));  // top: the last ring's parity
    EXPECT_FALSE(cap_xor(stepped, 2, {1.5, 1.5}));
}

TEST(PrismFrame, CornerMagTakesEveryRingAtBothExtremeLevels) {
    EXPECT_EQ(corner_mag(PrismFrame{}), 0.0);
    PrismFrame f = slabs({square(0, 1), square(-3, 0.5)}, {-7, 1, 2});
    // The second ring is lifted to the first level too: |-7| wins over |-3|.
    EXPECT_EQ(corner_mag(f), 7.0);
    f.levels = {0, 1, 2};
    EXPECT_EQ(corner_mag(f), 3.0);
}

Obb axis_box(Vec3d lo, Vec3d hi) {
    return {{Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}}, lo, hi};
}

TEST(PrismFrame, ObbOverlapsWithinTheMarginAndSeparatesRotatedBoxes) {
    const Obb a = axis_box({0, 0, 0}, {1, 1, 1});
    EXPECT_TRUE(obb_overlaps(a, axis_box({1.0005, 0, 0}, {2, 1, 1}), 0.001));
    EXPECT_FALSE(obb_overlaps(a, axis_box({1.002, 0, 0}, {2, 1, 1}), 0.001));
    EXPECT_TRUE(obb_overlaps(a, axis_box({1, 1, 1}, {2, 2, 2}), 0.0)); // touching corner
    // A box turned 45 degrees about z whose corner region the face axes cannot separate from
    // a, only an edge cross product... here the turned box's own face axis does.
    const double h = std::sqrt(0.5);
    Obb turned{
        {Vec3d{h, h, 0}, Vec3d{-h, h, 0}, Vec3d{0, 0, 1}}, {2.0 * h + 0.01, -0.5, 0}, {3, 0.5, 1}};
    EXPECT_FALSE(obb_overlaps(a, turned, 0.001));
    turned.min.x = 1.2;
    EXPECT_TRUE(obb_overlaps(a, turned, 0.001));
    // Skew boxes separated only along an edge-edge cross product.
    const Obb tall{{Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}}, {0, 0, 0}, {1, 1, 10}};
    Obb across{{Vec3d{h, 0, h}, Vec3d{0, 1, 0}, Vec3d{-h, 0, h}}, {0, 0, 0}, {10, 1, 0.1}};
    const Vec3d shift{1.2, 0, 0};
    for (int k = 0; k < 3; ++k) {
        across.min.x = dot(shift, across.axes[0]);
        across.max.x = across.min.x + 10;
        across.min.z = dot(shift, across.axes[2]);
        across.max.z = across.min.z + 0.1;
    }
    EXPECT_FALSE(obb_overlaps(tall, across, 0.001));
}

// ---- triangle lists ----

TEST(PrismTriangles, UnusableMeshesGiveNoListAtAll) {
    Mesh ragged = tessik::test::unit_tetrahedron();
    ragged.indices.pop_back();
    Mesh past = tessik::test::unit_tetrahedron();
    past.indices[4] = 9;
    Mesh nan = tessik::test::unit_tetrahedron();
    nan.positions[4] = std::numeric_limits<float>::quiet_NaN();
    Mesh inf = tessik::test::unit_tetrahedron();
    inf.positions[0] = std::numeric_limits<float>::infinity();
    for (const Mesh* m : {&ragged, &past, &nan, &inf}) EXPECT_FALSE(ptris_from_mesh(*m));
    EXPECT_TRUE(ptris_from_mesh(Mesh{})->empty());

    // The check without the list answers as the list does, a bad coordinate of a vertex no
    // triangle uses and loose positions included.
    Mesh unused_nan = tessik::test::unit_tetrahedron();
    unused_nan.positions.insert(unused_nan.positions.end(),
                                {std::numeric_limits<float>::quiet_NaN(), 0, 0});
    Mesh loose = tessik::test::unit_tetrahedron();
    loose.positions.push_back(0);
    const Mesh whole = tessik::test::unit_tetrahedron();
    const Mesh none{};
    for (const Mesh* m : std::initializer_list<const Mesh*>{&ragged, &past, &nan, &inf, &unused_nan,
                                                            &loose, &whole, &none})
        EXPECT_EQ(ptris_readable(*m), ptris_from_mesh(*m).has_value());
    EXPECT_TRUE(ptris_readable(unused_nan));
}

TEST(PrismTriangles, FaceNormalsStandInForMissingNormalsAndRoundTripUnshares) {
    Mesh m = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {0, 1, 2, 0, 1, 3});
    m.normals = {0, 0, 1}; // count differs from the positions: ignored
    m.origin = {10, 20, 30};
    m.in_rtc_frame = 1;
    m.welded = 1;
    const auto tris = ptris_from_mesh(m);
    ASSERT_TRUE(tris);
    EXPECT_EQ(tris->at(0).normals[1], (Vec3d{0, 0, 1}));
    EXPECT_EQ(tris->at(1).normals[0], (Vec3d{0, 0, 1})); // degenerate: the fallback
    const Mesh back = mesh_from_ptris(*tris, m);
    EXPECT_EQ(back.vertex_count(), 6u);
    EXPECT_EQ(back.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(back.origin, m.origin);
    EXPECT_EQ(back.in_rtc_frame, 1);
    EXPECT_EQ(back.welded, 0);
    // Stored zero normals come back as the face normal.
    std::vector<PTri> zero = *tris;
    zero[0].normals = {Vec3d{}, Vec3d{0, 0, 3}, Vec3d{}};
    const Mesh z = mesh_from_ptris(zero, Mesh{});
    EXPECT_EQ(std::vector<float>(z.normals.begin(), z.normals.begin() + 9),
              (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
    const Box3 b = aabb(PTri{{Vec3d{NaN, 1, 2}, Vec3d{3, -1, 2}, Vec3d{1, 0, 5}}, {}});
    EXPECT_EQ(b.first, (Vec3d{1, -1, 2}));
    EXPECT_EQ(b.second, (Vec3d{3, 1, 5}));
}

// ---- rings ----

struct Solid {
    std::vector<Vec3d> points;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

Solid solid_of(const Mesh& m) {
    Solid s;
    for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3)
        s.points.push_back({m.positions[i], m.positions[i + 1], m.positions[i + 2]});
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        s.triangles.push_back({m.indices[t], m.indices[t + 1], m.indices[t + 2]});
    return s;
}

TEST(CrossSectionRings, BoxMiddleGivesEightPointsThatSimplifyToCorners) {
    const Solid s = solid_of(box({0, 0, 0}, {2, 1, 3}));
    auto ring = cross_section_ring(s.points, s.triangles, {0, 0, 1}, 1.5, {1, 0, 0}, {0, 1, 0});
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->size(), 8u);
    simplify_collinear(*ring, 1e-9);
    ASSERT_EQ(ring->size(), 4u);
    const auto area = ccw_area(*ring);
    ASSERT_TRUE(area);
    EXPECT_DOUBLE_EQ(*area, 2.0);
}

TEST(CrossSectionRings, TwoLoopsOrTooFewSegmentsGiveNothing) {
    Mesh two = box({0, 0, 0}, {1, 1, 1});
    tessik::test::add_box(two, {3, 0, 0}, {4, 1, 1});
    const Solid s = solid_of(two);
    EXPECT_FALSE(cross_section_ring(s.points, s.triangles, {0, 0, 1}, 0.5, {1, 0, 0}, {0, 1, 0}));
    // A plane meeting a single triangle pair (a flat quad) yields two segments.
    const Solid quad =
        solid_of(mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {0, 1, 2, 0, 2, 3}));
    EXPECT_FALSE(
        cross_section_ring(quad.points, quad.triangles, {0, 0, 1}, 0.5, {1, 0, 0}, {0, 1, 0}));
}

TEST(CrossSectionRings, CcwAreaOrientsMeasuresAndRefusesTinyRings) {
    Ring cw{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    EXPECT_EQ(ccw_area(cw), 1.0);
    EXPECT_EQ(cw.front(), (Vec2d{1, 0})); // reversed
    Ring ok = square(0, 0.0001);
    EXPECT_TRUE(ccw_area(ok));
    Ring tiny = square(0, 0.00009);
    EXPECT_FALSE(ccw_area(tiny));
    Ring repeated{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};
    EXPECT_EQ(ccw_area(repeated), 4.0);
    EXPECT_EQ(repeated.size(), 4u);
    Ring one{{0, 0}};
    EXPECT_FALSE(ccw_area(one));
}

TEST(CrossSectionRings, SimplifyKeepsTrianglesAndPointsBeyondTheirChord) {
    Ring tri{{0, 0}, {1, 0}, {0, 1}};
    simplify_collinear(tri, 10.0);
    EXPECT_EQ(tri.size(), 3u);
    // Every point is within the tolerance of its chord, yet three always stay.
    Ring flat{{0, 0}, {1, 1e-12}, {2, 0}, {3, 1e-12}, {4, 0}};
    simplify_collinear(flat, 1e-6);
    EXPECT_EQ(flat.size(), 3u);
    // Point 2 lies on the line of its neighbours but beyond its chord (f > 1): it stays.
    Ring spike{{0, 0}, {1, 0}, {3, 0}, {2, 0}, {2, 2}};
    const Ring before = spike;
    simplify_collinear(spike, 1e-9);
    EXPECT_NE(std::find(spike.begin(), spike.end(), Vec2d{3, 0}), spike.end());
    EXPECT_LT(spike.size(), before.size());
}

TEST(CrossSectionRings, InteriorOfAnLShapeLiesInsideTheL) {
    const Ring l{{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}};
    const auto p = ring_interior(l);
    ASSERT_TRUE(p);
    EXPECT_TRUE(ring_parity(l, *p));
}

// ---- acceptance checks ----

Mesh moved(Mesh m, float dz) {
    for (std::size_t i = 2; i < m.positions.size(); i += 3) m.positions[i] += dz;
    return m;
}

TEST(CutChecks, VolumeBoundsAcceptKeptAndExpectedRemovalsOnly) {
    const Mesh host = box({0, 0, 0}, {2, 2, 2});       // volume 8
    const Mesh smaller = box({0, 0, 0}, {2, 2, 1.5f}); // 2 removed
    const Mesh larger = box({0, 0, 0}, {2, 2, 2.5f});
    const Mesh gone = box({0, 0, 0}, {2, 2, 0.001f});
    const Mesh inverted = box({0, 0, 0}, {2, 2, 2}, true);
    struct Case {
        const char* name;
        const Mesh& before;
        const Mesh& after;
        double expected;
        bool accepted;
    } cases[] = {
        {"same, zero", host, host, 0.0, true},
        {"same, large", host, host, 1e6, true},
        {"same, -0", host, host, -0.0, true},
        {"same, negative", host, host, -1.0, false},
        {"same, NaN", host, host, NaN, false},
        {"removed as expected", host, smaller, 2.0, true},
        {"removed more than expected", host, smaller, 1.0, false},
        {"gained", host, larger, 10.0, false},
        {"almost all removed", host, moved(gone, -3), 100.0, true},
        // An inside-out result measures a removal of twice the host.
        {"removed more than the host had", host, inverted, 100.0, false},
        {"inside-out host", inverted, box({0, 0, 0}, {2, 2, 1.5f}, true), 2.0, true},
        {"zero-volume host", mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}), host, 100.0,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(result_volume_within_bounds(c.before, c.after, c.expected), c.accepted) << c.name;
    // A hole in the result shows as spread and fails even the right removal.
    Mesh holed = smaller;
    holed.indices.resize(holed.indices.size() - 6);
    EXPECT_GT(mesh_change_interval(host, holed).spread, 0.1);
    EXPECT_FALSE(result_volume_within_bounds(host, holed, 2.0));
    EXPECT_LT(mesh_change_interval(host, smaller).spread, 1e-9);
}

TEST(CutChecks, MeasurableChangeNeedsAtLeastOneNanoUnit) {
    const Mesh host = box({0, 0, 0}, {1, 1, 1});
    EXPECT_FALSE(consolidated_change_is_measurable(host, host));
    EXPECT_FALSE(consolidated_change_is_measurable(host, moved(host, 0.0f)));
    EXPECT_TRUE(consolidated_change_is_measurable(host, box({0, 0, 0}, {1, 1, 0.99f})));
    Mesh broken = host;
    broken.positions[0] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(consolidated_change_is_measurable(host, broken));
}

TEST(CutChecks, PartitionNeedsEveryPieceExactlyOnce) {
    const PTri source{{Vec3d{0, 0, 0}, Vec3d{2, 0, 0.5}, Vec3d{0, 2, 1}}, {}};
    const Vec3d mid{1, 0, 0.25};
    const PTri left{{source.corners[0], mid, source.corners[2]}, {}};
    const PTri right{{mid, source.corners[1], source.corners[2]}, {}};
    const std::vector<PTri> src{source};
    const std::vector<Box3> boxes{aabb(source)};
    const std::vector<PTri> l{left}, r{right}, none, twice{right, right};
    EXPECT_TRUE(partition_consistent(src, l, r, boxes));
    EXPECT_FALSE(partition_consistent(src, l, none, boxes));
    EXPECT_FALSE(partition_consistent(src, none, r, boxes));
    EXPECT_FALSE(partition_consistent(src, l, twice, boxes));
    EXPECT_FALSE(partition_consistent(src, l, r, {}));
}

TEST(CutChecks, MeasurableRegionNeedsVolume) {
    const auto tris = [](const Mesh& m) { return *ptris_from_mesh(m); };
    const std::vector<PTri> slab = tris(box({0, 0, 0}, {1, 1, 0.001f}));
    const std::vector<PTri> none;
    EXPECT_TRUE(has_measurable_region(slab, none));
    EXPECT_TRUE(has_measurable_region(none, slab));
    EXPECT_FALSE(has_measurable_region(none, none));
    const std::vector<PTri> one(slab.begin(), slab.begin() + 1);
    EXPECT_FALSE(has_measurable_region(one, none));
    const std::vector<PTri> flat =
        tris(mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}));
    EXPECT_FALSE(has_measurable_region(flat, flat));
    const std::vector<PTri> thin = tris(box({0, 0, 0}, {1, 1e-6f, 1e-6f}));
    EXPECT_FALSE(has_measurable_region(thin, none));
}

// ---- extension ----

struct Host {
    std::vector<PTri> tris;
    std::vector<Box3> boxes;
};

Host host_of(const Mesh& m) {
    Host h{*ptris_from_mesh(m), {}};
    h.boxes = aabbs(h.tris);
    return h;
}

TEST(PrismExtension, PointInsideCountsAHitOnASharedEdgeOnce) {
    // The box's x = 1 face is split along its diagonal from (1, 0, 0) to (1, 1, 1); a ray cast
    // along the fixed direction at the middle of that diagonal meets both triangles there.
    const Host h = host_of(box({0, 0, 0}, {1, 1, 1}));
    const Vec3d on_diagonal{1.0, 0.5, 0.5};
    const double t = 0.4 / PARITY_RAY.x;
    const Vec3d p = on_diagonal - PARITY_RAY * t;
    ASSERT_GT(p.x, 0.0);
    ASSERT_LT(p.y, 1.0);
    ASSERT_GT(p.z, 0.0);
    EXPECT_TRUE(point_inside(h.tris, h.boxes, p));
    // Outside points along the same line stay outside.
    EXPECT_FALSE(point_inside(h.tris, h.boxes, on_diagonal + PARITY_RAY * 0.5));
    EXPECT_FALSE(point_inside(h.tris, h.boxes, on_diagonal - PARITY_RAY * 3.0));
    // Aimed at a corner (1, 1, 1) where three faces meet.
    const Vec3d q = Vec3d{1, 1, 1} - PARITY_RAY * (0.2 / PARITY_RAY.z);
    EXPECT_TRUE(point_inside(h.tris, h.boxes, q));
    EXPECT_TRUE(point_inside(h.tris, h.boxes, {0.5, 0.5, 0.5}));
    // A point on the face the ray leaves from: that hit, at distance 0, is not counted.
    EXPECT_TRUE(point_inside(h.tris, h.boxes, {0.0, 0.3, 0.4}));
    // Only the triangles that have boxes count.
    EXPECT_FALSE(point_inside(h.tris, std::span<const Box3>(h.boxes).first(0), {0.5, 0.5, 0.5}));
}

// The reach test rules a triangle out with the bound of its margin only where the margin itself
// would: the bound from the triangle's box is never below the margin. Random triangles of every
// size and place, and the shapes where the bound is tightest: sides along an axis (where the
// extents' sum is the side's exact length), needles, points, coordinates beyond the region's
// magnitude. A box without a number on some axis gives no bound.
TEST(PrismExtension, TheMarginBoundIsNeverBelowTheMargin) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), scale(-12.0, 12.0);
    const auto coordinate = [&] { return unit(rng) * std::exp2(scale(rng)); };
    std::size_t tight = 0;
    for (int round = 0; round < 20000; ++round) {
        PTri t{};
        const Vec3d a{coordinate(), coordinate(), coordinate()};
        for (Vec3d& c : t.corners) c = a;
        switch (round % 4) {
        case 0: // anywhere
            for (Vec3d& c : t.corners) c = {coordinate(), coordinate(), coordinate()};
            break;
        case 1: // sides along one axis
            t.corners[1].x += coordinate();
            t.corners[2].x -= coordinate();
            break;
        case 2: // a needle near a corner
            t.corners[1] = {a.x + coordinate() * 1e-9, a.y, a.z + coordinate()};
            t.corners[2] = {a.x, a.y + coordinate() * 1e-9, a.z};
            break;
        default: // a point
            break;
        }
        const double magnitude = round % 3 == 0 ? 1.0 : std::fabs(coordinate());
        const double margin = parity_margin(t, magnitude);
        const double bound = parity_margin_bound(aabb(t), magnitude);
        ASSERT_GE(bound, margin) << round;
        tight += bound < margin * (1.0 + 1e-9);
    }
    // Many of the bounds are the margin to nine digits: the test is at the edge it guards.
    EXPECT_GT(tight, 5000u);
    PTri broken{};
    broken.corners = {Vec3d{0, NaN, 0}, Vec3d{1, NaN, 0}, Vec3d{0, NaN, 1}};
    EXPECT_TRUE(std::isnan(parity_margin_bound(aabb(broken), 1.0)));
}

TEST(PrismExtension, FiledCastsAnswerAsTheWholeSubset) {
    // A wall of blocks side by side and stacked, some touching (shared faces and edges, so rays
    // meet edges and corners), with triangles nearly edge-on to the ray and one along it.
    Host wall;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 6; ++k) {
            const float x = 0.4f * float(i), z = 0.45f * float(k);
            const float gap = (i + k) % 3 == 0 ? 0.0f : 0.05f;
            const std::vector<PTri> block =
                *ptris_from_mesh(box({x, 0, z}, {x + 0.4f - gap, 0.3f, z + 0.45f - gap}));
            wall.tris.insert(wall.tris.end(), block.begin(), block.end());
        }
    const Vec3d across_ray =
        Vec3d{PARITY_RAY.y, -PARITY_RAY.x, 0.0} * (1.0 / std::hypot(PARITY_RAY.x, PARITY_RAY.y));
    for (const Vec3d a : {Vec3d{1.2, 0.1, 0.7}, Vec3d{2.1, -0.2, 1.6}}) {
        // Leaning off the ray by 1e-5, 1e-8 and 1e-9 of their size: the last two are read by
        // every cast; one along the ray, which no cast crosses.
        for (const double lean : {1e-5, 1e-8, 1e-9})
            wall.tris.push_back(
                {{a, a + PARITY_RAY + across_ray * lean, a + Vec3d{0, 0, 0.5}}, {}});
        wall.tris.push_back({{a, a + PARITY_RAY * 2.0, a + across_ray}, {}});
    }
    wall.boxes = aabbs(wall.tris);
    const Host one = host_of(box({0, 0, 0}, {1, 1, 1}));

    for (const Host* h : {static_cast<const Host*>(&wall), &one}) {
        // Aimed at each triangle's middle, near each of its corners, at its edges' middles and
        // at its corners, from just before it and from farther off.
        std::vector<Vec3d> points;
        for (const PTri& t : h->tris)
            for (const auto& [wa, wb] :
                 std::initializer_list<std::pair<double, double>>{{1.0 / 3, 1.0 / 3},
                                                                  {0.96, 0.02},
                                                                  {0.02, 0.96},
                                                                  {0.02, 0.02},
                                                                  {0.5, 0.5},
                                                                  {0.5, 0.0},
                                                                  {1.0, 0.0}})
                for (const double back : {0.01, 0.4}) {
                    const Vec3d target =
                        t.corners[0] * wa + t.corners[1] * wb + t.corners[2] * (1.0 - wa - wb);
                    points.push_back(target - PARITY_RAY * back);
                }
        // Far off along the ray, and not a point at all: read whole.
        points.push_back(Vec3d{1.5, 0.15, 1.5} - PARITY_RAY * 1e7);
        points.push_back({NaN, 0.5, 0.5});
        points.push_back({0.5, NaN, 0.5});

        const ParityIndex index(ParitySubset{h->tris, h->boxes});
        EXPECT_EQ(index.filed(), h == &wall);
        std::size_t inside = 0;
        for (const Vec3d& p : points) {
            const bool expected = point_inside(h->tris, h->boxes, p);
            EXPECT_EQ(index.inside(p), expected) << p.x << " " << p.y << " " << p.z;
            inside += expected;
        }
        EXPECT_GT(inside, 20u);
    }
}

TEST(PrismExtension, FootprintTestClipsToTheDepthBand) {
    PrismFrame f = slabs({square(0, 1)}, {0, 1});
    const PTri wall{{Vec3d{0.5, -1, -1}, Vec3d{0.5, 2, -1}, Vec3d{0.5, 0.5, 3}}, {}};
    const Ring fp = square(0, 1);
    EXPECT_TRUE(tri_touches_slab_footprint(wall, f, fp, 0.0, 1.0, 1e-6));
    EXPECT_FALSE(tri_touches_slab_footprint(wall, f, fp, 3.5, 4.0, 1e-6));
    const PTri away{{Vec3d{5, 5, 0}, Vec3d{6, 5, 0}, Vec3d{5, 6, 1}}, {}};
    EXPECT_FALSE(tri_touches_slab_footprint(away, f, fp, -1.0, 2.0, 1e-6));
    // A big triangle enclosing the footprint: a footprint vertex inside the polygon.
    const PTri big{{Vec3d{-10, -10, 0.5}, Vec3d{10, -10, 0.5}, Vec3d{0, 10, 0.5}}, {}};
    EXPECT_TRUE(tri_touches_slab_footprint(big, f, fp, 0.0, 1.0, 1e-6));
}

TEST(PrismExtension, CapsGrowThroughEmptySpaceOnly) {
    const Host wall = host_of(box({-2, -2, 0}, {2, 2, 0.2f}));
    struct Case {
        const char* name;
        double first, last;
        double want_first, want_last;
    } cases[] = {
        {"through", 0.0, 0.2, -0.02, 0.22},
        // The far cap of a blind recess ends inside the wall and stays.
        {"blind", 0.1, 0.2, 0.1, 0.21},
    };
    for (const Case& c : cases) {
        PrismFrame f = slabs({square(-0.5, 0.5)}, {c.first, c.last});
        extend_prism_caps(f, wall.tris, wall.boxes);
        EXPECT_NEAR(f.levels.front(), c.want_first, 1e-12) << c.name;
        EXPECT_NEAR(f.levels.back(), c.want_last, 1e-12) << c.name;
    }
    const Host none{};
    for (const auto& [depth, move] : {std::pair{100.0, 0.5}, std::pair{0.01, 0.005}}) {
        PrismFrame f = slabs({square(0, 1)}, {0, depth});
        extend_prism_caps(f, none.tris, none.boxes);
        EXPECT_DOUBLE_EQ(f.levels.front(), -move);
        EXPECT_DOUBLE_EQ(f.levels.back(), depth + move);
    }
    // Far from the origin the margin outgrows the extension of a shallow prism.
    PrismFrame far = slabs({square(20000, 20001)}, {0, 0.01});
    extend_prism_caps(far, none.tris, none.boxes);
    EXPECT_EQ(far.levels, (std::vector<double>{0, 0.01}));
}

TEST(PrismExtension, OnlyTheEdgeOnTheWallsEndIsPushed) {
    // A wall ending at x = 1; the opening is flush with that end.
    const Host wall = host_of(box({-3, -1, -1}, {1, 1, 1}));
    PrismFrame f = slabs({Ring{{0, -0.5}, {1, -0.5}, {1, 0.5}, {0, 0.5}}}, {-1.2, 1.2});
    extend_profile_edges(f, wall.tris, wall.boxes);
    ASSERT_EQ(f.rings[0].size(), 4u);
    double max_x = -1e9, min_x = 1e9, max_y = -1e9;
    for (const Vec2d& q : f.rings[0]) {
        max_x = std::max(max_x, q.x);
        min_x = std::min(min_x, q.x);
        max_y = std::max(max_y, q.y);
    }
    EXPECT_NEAR(max_x, 1.1, 1e-12); // pushed by 0.1 x the edge length
    EXPECT_DOUBLE_EQ(min_x, 0.0);
    EXPECT_DOUBLE_EQ(max_y, 0.5);
    EXPECT_NEAR(f.areas[0], 1.1, 1e-12);
    EXPECT_NEAR(f.uv_max.x, 1.1, 1e-12);
    // An edge between two nearly collinear neighbours never moves.
    PrismFrame g = slabs({Ring{{0, 0}, {1, 0.01}, {2, 0}, {2, 1}, {0, 1}}}, {0, 1});
    const Ring before = g.rings[0];
    extend_profile_edges(g, {}, {});
    EXPECT_EQ(g.rings[0][1], before[1]);
}

TEST(PrismExtension, AnEdgeMovedFarOutIsStillStoppedByTheHostThere) {
    // A thin triangle of a ring whose acute corner at the origin runs along y = x / 5. Pushing
    // its bottom edge moves that corner 2.5 out along the long edge, to (-2.5, -0.5), far past
    // where the ring first reached; the long edge's own zone then runs past it, over a small
    // host triangle beside the long edge near x = -2, which must keep that edge where it is.
    const Ring ring{{0, 0}, {10, 0}, {10, 2}};
    const auto extended = [&](const Host& host) {
        PrismFrame f = slabs({ring}, {0, 1});
        extend_profile_edges(f, host.tris, host.boxes);
        return f.rings[0];
    };
    const Ring open = extended(Host{});
    Host beside{
        {PTri{{Vec3d{-2.2, -0.24, 0.3}, Vec3d{-1.8, -0.16, 0.5}, Vec3d{-2.0, -0.1, 0.7}}, {}}}, {}};
    beside.boxes = aabbs(beside.tris);
    const Ring stopped = extended(beside);
    ASSERT_EQ(stopped.size(), 3u);
    ASSERT_EQ(open.size(), 3u);
    // The bottom edge and the short one were pushed either way.
    EXPECT_NEAR(stopped[0].x, -2.5, 1e-9);
    EXPECT_NEAR(stopped[0].y, -0.5, 1e-9);
    EXPECT_NEAR(stopped[1].x, 10.25, 1e-9);
    // The long edge stays on y = x / 5 with the host beside it, and moves off it without.
    for (const std::size_t k : {std::size_t{0}, std::size_t{2}})
        EXPECT_NEAR(stopped[k].y, stopped[k].x / 5.0, 1e-9) << k;
    EXPECT_GT(open[2].y - open[2].x / 5.0, 0.1);
}

} // namespace
