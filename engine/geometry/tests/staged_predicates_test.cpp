// The interval and rational stages of the exact predicates: the stated enclosures and answers,
// degenerate implicit points, the interval stage never contradicting the exact rationals on
// random near-degenerate implicit points, and its prepared orientation answering as the full one.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/exact_number.hpp"
#include "kernel/interval.hpp"
#include "kernel/rational.hpp"

namespace {

using namespace tessik::geometry::kernel;
namespace iv = tessik::geometry::kernel::interval;
namespace rq = tessik::geometry::kernel::rational;

constexpr std::uint8_t NEG = 0, ZERO = 1, POS = 2, UND = UNDECIDED;
const double TINY = std::ldexp(1.0, -1074);

// The line (0,0,0)-(0,0,2) through the plane z = 1: the point (0, 0, 1), d = 2.
const Lpi L1{{0, 0, 0}, {0, 0, 2}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
// The same point with the plane's last two points swapped: d = -2.
const Lpi L1_SWAPPED{{0, 0, 0}, {0, 0, 2}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}};
// A line parallel to its plane: d = 0.
const Lpi L0{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
// The planes x = 1, y = 2, z = 3: lambda (-1, -2, -3), d = -1.
const Tpi T123{{{{1, 0, 0},
                 {1, 1, 0},
                 {1, 0, 1},
                 {0, 2, 0},
                 {1, 2, 0},
                 {0, 2, 1},
                 {0, 0, 3},
                 {1, 0, 3},
                 {0, 1, 3}}}};

Point3 plane_point(double h, int i) {
    const Point3 pts[3] = {{0, 0, h}, {1, 0, h}, {0, 1, h}};
    return pts[i];
}

TEST(IntervalStage, OutwardStepIsTheNextRepresentableValue) {
    // The step works on the bits and picks its direction from the sign bit: across zero, the
    // subnormals, the exponent boundaries and the largest finite values it must be nextafter.
    const double mx = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double x : {0.0, -0.0, TINY, -TINY, 2 * TINY, -2 * TINY, 1.0, -1.0, 0.5, -0.5,
                           std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(),
                           mx, -mx, inf, -inf, 3.0e-300, -7.25e250}) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(iv::next_below(x)),
                  std::bit_cast<std::uint64_t>(std::nextafter(x, -inf)))
            << x;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(iv::next_above(x)),
                  std::bit_cast<std::uint64_t>(std::nextafter(x, inf)))
            << x;
    }
    EXPECT_TRUE(std::isnan(iv::next_below(NAN)));
}

TEST(IntervalStage, OutwardStepAndProductBounds) {
    EXPECT_EQ(iv::next_below(0.0), -TINY);
    EXPECT_EQ(iv::next_above(-0.0), TINY);
    EXPECT_EQ(iv::next_below(INFINITY), std::numeric_limits<double>::max());
    EXPECT_EQ(iv::next_above(-INFINITY), -std::numeric_limits<double>::max());
    EXPECT_EQ(iv::next_below(-INFINITY), -INFINITY);
    EXPECT_TRUE(std::isnan(iv::next_above(NAN)));
    const RnInterval zero = iv::sub(RnInterval::exact(1.0), RnInterval::exact(1.0));
    EXPECT_EQ(zero, (RnInterval{-TINY, TINY}));
    EXPECT_EQ(iv::sign(zero), UND);
    const RnInterval p = RnInterval::mul({2, 3}, {-1, 4});
    EXPECT_EQ(p, (RnInterval{iv::next_below(-3.0), iv::next_above(12.0)}));
    EXPECT_EQ(iv::sign({1, 2}), POS);
    EXPECT_EQ(iv::sign({-2, -1}), NEG);
    EXPECT_EQ(iv::sign({0, 0}), ZERO);
    EXPECT_EQ(iv::sign({NAN, 1}), UND);
    EXPECT_EQ(iv::sign({-1, 1}), UND);
}

