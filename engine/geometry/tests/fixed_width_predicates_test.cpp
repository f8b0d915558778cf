// The fixed-width predicate family: grid admission, integer homogeneous coordinates in each
// width, the six predicates, the width cascade, the lambda cache, rounding to f64, and the
// front end that chains the stages; the decided answers against the exact rationals.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/fixed.hpp"
#include "kernel/fixed/materialize.hpp"
#include "kernel/fixed/modules.hpp"
#include "kernel/interval.hpp"
#include "kernel/predicates.hpp"
#include "kernel/rational.hpp"
#include "progress.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry::kernel;
namespace fx = tessik::geometry::kernel::fixed;
namespace budget = tessik::geometry::kernel::budget;
namespace progress = tessik::geometry::progress;

constexpr std::uint8_t NEG = 0, ZERO = 1, POS = 2, UND = UNDECIDED;

template <std::size_t N>
FixedInt<N> pow2(int k, std::int64_t factor = 1) {
    FixedInt<N> r;
    r.limbs[k / 64] = std::uint64_t{1} << (k % 64);
    return *checked_mul_limbs(r, FixedInt<N>(factor));
}

template <std::size_t N>
FixedInt<N> neg(const FixedInt<N>& v) {
    return negate(v);
}

const ImplicitPoint L1 = Lpi{{0, 0, 0}, {0, 0, 2}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
const ImplicitPoint L1S = Lpi{{0, 0, 0}, {0, 0, 2}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}};
const ImplicitPoint L2 = Lpi{{1, 0, 0}, {1, 0, 2}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}};
const ImplicitPoint L0 = Lpi{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};

ImplicitPoint E(double x, double y, double z) {
    return Explicit{{x, y, z}};
}

// The planes x = a, y = b, z = c, each through three points `step` apart.
ImplicitPoint planes_point(double a, double b, double c, double step) {
    return Tpi{{{{a, 0, 0},
                 {a, step, 0},
                 {a, 0, step},
                 {0, b, 0},
                 {0, b, step},
                 {step, b, 0},
                 {0, 0, c},
                 {step, 0, c},
                 {0, step, c}}}};
}

TEST(FixedWidthModules, GridAdmission) {
    EXPECT_EQ(fx::f512::vec({0.5, -0.25, 3}),
              (fx::FixedVec<8>{FixedInt<8>(34359738368), FixedInt<8>(-17179869184),
                               FixedInt<8>(206158430208)}));
    for (const double bad : {std::ldexp(1.0, -37), 1e-5, double(NAN), double(INFINITY)}) {
        EXPECT_FALSE(fx::w256::vec({bad, 0, 0})) << bad;
        EXPECT_FALSE(fx::f2048::vec({bad, 0, 0})) << bad;
    }
    EXPECT_TRUE(fx::f256::vec({130967237, 0, 0}));
    EXPECT_FALSE(fx::f256::vec({130967238, 0, 0}));
    EXPECT_FALSE(fx::w1024::vec({137329101562500.0, 0, 0}));
    EXPECT_TRUE(fx::w1024::vec({137329101562499.0, 0, 0}));
    EXPECT_EQ(fx::w256::vec({-0.0, 0, 0}), (fx::FixedVec<4>{}));
}

TEST(FixedWidthModules, HomogeneousCoordinatesPerGrid) {
    EXPECT_EQ(fx::f512::lambda_of(L1),
              (fx::FixedLambda<8>{{FixedInt<8>{}, FixedInt<8>{}, pow2<8>(145)}, pow2<8>(109)}));
    EXPECT_EQ(fx::w256::lambda_of(L1),
              (fx::FixedLambda<4>{{FixedInt<4>{}, FixedInt<4>{}, pow2<4>(65)}, pow2<4>(49)}));
    EXPECT_EQ(fx::f1024::lambda_of(L1S),
              (fx::FixedLambda<16>{{FixedInt<16>{}, FixedInt<16>{}, neg(pow2<16>(145))},
                                   neg(pow2<16>(109))}));
    EXPECT_EQ(fx::f512::lambda_of(L0),
              (fx::FixedLambda<8>{{pow2<8>(144), FixedInt<8>{}, FixedInt<8>{}}, FixedInt<8>{}}));
    const ImplicitPoint t123 = Tpi{{{{1, 0, 0},
                                     {1, 1, 0},
                                     {1, 0, 1},
                                     {0, 2, 0},
                                     {0, 2, 1},
                                     {1, 2, 0},
                                     {0, 0, 3},
                                     {1, 0, 3},
                                     {0, 1, 3}}}};
    EXPECT_EQ(fx::f256::lambda_of(t123),
              (fx::FixedLambda<4>{{pow2<4>(252), pow2<4>(253), pow2<4>(252, 3)}, pow2<4>(216)}));
    EXPECT_EQ(fx::w512::lambda_of(t123),
              (fx::FixedLambda<8>{{pow2<8>(112), pow2<8>(113), pow2<8>(112, 3)}, pow2<8>(96)}));
    const ImplicitPoint t64 = planes_point(64, 64, 64, 1);
    EXPECT_FALSE(fx::f256::lambda_of(t64));
    EXPECT_EQ(fx::f512::lambda_of(t64),
              (fx::FixedLambda<8>{{pow2<8>(258), pow2<8>(258), pow2<8>(258)}, pow2<8>(216)}));
    EXPECT_EQ(fx::w256::lambda_of(t64),
              (fx::FixedLambda<4>{{pow2<4>(118), pow2<4>(118), pow2<4>(118)}, pow2<4>(96)}));
}

