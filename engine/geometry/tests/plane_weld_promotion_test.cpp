// Plane-weld promotion as a whole: which corners move, where to, and which welds the guards
// refuse. A refused weld leaves both operands bit for bit as they came.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "arrangement_fixtures.hpp"
#include "kernel/plane_weld/finite.hpp"
#include "kernel/plane_weld/lift.hpp"
#include "kernel/plane_weld/promotion.hpp"
#include "plane_weld_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
using tessik::test::arrangement::box;
namespace pw = plane_weld;
using namespace tessik::test::plane_weld;

// Every corner of the soup, each distinct position once, in first-seen order.
std::vector<Point3> corners(const Soup& s) {
    std::vector<Point3> out;
    RawKeySet seen;
    for (const Tri& t : s)
        for (const Point3& p : t)
            if (seen.insert(vertex_bits(p))) out.push_back(p);
    return out;
}

// A wall 4 x 0.25 x 3 and a notch cutter at its end whose x-min face lies `gap` off the wall's
// x = 0 plane.
TEST(PlaneWeldPromotion, NearlyFlushCutterFaceLandsExactlyOnTheWallPlane) {
    FreshBudget fresh;
    const Soup wall = box({0, 0, 0}, {4, 0.25, 3});
    struct Case {
        double gap;
        bool welded;
    };
    for (const Case c : {Case{1e-9, true}, Case{-1e-9, true}, Case{1e-5, true}, Case{1e-3, false},
                         Case{-1e-3, false}}) {
        SCOPED_TRACE(c.gap);
        Soup cutter = box({c.gap, -0.5, 1}, {1, 0.75, 2});
        const Soup before = cutter;
        for (const bool subtract : {false, true}) {
            cutter = before;
            const std::size_t moved =
                subtract ? pw::promote_subtract_cutter_onto_host_faces(cutter, wall)
                         : pw::promote_cutter_verts_onto_host_faces(cutter, wall);
            if (!c.welded) {
                EXPECT_EQ(moved, 0u);
                EXPECT_TRUE(same_bits(cutter, before));
                continue;
            }
            // The four corners of the x-min face, each used by several triangles.
            std::size_t uses = 0;
            for (const Tri& t : before)
                for (const Point3& p : t) uses += p[0] == c.gap;
            EXPECT_EQ(moved, uses);
            for (const Point3& p : corners(cutter)) {
                const bool was_min = p[0] != 1;
                EXPECT_EQ(p[0], was_min ? 0.0 : 1.0);
                // The other coordinates keep the cutter's own axis planes.
                EXPECT_TRUE(p[1] == -0.5 || p[1] == 0.75);
                EXPECT_TRUE(p[2] == 1 || p[2] == 2);
            }
            EXPECT_TRUE(same_bits(cutter, box({0, -0.5, 1}, {1, 0.75, 2})));
            EXPECT_FALSE(budget::tripped());
        }
    }
}

TEST(PlaneWeldPromotion, EmptyOperandsChangeNothing) {
    FreshBudget fresh;
    const Soup wall = box({0, 0, 0}, {4, 0.25, 3});
    Soup empty;
    EXPECT_EQ(pw::promote_cutter_verts_onto_host_faces(empty, wall), 0u);
    EXPECT_TRUE(empty.empty());
    Soup cutter = box({1e-9, -0.5, 1}, {1, 0.75, 2});
    const Soup before = cutter;
    EXPECT_EQ(pw::promote_subtract_cutter_onto_host_faces(cutter, {}), 0u);
    EXPECT_TRUE(same_bits(cutter, before));
}

TEST(PlaneWeldPromotion, HostCornersAndOnPlaneCornersStay) {
    FreshBudget fresh;
    const Soup host = box({0, 0, 0}, {1, 1, 1});
    // A triangle with one corner exactly at a host corner and one exactly on the plane z = 1
    // (and near no other), a third near that plane.
    const Point3 at_corner = {1, 1, 1}, on_plane = {0.5, 0.5, 1}, near = {0.25, 0.75, 1 + 1e-5};
    Soup moving = {{at_corner, on_plane, near}};
    EXPECT_EQ(pw::promote_cutter_verts_onto_host_faces(moving, host), 1u);
    EXPECT_EQ(moving[0][0], at_corner);
    EXPECT_EQ(moving[0][1], on_plane);
    EXPECT_EQ(moving[0][2][2], 1.0);
    // A corner on the plane z = 1 and near the plane x = 1 moves onto x = 1 only.
    Soup edge = {{{1 - 1e-5, 0.5, 1}, {0.5, 2, 3}, {0.5, 3, 2}}};
    EXPECT_EQ(pw::promote_cutter_verts_onto_host_faces(edge, host), 1u);
    EXPECT_EQ(edge[0][0][0], 1.0);
    EXPECT_EQ(edge[0][0][2], 1.0);
}