TEST(IntervalStage, LinePlaneLambdaEnclosesTheStatedBounds) {
    const iv::IntervalLambda l = iv::lpi_lambda(L1);
    const double e52 = std::ldexp(1.0, -52), e51 = std::ldexp(1.0, -51);
    EXPECT_EQ(l.d, (RnInterval{2 - 7 * e52, 2 + 7 * e51}));
    EXPECT_EQ(l.lambda[0], (RnInterval{-4 * TINY, 4 * TINY}));
    EXPECT_EQ(l.lambda[1], (RnInterval{-4 * TINY, 4 * TINY}));
    EXPECT_EQ(l.lambda[2], (RnInterval{2 - 5 * e51, 2 + 10 * e51}));

    struct Case {
        double h;
        std::uint8_t want;
    };
    for (const Case c : {Case{0.5, POS}, Case{1.0, UND}, Case{2.0, NEG}}) {
        EXPECT_EQ(iv::indirect_orient3d(l.lambda, l.d, plane_point(c.h, 0), plane_point(c.h, 1),
                                        plane_point(c.h, 2)),
                  c.want)
            << c.h;
    }
    EXPECT_EQ(iv::indirect_orient2d(l.lambda, l.d, {1, 0, 0}, {0, 1, 0}, 2), POS);
    // A negative denominator gives the same, true orientation.
    const iv::IntervalLambda ls = iv::lpi_lambda(L1_SWAPPED);
    EXPECT_EQ(iv::sign(ls.d), NEG);
    EXPECT_EQ(iv::indirect_orient2d(ls.lambda, ls.d, {1, 0, 0}, {0, 1, 0}, 2), POS);
    EXPECT_EQ(iv::indirect_orient3d(ls.lambda, ls.d, plane_point(0.5, 0), plane_point(0.5, 1),
                                    plane_point(0.5, 2)),
              POS);
}

TEST(IntervalStage, OrderingAndDegenerateQuestions) {
    const ImplicitPoint a = Explicit{{1, 2, 3}}, b = Explicit{{1, 2, 4}};
    EXPECT_EQ(iv::cmp_lex(a, b), NEG);
    EXPECT_EQ(iv::cmp_lex(b, a), POS);
    EXPECT_EQ(iv::cmp_lex(a, a), ZERO);
    // Equality of an implicit point is never decided here.
    EXPECT_EQ(iv::cmp_lex(ImplicitPoint{L1}, ImplicitPoint{L1}), UND);
    EXPECT_EQ(iv::cmp_lex(ImplicitPoint{L1}, ImplicitPoint{Explicit{{0, 0, 0.5}}}), UND);
    EXPECT_EQ(iv::cmp_lex(ImplicitPoint{Explicit{{-1, 0, 0}}}, ImplicitPoint{L1}), NEG);
    // Collinear with one implicit point: undecided, never Zero.
    EXPECT_EQ(iv::orient2d_2i(ImplicitPoint{L1}, ImplicitPoint{Explicit{{0, 5, 2}}}, {0, 0, 3}, 1),
              UND);
    EXPECT_EQ(iv::cmp_along(ImplicitPoint{L1}, ImplicitPoint{Explicit{{0, 0, 3}}}, {0, 0, 1}), NEG);
    // A lambda box and the point itself answer alike.
    const ImplicitPoint pa = Explicit{{0, 0, 0}}, pb = Explicit{{1, 0, 0}};
    const ImplicitPoint pc = Tpi{{{{0, 1, 0},
                                   {1, 1, 0},
                                   {0, 1, 1},
                                   {0, 0, 0},
                                   {0, 1, 0},
                                   {0, 0, 1},
                                   {0, 0, 0},
                                   {1, 0, 0},
                                   {0, 1, 0}}}};
    EXPECT_EQ(iv::orient2d_3i(pa, pb, pc, 2), POS);
    EXPECT_EQ(iv::orient2d_from_lam_iv(iv::lambda_of(pa), iv::lambda_of(pb), iv::lambda_of(pc), 2),
              POS);
    // A degenerate point: its denominator's interval contains zero.
    const iv::IntervalLambda l0 = iv::lpi_lambda(L0);
    EXPECT_EQ(iv::indirect_orient2d(l0.lambda, l0.d, {1, 0, 0}, {0, 1, 0}, 2), UND);
}