// The predicate table answered alike by f512, f1024 and f2048.
template <class M>
void expect_predicate_table() {
    EXPECT_EQ(M::orient2d_2i(E(0, 0, 0), E(1, 0, 0), {0, 1, 0}, 2), POS);
    EXPECT_EQ(M::orient2d_2i(E(0, 0, 0), E(1, 0, 0), {0, 1, 0}, 0), ZERO);
    EXPECT_EQ(M::orient2d_2i(E(0, 0, 0), E(1, 0, 0), {0, 1, 0}, 1), ZERO);
    EXPECT_EQ(M::orient2d_2i(E(0, 0, 0), E(1, 0, 0), {0, 1, 0.1}, 2), UND);
    const std::uint8_t l1l2[3] = {ZERO, NEG, POS}, l2l1[3] = {ZERO, POS, NEG};
    for (std::uint8_t axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(M::orient2d_2i(L1, L2, {0, 1, 0}, axis), l1l2[axis]);
        EXPECT_EQ(M::orient2d_3i(L1, L2, E(0, 1, 0), axis), l1l2[axis]);
        EXPECT_EQ(M::orient2d_3i(L2, L1, E(0, 1, 0), axis), l2l1[axis]);
    }
    EXPECT_EQ(M::orient2d_3i(E(0, 0, 0), E(1, 0, 0), E(0, 1, 0), 2), POS);
    EXPECT_EQ(M::orient2d_3i(E(1, 0, 0), E(0, 0, 0), E(0, 1, 0), 2), NEG);
    for (const ImplicitPoint& l : {L1, L1S}) {
        EXPECT_EQ(M::indirect_orient2d(l, {1, 0, 0}, {0, 1, 0}, 2), POS);
        EXPECT_EQ(M::indirect_orient2d(l, {1, 0, 0}, {0, 1, 0}, 0), POS);
        const std::pair<double, std::uint8_t> heights[] = {
            {0.5, POS}, {1.0, ZERO}, {2.0, NEG}, {0.1, UND}};
        for (const auto& [h, want] : heights)
            EXPECT_EQ(M::indirect_orient3d(l, {0, 0, h}, {1, 0, h}, {0, 1, h}), want) << h;
    }
    EXPECT_EQ(M::cmp_lex(L0, E(7, 7, 7)), ZERO);
    EXPECT_EQ(M::cmp_along(L0, E(7, 7, 7), {1, 0, 0}), ZERO);
    EXPECT_EQ(M::indirect_orient2d(L0, {1, 0, 0}, {0, 1, 0}, 2), ZERO);
    EXPECT_EQ(M::cmp_lex(E(1, NAN, 0), E(2, 0, 0)), NEG);
    EXPECT_EQ(M::cmp_lex(E(1, NAN, 0), E(1, 0, 0)), UND);
    EXPECT_EQ(M::cmp_lex(L1, E(0, 0, 1)), ZERO);
    EXPECT_EQ(M::cmp_lex(L1, E(0, 0, 0.5)), POS);
    EXPECT_EQ(M::cmp_lex(E(0, 0, 0.5), L1), NEG);
    EXPECT_EQ(M::cmp_lex(L1, L1S), ZERO);
    EXPECT_EQ(M::cmp_along(E(1, 2, 3), E(3, 2, 1), {1, 0, 0}), NEG);
    EXPECT_EQ(M::cmp_along(E(1, 2, 3), E(3, 2, 1), {0, 1, 0}), ZERO);
    EXPECT_EQ(M::cmp_along(E(1, 2, 3), E(3, 2, 1), {0, 0, 1}), POS);
    EXPECT_EQ(M::cmp_along(E(1, 2, 3), E(3, 2, 1), {0.1, 0, 0}), UND);
    EXPECT_EQ(M::cmp_along(E(1, 2, 3), E(3, 2, 1), {1, 0, 0.1}), UND);
    EXPECT_EQ(M::cmp_along(E(1, 2, 0.1), E(3, 2, 1), {1, 0, 0}), UND);
}

TEST(FixedWidthModules, PredicateTableInEveryWideModule) {
    expect_predicate_table<fx::f512::Module>();
    expect_predicate_table<fx::f1024::Module>();
    expect_predicate_table<fx::f2048::Module>();
}

TEST(FixedWidthModules, WiderModulesDecideWhatNarrowerOnesOverflow) {
    const double step = std::ldexp(1.0, 20);
    const ImplicitPoint a = planes_point(5, 5, 5, step), b = planes_point(6, 6, 6, step);
    EXPECT_FALSE(fx::f256::lambda_of(a));
    const auto la = fx::f512::lambda_of(a);
    ASSERT_TRUE(la);
    EXPECT_EQ(la->d, pow2<8>(336));
    EXPECT_EQ(fx::f512::cmp_lex(a, b), UND);
    EXPECT_EQ(fx::f1024::cmp_lex(a, b), NEG);
    EXPECT_EQ(fx::f2048::cmp_lex(a, b), NEG);
}

