// The predicates of the constrained Delaunay triangulation: the staged in-circle test and the
// adaptive orientation against exact rational signs on inputs built to reach every stage, the
// segment predicates, the ring conversion, and the encroachment grid.
#include "cdt/enc_grid.hpp"
#include "cdt/incircle.hpp"
#include "cdt/predicates.hpp"
#include "kernel/adaptive.hpp"
#include "kernel/exact_number.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <vector>

namespace {

using namespace tessik::geometry;
using cdt::incircle;
using kernel::ExactRational;
using kernel::Sign;

Sign sign_of(double v) {
    return kernel::sign_of(v);
}

// Rational evaluation over values kept from call to call, so that the oracle allocates only
// while its numbers grow.
class ExactSigns {
public:
    Sign orient2d(const Vec2d& a, const Vec2d& b, const Vec2d& c) {
        diff(r_[0], a.x, c.x);
        diff(r_[1], b.y, c.y);
        diff(r_[2], a.y, c.y);
        diff(r_[3], b.x, c.x);
        r_[0] *= r_[1];
        r_[2] *= r_[3];
        r_[0] -= r_[2];
        return r_[0].sign();
    }

    Sign incircle(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& d) {
        ExactRational* q = r_;
        // q0..q5: adx, ady, bdx, bdy, cdx, cdy
        diff(q[0], a.x, d.x);
        diff(q[1], a.y, d.y);
        diff(q[2], b.x, d.x);
        diff(q[3], b.y, d.y);
        diff(q[4], c.x, d.x);
        diff(q[5], c.y, d.y);
        // det = lift(a) minor(b, c) + lift(b) minor(c, a) + lift(c) minor(a, b)
        const int order[3][6] = {{0, 1, 2, 5, 4, 3}, {2, 3, 4, 1, 0, 5}, {4, 5, 0, 3, 2, 1}};
        sum_.assign(0.0);
        for (const auto& o : order) {
            lift_ = q[o[0]];
            lift_ *= q[o[0]];
            t_ = q[o[1]];
            t_ *= q[o[1]];
            lift_ += t_;
            minor_ = q[o[2]];
            minor_ *= q[o[3]];
            t_ = q[o[4]];
            t_ *= q[o[5]];
            minor_ -= t_;
            lift_ *= minor_;
            sum_ += lift_;
        }
        return sum_.sign();
    }

private:
    void diff(ExactRational& out, double x, double y) {
        out.assign(x);
        t_.assign(y);
        out -= t_;
    }
    ExactRational r_[6], t_, lift_, minor_, sum_;
};

TEST(CdtInCircle, UnitSquareIsExactlyZeroFromTheSecondStage) {
    const Vec2d a{0, 0}, b{1, 0}, c{1, 1}, d{0, 1};
    EXPECT_EQ(incircle(a, b, c, d), 0.0);
    const auto traced = cdt::incircle_traced(a, b, c, d);
    EXPECT_EQ(traced.value, 0.0);
    EXPECT_EQ(traced.stage, 1);
}

TEST(CdtInCircle, CentreIsInsideAndFarPointOutsideAndOrderFlipsBoth) {
    const Vec2d a{0, 0}, b{3, 0}, c{0, 4}; // counter-clockwise, circumcentre (1.5, 2)
    const Vec2d centre{1.5, 2}, far{100, 100};
    EXPECT_GT(incircle(a, b, c, centre), 0.0);
    EXPECT_LT(incircle(a, b, c, far), 0.0);
    EXPECT_LT(incircle(a, c, b, centre), 0.0);
    EXPECT_GT(incircle(a, c, b, far), 0.0);
}

// Points in the tail stages: the second stage's estimate lies within its bound and some
// difference is inexact, so the continuation answers, still with the exact sign.
TEST(CdtInCircle, ContinuationAnswersWhenDifferencesAreInexact) {
    const double x1 = 1000.0 + 0.1, x2 = 0.3e-3, y1 = 0.7, y2 = 2000.0 / 3.0;
    const Vec2d a{x1, y1}, b{x2, y1}, c{x2, y2}, d{x1, y2}; // a rectangle: cocircular
    const auto traced = cdt::incircle_traced(a, b, c, d);
    EXPECT_EQ(traced.value, 0.0);
    EXPECT_EQ(traced.stage, 3);
    const Vec2d nudged{std::nextafter(x1, 2000.0), y2};
    const auto outside = cdt::incircle_traced(a, b, c, nudged);
    EXPECT_GE(outside.stage, 2);
    EXPECT_EQ(sign_of(outside.value), ExactSigns().incircle(a, b, c, nudged));
    EXPECT_NE(outside.value, 0.0);
}

// 10^5 near-degenerate questions of each predicate, in families built so that every stage of
// both cascades decides some of them; each sign must equal the rational one.
TEST(CdtInCircle, RandomNearDegenerateSignsMatchRationals) {
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    constexpr int CASES = 100000;
    std::array<std::size_t, 2> orient_stages{};
    std::array<std::size_t, 4> incircle_stages{};
    ExactSigns exact;
    for (int i = 0; i < CASES; ++i) {
        // orient2d: a point on (or next to) the line through two others.
        {
            const double scale = (i % 3 == 0) ? 1e6 : 1.0;
            const Vec2d a{unit(rng) * scale, unit(rng) * scale};
            const Vec2d b{unit(rng) * scale, unit(rng) * scale};
            const double t = unit(rng);
            Vec2d c{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
            switch (i % 4) {
            case 1:
                c.x = std::nextafter(c.x, 1e300);
                break;
            case 2:
                c = {a.x + 0.5 * (b.x - a.x), a.y + 0.5 * (b.y - a.y)};
                break;
            case 3:
                c = {unit(rng), unit(rng)};
                break; // general position
            default:
                break;
            }
            const auto traced =
                kernel::adaptive::orient2d_traced({a.x, a.y}, {b.x, b.y}, {c.x, c.y});
            ASSERT_EQ(sign_of(traced.value), exact.orient2d(a, b, c)) << "orient2d case " << i;
            ++orient_stages[traced.stage];
        }
        // incircle: four points on (or next to) one circle.
        {
            Vec2d p[4];
            switch (i % 5) {
            case 0: { // rounded points of a circle: decided by the filter or the tails
                const Vec2d o{unit(rng) * 1000.0, unit(rng) * 1000.0};
                const double r = 1.0 + std::fabs(unit(rng)) * 10.0;
                for (auto& q : p) {
                    const double th = angle(rng);
                    q = {o.x + r * std::cos(th), o.y + r * std::sin(th)};
                }
                break;
            }
            case 1: { // a rectangle of unrelated coordinates: exactly cocircular, tails inexact
                const double x1 = 1000.0 + unit(rng), x2 = unit(rng) * 1e-3;
                const double y1 = unit(rng), y2 = 500.0 + unit(rng);
                p[0] = {x1, y1}, p[1] = {x2, y1}, p[2] = {x2, y2}, p[3] = {x1, y2};
                if (i % 2) p[3].x = std::nextafter(p[3].x, (i % 4 == 1) ? 1e300 : -1e300);
                break;
            }
            case 2: { // integer points of x^2 + y^2 = 25, shifted: exact differences
                const double s = std::ldexp(1.0, static_cast<int>(rng() % 20) - 10);
                const double ox = static_cast<double>(rng() % 64),
                             oy = static_cast<double>(rng() % 64);
                const Vec2d base[4] = {{3, 4}, {-4, 3}, {5, 0}, {0, -5}};
                for (int k = 0; k < 4; ++k) p[k] = {ox + s * base[k].x, oy + s * base[k].y};
                if (i % 2) p[3].y += s * 0x1p-30;
                break;
            }
            case 3: { // a small grid of dyadic points near a circle: exact differences
                const double r = 1.0;
                for (auto& q : p) {
                    const double th = angle(rng);
                    q = {std::ldexp(std::round(std::ldexp(r * std::cos(th), 20)), -20),
                         std::ldexp(std::round(std::ldexp(r * std::sin(th), 20)), -20)};
                }
                break;
            }
            default: // general position
                for (auto& q : p) q = {unit(rng), unit(rng)};
                break;
            }
            const auto traced = cdt::incircle_traced(p[0], p[1], p[2], p[3]);
            ASSERT_EQ(sign_of(traced.value), exact.incircle(p[0], p[1], p[2], p[3]))
                << "incircle case " << i;
            ASSERT_EQ(incircle(p[0], p[1], p[2], p[3]), traced.value);
            ++incircle_stages[traced.stage];
        }
    }
    std::cout << "orient2d decided by filter " << orient_stages[0] << ", exact " << orient_stages[1]
              << "\n";
    std::cout << "incircle decided by filter " << incircle_stages[0] << ", stage B "
              << incircle_stages[1] << ", tail correction " << incircle_stages[2] << ", exact "
              << incircle_stages[3] << "\n";
    for (const std::size_t n : orient_stages) EXPECT_GT(n, 0u);
    for (const std::size_t n : incircle_stages) EXPECT_GT(n, 0u);
}

TEST(CdtPredicates, StrictlyBetween) {
    struct Case {
        Vec2d a, b, p;
        bool between;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{0, 0}, {2, 0}, {0, 0}, false}, // p equals a
        {{0, 0}, {2, 0}, {2, 0}, false}, // p equals b
        {{1, 1}, {1, 1}, {1, 1}, false}, // a equals b
        {{0, 0}, {0, 2}, {0, 1}, true},  // equal x, ordered by y
        {{0, 2}, {0, 0}, {0, 1}, true},  // either end first
        {{0, 0}, {2, 0}, {3, 0}, false},
        {{0, 0}, {2, 2}, {1, 5}, true}, // only the order counts, not the line
        {{0, 0}, {2, 0}, {nan, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cdt::strictly_between(c.a, c.b, c.p), c.between)
            << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y << " " << c.p.x << ","
            << c.p.y;
}

TEST(CdtPredicates, RingsBecomePointsAndClosedSegments) {
    const std::vector<std::vector<Vec2d>> rings = {
        {{0, 0}, {1, 0}, {0, 1}},
        {{5, 5}, {6, 6}},
        {{2, 2}, {3, 2}, {3, 3}, {2, 3}},
    };
    const auto pslg = cdt::rings_to_pslg(rings);
    EXPECT_EQ(pslg.points.size(), 7u);
    const std::vector<cdt::Segment> expected = {{0, 1}, {1, 2}, {0, 2}, {3, 4},
                                                {4, 5}, {5, 6}, {3, 6}};
    EXPECT_EQ(pslg.segments, expected);
    EXPECT_EQ(pslg.points[3], (Vec2d{2, 2}));

    const auto empty = cdt::rings_to_pslg({});
    EXPECT_TRUE(empty.points.empty());
    EXPECT_TRUE(empty.segments.empty());
}

TEST(CdtEncGrid, NoEdgesMeansNoCellsAndNoEncroachment) {
    const std::vector<Vec2d> points = {{0, 0}, {1, 1}};
    const auto grid = cdt::build_enc_grid({}, points);
    EXPECT_EQ(grid.nx, 0u);
    EXPECT_TRUE(grid.centres.empty());
    EXPECT_FALSE(cdt::encroaches(grid, {}, points, {0.5, 0.5}));
}

// The diametral circle of (0,0)-(2,0): inside, on the circle (not strictly inside), outside;
// the gridded, the reset and the hand-made empty grid answer alike.
TEST(CdtEncGrid, DiametralCircleIsStrict) {
    const std::vector<Vec2d> points = {{0, 0}, {2, 0}};
    const std::vector<cdt::Edge> edges = {{0, 1}};
    auto grid = cdt::build_enc_grid(edges, points);
    EXPECT_EQ(grid.nx, 1u);
    cdt::EncGrid reset = grid;
    reset.reset();
    struct Case {
        Vec2d x;
        bool encroaches;
    };
    for (const Case c : {Case{{1, 0.5}, true}, Case{{1, 1}, false}, Case{{1, 2}, false},
                         Case{{0.01, 0}, true}, Case{{-0.5, 0}, false}}) {
        EXPECT_EQ(cdt::encroaches(grid, edges, points, c.x), c.encroaches) << c.x.x << "," << c.x.y;
        EXPECT_EQ(cdt::encroaches(reset, edges, points, c.x), c.encroaches);
    }
}

// Many short edges along a line and one long one: the long disc spans more than 32 cells and
// is tested on every query, the short ones only in their cells; a point off the grid sees
// only the big discs, and every answer equals the test of every edge.
TEST(CdtEncGrid, GridAnswersAsTheFullTest) {
    std::vector<Vec2d> points;
    std::vector<cdt::Edge> edges;
    for (std::uint32_t i = 0; i < 100; ++i) {
        points.push_back({static_cast<double>(i), 0.0});
        points.push_back({i + 0.5, 0.25});
        edges.push_back({2 * i, 2 * i + 1});
    }
    points.push_back({0, 50});
    points.push_back({100, 50});
    edges.push_back({200, 201});
    const auto grid = cdt::build_enc_grid(edges, points);
    ASSERT_EQ(grid.nx, 11u);
    EXPECT_EQ(grid.big, (std::vector<std::uint32_t>{100}));
    cdt::EncGrid none;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> x(-10, 110), y(-60, 110);
    for (int i = 0; i < 2000; ++i) {
        const Vec2d p{x(rng), y(rng)};
        EXPECT_EQ(cdt::encroaches(grid, edges, points, p), cdt::encroaches(none, edges, points, p))
            << p.x << "," << p.y;
    }
}

} // namespace