TEST(RationalStage, ExactValuesAndHomogeneousCoordinates) {
    EXPECT_TRUE(rq::vec({0.1, 0, 0})[0] ==
                ExactRational(3602879701896397.0) / ExactRational(std::ldexp(1.0, 55)));
    EXPECT_FALSE(rq::vec({0.1, 0, 0})[0] == ExactRational(1.0) / ExactRational(10.0));
    const rq::RationalLambda l = rq::lpi_lambda(L1);
    EXPECT_TRUE(l.d == ExactRational(2.0));
    EXPECT_TRUE(l.lambda[2] == ExactRational(2.0));
    const rq::ExactPoint p = rq::lpi_point(L1);
    EXPECT_TRUE(p[0] == ExactRational(0.0) && p[1] == ExactRational(0.0) &&
                p[2] == ExactRational(1.0));
    const rq::RationalLambda ls = rq::lpi_lambda(L1_SWAPPED);
    EXPECT_TRUE(ls.d == ExactRational(-2.0) && ls.lambda[2] == ExactRational(-2.0));
    // Parallel line: the midpoint of P and Q, and Zero wherever d enters.
    const rq::ExactPoint mid = rq::lpi_point(L0);
    EXPECT_TRUE(mid[0] == ExactRational(0.5) && mid[2] == ExactRational(0.0));
    EXPECT_EQ(rq::lpi_orient2d(L0, {1, 0, 0}, {0, 1, 0}, 2), Sign::Zero);
    EXPECT_EQ(rq::lpi_orient3d(L0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), Sign::Zero);
    EXPECT_EQ(rq::cmp_lex(ImplicitPoint{L0}, ImplicitPoint{Explicit{{7, 7, 7}}}), Sign::Zero);
    EXPECT_EQ(rq::cmp_lex(ImplicitPoint{L0}, ImplicitPoint{L0}), Sign::Zero);
    // Three planes.
    const rq::RationalLambda t = rq::tpi_lambda(T123);
    EXPECT_TRUE(t.d == ExactRational(-1.0) && t.lambda[0] == ExactRational(-1.0) &&
                t.lambda[1] == ExactRational(-2.0) && t.lambda[2] == ExactRational(-3.0));
    const rq::ExactPoint tp = rq::tpi_point(T123);
    EXPECT_TRUE(tp[0] == ExactRational(1.0) && tp[1] == ExactRational(2.0) &&
                tp[2] == ExactRational(3.0));
    EXPECT_EQ(rq::cmp_lex(ImplicitPoint{T123}, ImplicitPoint{Explicit{{1, 2, 3}}}), Sign::Zero);
    // Two identical planes: the centroid of the first plane's points.
    Tpi twice = T123;
    for (int i = 0; i < 3; ++i) twice.planes[3 + i] = twice.planes[i];
    const rq::ExactPoint c = rq::tpi_point(twice);
    EXPECT_TRUE(c[0] == ExactRational(1.0) && c[1] == ExactRational(1.0) / ExactRational(3.0) &&
                c[2] == ExactRational(1.0) / ExactRational(3.0));
}