TEST(FixedWidthCascade, DispatchersAndLambdaCache) {
    EXPECT_EQ(fx::w256::cmp_lex(E(1, 2, 3), E(1, 2, 4)), NEG);
    EXPECT_EQ(fx::cmp_lex(E(1, 2, 3), E(1, 2, 4)), NEG);
    const double fine = std::ldexp(1.0, -20);
    EXPECT_EQ(fx::w1024::cmp_lex(E(fine, 0, 0), E(0, 0, 0)), UND);
    EXPECT_EQ(fx::f256::cmp_lex(E(fine, 0, 0), E(0, 0, 0)), POS);
    EXPECT_EQ(fx::cmp_lex(E(fine, 0, 0), E(0, 0, 0)), POS);
    EXPECT_EQ(fx::cmp_lex(E(0.1, 0, 0), E(0.2, 0, 0)), UND);
    EXPECT_EQ(fx::w256::indirect_orient3d(L1, {0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}), POS);
    EXPECT_EQ(fx::indirect_orient3d(L1, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}), NEG);
    EXPECT_EQ(fx::indirect_orient3d(L1, {0, 0, 0.1}, {1, 0, 0.1}, {0, 1, 0.1}), UND);
    // A coordinate on no grid makes every orientation dispatcher undecided.
    const ImplicitPoint off = E(0.1, 0, 0);
    EXPECT_EQ(fx::orient2d_2i(L1, off, {0, 1, 0}, 2), UND);
    EXPECT_EQ(fx::orient2d_3i(L1, L2, off, 2), UND);
    EXPECT_EQ(fx::indirect_orient2d(L1, {0.1, 0, 0}, {0, 1, 0}, 2), UND);
    EXPECT_EQ(fx::indirect_orient3d(L1, {0.1, 0, 0}, {1, 0, 0}, {0, 1, 0}), UND);
    EXPECT_FALSE(fx::cached_lambda(off));

    using L8 = fx::FixedLambda<8>;
    EXPECT_EQ(fx::cached_lambda(E(1.5, -2, 0.25)),
              (L8{{FixedInt<8>(98304), FixedInt<8>(-131072), FixedInt<8>(16384)}, FixedInt<8>(1)}));
    EXPECT_EQ(fx::cached_lambda(E(fine, 0, 0)),
              (L8{{FixedInt<8>(65536), FixedInt<8>{}, FixedInt<8>{}}, pow2<8>(20)}));
    const L8 unit_z{{FixedInt<8>{}, FixedInt<8>{}, FixedInt<8>(65536)}, FixedInt<8>(1)};
    EXPECT_EQ(fx::cached_lambda(L1), unit_z);
    EXPECT_EQ(fx::cached_lambda(L1S), unit_z);
    EXPECT_FALSE(fx::cached_lambda(L0));

    const auto lam = [](std::int64_t x, std::int64_t y, std::int64_t z, const FixedInt<8>& d) {
        return L8{{FixedInt<8>(x), FixedInt<8>(y), FixedInt<8>(z)}, d};
    };
    const FixedInt<8> one(1);
    EXPECT_EQ(fx::cmp_lex_from_lam(lam(1, 0, 0, FixedInt<8>(3)), lam(2, 0, 0, FixedInt<8>(6))),
              ZERO);
    EXPECT_EQ(fx::cmp_lex_from_lam(lam(1, 5, 0, one), lam(1, 4, 9, one)), POS);
    EXPECT_EQ(fx::cmp_lex_from_lam(lam(1, 0, 0, FixedInt<8>(2)), lam(1, 0, 0, FixedInt<8>(3))),
              POS);
    const L8 big{{pow2<8>(300), FixedInt<8>{}, FixedInt<8>{}}, one};
    EXPECT_EQ(fx::cmp_lex_from_lam(big, lam(1, 0, 0, pow2<8>(300))), UND);
    const L8 o = lam(0, 0, 0, one);
    EXPECT_EQ(fx::orient2d_from_lam(o, lam(1, 0, 0, one), lam(0, 1, 0, one), 2), POS);
    EXPECT_EQ(fx::orient2d_from_lam(o, lam(1, 0, 0, one), lam(0, 1, 0, one), 0), ZERO);
    EXPECT_EQ(fx::orient2d_from_lam(o, lam(1, 0, 0, one), lam(0, 1, 0, one), 1), ZERO);
    const L8 x200{{pow2<8>(200), FixedInt<8>{}, FixedInt<8>{}}, one};
    const L8 y200{{FixedInt<8>{}, pow2<8>(200), FixedInt<8>{}}, one};
    EXPECT_EQ(fx::orient2d_from_lam(o, x200, y200, 2), POS);
    EXPECT_EQ(fx::orient2d_from_lam(o, lam(INT64_MAX, 0, 0, one), lam(0, INT64_MAX, 0, one), 2),
              POS);
}

// A lambda compared with itself: equal wherever the comparison can tell, undecided exactly where
// one of its checked products would overflow, for magnitudes on both sides of the products' room
// and of the single-word and two-limb forms, either sign, and every first coordinate.
TEST(FixedWidthPredicates, ALambdaComparedWithItselfAnswersAsTheComparisonOfTwo) {
    std::mt19937_64 rng(20270101);
    // A value of exactly `bits` magnitude bits (zero for none), of either sign.
    const auto value = [&](int bits, bool negative) {
        FixedInt<8> v;
        if (bits == 0) return v;
        for (int i = 0; i < bits; ++i)
            if (i == bits - 1 || (rng() & 1) != 0) v.limbs[i / 64] |= std::uint64_t{1} << (i % 64);
        return negative ? negate(v) : v;
    };
    const int coordinate_bits[] = {0,   1,   40,  63,  64,  65,  127, 128, 129,
                                   200, 254, 255, 256, 257, 300, 400, 508, 509};
    const int denominator_bits[] = {1, 2, 63, 64, 129, 200, 252, 253, 254, 255, 256, 300};
    std::size_t undecided = 0, zero = 0;
    for (const int db : denominator_bits)
        for (const int cb : coordinate_bits)
            for (int trial = 0; trial < 4; ++trial) {
                fx::FixedLambda<8> a;
                a.d = db == 1 ? FixedInt<8>(1) : value(db, false);
                // The largest coordinate in turn on each axis, the others small or as large.
                for (int k = 0; k < 3; ++k)
                    a.lambda[k] =
                        value(k == trial % 3 || trial == 3 ? cb : cb / 4, (rng() & 1) != 0);
                for (int first = 0; first < 3; ++first) {
                    const std::uint8_t self = fx::cmp_lex_self(a, first);
                    EXPECT_EQ(self, fx::cmp_lex_from_lam(a, a, first))
                        << "denominator " << db << " bits, coordinate " << cb << " bits, trial "
                        << trial << ", first " << first;
                    (self == UND ? undecided : zero) += 1;
                }
            }
    // Both answers were met.
    EXPECT_GT(undecided, 0u);
    EXPECT_GT(zero, 0u);
}

TEST(FixedWidthIntegers, NearestDoubleTiesToEven) {
    const auto p = [](int k, std::int64_t m) { return pow2<8>(k, m); };
    EXPECT_EQ(limbs_to_f64(FixedInt<8>(-3)), -3.0);
    EXPECT_EQ(limbs_to_f64(*checked_add_limbs(p(64, 1), FixedInt<8>(1))), std::ldexp(1.0, 64));
    const std::int64_t m = (std::int64_t{1} << 53) + 1;
    EXPECT_EQ(limbs_to_f64(p(100, m)), std::ldexp(1.0, 153));
    EXPECT_EQ(limbs_to_f64(p(100, m + 2)), std::ldexp(static_cast<double>(m + 3), 100));
    // A bit far below the tie breaks it upward.
    EXPECT_EQ(limbs_to_f64(*checked_add_limbs(p(100, m), FixedInt<8>(1))),
              std::ldexp(static_cast<double>(m + 1), 100));
    EXPECT_EQ(limbs_to_f64(negate(p(100, m))), -std::ldexp(1.0, 153));
    EXPECT_EQ(limbs_to_f64(FixedInt<8>::min()), -std::ldexp(1.0, 511));
}

