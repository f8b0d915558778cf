// Coplanar clipping: edges of one triangle clipped against a host of the same plane, lifted onto
// the host plane; the exact containment tests and the 45-degree plane family test. Clip ends are
// checked as exact rational points.
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "kernel/coincident.hpp"
#include "kernel/coplanar.hpp"
#include "kernel/rational.hpp"
#include "kernel/retriangulate.hpp"

namespace {

using namespace tessik::geometry::kernel;
using coplanar::clip_supported;

bool exactly(const ImplicitPoint& p, const Point3& q) {
    const rational::ExactPoint e = rational::point_of(p);
    return e[0] == ExactRational(q[0]) && e[1] == ExactRational(q[1]) &&
           e[2] == ExactRational(q[2]);
}

// A host in the tilted plane z = (x + y) / 2: its projection drops z, and lifting a point of the
// plane z = 0 onto it is a true line-plane intersection.
const Tri HOST = {Point3{0, 0, 0}, Point3{4, 0, 2}, Point3{0, 4, 2}};

std::optional<coplanar::SupportedClip> clip(const Point3& e, const Point3& f) {
    const auto [axis, sign] = retriangulate::projection_axis(HOST[0], HOST[1], HOST[2]);
    return clip_supported(HOST, axis, sign, e, f);
}

TEST(CoplanarClip, Cases) {
    struct Case {
        const char* name;
        Point3 e, f;
        bool clipped;
        Point3 a, b; // expected ends on the host plane
    };
    const Case cases[] = {
        {"inside, off the plane: lifted", {1, 1, 0}, {2, 1, 0}, true, {1, 1, 1}, {2, 1, 1.5}},
        {"inside, on the plane: itself", {1, 1, 1}, {2, 1, 1.5}, true, {1, 1, 1}, {2, 1, 1.5}},
        {"end on a host edge counts as inside", {0, 1, 0}, {1, 1, 0}, true, {0, 1, 0.5}, {1, 1, 1}},
        {"leaves through an edge", {1, 1, 0}, {6, 1, 0}, true, {1, 1, 1}, {3, 1, 2}},
        {"enters through an edge", {-2, 1, 0}, {1, 1, 0}, true, {0, 1, 0.5}, {1, 1, 1}},
        {"crosses two edges, in host edge order",
         {-1, 1, 0},
         {5, 1, 0},
         true,
         {3, 1, 2},
         {0, 1, 0.5}},
        {"touches a host vertex only", {-1, 3, 0}, {1, 5, 0}, false, {}, {}},
        {"outside", {5, 5, 0}, {6, 5, 0}, false, {}, {}},
        // Through a host vertex and across an edge, or out of the host through a vertex: the
        // vertex is an end of the clip.
        {"through a vertex and an edge", {-1, -1, 0}, {5, 5, 0}, true, {2, 2, 2}, {0, 0, 0}},
        {"leaves through a vertex", {1, 1, 0}, {-1, 7, 0}, true, {1, 1, 1}, {0, 4, 2}},
        {"enters through a vertex", {6, -1, 0}, {2, 1, 0}, true, {4, 0, 2}, {2, 1, 1.5}},
    };
    for (const Case& c : cases) {
        const auto got = clip(c.e, c.f);
        ASSERT_EQ(got.has_value(), c.clipped) << c.name;
        if (!got) continue;
        EXPECT_TRUE(exactly(got->a, c.a)) << c.name;
        EXPECT_TRUE(exactly(got->b, c.b)) << c.name;
        EXPECT_EQ(got->support[0], c.e) << c.name;
        EXPECT_EQ(got->support[1], c.f) << c.name;
        EXPECT_EQ(got->support[2], coplanar::axis_shift(c.e, 2)) << c.name;
    }
    // An edge whose ends lie exactly on the host plane keeps explicit ends.
    const auto on = clip({1, 1, 1}, {2, 1, 1.5});
    ASSERT_TRUE(on);
    EXPECT_TRUE(is_explicit(on->a) && is_explicit(on->b));
}

TEST(CoplanarClip, IdenticalTrianglesClipToTheirOwnEdges) {
    const auto [axis, sign] = retriangulate::projection_axis(HOST[0], HOST[1], HOST[2]);
    for (int i = 0; i < 3; ++i) {
        const auto got = clip_supported(HOST, axis, sign, HOST[i], HOST[(i + 1) % 3]);
        ASSERT_TRUE(got);
        EXPECT_TRUE(exactly(got->a, HOST[i]));
        EXPECT_TRUE(exactly(got->b, HOST[(i + 1) % 3]));
    }
}

TEST(CoplanarClip, ClipSegCollectsProperCrossingsInHostEdgeOrder) {
    // y = 1 crosses H1 H2 and H2 H0, collected in that order.
    const auto xs = coplanar::clip_seg(HOST, {-1, 1, 0}, {5, 1, 0}, 2);
    ASSERT_EQ(xs.size(), 2u);
    EXPECT_TRUE(exactly(xs[0], {3, 1, 2}));
    EXPECT_TRUE(exactly(xs[1], {0, 1, 0.5}));
    // Running along an edge is no crossing.
    EXPECT_TRUE(coplanar::clip_seg(HOST, {-1, 0, 0}, {5, 0, 0}, 2).empty());
}

TEST(CoplanarClip, AxisShift) {
    const double big = 0x1p60, inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(coplanar::axis_shift({1, 2, 3}, 2), (Point3{1, 2, 2}));
    EXPECT_EQ(coplanar::axis_shift({1, -2, 3}, 1), (Point3{1, -1, 3}));
    EXPECT_EQ(coplanar::axis_shift({0, 2, 3}, 0), (Point3{-1, 2, 3}));
    EXPECT_EQ(coplanar::axis_shift({big, 0, 0}, 0)[0], std::nextafter(big, 0.0));
    EXPECT_EQ(coplanar::axis_shift({-big, 0, 0}, 0)[0], std::nextafter(-big, 0.0));
    EXPECT_EQ(coplanar::axis_shift({inf, 0, 0}, 0)[0], std::numeric_limits<double>::max());
    EXPECT_EQ(coplanar::axis_shift({-inf, 0, 0}, 0)[0], -std::numeric_limits<double>::max());
}

TEST(CoplanarClip, ContainmentInTheTrianglesOwnProjection) {
    EXPECT_TRUE(coplanar::contains_projected_point(HOST, {0, 0, 0}));
    EXPECT_TRUE(coplanar::contains_projected_point(HOST, {1, 1, -7}));
    EXPECT_FALSE(coplanar::contains_projected_point(HOST, {-0.0001, 1, 1}));
    EXPECT_TRUE(coplanar::point_in_tri(Explicit{HOST[1]}, HOST, 2, Sign::Positive));
    const Tri flat = {Point3{0, 0, 0}, Point3{1, 1, 1}, Point3{2, 2, 2}};
    EXPECT_FALSE(coplanar::contains_projected_point(flat, {1, 1, 1}));
}

TEST(CoplanarClip, PlaneFamiliesAndOnPlaneVertices) {
    using coincident::coincident_planes;
    EXPECT_TRUE(coincident_planes({0, 0, 1}, {0, 1, 1}));
    EXPECT_FALSE(coincident_planes({0, 0, 1}, {0, 1.0001, 1}));
    EXPECT_TRUE(coincident_planes({1, 0, 0}, {-1, 0, 0}));
    EXPECT_FALSE(coincident_planes({1e300, 0, 0}, {1e300, 2e300, 0}));
    EXPECT_TRUE(coincident_planes({0x1p1023, 0, 0}, {0x1p1023, 0x1p1022, 0}));
    EXPECT_FALSE(coincident_planes({std::nan(""), 0, 1}, {0, 0, 1}));

    const auto on = coplanar::on_plane_indices({Sign::Zero, Sign::Positive, Sign::Zero});
    ASSERT_EQ(on.count, 2);
    EXPECT_EQ(on.index[0], 0);
    EXPECT_EQ(on.index[1], 2);
    EXPECT_EQ(coplanar::on_plane_indices({Sign::Negative, Sign::Positive, Sign::Positive}).count,
              0);
}

} // namespace