TEST(PlaneWeldPromotion, EveryCopyOfAVertexMovesAndCounts) {
    FreshBudget fresh;
    const Soup host = box({0, 0, 0}, {1, 1, 1});
    // Three triangles around a vertex 1e-5 above the top face.
    const Point3 v = {0.5, 0.5, 1 + 1e-5};
    Soup fan = {{v, {0.25, 0.25, 2}, {0.75, 0.25, 2}},
                {v, {0.75, 0.25, 2}, {0.5, 0.75, 2}},
                {v, {0.5, 0.75, 2}, {0.25, 0.25, 2}}};
    EXPECT_EQ(pw::promote_cutter_verts_onto_host_faces(fan, host), 3u);
    for (const Tri& t : fan) EXPECT_EQ(t[0], fan[0][0]);
    EXPECT_EQ(fan[0][0][2], 1.0);
    // A closed cutter stays closed: copies of one vertex get one target.
    Soup cutter = box({0.25, 0.25, 1 + 1e-5}, {0.75, 0.75, 2});
    EXPECT_EQ(pw::promote_subtract_cutter_onto_host_faces(cutter, host), 18u);
    EXPECT_TRUE(pw::finite::Edges::create(cutter)->closed);
}

// Every committed target lies exactly on the plane of a host face, also on tilted planes.
TEST(PlaneWeldPromotion, CommittedTargetsLieExactlyOnHostPlanes) {
    FreshBudget fresh;
    // A tetrahedron host with grid corners and tilted faces.
    const Point3 a{0, 0, 0}, b{4, 0.5, 0.25}, c{0.75, 3.5, 0.5}, d{1, 1.25, 3};
    const Soup host = {{a, c, b}, {a, b, d}, {b, c, d}, {c, a, d}};
    std::size_t moved = 0;
    for (int i = 0; i < 64; ++i) {
        // A point on face (b, c, d), pushed off it by less than the band.
        const double u = 0.1 + 0.8 * std::fmod(i * 0.618, 1.0);
        const double w = (1 - u) * std::fmod(i * 0.382 + 0.1, 1.0);
        const Point3 on = {b[0] + u * (c[0] - b[0]) + w * (d[0] - b[0]),
                           b[1] + u * (c[1] - b[1]) + w * (d[1] - b[1]),
                           b[2] + u * (c[2] - b[2]) + w * (d[2] - b[2])};
        const double h = (i % 7 - 3) * 2e-5;
        const Point3 p = {on[0] + h, on[1] + h, on[2] + h};
        Soup moving = {{p, {p[0] + 5, p[1] + 6, p[2] + 7}, {p[0] + 6, p[1] + 5, p[2] + 7}}};
        if (pw::promote_cutter_verts_onto_host_faces(moving, host) == 0) continue;
        ++moved;
        const Point3& q = moving[0][0];
        EXPECT_TRUE(pw::lift::on_target_grid(q));
        bool on_some_plane = false;
        for (const Tri& t : host) on_some_plane = on_some_plane || pw::lift::on_plane(q, t);
        EXPECT_TRUE(on_some_plane) << i;
    }
    EXPECT_GT(moved, 40u);
}

// The lift needs host corners on the 2^-16 grid; the axis fallback runs only after a lift that
// succeeded, so an axis-aligned face with off-grid corners welds nothing.
TEST(PlaneWeldPromotion, FaceWithOffGridCornersWeldsNothing) {
    FreshBudget fresh;
    const Soup host = box({0.1, 0, 0}, {1, 1, 1});
    Soup moving = {{{0.1 + 1e-5, 0.5, 0.5}, {2, 0.5, 0.75}, {2, 0.75, 0.5}}};
    const Soup before = moving;
    EXPECT_EQ(pw::promote_cutter_verts_onto_host_faces(moving, host), 0u);
    EXPECT_TRUE(same_bits(moving, before));
}