TEST(RationalStage, PredicateTable) {
    const ImplicitPoint l1 = L1, l1s = L1_SWAPPED, l0 = L0;
    const ImplicitPoint e123 = Explicit{{1, 2, 3}}, e124 = Explicit{{1, 2, 4}};
    EXPECT_EQ(rq::cmp_lex(e123, e124), Sign::Negative);
    EXPECT_EQ(rq::cmp_lex(ImplicitPoint{Explicit{{1, 5, 0}}}, ImplicitPoint{Explicit{{1, 2, 9}}}),
              Sign::Positive);
    EXPECT_EQ(rq::cmp_lex(l1, ImplicitPoint{Explicit{{0, 0, 1}}}), Sign::Zero);
    EXPECT_EQ(rq::cmp_lex(l1, l1s), Sign::Zero);
    EXPECT_EQ(rq::cmp_lex(ImplicitPoint{Explicit{{0, 0, 0.5}}}, l1), Sign::Negative);
    EXPECT_EQ(rq::cmp_along(e123, e124, {0, 0, 0}), Sign::Zero);
    EXPECT_EQ(rq::cmp_along(ImplicitPoint{Explicit{{1, 9, 9}}}, e123, {1, 0, 0}), Sign::Zero);
    EXPECT_EQ(rq::cmp_along(ImplicitPoint{Explicit{{2, 0, 0}}}, e123, {1, 0, 0}), Sign::Positive);
    EXPECT_EQ(rq::cmp_along(l1s, ImplicitPoint{Explicit{{5, 5, 2}}}, {0, 0, 1}), Sign::Negative);
    for (const ImplicitPoint& p : {l1, l1s}) {
        EXPECT_EQ(rq::orient3d_points(p, ImplicitPoint{Explicit{plane_point(0.5, 0)}},
                                      ImplicitPoint{Explicit{plane_point(0.5, 1)}},
                                      ImplicitPoint{Explicit{plane_point(0.5, 2)}}),
                  Sign::Positive);
        // An implicit plane point goes to the rationals: (0, 0, 2) lies above z = 1.
        EXPECT_EQ(rq::orient3d_points(ImplicitPoint{Explicit{{0, 0, 2}}}, p,
                                      ImplicitPoint{Explicit{{1, 0, 1}}},
                                      ImplicitPoint{Explicit{{0, 1, 1}}}),
                  Sign::Positive);
        EXPECT_EQ(rq::orient2d_3i(p, ImplicitPoint{Explicit{{1, 0, 0}}},
                                  ImplicitPoint{Explicit{{0, 1, 0}}}, 2),
                  Sign::Positive);
        EXPECT_EQ(rq::orient2d_2i(p, ImplicitPoint{Explicit{{1, 0, 0}}}, {0, 1, 0}, 2),
                  Sign::Positive);
    }
    EXPECT_EQ(rq::orient3d_points(l0, e123, e124, ImplicitPoint{Explicit{{0, 0, 0}}}), Sign::Zero);
    EXPECT_EQ(rq::orient2d_3i(l0, e123, e124, 2), Sign::Zero);
    EXPECT_EQ(rq::orient3d_exact_pt(rq::point_of(l1), plane_point(2, 0), plane_point(2, 1),
                                    plane_point(2, 2)),
              Sign::Negative);
    EXPECT_EQ(rq::orient2d_exact_pt(rq::point_of(l1), {1, 0, 0}, {0, 1, 0}, 2), Sign::Positive);
}

TEST(RationalStageDeathTest, NonFiniteCoordinateStopsTheProgram) {
    EXPECT_DEATH(rq::vec({0, NAN, 0}), "kernel: non-finite coordinate reached the exact predicate");
    const Lpi bad{{0, 0, 0}, {0, 0, INFINITY}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    EXPECT_DEATH(rq::lpi_orient3d(bad, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                 "kernel: non-finite coordinate");
}

// Line-plane points close to an explicit plane or line, on coarse and fine coordinates: the
// interval stage may leave a question undecided but never answers against the rationals.
struct RandomPoints {
    std::mt19937_64 rng{20261217};
    double coord(bool coarse) {
        if (coarse) return static_cast<double>(std::uniform_int_distribution<int>(-4, 4)(rng));
        return std::uniform_real_distribution<>(-10, 10)(rng);
    }
    Point3 point(bool coarse) { return {coord(coarse), coord(coarse), coord(coarse)}; }
    ImplicitPoint implicit(bool coarse) {
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0:
            return Explicit{point(coarse)};
        case 1:
            return Lpi{point(coarse), point(coarse), point(coarse), point(coarse), point(coarse)};
        default: {
            Tpi t;
            for (auto& p : t.planes) p = point(coarse);
            return t;
        }
        }
    }
};

// A point made from its lambda already at hand is the point made afresh, degenerate points (a
// line parallel to its plane, three planes without a common point) included.
TEST(RationalStage, PointFromAGivenLambdaIsThePoint) {
    RandomPoints g;
    std::vector<ImplicitPoint> points = {L0, L1, L1_SWAPPED, T123,
                                         Tpi{{{{0, 0, 0},
                                               {1, 0, 0},
                                               {0, 1, 0},
                                               {0, 0, 1},
                                               {1, 0, 1},
                                               {0, 1, 1},
                                               {1, 0, 0},
                                               {1, 1, 0},
                                               {1, 0, 1}}}}};
    for (int i = 0; i < 200; ++i) points.push_back(g.implicit(i % 2 == 0));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const rq::ExactPoint want = rq::point_of(points[i]);
        const rq::ExactPoint got = rq::point_of_given(points[i], rq::lambda_of(points[i]));
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(got[k] == want[k]) << i << " " << k;
    }
}

