// Whole-table B-spline basis, curve points and surface grids for advanced faces.
#include "advanced_face/bspline.hpp"
#include "advanced_face/bspline_parse.hpp"

#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace bs = tessik::geometry::advanced_face::bspline;
namespace bp = tessik::geometry::advanced_face::bspline_parse;
using tessik::geometry::Vec3d;

// The standard full circle: nine control points on the unit square, knots 0,0,0,1,1,2,2,3,3,4,4,4.
TEST(AdvancedFaceBSpline, NinePointRationalCircleStaysOnRadiusOne) {
    // The weight of the control points at the square's corners, cos 45°. With it each quadratic
    // span is an exact quarter circle; with equal weights it would be a parabola.
    const double h = std::sqrt(0.5);
    const std::vector<Vec3d> p{{1, 0, 0},   {1, 1, 0},  {0, 1, 0},  {-1, 1, 0}, {-1, 0, 0},
                               {-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {1, 0, 0}};
    const std::vector<double> w{1, h, 1, h, 1, h, 1, h, 1};
    // The multiplicities add up to 3 + 2 + 2 + 2 + 3 = 12, which is nine control points plus
    // degree 2 plus 1.
    const std::vector<double> k =
        bp::expand_knots(std::vector<double>{0, 1, 2, 3, 4}, std::vector<double>{3, 2, 2, 2, 3});
    ASSERT_EQ(k.size(), 12u);
    // Steps of 0.01 from 0 to 4 inclusive, so the samples fall on the interior knots and on both
    // ends as well as between them.
    for (int s = 0; s <= 400; ++s) {
        const double t = 4.0 * s / 400.0;
        const Vec3d q = bs::evaluate_bspline_curve(2, p, w, true, t, k);
        EXPECT_NEAR(std::hypot(q.x, q.y), 1.0, 1e-9) << "t = " << t;
        EXPECT_EQ(q.z, 0.0);
    }
    // The closed right end gives the last control point, not the origin.
    const Vec3d end = bs::evaluate_bspline_curve(2, p, w, true, 4.0, k);
    EXPECT_NEAR(end.x, 1.0, 1e-15);
    EXPECT_NEAR(end.y, 0.0, 1e-15);
}

// Repeated knots make spans of zero width, where the recursion would divide zero by zero. The
// values must stay finite there and still sum to one.
TEST(AdvancedFaceBSpline, BasisIsAPartitionOfUnityOnAwkwardKnots) {
    struct Case {
        const char* name;
        std::uint32_t degree;
        std::vector<double> knots;
        std::size_t n;
    };
    const Case cases[] = {
        {"clamped cubic", 3, {0, 0, 0, 0, 1, 2, 3, 3, 3, 3}, 6},
        {"repeated interior knots", 3, {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2}, 7},
        {"full-multiplicity interior", 2, {0, 0, 0, 1, 1, 1, 2, 2, 2}, 6},
    };
    for (const Case& c : cases) {
        // The sum is one only within the domain, which starts at knot number degree and ends as
        // many knots before the last. For the first case that is knots[3] = 0 to knots[6] = 3, and
        // the last step lands on the closed end itself.
        const double lo = c.knots[c.degree], hi = c.knots[c.knots.size() - 1 - c.degree];
        for (int s = 0; s <= 50; ++s) {
            const double t = lo + (hi - lo) * s / 50.0;
            const auto N = bs::bspline_basis_table(c.degree, c.knots, c.n, t);
            ASSERT_EQ(N.size(), c.n) << c.name;
            for (const double v : N) EXPECT_TRUE(std::isfinite(v)) << c.name;
            EXPECT_NEAR(std::accumulate(N.begin(), N.end(), 0.0), 1.0, 1e-12)
                << c.name << " t = " << t;
        }
    }
}

TEST(AdvancedFaceBSpline, DegenerateInputsGiveZerosOrRawSums) {
    // Too few knots for any basis function give zeros of the requested length, so callers can
    // still index the result.
    EXPECT_EQ(bs::bspline_basis_table(3, {}, 4, 0.5), std::vector<double>(4, 0.0));
    EXPECT_EQ(bs::bspline_basis_table(3, std::vector<double>{1.0}, 2, 1.0),
              std::vector<double>(2, 0.0));
    // A cut table is padded to the requested count.
    EXPECT_EQ(bs::bspline_basis_table(1, std::vector<double>{0, 0, 1, 1}, 5, 0.5).size(), 5u);
    // Weights summing to zero keep the unnormalised point instead of dividing by zero.
    const std::vector<Vec3d> p{{2, 0, 0}, {4, 0, 0}};
    const std::vector<double> k{0, 0, 1, 1};
    // At t = 0.5 both basis values are 0.5, so the weights contribute 0.5 - 0.5 = 0 and the raw
    // sum is 1 - 2 = -1.
    const Vec3d q = bs::evaluate_bspline_curve(1, p, std::vector<double>{1, -1}, true, 0.5, k);
    EXPECT_NEAR(q.x, 0.5 * 2 - 0.5 * 4, 1e-15);
    // A non-rational curve is never normalised.
    const Vec3d r = bs::evaluate_bspline_curve(1, p, {}, false, 0.5, k);
    EXPECT_NEAR(r.x, 3.0, 1e-15);
}

// The knot 7 has no multiplicity and is left out. A multiplicity above 1024 is cut to 1024 and a
// negative one counts as zero.
TEST(AdvancedFaceBSpline, KnotExpansionClampsMultiplicityAndTotal) {
    EXPECT_EQ(bp::expand_knots(std::vector<double>{0, 1, 7}, std::vector<double>{2, 1}),
              (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(bp::expand_knots(std::vector<double>{5}, std::vector<double>{5000}).size(), 1024u);
    EXPECT_TRUE(bp::expand_knots(std::vector<double>{5}, std::vector<double>{-3}).empty());
    // 65 knots of 1024 each pass the limit per knot but not the one on the total. The result is
    // then empty rather than cut short, so it cannot be taken for a usable vector.
    const std::vector<double> many(65, 1.0), mult(65, 1024.0);
    EXPECT_TRUE(bp::expand_knots(many, mult).empty()); // 66,560 entries
}

// Rows run along x and columns along y, 1.5 apart, so swapped u and v directions show up in the
// corner positions. The sine makes the net non-planar.
std::vector<std::vector<Vec3d>> wavy_net(std::size_t rows, std::size_t cols) {
    std::vector<std::vector<Vec3d>> net(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            net[r].push_back({double(r), double(c) * 1.5, std::sin(double(r + 2 * c))});
        }
    }
    return net;
}

TEST(AdvancedFaceBSpline, BicubicGridHitsCornersAndStaysInItsNet) {
    const auto net = wavy_net(4, 5);
    const std::vector<double> U{0, 0, 0, 0, 1, 1, 1, 1};
    // Nine knots for five columns of degree 3 (5 + 3 + 1), against eight for the four rows in u.
    const std::vector<double> V{0, 0, 0, 0, 0.5, 1, 1, 1, 1};
    const auto g = bs::tessellate_bspline_surface(3, 3, net, U, V, nullptr, 12, 12);
    ASSERT_TRUE(g.has_value());
    ASSERT_EQ(g->positions.size(), 169u * 3);
    ASSERT_EQ(g->indices.size(), 288u * 3);
    for (const std::uint32_t i : g->indices) EXPECT_LT(i, 169u);
    auto vertex = [&](std::size_t i, std::size_t j) {
        // Each step in u advances by one row of 13 vertices, and each vertex takes three numbers.
        const std::size_t k = (i * 13 + j) * 3;
        return Vec3d{g->positions[k], g->positions[k + 1], g->positions[k + 2]};
    };
    // Corners: the far side is sampled 1e-6 inside the domain.
    const std::pair<std::size_t, std::size_t> corners[] = {{0, 0}, {0, 12}, {12, 0}, {12, 12}};
    for (const auto& [i, j] : corners) {
        const Vec3d want = net[i == 0 ? 0 : 3][j == 0 ? 0 : 4];
        const Vec3d got = vertex(i, j);
        EXPECT_NEAR(got.x, want.x, 1e-4);
        EXPECT_NEAR(got.y, want.y, 1e-4);
        EXPECT_NEAR(got.z, want.z, 1e-4);
    }
    // Convex hull property, checked against the net's bounding box.
    Vec3d lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    for (const auto& row : net) {
        for (const Vec3d& p : row) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    }
    // The tolerance allows for rounding in the stored positions, as a vertex may lie on the box
    // itself.
    for (std::size_t k = 0; k < g->positions.size(); k += 3) {
        EXPECT_GE(g->positions[k + 2], lo.z - 1e-6);
        EXPECT_LE(g->positions[k + 2], hi.z + 1e-6);
        EXPECT_GE(g->positions[k], lo.x - 1e-6);
        EXPECT_LE(g->positions[k], hi.x + 1e-6);
    }
}

TEST(AdvancedFaceBSpline, RationalCylinderPatchKeepsItsRadius) {
    // A quarter cylinder: the quarter-circle in u, straight in v.
    const double h = std::sqrt(0.5);
    const std::vector<Vec3d> arc{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<std::vector<Vec3d>> net;
    std::vector<std::vector<double>> weights;
    for (const Vec3d& a : arc) {
        net.push_back({a, {a.x, a.y, 2}});
        // Only (1, 1, 0) has equal x and y, so it alone gets the weight h; its two copies at z = 0
        // and z = 2 share it, which keeps the profile the same along v.
        weights.push_back({a.x == a.y ? h : 1.0, a.x == a.y ? h : 1.0});
    }
    const std::vector<double> U{0, 0, 0, 1, 1, 1}, V{0, 0, 1, 1};
    const auto g = bs::tessellate_bspline_surface(2, 1, net, U, V, &weights, 16, 4);
    ASSERT_TRUE(g.has_value());
    for (std::size_t k = 0; k < g->positions.size(); k += 3) {
        EXPECT_NEAR(std::hypot(g->positions[k], g->positions[k + 1]), 1.0, 1e-6);
    }
}

TEST(AdvancedFaceBSpline, KnotVectorsTooShortGiveNoGrid) {
    const auto net = wavy_net(4, 4);
    const std::vector<double> full{0, 0, 0, 0, 1, 1, 1, 1};
    // Seven knots, one fewer than the 4 + 3 + 1 = 8 that four points of degree 3 need.
    const std::vector<double> short_knots{0, 0, 0, 1, 1, 1, 1};
    EXPECT_FALSE(bs::tessellate_bspline_surface(3, 3, net, short_knots, full, nullptr, 3, 3));
    EXPECT_FALSE(bs::tessellate_bspline_surface(3, 3, net, full, short_knots, nullptr, 3, 3));
    EXPECT_FALSE(bs::tessellate_bspline_surface(3, 3, net, full, {}, nullptr, 3, 3));
    // The same net and degrees with full knots do give a grid of 4 x 4 = 16 vertices, so the
    // refusals above come from the knots alone.
    const auto g = bs::tessellate_bspline_surface(3, 3, net, full, full, nullptr, 3, 3);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->positions.size(), 16u * 3);
}

} // namespace