TEST(FixedMaterialize, RoundsAndSnapsToTheGrid) {
    namespace mz = fx::materialize;
    const ImplicitPoint quarter =
        Lpi{{0, 0, -1}, {0, 0, 1}, {0, 0, 0.25}, {1, 0, 0.25}, {0, 1, 0.25}};
    EXPECT_EQ(mz::point_to_f64(quarter), (Point3{0, 0, 0.25}));
    const ImplicitPoint swapped =
        Lpi{{0, 0, -1}, {0, 0, 1}, {0, 0, 0.25}, {0, 1, 0.25}, {1, 0, 0.25}};
    const auto s = mz::point_to_f64(swapped);
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::signbit((*s)[0]) && std::signbit((*s)[1]));
    EXPECT_EQ((*s)[2], 0.25);
    const ImplicitPoint third = Tpi{{{{1, 0, 0},
                                      {0, 1, 0},
                                      {0, 0, 1},
                                      {0, 0, 0},
                                      {1, 1, 0},
                                      {0, 0, 1},
                                      {0, 0, 0},
                                      {1, 0, 0},
                                      {0, 1, 1}}}};
    EXPECT_EQ(mz::point_to_f64(third), (Point3{1.0 / 3, 1.0 / 3, 1.0 / 3}));
    EXPECT_FALSE(mz::point_to_f64(L0));
    EXPECT_FALSE(mz::point_to_f64(E(0.1, 0, 0)));
    EXPECT_EQ(mz::point_to_f64_from_lam(*fx::cached_lambda(L1)), (Point3{0, 0, 1}));

    // Grid points below 2^16 built as line-plane points with long lambdas come out exactly, also
    // from 2^15 up, where a quotient one unit in the last place high is half a grid step off.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> big(-16000, 16000), grid(-65535 * 64, 65535 * 64);
    int exact = 0;
    for (int i = 0; i < 300; ++i) {
        const Point3 x = {grid(rng) / 64.0, grid(rng) / 64.0, grid(rng) / 64.0};
        Point3 u, v, w;
        for (int k = 0; k < 3; ++k) {
            u[k] = big(rng) / 4.0;
            v[k] = big(rng) / 4.0;
            w[k] = big(rng) / 4.0;
        }
        const auto at = [&](double a, const Point3& d1, double b, const Point3& d2) {
            return Point3{x[0] + a * d1[0] + b * d2[0], x[1] + a * d1[1] + b * d2[1],
                          x[2] + a * d1[2] + b * d2[2]};
        };
        const ImplicitPoint p =
            Lpi{at(1, w, 0, w), at(-2, w, 0, w), at(1, u, 0, u), at(1, v, 0, v), at(-1, u, -1, v)};
        const auto r = mz::point_to_f64(p);
        if (!r) continue; // a degenerate draw
        EXPECT_EQ(*r, x) << i;
        ++exact;
    }
    EXPECT_GT(exact, 250);
}

// The rounding tries the narrow lambdas first; it must give the 1024-bit rounding bit for bit:
// three-plane and line-plane points through grid points and off them, with planes spread from a
// metre to about 2^22 m; and corners of wide axis planes past 2^15, whose narrow lambdas exist but
// whose snap products would not fit them, while only the snap gives the corner back.
TEST(FixedMaterialize, NarrowLambdasRoundAsTheWideOnes) {
    namespace mz = fx::materialize;
    const auto wide = [](const ImplicitPoint& p) -> std::optional<Point3> {
        if (const auto lam = fx::w1024::lambda_of(p)) return mz::round_lambda(*lam, 16);
        if (const auto lam = fx::f1024::lambda_of(p)) return mz::round_lambda(*lam, 36);
        return std::nullopt;
    };
    const auto bits = [](const FixedInt<4>& v) {
        std::array<std::uint64_t, 4> m = v.limbs;
        if (v.is_negative()) fixed_detail::negate_in_place(m);
        return fixed_detail::bit_length(m);
    };
    std::mt19937_64 rng(37);
    std::uniform_int_distribution<int> grid(-4000 * 64, 4000 * 64), dir(-9, 9);
    int compared = 0, snapped_long = 0;
    for (int i = 0; i < 3000; ++i) {
        // Every fourth point lies beyond 2^15, where a quotient one unit in the last place off is
        // half a grid step off, with spans near its coordinates.
        const bool far = i % 4 == 3;
        const double span = std::ldexp(1.0, static_cast<int>(far ? 13 + rng() % 4 : rng() % 23));
        Point3 x = {grid(rng) / 64.0, grid(rng) / 64.0, grid(rng) / 64.0};
        if (far)
            for (double& c : x) c = std::copysign(32768.0 + std::fabs(c) * 8, c);
        // Every third point lies off the grid: its planes pass a sixty-fourth beside it.
        const double off = i % 3 == 0 ? 1.0 / 64 : 0.0;
        const auto plane = [&](Point3* out) {
            Point3 u, v;
            for (int k = 0; k < 3; ++k) {
                u[k] = dir(rng) * span;
                v[k] = dir(rng) * span;
            }
            out[0] = {x[0] + off, x[1], x[2]};
            out[1] = {out[0][0] + u[0], out[0][1] + u[1], out[0][2] + u[2]};
            out[2] = {out[0][0] + v[0], out[0][1] + v[1], out[0][2] + v[2]};
        };
        ImplicitPoint p;
        if (i % 2 == 0) {
            Tpi t;
            plane(&t.planes[0]);
            plane(&t.planes[3]);
            plane(&t.planes[6]);
            p = t;
        } else {
            Point3 r[3], w[3];
            plane(r);
            plane(w);
            p = Lpi{w[1], w[2], r[0], r[1], r[2]};
        }
        const auto got = mz::point_to_f64(p);
        const auto want = wide(p);
        ASSERT_EQ(got.has_value(), want.has_value()) << i;
        if (!got) continue;
        ASSERT_EQ(std::memcmp(&*got, &*want, sizeof(Point3)), 0) << i;
        ++compared;
    }
    // Corners of wide planes perpendicular to the axes, at coordinates past 2^15: their lambdas
    // are long, and their quotients inexact, so only the snap gives the corner back.
    const double spans[] = {600001.25, 777777.75, 912345.5, 1234567.125, 1500001.375};
    for (int i = 0; i < 200; ++i) {
        const Point3 x = {std::copysign(32768.0 + grid(rng) / 64.0 * 4, grid(rng)),
                          std::copysign(32768.0 + grid(rng) / 64.0 * 4, grid(rng)),
                          std::copysign(32768.0 + grid(rng) / 64.0 * 4, grid(rng))};
        const double a = spans[rng() % 5], b = spans[rng() % 5], c = spans[rng() % 5];
        const ImplicitPoint p = Tpi{{Point3{x[0], 0, 0}, Point3{x[0], a, 0}, Point3{x[0], 0, a},
                                     Point3{0, x[1], 0}, Point3{0, x[1], b}, Point3{b, x[1], 0},
                                     Point3{0, 0, x[2]}, Point3{c, 0, x[2]}, Point3{0, c, x[2]}}};
        const auto got = mz::point_to_f64(p);
        ASSERT_TRUE(got) << i;
        ASSERT_EQ(*got, x) << i;
        const auto want = wide(p);
        ASSERT_TRUE(want) << i;
        ASSERT_EQ(std::memcmp(&*got, &*want, sizeof(Point3)), 0) << i;
        // Counted when the narrow lambda exists, its snap products are past its width and its
        // quotient is not the corner.
        if (const auto narrow = fx::w256::lambda_of(p)) {
            std::size_t most = bits(narrow->d);
            for (const auto& l : narrow->lambda) most = std::max(most, bits(l));
            const double d = std::ldexp(limbs_to_f64(narrow->d), 16);
            bool moved = false;
            for (int k = 0; k < 3; ++k)
                moved = moved || limbs_to_f64(narrow->lambda[k]) / d != x[k];
            snapped_long += most > 234 && moved;
        }
    }
    EXPECT_GT(compared, 2500);
    EXPECT_GT(snapped_long, 5);
}