#if TESSIK_HAVE_GMP
// A GMP fraction that clears itself.
struct Fraction {
    mpq_t v;
    Fraction() { mpq_init(v); }
    ~Fraction() { mpq_clear(v); }
    Fraction(const Fraction&) = delete;
    Fraction& operator=(const Fraction&) = delete;
};

// The sums, differences and products of the exact stage are GMP's own, in lowest terms, for
// fractions over powers of two (f64 values, their sums and products: one and many limbs, either
// sign, zero, subnormal and huge, even numerators over one) and for any other fraction, with the
// result written over either operand or both.
TEST(RationalStage, ArithmeticIsGmpsInLowestTerms) {
    std::vector<std::unique_ptr<Fraction>> values;
    const auto push = [&]() -> mpq_t& { return values.emplace_back(new Fraction)->v; };
    for (const double v : {0.0, 1.0, -1.0, 2.0, -6.0, 0.5, -0.75, 3.0, 0.1, -0.1, 1e-300, -TINY,
                           1e300, std::ldexp(1.0, 60), std::ldexp(-3.0, 200), 1.0 + 0x1p-52})
        mpq_set_d(push(), v);
    // Products of many f64 values: numerators and denominators of several limbs.
    for (const double base : {0.1, -1.7, 3e-20, 12345.678}) {
        mpq_t& q = push();
        mpq_set_d(q, base);
        Fraction factor;
        for (int i = 1; i <= 6; ++i) {
            mpq_set_d(factor.v, base * i);
            mpq_mul(q, q, factor.v);
        }
    }
    // Fractions whose denominators are not powers of two.
    for (const auto& [n, d] : {std::pair{1L, 3UL}, {-2L, 7UL}, {5L, 6UL}, {-1L, 12UL}}) {
        mpq_t& q = push();
        mpq_set_si(q, n, d);
        mpq_canonicalize(q);
    }
    // One over 2^64 + 1: a top limb that is a power of two above a lower limb that is not zero.
    {
        mpq_t& q = push();
        mpz_set_si(mpq_numref(q), -5);
        mpz_set_ui(mpq_denref(q), 1);
        mpz_mul_2exp(mpq_denref(q), mpq_denref(q), 64);
        mpz_add_ui(mpq_denref(q), mpq_denref(q), 1);
        mpq_canonicalize(q);
    }
    using Op = void (*)(mpq_ptr, mpq_srcptr, mpq_srcptr);
    const std::array<std::pair<Op, Op>, 3> ops = {{{exact_number_detail::add, mpq_add},
                                                   {exact_number_detail::sub, mpq_sub},
                                                   {exact_number_detail::mul, mpq_mul}}};
    Fraction want, got;
    const auto same = [&](mpq_srcptr q) {
        mpz_t common;
        mpz_init(common);
        mpz_gcd(common, mpq_numref(q), mpq_denref(q));
        const bool lowest = mpz_sgn(mpq_denref(q)) > 0 && mpz_cmp_ui(common, 1) == 0;
        mpz_clear(common);
        return lowest && mpq_equal(q, want.v);
    };
    for (std::size_t o = 0; o < ops.size(); ++o)
        for (std::size_t i = 0; i < values.size(); ++i)
            for (std::size_t j = 0; j < values.size(); ++j) {
                const mpq_t& a = values[i]->v;
                const mpq_t& b = values[j]->v;
                ops[o].second(want.v, a, b);
                ops[o].first(got.v, a, b);
                ASSERT_TRUE(same(got.v)) << o << " " << i << " " << j;
                mpq_set(got.v, a);
                ops[o].first(got.v, got.v, b);
                ASSERT_TRUE(same(got.v)) << "over the first " << o << " " << i << " " << j;
                mpq_set(got.v, b);
                ops[o].first(got.v, a, got.v);
                ASSERT_TRUE(same(got.v)) << "over the second " << o << " " << i << " " << j;
                if (i == j) {
                    mpq_set(got.v, a);
                    ops[o].first(got.v, got.v, got.v);
                    ASSERT_TRUE(same(got.v)) << "over both " << o << " " << i;
                }
            }
}
#endif

