// B-spline curves against their closed-form values at the knots.
#include "profiles/bspline.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace bs = tessik::geometry::profiles::bspline;
using tessik::geometry::Vec3d;
using Q = tessik::geometry::tessellation::TessellationQuality;

// Compares component by component. A tolerance of 0 demands equal values, and u only labels the
// failure.
void expect_near(Vec3d a, Vec3d b, double tol, double u) {
    EXPECT_NEAR(a.x, b.x, tol) << "u = " << u;
    EXPECT_NEAR(a.y, b.y, tol) << "u = " << u;
    EXPECT_NEAR(a.z, b.z, tol) << "u = " << u;
}

// Sums points times weights as given, without dividing by the total, so the caller's weights must
// add up to 1 for an affine combination.
Vec3d mix(std::initializer_list<std::pair<double, Vec3d>> terms) {
    Vec3d r;
    for (const auto& [w, p] : terms) r = r + p * w;
    return r;
}

TEST(BSplineCurve, UniformCubicAtItsKnots) {
    const std::vector<Vec3d> p{{0, 0, 0}, {1, 3, 0}, {3, 4, 1}, {5, 1, 2}, {7, 0, 0}, {8, 2, 1}};
    // Six control points of degree 3 need 6 + 3 + 1 = 10 knots. With single knots throughout, the
    // curve runs only from knot 3 to knot 6, so it does not start or end at a control point.
    const std::vector<double> knots{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<std::uint32_t> mult(10, 1);
    const auto c = bs::make_curve(3, p, knots, mult);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->first_parameter(), 3.0);
    EXPECT_EQ(c->last_parameter(), 6.0);
    // At knot i of a uniform cubic: (P[i-3] + 4 P[i-2] + P[i-1]) / 6.
    for (int i = 3; i <= 6; ++i) {
        // At i = 3 this uses points 0 to 2 and gives (7/6, 16/6, 1/6); at i = 6, the end of the
        // range, it uses points 3 to 5.
        const Vec3d expected = mix({{1.0 / 6, p[i - 3]}, {4.0 / 6, p[i - 2]}, {1.0 / 6, p[i - 1]}});
        expect_near(bs::evaluate(*c, i), expected, 1e-12, i);
    }
}

TEST(BSplineCurve, ClampedCurvesAtEndsAndInteriorKnots) {
    // A quadratic Bezier: Bernstein weights at 0, 0.5, 1.
    const std::vector<Vec3d> q{{0, 0, 0}, {2, 4, 0}, {4, 0, 2}};
    const std::vector<double> k01{0, 1};
    // Multiplicity degree + 1 at both ends clamps the curve to its first and last control points,
    // and 3 + 3 matches the 3 + 2 + 1 knots needed.
    const std::vector<std::uint32_t> m33{3, 3};
    const auto bezier = bs::make_curve(2, q, k01, m33);
    ASSERT_TRUE(bezier.has_value());
    expect_near(bs::evaluate(*bezier, 0.0), q[0], 0.0, 0.0);
    expect_near(bs::evaluate(*bezier, 0.5), mix({{0.25, q[0]}, {0.5, q[1]}, {0.25, q[2]}}), 1e-15,
                0.5);
    expect_near(bs::evaluate(*bezier, 1.0), q[2], 1e-15, 1.0);

    // Clamped cubic over knots 0, 1, 2 (multiplicities 4, 1, 4): at u = 1 the basis is
    // (0, 1/4, 1/2, 1/4, 0).
    const std::vector<Vec3d> p{{0, 0, 0}, {1, 2, 0}, {2, 2, 1}, {3, 0, 1}, {4, 1, 0}};
    const std::vector<double> k012{0, 1, 2};
    const std::vector<std::uint32_t> m414{4, 1, 4};
    const auto c = bs::make_curve(3, p, k012, m414);
    ASSERT_TRUE(c.has_value());
    // The weights give (2, 1.5, 0.75). The parameter lies on the interior knot, where two spans
    // meet and must agree.
    expect_near(bs::evaluate(*c, 1.0), mix({{0.25, p[1]}, {0.5, p[2]}, {0.25, p[3]}}), 1e-15, 1.0);
    expect_near(bs::evaluate(*c, 2.0), p[4], 1e-15, 2.0);
    expect_near(bs::evaluate(*c, 7.0), p[4], 1e-15, 7.0); // clamped to the range

    const auto pts = bs::sample(*c, Q::Medium);
    // Each span has 4 x 3 = 12 segments, and the point at the interior knot is stored once, so
    // there are 25 points and index 12 falls exactly on u = 1.
    ASSERT_EQ(pts.size(), 2 * 12 + 1u); // two spans of 4 x degree segments
    expect_near(pts.front(), p[0], 0.0, 0.0);
    expect_near(pts[12], bs::evaluate(*c, 1.0), 0.0, 1.0);
    expect_near(pts.back(), p[4], 1e-15, 2.0);
}

TEST(BSplineCurve, RationalQuarterCircleIsExact) {
    const double w = std::sqrt(0.5);
    const std::vector<double> k01{0, 1};
    const std::vector<std::uint32_t> m33{3, 3};
    // With the middle weight at sqrt(0.5) the quadratic traces a true circular arc. At u = 0.5, x
    // is (0.25 + 0.5w) / (0.5 + 0.5w), which equals w. Without the division by the summed weights
    // the points would leave the circle.
    const auto c = bs::make_curve(2, {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, k01, m33, {1.0, w, 1.0});
    ASSERT_TRUE(c.has_value());
    for (const Vec3d& p : bs::sample(*c, Q::Highest)) EXPECT_NEAR(length(p), 1.0, 1e-14);
    expect_near(bs::evaluate(*c, 0.5), {w, w, 0}, 1e-15, 0.5);
}

TEST(BSplineCurve, RefusesInconsistentDefinitions) {
    const std::vector<Vec3d> three{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    const std::vector<double> k01{0, 1};
    const std::vector<double> k10{1, 0};
    const std::vector<double> k00{0, 0};
    const std::vector<std::uint32_t> m33{3, 3};
    const std::vector<std::uint32_t> m22{2, 2};
    struct Case {
        const char* name;
        std::uint32_t degree;
        std::vector<double> knots;
        std::vector<std::uint32_t> mult;
        std::vector<double> weights;
    };
    // The degree 0 case uses m22 because 3 + 0 + 1 = 4 knots is the right count there, so the
    // degree itself must be refused. With degree 2 the same four knots fall short of the six
    // required. Empty weights mean a curve without weights, so they are not a fault in the other
    // cases.
    const Case cases[] = {
        {"knot count", 2, k01, m22, {}},
        {"descending knots", 2, k10, m33, {}},
        {"empty range", 2, k00, m33, {}},
        {"degree 0", 0, k01, m22, {}},
        {"too few control points", 3, k01, {4, 4}, {}},
        {"zero weight", 2, k01, m33, {1, 0, 1}},
        {"weight count", 2, k01, m33, {1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(bs::make_curve(c.degree, three, c.knots, c.mult, c.weights).has_value())
            << c.name;
    }
}

} // namespace
