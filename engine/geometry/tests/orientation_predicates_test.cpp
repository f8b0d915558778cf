// The exact orientation signs against GMP rationals, on near-degenerate configurations where
// the plain floating-point determinant is unreliable.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/adaptive.hpp"
#include "kernel/exact_number.hpp"
#include "kernel/expansion.hpp"
#include "kernel/predicates.hpp"

namespace {

using namespace tessik::geometry::kernel;

Sign exact_orient2d(const Point2& a, const Point2& b, const Point2& c) {
    const ExactRational acx = ExactRational(a[0]) - ExactRational(c[0]);
    const ExactRational acy = ExactRational(a[1]) - ExactRational(c[1]);
    const ExactRational bcx = ExactRational(b[0]) - ExactRational(c[0]);
    const ExactRational bcy = ExactRational(b[1]) - ExactRational(c[1]);
    return (acx * bcy - acy * bcx).sign();
}

Sign exact_orient3d(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
    ExactRational m[3][3];
    for (int k = 0; k < 3; ++k) {
        m[0][k] = ExactRational(a[k]) - ExactRational(d[k]);
        m[1][k] = ExactRational(b[k]) - ExactRational(d[k]);
        m[2][k] = ExactRational(c[k]) - ExactRational(d[k]);
    }
    const ExactRational det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                              m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                              m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    return det.sign();
}

// Moves v by up to `spread` ulps either way.
double nudge(double v, int ulps) {
    const double dir = ulps < 0 ? -INFINITY : INFINITY;
    for (int i = 0; i < std::abs(ulps); ++i) v = std::nextafter(v, dir);
    return v;
}

struct Generator {
    std::mt19937_64 rng{20261216};
    double scale_of(int kind) {
        static constexpr double SCALES[] = {1.0, 1e-3, 1e3, 1e6, 0.1};
        return SCALES[kind % 5];
    }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng); }
    int ulps() { return std::uniform_int_distribution<int>(-3, 3)(rng); }
};