TEST(IntervalStage, NeverContradictsTheRationalStage) {
    RandomPoints g;
    int decided = 0, undecided = 0;
    for (int i = 0; i < 6000; ++i) {
        const bool coarse = i % 2 == 0;
        const ImplicitPoint a = g.implicit(coarse), b = g.implicit(coarse), c = g.implicit(coarse);
        const Point3 e1 = g.point(coarse), e2 = g.point(coarse), e3 = g.point(coarse);
        const std::uint8_t axis = static_cast<std::uint8_t>(i % 3);
        const iv::IntervalLambda la = iv::lambda_of(a);
        const rq::RationalLambda ra = rq::lambda_of(a);
        const std::pair<std::uint8_t, Sign> answers[] = {
            {iv::indirect_orient2d(la.lambda, la.d, e1, e2, axis),
             rq::indirect_orient2d(ra.lambda, ra.d, e1, e2, axis)},
            {iv::indirect_orient3d(la.lambda, la.d, e1, e2, e3),
             rq::indirect_orient3d(ra.lambda, ra.d, e1, e2, e3)},
            {iv::orient2d_2i(a, b, e1, axis), rq::orient2d_2i(a, b, e1, axis)},
            {iv::orient2d_3i(a, b, c, axis), rq::orient2d_3i(a, b, c, axis)},
            {iv::cmp_lex(a, b), rq::cmp_lex(a, b)},
            {iv::cmp_along(a, b, e1), rq::cmp_along(a, b, e1)},
        };
        for (const auto& [fast, exact] : answers) {
            if (fast == UND) {
                ++undecided;
                continue;
            }
            ++decided;
            ASSERT_EQ(fast, static_cast<std::uint8_t>(exact)) << "case " << i;
        }
    }
    // Both outcomes occur, so neither half of the comparison is empty.
    EXPECT_GT(decided, 15000);
    EXPECT_GT(undecided, 300);
}

// The orientation prepared once for a segment answers exactly as the full interval question,
// undecided answers included: callers rely on it to charge the budget as before.
TEST(IntervalStage, PreparedOrientationAnswersAsTheFullQuestion) {
    RandomPoints g;
    int undecided = 0, decided = 0;
    for (int i = 0; i < 600; ++i) {
        const bool coarse = i % 2 == 0;
        const std::uint8_t axis = static_cast<std::uint8_t>(i % 3);
        const iv::IntervalLambda la = iv::lambda_of(g.implicit(coarse));
        const iv::IntervalLambda lb = iv::lambda_of(g.implicit(coarse));
        const iv::PreparedOrient2d ab = iv::prepare_orient2d(la, lb, axis);
        for (int k = 0; k < 10; ++k) {
            const iv::IntervalLambda lc = iv::lambda_of(g.implicit(coarse));
            const std::uint8_t full = iv::orient2d_from_lam_iv(la, lb, lc, axis);
            ASSERT_EQ(iv::orient2d_prepared(ab, lc), full) << "case " << i << "." << k;
            undecided += full == UND;
            decided += full != UND;
        }
        // The ends themselves: an exact zero, which the interval stage leaves undecided.
        for (const iv::IntervalLambda& end : {la, lb}) {
            const std::uint8_t full = iv::orient2d_from_lam_iv(la, lb, end, axis);
            ASSERT_EQ(iv::orient2d_prepared(ab, end), full) << "case " << i;
            undecided += full == UND;
        }
    }
    EXPECT_GT(undecided, 0);
    EXPECT_GT(decided, 0);
}