// The cache makes its 512-bit lambdas from the 256-bit ones where those exist, and the rounding
// rounds from them: both rest on the narrow module's integers being the wide ones' wherever the
// narrow arithmetic did not overflow. Points of every kind, with lambdas short and long.
TEST(FixedLambdas, NarrowModulesGiveTheWideModulesIntegers) {
    const auto same = [](const auto& narrow, const auto& wide) {
        const auto value = [](const auto& v, std::size_t i) {
            return i < v.limbs.size() ? v.limbs[i] : (v.is_negative() ? ~std::uint64_t{0} : 0);
        };
        const auto equal = [&](const auto& a, const auto& b) {
            for (std::size_t i = 0; i < b.limbs.size(); ++i)
                if (value(a, i) != b.limbs[i]) return false;
            return true;
        };
        if (!equal(narrow.d, wide.d)) return false;
        for (int k = 0; k < 3; ++k)
            if (!equal(narrow.lambda[k], wide.lambda[k])) return false;
        return true;
    };
    std::mt19937_64 rng(43);
    int narrow_made = 0, negative = 0;
    for (int i = 0; i < 2000; ++i) {
        const double span = std::ldexp(1.0, static_cast<int>(rng() % 24)) / 4;
        const auto coord = [&] {
            return std::uniform_int_distribution<int>(-4000, 4000)(rng) * span / 64.0;
        };
        const auto point = [&] { return Point3{coord(), coord(), coord()}; };
        ImplicitPoint p;
        if (i % 3 == 0) {
            p = Explicit{point()};
        } else if (i % 3 == 1) {
            p = Lpi{point(), point(), point(), point(), point()};
        } else {
            Tpi t;
            for (auto& q : t.planes) q = point();
            p = t;
        }
        const auto w4 = fx::w256::lambda_of(p);
        const auto w8 = fx::w512::lambda_of(p);
        const auto w16 = fx::w1024::lambda_of(p);
        if (w4) {
            ASSERT_TRUE(w8 && w16) << i;
            ASSERT_TRUE(same(*w4, *w8)) << i;
            ASSERT_TRUE(same(*w4, *w16)) << i;
            ++narrow_made;
            negative += w4->d.is_negative();
        }
        if (w8) {
            ASSERT_TRUE(w16) << i;
            ASSERT_TRUE(same(*w8, *w16)) << i;
        }
    }
    EXPECT_GT(narrow_made, 1000);
    EXPECT_GT(negative, 200);
}

// Points on the 2^-16 grid, some of them implicit, near-degenerate by construction.
struct GridPoints {
    std::mt19937_64 rng{99};
    double coord() { return std::uniform_int_distribution<int>(-8, 8)(rng) / 4.0; }
    Point3 point() { return {coord(), coord(), coord()}; }
    ImplicitPoint any() {
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0:
            return Explicit{point()};
        case 1:
            return Lpi{point(), point(), point(), point(), point()};
        default: {
            Tpi t;
            for (auto& p : t.planes) p = point();
            return t;
        }
        }
    }
};

TEST(FixedWidthCascade, DecidedAnswersMatchTheRationals) {
    GridPoints g;
    int decided = 0;
    for (int i = 0; i < 4000; ++i) {
        const ImplicitPoint a = g.any(), b = g.any(), c = g.any();
        const Point3 e1 = g.point(), e2 = g.point(), e3 = g.point();
        const std::uint8_t axis = static_cast<std::uint8_t>(i % 3);
        const std::pair<std::uint8_t, Sign> answers[] = {
            {fx::orient2d_2i(a, b, e1, axis), rational::orient2d_2i(a, b, e1, axis)},
            {fx::orient2d_3i(a, b, c, axis), rational::orient2d_3i(a, b, c, axis)},
            {fx::indirect_orient2d(a, e1, e2, axis),
             rational::orient2d_3i(a, Explicit{e1}, Explicit{e2}, axis)},
            {fx::indirect_orient3d(a, e1, e2, e3),
             rational::orient3d_points(a, Explicit{e1}, Explicit{e2}, Explicit{e3})},
            {fx::cmp_lex(a, b), rational::cmp_lex(a, b)},
            {fx::cmp_along(a, b, e1), rational::cmp_along(a, b, e1)},
        };
        for (const auto& [fast, exact] : answers) {
            if (fast == UND) continue;
            ++decided;
            ASSERT_EQ(fast, static_cast<std::uint8_t>(exact)) << "case " << i;
        }
        const auto la = fx::cached_lambda(a), lb = fx::cached_lambda(b), lc = fx::cached_lambda(c);
        if (la && lb && lc) {
            const std::uint8_t s = fx::orient2d_from_lam(*la, *lb, *lc, axis);
            if (s != UND) {
                EXPECT_EQ(s, static_cast<std::uint8_t>(rational::orient2d_3i(a, b, c, axis)));
            }
            const std::uint8_t o = fx::cmp_lex_from_lam(*la, *lb);
            if (o != UND) {
                EXPECT_EQ(o, static_cast<std::uint8_t>(rational::cmp_lex(a, b)));
            }
        }
    }
    // Grid input: nearly every question is decided by some width.
    EXPECT_GT(decided, 4000 * 6 * 9 / 10);
}

