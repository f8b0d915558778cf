// Thinning of densely sampled smooth closed curves and the self-intersection test of loops.
#include "profiles/simplify.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace simp = tessik::geometry::profiles::simplify;
using tessik::geometry::Vec2d;

constexpr double PI = std::numbers::pi;

std::vector<Vec2d> ellipse(double a, double b, std::size_t n, bool closed, double from = 0.0,
                           double to = 2 * PI) {
    std::vector<Vec2d> p;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = from + (to - from) * double(i) / double(n);
        p.push_back({a * std::cos(t), b * std::sin(t)});
    }
    if (closed) p.push_back(p.front());
    return p;
}

double distance_to_segment(Vec2d p, Vec2d a, Vec2d b) {
    const Vec2d ab = b - a, ap = p - a;
    const double len2 = ab.x * ab.x + ab.y * ab.y;
    const double t = len2 > 0 ? std::clamp((ap.x * ab.x + ap.y * ab.y) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(a.x + t * ab.x - p.x, a.y + t * ab.y - p.y);
}

// The largest distance of an input point from the closed result ring.
double deviation(const std::vector<Vec2d>& input, const std::vector<Vec2d>& ring) {
    double worst = 0.0;
    for (const Vec2d& p : input) {
        double best = INFINITY;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            best = std::min(best, distance_to_segment(p, ring[i], ring[(i + 1) % ring.size()]));
        }
        worst = std::max(worst, best);
    }
    return worst;
}

TEST(SmoothCurveThinning, DenseCircleKeepsTenMillimetres) {
    // A 1 m circle in a millimetre model: tol = min(10, 28.3) = 10.
    const auto circle = ellipse(1000, 1000, 720, true);
    const auto thin = simp::simplify_smooth_curve_polyline(circle, 0.001);
    ASSERT_GE(thin.size(), 13u);
    EXPECT_LT(thin.size(), circle.size());
    EXPECT_EQ(thin.front(), thin.back());
    EXPECT_LE(deviation(circle, thin), 10.0 + 1e-9);
    // Without a known unit the tolerance is 1 % of the diagonal: fewer points remain.
    for (const double scale : {0.0, -1.0}) {
        const auto coarse = simp::simplify_smooth_curve_polyline(circle, scale);
        EXPECT_LT(coarse.size(), thin.size()) << scale;
        EXPECT_GT(deviation(circle, coarse), 10.0) << scale;
        EXPECT_LE(deviation(circle, coarse), 0.01 * 2000 * std::sqrt(2.0) + 1e-9) << scale;
    }
}

TEST(SmoothCurveThinning, DoubtfulInputsComeBackUnchanged) {
    std::vector<Vec2d> square;
    for (int i = 0; i < 100; ++i) square.push_back({i / 100.0, 0});
    for (int i = 0; i < 100; ++i) square.push_back({1, i / 100.0});
    for (int i = 0; i < 100; ++i) square.push_back({1 - i / 100.0, 1});
    for (int i = 0; i < 100; ++i) square.push_back({0, 1 - i / 100.0});

    // A crescent: the upper half of a circle and, back, the upper half of a flatter ellipse.
    std::vector<Vec2d> crescent = ellipse(100, 100, 360, false, 0.0, PI);
    for (const Vec2d& p : ellipse(100, 90, 360, false, PI, 0.0)) crescent.push_back(p);
    crescent.push_back(crescent.front());

    struct Case {
        const char* name;
        std::vector<Vec2d> points;
    };
    const Case cases[] = {
        {"23 points", ellipse(10, 10, 23, false)},
        {"closed 24 points", ellipse(10, 10, 23, true)},
        {"square of 400 points keeps only 4 corners", square},
        {"crescent with long concave edges", crescent},
        {"half circle: its closing chord is too long", ellipse(1000, 1000, 720, false, 0, PI)},
        {"no extent", std::vector<Vec2d>(40, Vec2d{3, 3})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(simp::simplify_smooth_curve_polyline(c.points, 1.0), c.points) << c.name;
    }
    // The same thinness without the concave side is thinned.
    const auto thin_ellipse = ellipse(100, 5, 720, true);
    EXPECT_LT(simp::simplify_smooth_curve_polyline(thin_ellipse, 1.0).size(), thin_ellipse.size());
}

TEST(SmoothCurveThinning, OpenLoopIsThinnedButNotClosed) {
    // 700 of 720 circle points: the gap is short, so the input reads as a loop.
    const auto open = ellipse(1000, 1000, 720, false);
    std::vector<Vec2d> partial(open.begin(), open.begin() + 700);
    const auto thin = simp::simplify_smooth_curve_polyline(partial, 0.001);
    EXPECT_LT(thin.size(), partial.size());
    EXPECT_NE(thin.front(), thin.back());
}

TEST(LoopSelfIntersection, CrossingsAndTouchesBetweenNonAdjacentEdges) {
    struct Case {
        const char* name;
        std::vector<Vec2d> ring;
        bool crosses;
    };
    const Case cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, false},
        {"bow tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, true},
        {"touching spike", {{0, 0}, {2, 0}, {2, 2}, {1, 0}, {0, 2}}, true},
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(simp::closed_loop_self_intersects(c.ring), c.crosses) << c.name;
    }
}

} // namespace