TEST(OrientationPredicates, Orient2dAgreesWithRationalsOnNearCollinearPoints) {
    Generator g;
    std::uint64_t zero = 0, disagreements = 0;
    for (int i = 0; i < 1000000; ++i) {
        const double s = g.scale_of(i);
        const double off = (i % 7 == 0) ? 1e6 * s : 0.0;
        const Point2 a{off + g.uniform(-s, s), off + g.uniform(-s, s)};
        const Point2 b{off + g.uniform(-s, s), off + g.uniform(-s, s)};
        const double t = (i % 3 == 0) ? 0.5 : g.uniform(-2.0, 2.0);
        Point2 c{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
        c[0] = nudge(c[0], g.ulps());
        c[1] = nudge(c[1], g.ulps());
        const Sign expected = exact_orient2d(a, b, c);
        zero += expected == Sign::Zero;
        if (sign_of(adaptive::orient2d(a, b, c)) != expected) ++disagreements;
    }
    EXPECT_EQ(disagreements, 0u);
    EXPECT_GT(zero, 0u) << "the cases must include exactly collinear points";
}

TEST(OrientationPredicates, Orient3dAgreesWithRationalsOnNearCoplanarPoints) {
    Generator g;
    std::uint64_t zero = 0, disagreements = 0;
    for (int i = 0; i < 1000000; ++i) {
        const double s = g.scale_of(i);
        const double off = (i % 7 == 0) ? 1e6 * s : 0.0;
        Point3 a, b, c;
        for (int k = 0; k < 3; ++k) {
            a[k] = off + g.uniform(-s, s);
            b[k] = off + g.uniform(-s, s);
            c[k] = off + g.uniform(-s, s);
        }
        // d in the plane of a, b, c up to rounding, then a few ulps off it; every fifth case
        // lies on an axis-aligned plane, where exact zeros are common.
        const double u = (i % 3 == 0) ? 0.25 : g.uniform(-1.0, 2.0);
        const double v = (i % 3 == 0) ? 0.5 : g.uniform(-1.0, 2.0);
        if (i % 5 == 4) a[2] = b[2] = c[2] = off + 0.5 * s;
        Point3 d;
        for (int k = 0; k < 3; ++k) {
            d[k] = a[k] + u * (b[k] - a[k]) + v * (c[k] - a[k]);
            d[k] = nudge(d[k], g.ulps());
        }
        if (i % 5 == 4) d[2] = off + 0.5 * s;
        const Sign expected = exact_orient3d(a, b, c, d);
        zero += expected == Sign::Zero;
        if (sign_of(adaptive::orient3d(a, b, c, d)) != expected) ++disagreements;
    }
    EXPECT_EQ(disagreements, 0u);
    EXPECT_GT(zero, 0u) << "the cases must include exactly coplanar points";
}

// Coplanar and nearly coplanar corners whose exact stage is reached, their coordinates close
// together or far apart in magnitude (negative zeros, subnormals, a millimetre against a
// thousand kilometres, 2^60 against 1): every answer has the exact sign, and every zero is +0.0,
// as the expansions give it, so a zero found without them changes no bit downstream.
TEST(OrientationPredicates, Orient3dExactZerosAreThePositiveZero) {
    const double sub = std::ldexp(1.0, -1070);
    const std::vector<std::array<Point3, 4>> cases = {
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.7, 0}}},
        {{{-0.0, -0.0, -0.0}, {1, 0, -0.0}, {0, 1, -0.0}, {0.3, 0.7, 0.0}}},
        {{{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}, {1.0, 1.1, 1.2}}},
        {{{12.345, 0.3, 3.0}, {12.345, 5.3, 3.0}, {12.345, 0.3, 6.25}, {12.345, 2.1, 4.4}}},
        {{{sub, 0, 0}, {0, sub, 0}, {0, 0, 0}, {3 * sub, 5 * sub, 0}}},
        {{{1e-3, 0, 1e6}, {1e6, 0, 1e-3}, {0, 0, 0}, {7.5, 0, 2.5}}},
        {{{1e-300, 0, 0}, {1.0, 0, 0}, {0, 1.0, 0}, {0.5, 0.25, 0}}},
        {{{1e-300, 0, 1e-300}, {1.0, 0, 0}, {0, 1.0, 0}, {0.5, 0.25, 0}}},
        {{{0x1p60, 0, 0}, {1.0, 0, 0}, {0, 1.0, 0}, {3.0, 5.0, 0}}},
        {{{0x1p60, 0, 1.0}, {1.0, 0, 0}, {0, 1.0, 0}, {3.0, 5.0, 0}}},
        {{{-0x1.fffffffffffffp0, 0, 0}, {0, 0x1.fffffffffffffp0, 0}, {0, 0, 0}, {1, 1, 0}}},
    };
    int zeros = 0, signed_answers = 0;
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (int order = 0; order < 4; ++order) {
            // The fourth corner in each place: four questions of one plane.
            std::array<Point3, 4> p = cases[i];
            std::swap(p[order], p[3]);
            const double got = adaptive::orient3d(p[0], p[1], p[2], p[3]);
            const Sign want = exact_orient3d(p[0], p[1], p[2], p[3]);
            ASSERT_EQ(sign_of(got), want) << i << " " << order;
            if (want == Sign::Zero) {
                ASSERT_FALSE(std::signbit(got)) << i << " " << order;
                ++zeros;
            } else {
                ++signed_answers;
            }
        }
    EXPECT_GT(zeros, 20);
    EXPECT_GT(signed_answers, 4);
}

// Orientations past the filter are remembered by the bits of their corners: asked again, in
// another order and between other questions, each gives the same value bit for bit, and corners
// one ulp apart, or reordered, get their own exact answers.
TEST(OrientationPredicates, Orient3dAskedAgainGivesTheSameValue) {
    Generator g;
    struct Case {
        Point3 a, b, c, d;
        double value;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 3000; ++i) {
        const double s = g.scale_of(i);
        Point3 a, b, c, d;
        for (int k = 0; k < 3; ++k) {
            a[k] = g.uniform(-s, s);
            b[k] = g.uniform(-s, s);
            c[k] = g.uniform(-s, s);
        }
        const double u = g.uniform(-1.0, 2.0), v = g.uniform(-1.0, 2.0);
        for (int k = 0; k < 3; ++k)
            d[k] = nudge(a[k] + u * (b[k] - a[k]) + v * (c[k] - a[k]), g.ulps());
        cases.push_back({a, b, c, d, adaptive::orient3d(a, b, c, d)});
    }
    int signed_cases = 0;
    for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
        const Case& k = *it;
        const double again = adaptive::orient3d(k.a, k.b, k.c, k.d);
        EXPECT_EQ(std::memcmp(&again, &k.value, sizeof(double)), 0);
        EXPECT_EQ(sign_of(again), exact_orient3d(k.a, k.b, k.c, k.d));
        // Two corners swapped: the opposite exact sign.
        EXPECT_EQ(sign_of(adaptive::orient3d(k.b, k.a, k.c, k.d)),
                  flip(exact_orient3d(k.a, k.b, k.c, k.d)));
        Point3 moved = k.d;
        moved[1] = std::nextafter(moved[1], INFINITY);
        EXPECT_EQ(sign_of(adaptive::orient3d(k.a, k.b, k.c, moved)),
                  exact_orient3d(k.a, k.b, k.c, moved));
        signed_cases += sign_of(again) != Sign::Zero;
    }
    EXPECT_GT(signed_cases, 100);
}