// Points with one denominator compare by their numerators, as the cross products would: the
// same signs for any denominator, negative ones included, and no answer where a product would
// not fit, even when the numerators alone would give one.
TEST(FixedLambdas, SharedDenominatorsCompareAsTheirProducts) {
    using L8 = fx::FixedLambda<8>;
    const auto lam = [](const FixedInt<8>& x, const FixedInt<8>& y, const FixedInt<8>& z,
                        const FixedInt<8>& d) {
        return L8{{x, y, z}, d};
    };
    const FixedInt<8> zero{}, one(1), two(2), three(3), five(5);
    const FixedInt<8> d7(7), big_d = pow2<8>(250, 3);
    const FixedInt<8> x250 = pow2<8>(250, 5), x250b = pow2<8>(250, 3);
    const FixedInt<8> x300 = pow2<8>(300), x300b = *checked_sub_limbs(pow2<8>(300), one);
    struct Case {
        const char* what;
        L8 a, b;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"x larger", lam(five, zero, zero, d7), lam(three, zero, zero, d7), POS},
        {"x equal, y smaller", lam(one, two, zero, d7), lam(one, three, zero, d7), NEG},
        {"x and y equal, z larger", lam(one, two, five, d7), lam(one, two, three, d7), POS},
        {"the same point", lam(one, two, three, d7), lam(one, two, three, d7), ZERO},
        {"a negative denominator turns the order", lam(five, zero, zero, neg(d7)),
         lam(three, zero, zero, neg(d7)), NEG},
        {"negative numerators", lam(neg(five), zero, zero, d7), lam(neg(three), zero, zero, d7),
         NEG},
        {"products of 500 bits still fit", lam(x250, zero, zero, big_d),
         lam(x250b, zero, zero, big_d), POS},
        {"products of 550 bits do not", lam(x300, zero, zero, big_d), lam(x300b, zero, zero, big_d),
         UND},
        {"x decided, y's products do not fit", lam(five, x300, zero, big_d),
         lam(three, x300b, zero, big_d), POS},
        {"x equal, y's products do not fit", lam(five, x300, zero, big_d),
         lam(five, x300b, zero, big_d), UND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx::cmp_lex_from_lam(c.a, c.b), c.expected) << c.what;
        // Swapped, the answer turns; no answer stays none.
        const std::uint8_t turned = c.expected == UND ? UND : std::uint8_t(2 - c.expected);
        EXPECT_EQ(fx::cmp_lex_from_lam(c.b, c.a), turned) << c.what;
    }
    // The same points over denominators that differ by a factor: the products decide, and agree.
    EXPECT_EQ(fx::cmp_lex_from_lam(lam(five, zero, zero, d7), lam(*checked_mul_limbs(three, two),
                                                                  zero, zero, FixedInt<8>(14))),
              POS);
}

