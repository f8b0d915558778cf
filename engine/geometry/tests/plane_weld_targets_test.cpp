// Where a welded vertex may go: the exact lift onto a host plane, the axis-plane foot and the
// axis rescue, the choice of host face, and the alternative target that keeps the vertex on its
// own axis-aligned faces.
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plane_weld_fixtures.hpp"

#include "kernel/adaptive.hpp"
#include "kernel/coplanar.hpp"
#include "kernel/plane_weld/axis_rescue.hpp"
#include "kernel/plane_weld/lift.hpp"
#include "kernel/plane_weld/selection.hpp"
#include "kernel/plane_weld/source_axes.hpp"

namespace {

using namespace tessik::geometry::kernel;
namespace pw = plane_weld;
using pw::selection::Face;

// The unit right triangle in the plane z = 0. Its edges from the first corner run along x and y
// with length 1, so the lift's frame coordinates u and v equal x and y here, and the expected
// values in the tables can be read off directly.
const Tri XY = {Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}};
const NearBand UNIT_SCALE{1, 1, 1};

// Builds the faces with the scale of 1 per axis. A test that asks the selection about these faces
// must pass the same scale, or the faces and the query would work with different bands.
std::vector<Face> faces_of(const std::vector<Tri>& host) {
    return tessik::test::plane_weld::faces_of(host, UNIT_SCALE);
}