// The midpoint filter: every exact coordinate lies within the radius of its midpoint, and a decided
// orientation, order or order along a direction is the rational one, on random points, on points of
// one line (exactly collinear, so never to be decided) and on ill-conditioned line-plane points,
// whose wide radii the filter must carry into its bound.
TEST(NearFilter, EnclosesThePointsAndNeverContradictsTheRationals) {
    RandomPoints g;
    const auto encloses = [](const ImplicitPoint& p, const iv::NearPoint& n) {
        const rq::RationalLambda exact = rq::lambda_of(p);
        for (int k = 0; k < 3; ++k) {
            const ExactRational x = exact.lambda[k] / exact.d;
            const ExactRational mid(n.mid[k]), r(n.radius);
            if ((x - (mid - r)).sign() == Sign::Negative ||
                ((mid + r) - x).sign() == Sign::Negative)
                return false;
        }
        return true;
    };
    // Planes through the line x / 0.1 + y / 0.7 = 1, z = 0.3, cut by x = t: points of that line.
    const auto on_line = [](double t) {
        Tpi p;
        p.planes = {Point3{0.1, 0, 0}, Point3{0, 0.7, 0}, Point3{0.1, 0, 1},
                    Point3{0, 0, 0.3}, Point3{1, 0, 0.3}, Point3{0, 1, 0.3},
                    Point3{t, 0, 0},   Point3{t, 1, 0},   Point3{t, 0, 1}};
        return ImplicitPoint{p};
    };
    // A line nearly parallel to the plane z = 1 + x / 3: its point has a small denominator.
    const auto grazing = [&](double tilt) {
        const Point3 o = g.point(false);
        return ImplicitPoint{
            Lpi{o, {o[0] + 3, o[1] + 0.1, o[2] + 1 + tilt}, {0, 0, 1}, {3, 0, 2}, {0, 1, 1}}};
    };
    int decided = 0, undecided = 0;
    for (int i = 0; i < 6000; ++i) {
        const std::uint8_t axis = static_cast<std::uint8_t>(i % 3);
        ImplicitPoint a, b, c;
        switch (i % 3) {
        case 0:
            a = g.implicit(i % 2 == 0), b = g.implicit(i % 2 == 0), c = g.implicit(i % 2 == 0);
            break;
        case 1:
            a = on_line(g.coord(false)), b = on_line(g.coord(false)), c = on_line(g.coord(false));
            break;
        default:
            a = grazing(std::ldexp(1.0, -20 - i % 24)), b = grazing(1e-9), c = g.implicit(false);
        }
        // Along an integer direction, as the triangle pair test orders its ends, or any; points of
        // the line are ordered across it, where every pair ties.
        const Point3 direction = i % 3 == 1 ? Point3{7, 1, double(i % 5)} : g.point(i % 4 < 2);
        const iv::NearPoint na = iv::near_point(iv::lambda_of(a));
        const iv::NearPoint nb = iv::near_point(iv::lambda_of(b));
        const iv::NearPoint nc = iv::near_point(iv::lambda_of(c));
        for (const auto& [p, n] : {std::pair{&a, &na}, {&b, &nb}, {&c, &nc}})
            if (n->known) ASSERT_TRUE(encloses(*p, *n)) << "case " << i;
        const std::pair<std::uint8_t, Sign> answers[] = {
            {iv::orient2d_near(na, nb, nc, axis), rq::orient2d_3i(a, b, c, axis)},
            {iv::orient2d_near(nc, na, nb, axis), rq::orient2d_3i(c, a, b, axis)},
            {iv::cmp_lex_near(na, nb), rq::cmp_lex(a, b)},
            {iv::cmp_along_near(na, nb, direction), rq::cmp_along(a, b, direction)},
            {iv::cmp_along_near(nc, na, direction), rq::cmp_along(c, a, direction)},
        };
        for (const auto& [fast, exact] : answers) {
            if (fast == UND) {
                ++undecided;
                continue;
            }
            ++decided;
            ASSERT_NE(fast, ZERO) << "case " << i;
            ASSERT_EQ(fast, static_cast<std::uint8_t>(exact)) << "case " << i;
        }
    }
    EXPECT_GT(decided, 15000);
    EXPECT_GT(undecided, 4000);
}