// The products of the cache entries' comparisons and orientations are formed in two-limb
// arithmetic when every operand fits two limbs, and in eight limbs otherwise: on values at and
// across that edge (2^64, 2^127, 2^128, either sign) both give the signs of 16-limb products, and
// no answer exactly where an eight-limb product or difference would not fit.
TEST(FixedLambdas, ProductsAtTheTwoLimbEdgeAreTheWideOnes) {
    using L8 = fx::FixedLambda<8>;
    using F8 = FixedInt<8>;
    using F16 = FixedInt<16>;
    const F8 one(1);
    const F8 edges[] = {
        F8{},
        one,
        F8(-1),
        F8(7),
        *checked_sub_limbs(pow2<8>(64), one),
        pow2<8>(64),
        pow2<8>(64, 3),
        *checked_sub_limbs(pow2<8>(127), one),
        pow2<8>(127),
        *checked_sub_limbs(pow2<8>(128), one),
        pow2<8>(128),
        pow2<8>(130, 5),
        pow2<8>(250, 3),
    };
    const auto widen = [](const F8& v) {
        F16 w(v.is_negative() ? -1 : 0);
        for (std::size_t i = 0; i < 8; ++i) w.limbs[i] = v.limbs[i];
        return w;
    };
    const auto fits8 = [](const F16& v) {
        const std::uint64_t ext = v.is_negative() ? ~std::uint64_t{0} : 0;
        if (((v.limbs[7] >> 63) != 0) != v.is_negative()) return false;
        for (std::size_t i = 8; i < 16; ++i)
            if (v.limbs[i] != ext) return false;
        return true;
    };
    const auto mul = [](const F16& x, const F16& y) { return *checked_mul_limbs(x, y); };
    const auto sub = [](const F16& x, const F16& y) { return *checked_sub_limbs(x, y); };
    const auto sign = [](const F16& v) { return static_cast<std::uint8_t>(v.sign()); };
    const auto times = [](std::uint8_t x, std::uint8_t y) {
        if (x == ZERO || y == ZERO) return ZERO;
        return x == y ? POS : NEG;
    };
    std::mt19937_64 rng(20261231);
    const std::size_t n = std::size(edges);
    const auto pick = [&]() {
        F8 v = edges[rng() % n];
        // Now and then a neighbour of an edge, and either sign.
        if (rng() % 3 == 0) v = *checked_add_limbs(v, F8(static_cast<std::int64_t>(rng() % 5) - 2));
        return rng() % 2 ? negate(v) : v;
    };
    const auto pick_d = [&]() {
        const F8 d = pick();
        return d.is_zero() ? one : d;
    };
    for (int i = 0; i < 20000; ++i) {
        const L8 a{{pick(), pick(), pick()}, pick_d()};
        // Equal coordinates and shared denominators are where the later coordinates are asked.
        L8 b{{pick(), pick(), pick()}, rng() % 4 == 0 ? a.d : pick_d()};
        if (rng() % 3 == 0) b.lambda[0] = a.lambda[0];
        if (rng() % 4 == 0) b = L8{{a.lambda[0], a.lambda[1], pick()}, a.d};
        std::uint8_t lex = ZERO;
        for (int k = 0; k < 3 && lex == ZERO; ++k) {
            const F16 p = mul(widen(a.lambda[k]), widen(b.d));
            const F16 q = mul(widen(b.lambda[k]), widen(a.d));
            const F16 e = sub(p, q);
            if (!fits8(p) || !fits8(q) || !fits8(e)) {
                lex = UND;
                break;
            }
            lex = times(times(sign(e), sign(widen(a.d))), sign(widen(b.d)));
        }
        ASSERT_EQ(fx::cmp_lex_from_lam(a, b), lex) << "lex case " << i;

        const L8 c{{pick(), pick(), pick()}, pick_d()};
        const std::uint8_t axis = static_cast<std::uint8_t>(i % 3);
        const int u = axis_u(axis), v = axis_v(axis);
        const F16 ad = widen(a.d), bd = widen(b.d), cd = widen(c.d);
        const F16 uu = sub(mul(ad, widen(b.lambda[u])), mul(bd, widen(a.lambda[u])));
        const F16 uv = sub(mul(ad, widen(b.lambda[v])), mul(bd, widen(a.lambda[v])));
        const F16 vu = sub(mul(ad, widen(c.lambda[u])), mul(cd, widen(a.lambda[u])));
        const F16 vv = sub(mul(ad, widen(c.lambda[v])), mul(cd, widen(a.lambda[v])));
        std::uint8_t orient = UND;
        if (fits8(uu) && fits8(uv) && fits8(vu) && fits8(vv)) {
            const F16 p = mul(uu, vv), q = mul(uv, vu), det = sub(p, q);
            if (fits8(p) && fits8(q) && fits8(det))
                orient = times(times(sign(det), sign(bd)), sign(cd));
        }
        // Only cases where each of the eight-limb steps fits its operands are compared: the
        // first product's overflow is not a case of the two-limb forms.
        const auto every_step_fits = [&](const F16& x, const F16& y, const F16& z, const F16& w) {
            return fits8(mul(x, y)) && fits8(mul(z, w));
        };
        if (!every_step_fits(ad, widen(b.lambda[u]), bd, widen(a.lambda[u])) ||
            !every_step_fits(ad, widen(b.lambda[v]), bd, widen(a.lambda[v])) ||
            !every_step_fits(ad, widen(c.lambda[u]), cd, widen(a.lambda[u])) ||
            !every_step_fits(ad, widen(c.lambda[v]), cd, widen(a.lambda[v])))
            orient = UND;
        ASSERT_EQ(fx::orient2d_from_lam(a, b, c, axis), orient) << "orientation case " << i;
    }
}

int hook_calls = 0;
void count_hook() {
    ++hook_calls;
}

TEST(PredicateCascade, FrontEndTable) {
    namespace pr = tessik::geometry::kernel::predicates;
    EXPECT_EQ(pr::orient2d(E(0, 0, 0), E(1, 1, 1), E(2, 2, 2), 2), Sign::Zero);
    EXPECT_EQ(pr::orient2d(E(0, 0, 0), E(1, 0, 0), E(0, 1, 0), 2), Sign::Positive);
    EXPECT_EQ(pr::orient2d(E(0, 0, 0), E(1, 0, 0), E(0, 0, 1), 1), Sign::Positive);
    EXPECT_EQ(pr::orient2d(E(NAN, 0, 0), E(1, 0, 0), E(0, 1, 0), 2), Sign::Zero);
    EXPECT_EQ(pr::orient3d(E(0, 0, 1), E(0, 0, 0), E(1, 0, 0), E(0, 1, 0)), Sign::Positive);
    EXPECT_EQ(pr::orient3d(E(0, 0, 1), E(1, 0, 0), E(0, 0, 0), E(0, 1, 0)), Sign::Negative);
    // Reordering: (explicit, implicit, explicit) and (implicit, explicit, implicit) are odd.
    EXPECT_EQ(pr::orient2d_any(E(1, 0, 0), L1, E(0, 1, 0), 2), Sign::Negative);
    EXPECT_EQ(pr::orient2d_any(L1, E(1, 0, 0), L2, 1), Sign::Positive);
    EXPECT_EQ(pr::orient2d(E(0, 1, 0), L1, L2, 2), Sign::Positive);

    // An implicit point on an explicit line: Zero, after exactly one charge.
    const std::uint64_t before = budget::COUNT;
    EXPECT_EQ(pr::orient2d(L1, E(0, 1, 5), E(0, 2, 9), 0), Sign::Zero);
    EXPECT_EQ(budget::COUNT - before, 1u);
    // An implicit plane point: straight to the rationals, nothing charged.
    EXPECT_EQ(pr::orient3d(E(0, 0, 2), L1, E(1, 0, 1), E(0, 1, 1)), Sign::Positive);
    EXPECT_EQ(budget::COUNT - before, 1u);
    // Decided by the interval stage: nothing charged.
    EXPECT_EQ(pr::orient3d(L1, E(0, 0, 0.5), E(1, 0, 0.5), E(0, 1, 0.5)), Sign::Positive);
    EXPECT_EQ(budget::COUNT - before, 1u);

    // Every 4096th element unit polls the progress hook.
    progress::install(count_hook);
    const std::uint64_t saved = budget::ELEM_COUNT;
    budget::ELEM_COUNT = 4095;
    const int calls = hook_calls;
    EXPECT_EQ(pr::orient3d(L1, E(0, 0, 1), E(1, 0, 1), E(0, 1, 1)), Sign::Zero);
    EXPECT_EQ(hook_calls, calls + 1);
    EXPECT_EQ(pr::orient3d(L1, E(0, 0, 1), E(1, 0, 1), E(0, 1, 1)), Sign::Zero);
    EXPECT_EQ(hook_calls, calls + 1);
    budget::ELEM_COUNT = saved;
    EXPECT_FALSE(progress::install(count_hook));
}