// The lift expresses the point in the frame of the triangle's edges, snaps both coordinates to
// steps of 2^-20 and rebuilds the point from the corners. Corners on the 2^-16 grid times steps of
// 2^-20 give multiples of 2^-36, which is why the result can be exact in doubles.
TEST(WeldTargets, ExactLiftTable) {
    struct Case {
        const char* what;
        Tri triangle;
        Point3 p;
        std::optional<Point3> expected;
    };
    // One snapping step of the frame. On XY an edge has length 1, so a step is also 2^-20 in
    // space.
    const double step = 0x1p-20;
    // The rows pin both sides of each limit. 2.5 steps go to 3 while 2.25 steps go to 2, and 8
    // units are taken while 8 + 2^-19, two steps further, are not. The corner at 2^48 fails
    // because 2^48 x 2^16 = 2^64, about 1.8e19, exceeds 9e18. Distance from the plane is no
    // criterion: a point 0.3 or 1 above is lifted, and the band is tested elsewhere, by the face's
    // admission.
    const Case cases[] = {
        {"a point above the triangle drops onto it", XY, {0.25, 0.5, 0.3}, Point3{0.25, 0.5, 0}},
        {"a corner off the 2^-16 grid gives no lift",
         {Point3{0.1, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}},
         {0.25, 0.25, 0},
         std::nullopt},
        {"collinear corners give no lift",
         {Point3{0, 0, 0}, Point3{1, 1, 1}, Point3{2, 2, 2}},
         {0, 1, 0},
         std::nullopt},
        {"8 frame units along u is accepted", XY, {8, 0, 1}, Point3{8, 0, 0}},
        {"8 + 2^-19 frame units along u is refused", XY, {8 + 0x1p-19, 0, 1}, std::nullopt},
        {"-8 along v is accepted", XY, {0, -8, -1}, Point3{0, -8, 0}},
        {"a half step snaps away from zero", XY, {2.5 * step, 0, 0}, Point3{3 * step, 0, 0}},
        {"a negative half step snaps away from zero",
         XY,
         {-2.5 * step, 0, 0},
         Point3{-3 * step, 0, 0}},
        {"below half a step snaps to the grid", XY, {2.25 * step, 0, 0}, Point3{2 * step, 0, 0}},
        {"the corner a lifts to itself",
         {Point3{3, 2, 1}, Point3{4, 2, 1.5}, Point3{3, 5, 0}},
         {3, 2, 1},
         Point3{3, 2, 1}},
        {"a NaN point gives no lift", XY, {NAN, 0, 0}, std::nullopt},
        {"a corner beyond 9e18 / 2^16 gives no lift",
         {Point3{0, 0, 0}, Point3{0x1p48, 0, 0}, Point3{0, 1, 0}},
         {1, 0.5, 1},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Point3> got = pw::lift::exact_on_plane_weld(c.p, c.triangle);
        // Must stop the test on a mismatch, since the lines below dereference both optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        // Compared without tolerance: a target that is off by one rounding would no longer lie on
        // the host plane.
        EXPECT_EQ(*got, *c.expected);
        EXPECT_TRUE(pw::lift::on_target_grid(*got));
        EXPECT_TRUE(pw::lift::on_plane(*got, c.triangle));
    }
}

// The lift is exact on tilted planes too, wherever the point lies near them.
TEST(WeldTargets, LiftLiesExactlyOnTiltedPlanes) {
    // All corners are multiples of 1/8, so they pass the grid condition and a missing lift can
    // only come from the point. The second triangle sits away from the origin, where the
    // coordinates use up more bits.
    const Tri tilted = {Point3{1.5, -2, 0.25}, Point3{4, 1, 3.125}, Point3{-1, 2.5, 1}};
    const Tri big = {Point3{1000, 2000, 3}, Point3{1003.5, 2001, -1}, Point3{998, 2004.25, 7}};
    int lifted = 0;
    for (int i = 0; i < 200; ++i) {
        const double u = std::sin(i * 1.7) * 3, v = std::cos(i * 2.3) * 3, h = std::sin(i) * 1e-3;
        for (const Tri& t : {tilted, big}) {
            // The z offset u x v does not follow either plane, so many points start well off it.
            // The lift has to bring them back exactly from there too.
            const Point3 p = {t[0][0] + u + h, t[0][1] + v - h, t[0][2] + u * v + h};
            const std::optional<Point3> q = pw::lift::exact_on_plane_weld(p, t);
            if (!q) continue;
            ++lifted;
            // Coplanarity is asked of the orientation predicate, and the answer has to be 0.0
            // itself, not merely small.
            EXPECT_EQ(adaptive::orient3d(*q, t[0], t[1], t[2]), 0.0);
            EXPECT_TRUE(pw::lift::on_target_grid(*q));
        }
    }
    // Points without a lift are skipped above, so this keeps the test from passing on nothing: of
    // the 400 attempts more than 300 must give a target.
    EXPECT_GT(lifted, 300);
}

// The foot replaces one coordinate by the value that the three corners share and keeps the other
// two as they are. It therefore needs no snapping in a frame, but the kept coordinates must
// already lie on the target grid.
TEST(WeldTargets, AxisPlaneFootTable) {
    struct Case {
        const char* what;
        Tri triangle;
        Point3 p;
        std::optional<Point3> expected;
    };
    // In the second row x is replaced by 1, but the kept y = 2.001 is not on the grid, so there is
    // no foot, and y is not tried as the axis instead. With y = 2.5 the same triangle gives (1,
    // 2.5, 0.5). Its corners are collinear, so the foot does not depend on the triangle having an
    // area.
    const Case cases[] = {
        {"z-constant face",
         {Point3{0, 0, 2}, Point3{1, 0, 2}, Point3{0, 1, 2}},
         {5, 6, 2.001},
         Point3{5, 6, 2}},
        {"corners sharing x and y use x",
         {Point3{1, 2, 0}, Point3{1, 2, 1}, Point3{1, 2, 5}},
         {1.001, 2.001, 0.5},
         std::nullopt},
        {"shared x and y: x is replaced",
         {Point3{1, 2, 0}, Point3{1, 2, 1}, Point3{1, 2, 5}},
         {1.001, 2.5, 0.5},
         Point3{1, 2.5, 0.5}},
        {"no shared axis",
         {Point3{0, 0, 0}, Point3{1, 0, 1}, Point3{0, 1, 0}},
         {0, 0, 0.1},
         std::nullopt},
        {"2^-40 on a kept axis is off the grid",
         {Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}},
         {0x1p-40, 0.5, 0.001},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Point3 before = c.p;
        EXPECT_EQ(pw::lift::exact_axis_plane_foot(c.p, c.triangle), c.expected);
        EXPECT_EQ(c.p, before);
    }
}

// After a vertex has snapped to one plane, the rescue moves its other coordinates onto nearby axis
// planes, one axis at a time, and stops as soon as the point is a host vertex.
TEST(WeldTargets, AxisRescueTable) {
    const Tri x1 = {Point3{1, 0, 0}, Point3{1, 1, 0}, Point3{1, 0, 1}};
    const Tri y1 = {Point3{0, 1, 0}, Point3{0, 1, 1}, Point3{1, 1, 0}};
    // A second y plane, 2^-14 above y = 1. For the point at y = 1 - 2^-17 it is 9 x 2^-17 away
    // against 2^-17 for y1, and it stands earlier in the host list, so picking y1 shows that
    // distance counts before order.
    const double y2 = 1 + 0x1p-14;
    const Tri y_far = {Point3{0, y2, 0}, Point3{0, y2, 1}, Point3{1, y2, 0}};
    const Tri z0 = XY;
    const auto planes_of = [](const std::vector<Tri>& host) {
        return pw::axis_rescue::axis_planes(faces_of(host));
    };
    const RawKeySet no_vertices;
    struct Case {
        const char* what;
        std::vector<Tri> host;
        RawKeySet K;
        Point3 point;
        Point3 expected;
    };
    // The point already lies on z = 0 (its own snap) and on the 2^-36 grid; x and y are near 1.
    const double d = 0x1p-17;
    // x and y are equally far, 2^-17, from their planes. The tie goes to x1, listed before y1, so
    // the intermediate point is (1, 1 - d, 0); the last row puts exactly that point into K and y
    // then stays unsnapped.
    const Point3 p = {1 + d, 1 - d, 0};
    const Case cases[] = {
        {"both other axes snap", {z0, x1, y1}, no_vertices, p, {1, 1, 0}},
        {"a host vertex stops at once", {z0, x1, y1}, {vertex_bits(p)}, p, p},
        {"nothing within tolerance", {z0}, no_vertices, {1.5, 0.5, 0}, {1.5, 0.5, 0}},
        {"every axis already satisfied", {z0, x1, y1}, no_vertices, {1, 1, 0}, {1, 1, 0}},
        {"the nearer of two planes on one axis",
         {z0, y_far, y1},
         no_vertices,
         {1.5, 1 - d, 0},
         {1.5, 1, 0}},
        {"stops once the point is a host vertex",
         {z0, x1, y1},
         {vertex_bits({1, 1 - d, 0})},
         p,
         {1, 1 - d, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pw::axis_rescue::complete_axis_rescue(c.point, planes_of(c.host), c.K),
                  c.expected);
    }
    // Equal distances: the earlier plane is used. The two x planes lie 2^-16 either side.
    const double g = 0x1p-16;
    // Both planes have their corners on the 2^-16 grid, so either could be the target, and only
    // the order in the host list separates them.
    const Tri lo = {Point3{1 - g, 0, 0}, Point3{1 - g, 1, 0}, Point3{1 - g, 0, 1}};
    const Tri hi = {Point3{1 + g, 0, 0}, Point3{1 + g, 1, 0}, Point3{1 + g, 0, 1}};
    EXPECT_EQ(pw::axis_rescue::complete_axis_rescue({1, 0.5, 0}, planes_of({z0, hi, lo}), {}),
              (Point3{1 + g, 0.5, 0}));
    EXPECT_EQ(pw::axis_rescue::complete_axis_rescue({1, 0.5, 0}, planes_of({z0, lo, hi}), {}),
              (Point3{1 - g, 0.5, 0}));
    // A plane whose lift fails (a corner off the 2^-16 grid) still uses up its axis: the second
    // attempt only looks at y, and the nearer x plane is never tried.
    const double xo = 1 + 0x1p-20;
    // Seen from p's x = 1 + 2^-17 this plane is 7 x 2^-20 away, while x1 and y1 are 8 x 2^-20
    // away, so it is attempted first. Its failed lift leaves x at 1 + d, and y still snaps to 1.
    const Tri x_off = {Point3{xo, 0, 0}, Point3{xo, 1, 0}, Point3{xo, 0, 1}};
    EXPECT_EQ(pw::axis_rescue::complete_axis_rescue(p, planes_of({z0, x_off, x1, y1}), {}),
              (Point3{1 + d, 1, 0}));
}

// The selection looks for the nearest host plane within its band, leaving out planes through the
// point, and then asks whether the host has a triangle in that plane under the point. If not, a
// farther face that does cover the point takes precedence.
TEST(WeldTargets, FaceSelectionTable) {
    const double e = 1e-5;
    const Tri lower = XY;
    const Tri upper = {Point3{0, 0, 2 * e}, Point3{1, 0, 2 * e}, Point3{0, 1, 2 * e}};
    const Tri beside = {Point3{1, 0, 0}, Point3{2, 0, 0}, Point3{1, 1, 0}};
    // The exact lift needs corners on the 2^-16 grid.
    const double g = 0x1p-16;
    // At (2.75, 0.5) this triangle covers the point, since 0.5 <= 0.75, but right_near does not,
    // since 0.75 + 0.5 > 1. The point at height 2g is g from right_near and 2g from this one, so
    // the farther face wins by its cover alone.
    const Tri right_far = {Point3{2, 0, 4 * g}, Point3{3, 0, 4 * g}, Point3{3, 1, 4 * g}};
    const Tri right_near = {Point3{2, 0, g}, Point3{3, 0, g}, Point3{2, 1, g}};
    const Tri wall = {Point3{0, 0, 0}, Point3{0, 1, 0}, Point3{0, 0, 1}};
    struct Case {
        const char* what;
        std::vector<Tri> host;
        Point3 q;
        // Index into the host list of the face chosen, or -1 for none.
        int chosen;
    };
    // In the row with `beside`, face 0 is chosen although the point projects into face 1: both lie
    // in one plane at the same distance, so the earlier one stands for the plane and its neighbour
    // merely supplies the cover.
    const Case cases[] = {
        {"the nearest plane within its band", {upper, lower}, {0.2, 0.2, 0.3 * e}, 1},
        {"a plane through the point does not count", {lower}, {0.2, 0.2, 0}, -1},
        {"the next plane when the point lies on one", {lower, upper}, {0.2, 0.2, 0}, 1},
        {"no plane within the band", {lower}, {0.2, 0.2, 1e-3}, -1},
        {"equal distances: the earlier face", {upper, lower}, {0.2, 0.2, e}, 0},
        {"the projection falls on a second host triangle in the nearest plane",
         {lower, beside},
         {1.5, 0.2, 0.5 * e},
         0},
        {"uncovered nearest plane: a farther face that covers the point",
         {right_near, lower, right_far},
         {2.75, 0.5, 2 * g},
         2},
        {"uncovered and no other face covers it: the nearest", {right_near, wall}, {5, 5, 3e-5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Face> faces = faces_of(c.host);
        // The exact positions of the host's corners, which the admission of a target consults.
        const RawKeySet K = exact_vertex_set(c.host);
        const auto got = pw::selection::select(c.q, faces, UNIT_SCALE, K);
        if (c.chosen < 0) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        // The result points into `faces`, so the vector must outlive it, and comparing addresses
        // tells apart two faces of the same plane.
        EXPECT_EQ(got->face, &faces[c.chosen]);
        EXPECT_EQ(got->offset, faces[c.chosen].plane_offset(c.q));
    }
}

// Hosts of planes normal to each axis (at shared and nearby coordinates, far out and with tiny
// normals), tilted and upright faces among them, and corners placed at fractions of a band from
// a plane, on it, far away and not finite: the faces the index names give the choice and the
// admitting face of every face, with a band of its own per axis.
TEST(WeldTargets, FaceIndexNamesEveryFaceTheSearchCanChoose) {
    // Unequal scales give the axes different tolerances, so an index that used one band for all of
    // them would miss candidates.
    const NearBand scale{1, 300, 5000};
    std::mt19937 rng(23);
    // 0.25 and 0.25 + 2^-30 are distinct planes far closer together than a band, so both have to
    // be named for a point near either.
    const double levels[] = {0.0, 0.25, 0.25 + 0x1p-30, 1.0, -3.5, 4096.0};
    for (int round = 0; round < 200; ++round) {
        std::vector<Tri> host;
        std::vector<std::pair<int, double>> planes; // axis and coordinate of each aligned one
        const int count = 2 + int(rng() % 30);
        for (int i = 0; i < count; ++i) {
            // Kinds 0 to 2 are axis-aligned, 3 is tilted, 4 is upright but normal to no axis, and
            // 5 lies so far out that squares of its lengths overflow.
            const int kind = int(rng() % 6);
            Point3 a{double(rng() % 5) - 2, double(rng() % 5) - 2, double(rng() % 5) - 2};
            if (kind < 3) {
                // Normal along axis `kind`, sized 1/8 to 8, or a tiny one now and then.
                const int u = (kind + 1) % 3, v = (kind + 2) % 3;
                const double at = levels[rng() % 6], size = rng() % 9 == 0 ? 0x1p-60 : 0.125;
                a[kind] = at;
                Point3 b = a, c = a;
                // With the tiny size an edge survives only where a[u] is 0. Next to 1 or 2 an
                // addend of at most 2^-54 is rounded away, and the corner falls onto a.
                b[u] += size * double(1 + rng() % 64);
                c[v] += size * double(1 + rng() % 64);
                // Both windings occur, so normals point to either side and the index may not rely
                // on their sign.
                host.push_back(rng() % 2 ? Tri{a, b, c} : Tri{a, c, b});
                planes.push_back({kind, at});
            } else if (kind == 3) {
                host.push_back(
                    {a, Point3{a[0] + 1, a[1], a[2] + 0.5}, Point3{a[0], a[1] + 1, a[2]}});
            } else if (kind == 4) {
                host.push_back({a, Point3{a[0] + 1, a[1] + 1, a[2]}, Point3{a[0], a[1], a[2] + 1}});
            } else {
                host.push_back({Point3{a[0] + 1e300, a[1], 0}, Point3{a[0] + 2e300, a[1], 0},
                                Point3{a[0] + 1e300, a[1] + 1, 0}});
            }
        }
        const std::vector<Face> faces = tessik::test::plane_weld::faces_of(host, scale);
        const RawKeySet K = exact_vertex_set(host);
        const pw::selection::FaceIndex index(faces);
        std::vector<std::uint32_t> among;
        for (int n = 0; n < 40; ++n) {
            Point3 q{double(rng() % 9) * 0.5 - 2, double(rng() % 9) * 0.5 - 2,
                     double(rng() % 9) * 0.5 - 2};
            // About three quarters of the points are placed near a known plane. Purely random ones
            // would seldom land where the band decides.
            if (!planes.empty() && rng() % 4 != 0) {
                const auto [axis, at] = planes[rng() % planes.size()];
                // The fractions crowd around 1, the edge of the band, and around 2, so a candidate
                // range that is slightly too narrow shows up as a different choice.
                const double fractions[] = {0.0, 0.3, 0.999, 1.0, 1.001, 1.9, 2.0, 2.1, 50.0};
                // The tolerance comes squared and depends on the direction, so it is taken for the
                // unit normal of the chosen axis and its root is the distance.
                const double band = std::sqrt(near_band::tol2(
                    Point3{axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0},
                    scale));
                q[std::size_t(axis)] = at + (rng() % 2 ? 1 : -1) * fractions[rng() % 9] * band;
            }
            if (rng() % 50 == 0) q[rng() % 3] = rng() % 2 ? NAN : INFINITY;
            if (rng() % 50 == 0) q[rng() % 3] = 1e300;
            const bool indexed = index.candidates(q, among);
            // The index must decline exactly the points with a coordinate that is not finite or
            // has a magnitude of 1e200 or more; it may neither answer for those nor decline
            // others.
            EXPECT_EQ(indexed, std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) &&
                                   std::fabs(q[0]) < 1e200 && std::fabs(q[1]) < 1e200 &&
                                   std::fabs(q[2]) < 1e200);
            if (!indexed) continue;
            // Equal distances go to the earlier face, so the candidates must come in host order
            // for the short search to break ties as the full one does.
            ASSERT_TRUE(std::is_sorted(among.begin(), among.end()));
            // The search over all faces is the reference. The index may name too many faces, but
            // leaving out one that matters would change the face or the offset.
            const auto all = pw::selection::select(q, faces, scale, K);
            const auto some = pw::selection::select(q, faces, among, scale, K);
            ASSERT_EQ(all.has_value(), some.has_value()) << round << " " << n;
            if (all) {
                EXPECT_EQ(all->face, some->face) << round << " " << n;
                EXPECT_EQ(all->offset, some->offset) << round << " " << n;
            }
            // This search also takes the target into account, so a face that the index drops could
            // change the target even where the plain choice agrees.
            const auto admitting = pw::selection::nearest_admitting(q, faces, scale, K);
            const auto admitting_some = pw::selection::nearest_admitting(q, faces, among, scale, K);
            ASSERT_EQ(admitting.has_value(), admitting_some.has_value()) << round << " " << n;
            if (admitting) {
                EXPECT_EQ(admitting->selected.face, admitting_some->selected.face);
                EXPECT_EQ(admitting->target, admitting_some->target);
            }
        }
    }
}

// Admission judges a proposed target by the length of the move: a sideways drift of 1e-4 passes,
// one of 0.1 does not, and a NaN target is refused.
TEST(WeldTargets, AdmissionAndFiniteSupport) {
    const Face face = *Face::create(XY, UNIT_SCALE);
    const RawKeySet K = {vertex_bits({1, 0, 0})};
    const Point3 q = {0.2, 0.2, 1e-5};
    const double l = face.plane_offset(q);
    EXPECT_TRUE(face.admits(q, {0.2, 0.2, 0}, UNIT_SCALE, K, l));
    EXPECT_TRUE(face.admits(q, {0.2001, 0.2, 0}, UNIT_SCALE, K, l));
    EXPECT_FALSE(face.admits(q, {0.3, 0.2, 0}, UNIT_SCALE, K, l));
    EXPECT_FALSE(face.admits(q, {NAN, 0.2, 0}, UNIT_SCALE, K, l));
    // A host vertex may lie further along the move, within the tolerance along that move: at
    // scale 1e4 on x the band along x is about 2.4e-3 while along z it is the floor.
    const NearBand wide{1e4, 1, 1};
    const Face wide_face = *Face::create(XY, wide);
    // The move to the corner (1, 0, 0) is about 1e-3 long, below the 2.4e-3 along x, and passes
    // only because the corner is in K; with an empty set it is refused. From 5e-3 away it fails
    // even with the corner in K. lw serves both points, as both are 1e-5 above the plane.
    const Point3 near_vertex = {1 - 1e-3, 0, 1e-5};
    const double lw = wide_face.plane_offset(near_vertex);
    EXPECT_TRUE(wide_face.admits(near_vertex, {1, 0, 0}, wide, K, lw));
    EXPECT_FALSE(wide_face.admits(near_vertex, {1, 0, 0}, wide, {}, lw));
    EXPECT_FALSE(wide_face.admits({1 - 5e-3, 0, 1e-5}, {1, 0, 0}, wide, K, lw));

    const Tri beside = {Point3{1, 0, 0}, Point3{2, 0, 0}, Point3{1, 1, 0}};
    // Covers the same x and y as `beside` but 1e-3 higher, so it must not count as support for the
    // plane z = 0.
    const Tri raised = {Point3{1, 0, 1e-3}, Point3{2, 0, 1e-3}, Point3{1, 1, 1e-3}};
    const std::vector<Face> faces = faces_of({XY, beside, raised});
    EXPECT_TRUE(pw::selection::projected_finite_support({0.2, 0.2, 5}, faces[0], faces));
    // (1.2, 0.2) is outside XY itself; the support comes from `beside` in the same plane. The
    // height of 5 plays no part, since the point is projected first.
    EXPECT_TRUE(pw::selection::projected_finite_support({1.2, 0.2, 5}, faces[0], faces));
    EXPECT_FALSE(pw::selection::projected_finite_support({1.2, 0.2, 5}, faces[0],
                                                         std::vector<Face>{faces[0], faces[2]}));
    EXPECT_FALSE(pw::selection::projected_finite_support({3, 3, 0}, faces[0], faces));
}

// The box test in front of the exact containment never changes its answer.
TEST(WeldTargets, ProjectsIntoAgreesWithExactContainment) {
    // One axis-aligned triangle, two others with different dominant directions of the normal or
    // none, and a collinear one without area, for which both tests must still agree.
    const Tri tris[] = {XY,
                        {Point3{0, 0, 0}, Point3{0, 2, 0}, Point3{0, 0, 3}},
                        {Point3{1, 0, 0}, Point3{0, 1, 0.5}, Point3{0, 0, 1}},
                        {Point3{0, 0, 0}, Point3{1, 1, 1}, Point3{2, 2, 2}}};
    int inside = 0;
    for (const Tri& t : tris)
        for (int i = 0; i < 400; ++i) {
            const Point3 q = {std::sin(i * 1.3) * 1.5, std::cos(i * 0.7) * 1.5,
                              std::sin(i * 2.9) * 1.5};
            const bool exact = coplanar::contains_projected_point(t, q);
            // A box that is too tight would turn an inside point into an outside one here, most
            // easily at the rim of a triangle.
            EXPECT_EQ(pw::selection::projects_into(t, q), exact);
            inside += exact;
        }
    // Corners and edges count as inside.
    EXPECT_TRUE(pw::selection::projects_into(XY, {1, 0, 5}));
    EXPECT_TRUE(pw::selection::projects_into(XY, {0.5, 0.5, -5}));
    // Makes sure the agreement is not just both tests saying no.
    EXPECT_GT(inside, 100);
}

TEST(WeldTargets, SourceAxesKeepTheMovingFaces) {
    // A moving box corner at (1, 1, 1): it lies on x-, y- and z-constant faces.
    const Tri xface = {Point3{1, 0, 0}, Point3{1, 1, 0}, Point3{1, 1, 1}};
    const Tri yface = {Point3{0, 1, 0}, Point3{1, 1, 1}, Point3{1, 1, 0}};
    const Tri tilted = {Point3{0, 0, 0}, Point3{1, 1, 1}, Point3{0, 1, 0.5}};
    const Tri needle = {Point3{0, 0, 1}, Point3{1, 0, 1}, Point3{1, 1e-9, 1}};
    // Bit 0 stands for a face of constant x and bit 1 for one of constant y. (1, 1, 1) is on xface
    // and yface and gets both bits, the tilted face adding none; (0, 0, 0) is on the tilted face
    // alone and has no entry.
    const pw::SourceAxes axes = pw::SourceAxes::create(std::vector<Tri>{xface, yface, tilted});
    EXPECT_EQ(axes.masks.at(canonical_bits({1, 1, 1})), 0b011);
    EXPECT_EQ(axes.masks.at(canonical_bits({0, 1, 0})), 0b010);
    EXPECT_FALSE(axes.masks.contains(canonical_bits({0, 0, 0})));
    // The needle has constant z, but with a width of 1e-9 it is too thin to fix an axis for its
    // corners.
    EXPECT_TRUE(pw::SourceAxes::create(std::vector<Tri>{needle}).masks.empty());

    const Point3 o = {1, 1, 1};
    // Host face z = 1 + 2^-16; the lift moved the corner a little in x and y as well.
    const double h = 1 + 0x1p-16;
    const Tri host = {Point3{0, 0, h}, Point3{2, 0, h}, Point3{0, 2, h}};
    const Point3 lifted = {1 + 0x1p-30, 1 - 0x1p-30, h};
    // The mask of o covers x and y, so these go back from 1 ± 2^-30 to 1 while z keeps the lifted
    // value; the result is still on the host plane, which is parallel to both axes.
    EXPECT_EQ(axes.candidate(o, lifted, host, {}), (Point3{1, 1, h}));
    // No alternative is offered when the lift already hit a host vertex, when the vertex has no
    // mask, or when the lift left the masked coordinates alone and there is nothing to put back.
    EXPECT_FALSE(axes.candidate(o, lifted, host, {vertex_bits(lifted)}));
    EXPECT_FALSE(axes.candidate({5, 5, 5}, lifted, host, {}));
    EXPECT_FALSE(axes.candidate(o, {1, 1, h}, host, {}));
    // A face that is not parallel to x or y: putting x and y back leaves its plane.
    const Tri sloped = {Point3{0, 0, h}, Point3{2, 0, h + 0.5}, Point3{0, 2, h}};
    // At x = 1 this plane has z = h + 0.25, so (1, 1, h) is not on it and the candidate is
    // dropped.
    EXPECT_FALSE(axes.candidate(o, lifted, sloped, {}));
}

} // namespace