// Guard: a weld whose exact target would lie outside the face's band is refused. On a face with
// edges 2048 long the lift snaps frame coordinates to 2^-20 edge lengths, 2^-10 in space at a
// half step, far beyond the 2^-13 band; an axis-aligned face falls back to the axis foot, a tilted
// one has none.
TEST(PlaneWeldPromotion, TargetOutsideTheBandIsRefused) {
    FreshBudget fresh;
    const double y_half = 100.5 * 0x1p-9, y_whole = 100 * 0x1p-9, z = 0.5;
    const Tri tilted = {Point3{0, 0, 0}, Point3{1, 2048, 0}, Point3{0, 0, 2048}};
    const Soup host = {tilted};
    for (const double y : {y_half, y_whole}) {
        SCOPED_TRACE(y);
        Soup moving = {{{y / 2048 + 1e-5, y, z}, {2, y, z + 1}, {2, y + 1, z}}};
        const Soup before = moving;
        const std::size_t moved = pw::promote_cutter_verts_onto_host_faces(moving, host);
        if (y == y_half) {
            EXPECT_EQ(moved, 0u);
            EXPECT_TRUE(same_bits(moving, before));
        } else {
            EXPECT_EQ(moved, 1u);
            EXPECT_TRUE(pw::lift::on_plane(moving[0][0], tilted));
        }
    }
    // The same half step on an axis-aligned face: the axis foot is within the band.
    const Soup flat = {{Point3{0, 0, 0}, Point3{0, 2048, 0}, Point3{0, 0, 2048}}};
    Soup moving = {{{1e-5, y_half, z}, {2, y_half, z + 1}, {2, y_half + 1, z}}};
    EXPECT_EQ(pw::promote_cutter_verts_onto_host_faces(moving, flat), 1u);
    EXPECT_EQ(moving[0][0], (Point3{0, y_half, z}));
}

// Guard: an axis weld that would move where an incident triangle crosses the host face by more
// than the weld tolerance is refused, the operand left bit for bit as it came.
TEST(PlaneWeldPromotion, WeldThatMovesACrossingIsRefused) {
    FreshBudget fresh;
    // The face x = 0 with edges 2048 long: p's lift is not admitted (half a frame step), its
    // axis foot is.
    const Soup host = {{Point3{0, 0, 0}, Point3{0, 2048, 0}, Point3{0, 0, 2048}}};
    const double y = 100.5 * 0x1p-9, z = 0.5;
    const Point3 p = {1e-4, y, z};
    struct Case {
        double a;
        bool welded;
    };
    // The triangle (p, r, s) with r = p + (-1, a, 0) and s = p + (1, -a, 0.5) crosses the face;
    // moving p onto it shifts the crossing of edge p r by about a x 1e-4, against a tolerance of
    // 2^-22 x 2048 along y.
    for (const Case c : {Case{0.5, true}, Case{16, false}}) {
        SCOPED_TRACE(c.a);
        Soup moving = {{p, {p[0] - 1, y + c.a, z}, {p[0] + 1, y - c.a, z + 0.5}}};
        const Soup before = moving;
        const std::size_t moved = pw::promote_cutter_verts_onto_host_faces(moving, host);
        EXPECT_EQ(moved, c.welded ? 1u : 0u);
        if (c.welded)
            EXPECT_EQ(moving[0][0], (Point3{0, y, z}));
        else
            EXPECT_TRUE(same_bits(moving, before));
    }
}

TEST(PlaneWeldPromotion, MutualPromotionOfThreeOperands) {
    FreshBudget fresh;
    // One operand alone: nothing to weld against.
    std::vector<Soup> one = {box({0, 0, 0}, {1, 1, 1})};
    const std::vector<Soup> one_before = one;
    pw::promote_operands_mutually(one);
    EXPECT_EQ(one, one_before);
    // Two slabs side by side and a third operand whose faces lie 1e-5 off both: its host is the
    // other two together, so it lands on the planes of each.
    std::vector<Soup> ops = {box({0, 0, 0}, {1, 1, 0.5}), box({1, 0, 0}, {2, 1, 0.5}),
                             box({0.25, 0.25, 0.5 + 1e-5}, {1.75, 1 - 1e-5, 1})};
    pw::promote_operands_mutually(ops);
    EXPECT_TRUE(same_bits(ops[0], box({0, 0, 0}, {1, 1, 0.5})));
    EXPECT_TRUE(same_bits(ops[1], box({1, 0, 0}, {2, 1, 0.5})));
    EXPECT_TRUE(same_bits(ops[2], box({0.25, 0.25, 0.5}, {1.75, 1, 1})));
    // A second round finds nothing left to move.
    const std::vector<Soup> settled = ops;
    pw::promote_operands_mutually(ops);
    EXPECT_EQ(ops, settled);
    // The first operand is welded onto the later ones too.
    std::vector<Soup> back = {box({0.25, 0.25, 0.5 + 1e-5}, {1.75, 1 - 1e-5, 1}),
                              box({0, 0, 0}, {2, 1, 0.5})};
    pw::promote_operands_mutually(back);
    EXPECT_TRUE(same_bits(back[0], box({0.25, 0.25, 0.5}, {1.75, 1, 1})));
}

} // namespace