TEST(PredicateCascade, AgreesWithTheRationalsOnAnyMix) {
    namespace pr = tessik::geometry::kernel::predicates;
    GridPoints g;
    std::mt19937_64 rng(5);
    for (int i = 0; i < 3000; ++i) {
        ImplicitPoint a = g.any(), b = g.any(), c = g.any(), d = g.any();
        // Off-grid coordinates now and then, so the rational stage is reached too.
        if (i % 4 == 0) a = Lpi{g.point(), {0.1, 0.3, 0.7}, g.point(), g.point(), g.point()};
        const std::uint8_t axis = static_cast<std::uint8_t>(rng() % 3);
        const Sign want = rational::orient2d_3i(a, b, c, axis);
        ASSERT_EQ(pr::orient2d_any(a, b, c, axis), want) << i;
        ASSERT_EQ(pr::orient2d(a, b, c, axis), want) << i;
        ASSERT_EQ(pr::orient3d(a, b, c, d), rational::orient3d_points(a, b, c, d)) << i;
    }
}

// The lambdas, interval boxes and roundings a thread keeps are the ones made afresh (on a new
// thread, which has kept none):
// for points asked for again and again, for points that take each other's places in the
// thread's memo, and for points written almost alike.
// A lambda is reduced to a unit denominator exactly when the point is on the 2^-16 grid: points of
// grid inputs whose intersections land on the grid with a denominator other than one, or between
// its values.
TEST(FixedLambdas, ReducedExactlyWhenThePointIsOnTheGrid) {
    std::mt19937_64 rng(5);
    const double heights[] = {0.0, 0.5, 0.75, -1.25, 1.0, 2.0, 3.0};
    const auto h = [&] { return heights[rng() % 7]; };
    int reduced = 0, kept = 0;
    for (int i = 0; i < 3000; ++i) {
        // Rises of 2 and 3 over the line: a third of a grid step is on no grid.
        const Point3 p{h(), h(), h()}, q{h(), h(), p[2] + double(2 + i % 4 / 2)};
        const double z = h(), x = h(), y = h();
        ImplicitPoint point;
        if (i % 2 == 0)
            point = Lpi{p, q, {0, 0, z}, {1, 0, z}, {0, 1, z}};
        else
            point = Tpi{{Point3{x, 0, 0}, Point3{x, 1, 0}, Point3{x, 0, 1}, Point3{0, y, 0},
                         Point3{1, y, 0}, Point3{0, y, 1}, Point3{0, 0, z}, Point3{1, 0, z},
                         Point3{0, 1, z + 3 * (i % 3)}}};
        const auto lam = fx::cached_lambda(point);
        if (!lam) continue;
        if (lam->d == FixedInt<8>(1)) {
            ++reduced;
            continue;
        }
        ++kept;
        bool divides = true;
        for (int k = 0; k < 3 && divides; ++k) {
            FixedInt<8> quotient, remainder;
            fixed_detail::signed_divmod(lam->lambda[k], lam->d, quotient, remainder);
            divides = remainder.is_zero();
        }
        ASSERT_FALSE(divides) << "case " << i;
    }
    EXPECT_GT(reduced, 300);
    EXPECT_GT(kept, 100);
}

TEST(FixedLambdas, KeptLambdasBoxesAndRoundingsAreTheOnesMadeAfresh) {
    std::mt19937_64 rng(23);
    const double values[] = {0.0, 0.5, -1.0, 0.1, 1.0 / 3.0, 0.25, 3.0, -0.0};
    const auto coord = [&] { return values[rng() % 8]; };
    const auto point = [&] { return Point3{coord(), coord(), coord()}; };
    std::vector<ImplicitPoint> pool;
    for (int i = 0; i < 700; ++i) {
        const Point3 p = point(), q = point(), r = point();
        if (i % 2 == 0)
            pool.push_back(Lpi{p, q, r, {r[0] + 1, r[1], r[2]}, {r[0], r[1] + 1, r[2] + 0.5}});
        else
            pool.push_back(Tpi{{p,
                                {p[0] + 1, p[1], p[2]},
                                {p[0], p[1] + 1, p[2]},
                                q,
                                {q[0], q[1] + 1, q[2]},
                                {q[0], q[1], q[2] + 1},
                                r,
                                {r[0] + 1, r[1], r[2]},
                                {r[0], r[1] + 0.5, r[2] + 1}}});
    }
    std::vector<std::optional<fx::FixedLambda<8>>> fresh(pool.size());
    std::vector<std::optional<fx::FixedLambda<4>>> fresh_narrow(pool.size());
    std::vector<std::optional<Point3>> fresh_rounded(pool.size());
    std::vector<interval::IntervalLambda> fresh_box(pool.size());
    for (std::size_t i = 0; i < pool.size(); ++i)
        std::thread([&] {
            fresh[i] = fx::cached_lambda(pool[i]);
            fresh_narrow[i] = fx::w256::lambda_of(pool[i]);
            fresh_box[i] = interval::lambda_of(pool[i]);
            fresh_rounded[i] = fx::materialize::point_to_f64(pool[i]);
        }).join();
    std::size_t made = 0, narrow = 0, rounded = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t i = rng() % pool.size();
        const auto got = fx::cached_lambda(pool[i]);
        ASSERT_EQ(got, fresh[i]) << i;
        made += got.has_value();
        ASSERT_EQ(fx::w256::lambda_of(pool[i]), fresh_narrow[i]) << i;
        narrow += fresh_narrow[i].has_value();
        const interval::IntervalLambda box = interval::lambda_of(pool[i]);
        ASSERT_EQ(std::memcmp(&box, &fresh_box[i], sizeof(box)), 0) << i;
        const auto r = fx::materialize::point_to_f64(pool[i]);
        ASSERT_EQ(r.has_value(), fresh_rounded[i].has_value()) << i;
        // Bit for bit: NaN never comes out, and a zero keeps its sign.
        if (r) {
            ASSERT_EQ(std::memcmp(&*r, &*fresh_rounded[i], sizeof(Point3)), 0) << i;
            ++rounded;
        }
    }
    EXPECT_GT(made, 100u);
    EXPECT_GT(narrow, 100u);
    EXPECT_GT(rounded, 100u);
}

} // namespace