// The expansions under the exact stages: sums and products of any number of components hold the
// exact value, each component clear of the next, whichever buffer the last step wrote.
TEST(Expansions, SumsAndProductsHoldTheExactValue) {
    namespace ex = tessik::geometry::kernel::expansion;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-60, 60);
    // A non-overlapping expansion of n components: a sum of scattered doubles, grown one by one.
    const auto make = [&](std::size_t n, double* out) {
        std::size_t len = 1;
        out[0] = std::ldexp(unit(rng), exponent(rng));
        double scratch[64];
        for (std::size_t i = 1; i < n; ++i) {
            len = ex::grow(out, len, std::ldexp(unit(rng), exponent(rng)), scratch);
            std::copy(scratch, scratch + len, out);
        }
        return len;
    };
    const auto value = [](const double* e, std::size_t n) {
        ExactRational v(0.0);
        for (std::size_t i = 0; i < n; ++i) v += ExactRational(e[i]);
        return v;
    };
    const auto non_overlapping = [](const double* e, std::size_t n) {
        for (std::size_t i = 1; i < n; ++i)
            if (!(std::fabs(e[i - 1]) < std::fabs(e[i]))) return false;
        return true;
    };
    for (int round = 0; round < 400; ++round) {
        double e[16], f[16], h[1024];
        const std::size_t ne = make(1 + round % 5, e), nf = make(1 + round / 5 % 6, f);
        const std::size_t ns = ex::sum(e, ne, f, nf, h);
        ASSERT_TRUE(value(h, ns) == value(e, ne) + value(f, nf)) << round;
        ASSERT_TRUE(non_overlapping(h, ns)) << round;
        const std::size_t np = ex::product(e, ne, f, nf, h);
        ASSERT_TRUE(value(h, np) == value(e, ne) * value(f, nf)) << round;
        ASSERT_TRUE(non_overlapping(h, np)) << round;
    }
}

TEST(OrientationPredicates, SignConventionsAndProjection) {
    const Point3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    // a, b, c counter-clockwise seen from p.
    EXPECT_EQ(predicates::orient3d(z, o, x, y), Sign::Positive);
    EXPECT_EQ(predicates::orient3d(z, o, y, x), Sign::Negative);
    EXPECT_EQ(predicates::orient3d(Point3{0.3, 0.3, 0}, o, x, y), Sign::Zero);
    struct Case {
        std::uint8_t axis;
        Point3 a, b, c;
        Sign expected;
    };
    const Case cases[] = {
        {2, o, x, y, Sign::Positive}, // (x, y)
        {0, o, y, z, Sign::Positive}, // (y, z)
        {1, o, x, z, Sign::Positive}, // (x, z), not (z, x)
        {1, o, z, x, Sign::Negative}, {2, o, x, Point3{2, 0, 5}, Sign::Zero},
    };
    for (const Case& c : cases)
        EXPECT_EQ(predicates::orient2d(c.a, c.b, c.c, c.axis), c.expected) << int(c.axis);
}

TEST(OrientationPredicates, NonFiniteInputHasNoSign) {
    const double nan = std::nan("");
    EXPECT_TRUE(std::isnan(adaptive::orient2d({nan, 0}, {1, 0}, {0, 1})));
    EXPECT_EQ(predicates::orient3d({0, 0, nan}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), Sign::Zero);
}

TEST(ImplicitPoints, ExplicitCoordinatesAndSignFlip) {
    const ImplicitPoint p = Explicit{{1.5, -2.0, 3.0}};
    EXPECT_EQ(explicit_coord(p), (Point3{1.5, -2.0, 3.0}));
    EXPECT_EQ(flip(Sign::Negative), Sign::Positive);
    EXPECT_EQ(flip(Sign::Positive), Sign::Negative);
    EXPECT_EQ(flip(Sign::Zero), Sign::Zero);
    EXPECT_DEATH(explicit_coord(ImplicitPoint{Lpi{}}), "explicit_coord on an implicit point");
}

} // namespace