// Where the midpoints are exact, only the rounding of the determinant stands between the filter
// and a wrong sign: points a few units in the last place off the line through (12, 12) and
// (24, 24), where the plain float orientation answers wrongly for many, and points farther off
// that the filter must decide. And a quotient no double
// holds (one third) must still lie within the radius.
TEST(NearFilter, CoversTheRoundingOfItsDeterminantAndOfTheQuotient) {
    const iv::NearPoint q = iv::near_point(iv::lambda_of(Explicit{{12, 12, 0}}));
    const iv::NearPoint r = iv::near_point(iv::lambda_of(Explicit{{24, 24, 0}}));
    int decided = 0;
    for (const int scale : {-53, -49})
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j) {
                const Point3 p{0.5 + std::ldexp(i, scale), 0.5 + std::ldexp(j, scale), 0};
                const std::uint8_t fast =
                    iv::orient2d_near(iv::near_point(iv::lambda_of(Explicit{p})), q, r, 2);
                if (fast == UND) continue;
                ++decided;
                ASSERT_EQ(fast, static_cast<std::uint8_t>(rq::orient2d_3i(
                                    Explicit{p}, Explicit{{12, 12, 0}}, Explicit{{24, 24, 0}}, 2)))
                    << i << " " << j;
            }
    EXPECT_GT(decided, 0);
    // Input points whose offset is exactly across (3, 5, 0) before the second is rounded: their
    // order along it is that rounding's residue, which the float dot product often misses.
    std::mt19937_64 rng(7);
    int along_decided = 0;
    for (int i = 0; i < 4000; ++i) {
        const Point3 a{std::uniform_real_distribution<>(-10, 10)(rng),
                       std::uniform_real_distribution<>(-10, 10)(rng), 0.25};
        const double t = std::uniform_real_distribution<>(-3, 3)(rng);
        const Point3 b{a[0] + 5 * t, a[1] - 3 * t, 0.25};
        const Point3 d{3, 5, 0};
        const std::uint8_t fast = iv::cmp_along_near(iv::near_point(iv::lambda_of(Explicit{a})),
                                                     iv::near_point(iv::lambda_of(Explicit{b})), d);
        if (fast == UND) continue;
        ++along_decided;
        ASSERT_EQ(fast, static_cast<std::uint8_t>(rq::cmp_along(Explicit{a}, Explicit{b}, d))) << i;
    }
    EXPECT_GT(along_decided, 0);
    const iv::NearPoint third = iv::near_point(
        {{RnInterval::exact(1), RnInterval::exact(1), RnInterval::exact(1)}, RnInterval::exact(3)});
    ASSERT_TRUE(third.known);
    const ExactRational x = ExactRational(1.0) / ExactRational(3.0);
    const ExactRational mid(third.mid[0]), radius(third.radius);
    EXPECT_NE((x - (mid - radius)).sign(), Sign::Negative);
    EXPECT_NE(((mid + radius) - x).sign(), Sign::Negative);
}

// What the filter cannot place is left to the later stages: a denominator whose interval holds
// zero, coordinates too large for its products, and points that coincide.
TEST(NearFilter, LeavesOpenWhatItCannotPlace) {
    EXPECT_FALSE(iv::near_point(iv::lambda_of(L0)).known);
    const iv::NearPoint huge = iv::near_point(iv::lambda_of(Explicit{{1e120, 0, 0}}));
    EXPECT_FALSE(huge.known);
    const iv::NearPoint p = iv::near_point(iv::lambda_of(L1));
    const iv::NearPoint q = iv::near_point(iv::lambda_of(L1_SWAPPED));
    const iv::NearPoint e = iv::near_point(iv::lambda_of(Explicit{{1, 0, 0}}));
    ASSERT_TRUE(p.known && q.known && e.known);
    EXPECT_EQ(e.radius, 0.0);
    EXPECT_EQ(iv::orient2d_near(p, q, e, 2), UND);
    EXPECT_EQ(iv::cmp_lex_near(p, q), UND);
    EXPECT_EQ(iv::orient2d_near(huge, p, e, 2), UND);
    EXPECT_EQ(iv::cmp_lex_near(p, e), NEG);
    EXPECT_EQ(iv::cmp_lex_near(e, p), POS);
}

} // namespace
