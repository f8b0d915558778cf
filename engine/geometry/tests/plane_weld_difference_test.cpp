// Promotion ahead of a subtraction: a cutter face that misses a host face by a hair inside the
// weld band cuts exactly as the flush cutter does, with no sliver left between the two faces.
#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "arrangement_fixtures.hpp"
#include "exact_topology.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "kernel/mesh_bridge.hpp"
#include "kernel/plane_weld/promotion.hpp"
#include "kernel/rational.hpp"
#include "plane_weld_fixtures.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::kernel;
using tessik::test::arrangement::box;
using tessik::test::plane_weld::FreshBudget;

// Six times the enclosed volume, exactly.
ExactRational exact_volume6(const Soup& s) {
    ExactRational sum(0.0);
    for (const Tri& t : s)
        sum += rational::det3(rational::vec(t[0]), rational::vec(t[1]), rational::vec(t[2]));
    return sum;
}

// The smallest gap between two distinct values of one coordinate over the soup's corners: two
// parallel faces closer than that would be a sliver.
double smallest_plane_gap(const Soup& s, int axis) {
    std::set<double> values;
    for (const Tri& t : s)
        for (const Point3& p : t) values.insert(p[axis]);
    double gap = INFINITY;
    for (auto it = values.begin(); std::next(it) != values.end(); ++it)
        gap = std::min(gap, *std::next(it) - *it);
    return gap;
}

// The smallest height of a result triangle over its longest edge.
double thinnest_triangle(const Soup& s) {
    double thinnest = INFINITY;
    for (const Tri& t : s) {
        const Point3 u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
        const Point3 v{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
        const Point3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
        double longest = 0;
        for (int i = 0; i < 3; ++i) {
            const Point3& a = t[i];
            const Point3& b = t[(i + 1) % 3];
            longest = std::max(longest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
        }
        thinnest = std::min(thinnest, std::hypot(n[0], n[1], n[2]) / longest);
    }
    return thinnest;
}

// The difference of the wall and the cutter after the subtracting promotion.
Soup promoted_difference(const Soup& wall, Soup cutter) {
    plane_weld::promote_subtract_cutter_onto_host_faces(cutter, wall);
    const Soup cutters[] = {mesh_bridge::orient_outward(std::move(cutter))};
    const auto cut = arrangement::boolean::difference_all(wall, cutters);
    EXPECT_TRUE(cut);
    return cut ? cut->tris : Soup{};
}

TEST(PlaneWeldDifference, NearlyFlushCutterCutsAsTheFlushOne) {
    const Soup wall = box({0, 0, 0}, {4, 0.25, 3});
    struct Case {
        const char* what;
        Point3 lo, hi;
        // The coordinate that misses the wall face, and the flush value.
        int axis;
        bool at_hi;
        double flush;
    };
    const Case cases[] = {
        {"a notch at the wall's end", {0, -0.5, 1}, {1, 0.75, 2}, 0, false, 0},
        {"a recess whose back misses the far face", {1, -0.5, 1}, {2, 0.25, 2}, 1, true, 0.25},
        {"a recess short of the near face", {1, 0.125, 1}, {2, 0.25, 2}, 1, true, 0.25},
        {"a window whose head misses the wall top", {1, -0.5, 2}, {2, 0.75, 3}, 2, true, 3},
    };
    for (const Case& c : cases) {
        FreshBudget fresh;
        const Soup aligned = promoted_difference(wall, box(c.lo, c.hi));
        ASSERT_TRUE(exact_topology::strict_closed(aligned)) << c.what;
        const ExactRational volume = exact_volume6(aligned);
        EXPECT_EQ((exact_volume6(wall) - volume).sign(), Sign::Positive) << c.what;
        for (const double off : {1e-9, -1e-9}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << off);
            Point3 lo = c.lo, hi = c.hi;
            (c.at_hi ? hi : lo)[c.axis] = c.flush + off;
            const Soup cut = promoted_difference(wall, box(lo, hi));
            EXPECT_TRUE(exact_topology::strict_closed(cut));
            EXPECT_TRUE(exact_volume6(cut) == volume);
            for (int k = 0; k < 3; ++k) EXPECT_GE(smallest_plane_gap(cut, k), 1e-6);
            EXPECT_GE(thinnest_triangle(cut), 1e-6);
        }
    }
}

// Without the weld, the same cutter leaves a skin a hair thick: the weld is what removes it.
TEST(PlaneWeldDifference, UnweldedCutterLeavesASliver) {
    FreshBudget fresh;
    const Soup wall = box({0, 0, 0}, {4, 0.25, 3});
    const Soup cutters[] = {box({1e-9, -0.5, 1}, {1, 0.75, 2})};
    const auto cut = arrangement::boolean::difference_all(wall, cutters);
    ASSERT_TRUE(cut);
    EXPECT_LT(smallest_plane_gap(cut->tris, 0), 1e-6);
}

// 1e-3 lies outside the band: the cutter is not welded, and the cut keeps the step it makes.
TEST(PlaneWeldDifference, CutterOutsideTheBandIsNotWelded) {
    FreshBudget fresh;
    const Soup wall = box({0, 0, 0}, {4, 0.25, 3});
    Soup cutter = box({1e-3, -0.5, 1}, {1, 0.75, 2});
    const Soup before = cutter;
    EXPECT_EQ(plane_weld::promote_subtract_cutter_onto_host_faces(cutter, wall), 0u);
    EXPECT_EQ(cutter, before);
    const Soup cut = promoted_difference(wall, cutter);
    EXPECT_TRUE(exact_topology::strict_closed(cut));
    EXPECT_NEAR(smallest_plane_gap(cut, 0), 1e-3, 1e-12);
}

} // namespace
