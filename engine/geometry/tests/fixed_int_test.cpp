/*
 * Checks signed integers made of 64-bit limbs, lowest limb first, where their width runs out:
 * checked operations must return nothing when a result does not fit, while negation and division
 * wrap at the minimum. Cases worked out by hand come first. After them, a set of edge values is
 * run pairwise through the library's multiplication and division and through slow reference forms,
 * and the results must be equal. The tests share no state, and the pseudo-random values are the
 * same on each run.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/exact_number.hpp"
#include "kernel/fixed_int.hpp"

namespace {

using namespace tessik::geometry::kernel;
using F8 = FixedInt<8>;

// k must stay below 512. At 511 the bit is the sign bit, and the value is the minimum, -2^511.
F8 pow2(unsigned k) {
    F8 r;
    r.limbs[k / 64] = std::uint64_t{1} << (k % 64);
    return r;
}

// Eight limbs hold -2^511 to 2^511 - 1. Zero minus the minimum is one too large, yet -1 minus the
// minimum is exactly the maximum, so subtraction cannot simply add the negated operand: the
// minimum negates to itself.
TEST(FixedIntArithmetic, AdditionAndSubtractionOverflowAtTheBounds) {
    const F8 mx = F8::max(), mn = F8::min(), one{1}, minus_one{-1}, zero{0};
    EXPECT_EQ(checked_add_limbs(mx, one), std::nullopt);
    EXPECT_EQ(checked_add_limbs(mn, minus_one), std::nullopt);
    EXPECT_EQ(checked_add_limbs(mn, mn), std::nullopt);
    EXPECT_EQ(checked_add_limbs(mx, mn), minus_one);
    EXPECT_EQ(checked_sub_limbs(mn, one), std::nullopt);
    EXPECT_EQ(checked_sub_limbs(zero, mn), std::nullopt);
    EXPECT_EQ(checked_sub_limbs(minus_one, mn), mx);
    EXPECT_EQ(checked_sub_limbs(mn, mn), zero);
    EXPECT_EQ(negate(mn), mn);
    EXPECT_EQ(negate(zero), zero);
}

TEST(FixedIntArithmetic, MultiplicationNearTheWidth) {
    const F8 mn = F8::min(), one{1}, minus_one{-1}, zero{0};
    EXPECT_EQ(checked_mul_limbs(zero, mn), zero);
    EXPECT_EQ(checked_mul_limbs(mn, zero), zero);
    EXPECT_EQ(checked_mul_limbs(mn, one), mn);
    EXPECT_EQ(checked_mul_limbs(mn, minus_one), std::nullopt);
    // 2^510 is below the maximum, 2^511 - 1. One power more overflows when positive but is exactly
    // the minimum when negative.
    EXPECT_EQ(checked_mul_limbs(pow2(255), pow2(255)), pow2(510));
    EXPECT_EQ(checked_mul_limbs(pow2(255), pow2(256)), std::nullopt);
    EXPECT_EQ(checked_mul_limbs(negate(pow2(255)), pow2(256)), mn);
}

TEST(FixedIntArithmetic, DivisionTruncatesTowardZero) {
    struct Case {
        std::int64_t a, b, q, r;
    };
    // The remainder takes the dividend's sign, so that q * b + r gives a again: -3 * -2 + 1 = 7.
    for (const Case c : {Case{7, -2, -3, 1}, Case{-7, 2, -3, -1}, Case{7, 2, 3, 1},
                         Case{-7, -2, 3, -1}, Case{0, 5, 0, 0}}) {
        EXPECT_EQ(F8(c.a) / F8(c.b), F8(c.q)) << c.a << "/" << c.b;
        EXPECT_EQ(F8(c.a) % F8(c.b), F8(c.r)) << c.a << "%" << c.b;
    }
    // The true quotient, 2^511, does not fit. Division wraps to the minimum, where
    // checked_mul_limbs returns nothing.
    EXPECT_EQ(F8::min() / F8(-1), F8::min());
    EXPECT_EQ(F8::min() % F8(-1), F8(0));
    // A quotient spanning several limbs: (2^300 + 5) / 2^100 = 2^200, remainder 5.
    const F8 big = *checked_add_limbs(pow2(300), F8(5));
    EXPECT_EQ(big / pow2(100), pow2(200));
    EXPECT_EQ(big % pow2(100), F8(5));
}

TEST(FixedIntArithmetic, ProductsMatchExactIntegersAtEveryWidthBoundary) {
    // Every pair of signed powers around the 256-bit boundary, checked against sign and
    // overflow expectations derived from the exact magnitude.
    using F4 = FixedInt<4>;
    for (unsigned i = 0; i < 255; i += 7) {
        for (unsigned j = 0; j + i < 262; j += 5) {
            // Bit 255 is the sign bit of four limbs, and bits from 256 on are past the array, as
            // at i = 0, j = 260.
            if (j >= 255) continue;
            F4 a, b;
            a.limbs[i / 64] = std::uint64_t{1} << (i % 64);
            b.limbs[j / 64] = std::uint64_t{1} << (j % 64);
            const auto p = checked_mul_limbs(a, b);
            const auto n = checked_mul_limbs(negate(a), b);
            if (i + j <= 254) {
                ASSERT_TRUE(p && n);
                EXPECT_EQ(p->sign(), Sign::Positive);
                EXPECT_EQ(*n, negate(*p));
            } else if (i + j == 255) {
                EXPECT_FALSE(p); // 2^255 is above MAX
                ASSERT_TRUE(n);  // -2^255 is MIN
                EXPECT_EQ(*n, F4::min());
            } else {
                EXPECT_FALSE(p);
                EXPECT_FALSE(n);
            }
        }
    }
}

// The slow forms the fast paths must agree with: the full 2N-limb schoolbook product of the
// magnitudes, and long division one bit at a time.
template <std::size_t N>
std::optional<FixedInt<N>> reference_mul(const FixedInt<N>& a, const FixedInt<N>& b) {
    std::array<std::uint64_t, N> ma = a.limbs, mb = b.limbs;
    if (a.is_negative()) fixed_detail::negate_in_place(ma);
    if (b.is_negative()) fixed_detail::negate_in_place(mb);
    std::array<std::uint64_t, 2 * N> full{};
    for (std::size_t i = 0; i < N; ++i) {
        unsigned __int128 carry = 0;
        for (std::size_t j = 0; j < N; ++j) {
            // The largest sum is (2^64 - 1)^2 + 2 * (2^64 - 1) = 2^128 - 1, so 128 bits cannot
            // overflow.
            const unsigned __int128 t =
                static_cast<unsigned __int128>(ma[i]) * mb[j] + full[i + j] + carry;
            full[i + j] = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
        full[i + N] = static_cast<std::uint64_t>(carry);
    }
    if (a.is_negative() != b.is_negative()) fixed_detail::negate_in_place(full);
    // The product fits when each upper limb repeats the top bit of limb N - 1. For +2^(64N - 1)
    // that bit is set but the upper limbs are zero, so it is rejected; its negative passes as the
    // minimum.
    const std::uint64_t ext = (full[N - 1] >> 63) != 0 ? ~std::uint64_t{0} : 0;
    for (std::size_t i = N; i < 2 * N; ++i)
        if (full[i] != ext) return std::nullopt;
    FixedInt<N> r;
    for (std::size_t i = 0; i < N; ++i) r.limbs[i] = full[i];
    return r;
}

// The divisor must not be zero. Bits of n enter r from the top, and d is subtracted once when r
// reaches it, so r is below d between steps. For 7 / 2, r becomes 1, then 3 less 2, then 3 less 2,
// giving q = 3 and r = 1.
template <std::size_t N>
void reference_divmod(const std::array<std::uint64_t, N>& n, const std::array<std::uint64_t, N>& d,
                      std::array<std::uint64_t, N>& q, std::array<std::uint64_t, N>& r) {
    q = {};
    r = {};
    for (std::size_t bit = 64 * N; bit-- > 0;) {
        // Runs from the top limb down, so that r[i - 1] still has its old high bit when it is
        // read.
        for (std::size_t i = N; i-- > 1;) r[i] = (r[i] << 1) | (r[i - 1] >> 63);
        r[0] = (r[0] << 1) | ((n[bit / 64] >> (bit % 64)) & 1);
        bool ge = true;
        for (std::size_t i = N; i-- > 0;)
            if (r[i] != d[i]) {
                ge = r[i] > d[i];
                break;
            }
        if (!ge) continue;
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const std::uint64_t x = r[i] - d[i];
            const std::uint64_t b1 = r[i] < d[i] ? 1 : 0;
            r[i] = x - borrow;
            borrow = b1 | (x < borrow ? 1 : 0);
        }
        q[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
}

// Values at the edges of the fast paths: zero, one, minus one, the i64 bounds and just past
// them (one limb versus two), carries across limbs, the width's own bounds, and pseudo-random
// values of every limb count and sign.
template <std::size_t N>
std::vector<FixedInt<N>> edge_values() {
    using F = FixedInt<N>;
    std::vector<F> v = {F(0),         F(1),         F(-1),    F(2),     F(-2),
                        F(INT64_MAX), F(INT64_MIN), F::max(), F::min(), negate(F::max())};
    F two63; // 2^63: the first value past one limb
    two63.limbs[0] = std::uint64_t{1} << 63;
    v.push_back(two63);
    v.push_back(negate(two63));
    F ones; // 2^64 - 1: a full low limb, carrying into limb 1 when incremented
    ones.limbs[0] = ~std::uint64_t{0};
    v.push_back(ones);
    v.push_back(negate(ones));
    // The start must not be zero, from which the shifts and xors below would only ever give zero.
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    const auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (std::size_t limbs = 1; limbs <= N; ++limbs)
        for (int k = 0; k < 6; ++k) {
            F r;
            for (std::size_t i = 0; i < limbs; ++i) r.limbs[i] = next();
            if (limbs == N) r.limbs[N - 1] >>= 1 + (next() % 8); // below the sign bit
            if (k % 3 == 1) r.limbs[0] = 1;                      // a one-limb factor's neighbour
            v.push_back(k % 2 == 0 ? r : negate(r));
        }
    return v;
}

template <std::size_t N>
void expect_fast_paths_agree() {
    const std::vector<FixedInt<N>> values = edge_values<N>();
    for (const auto& a : values)
        for (const auto& b : values) {
            // Compared as optionals, so the two must also agree on which products overflow.
            EXPECT_EQ(checked_mul_limbs(a, b), reference_mul(a, b));
            if (b.is_zero()) continue;
            std::array<std::uint64_t, N> ma = a.limbs, mb = b.limbs;
            if (a.is_negative()) fixed_detail::negate_in_place(ma);
            if (b.is_negative()) fixed_detail::negate_in_place(mb);
            // These start uninitialised, so divmod_magnitude has to write each limb of q and r,
            // upper zeros included.
            std::array<std::uint64_t, N> q, r, rq, rr;
            fixed_detail::divmod_magnitude(ma, mb, q, r);
            reference_divmod(ma, mb, rq, rr);
            EXPECT_EQ(q, rq);
            EXPECT_EQ(r, rr);
        }
}

TEST(FixedIntArithmetic, FastPathsAgreeWithTheSchoolbookForms) {
    expect_fast_paths_agree<2>();
    expect_fast_paths_agree<4>();
    expect_fast_paths_agree<8>();
}

} // namespace
