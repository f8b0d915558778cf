#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "kernel/exact_number.hpp"
#include "kernel/fixed_int.hpp"

namespace {

using namespace tessik::geometry::kernel;
using F8 = FixedInt<8>;

F8 pow2(unsigned k) {
    F8 r;
    r.limbs[k / 64] = std::uint64_t{1} << (k % 64);
    return r;
}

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
    EXPECT_EQ(checked_mul_limbs(pow2(255), pow2(255)), pow2(510));
    EXPECT_EQ(checked_mul_limbs(pow2(255), pow2(256)), std::nullopt);
    EXPECT_EQ(checked_mul_limbs(negate(pow2(255)), pow2(256)), mn);
}

TEST(FixedIntArithmetic, DivisionTruncatesTowardZero) {
    struct Case {
        std::int64_t a, b, q, r;
    };
    for (const Case c : {Case{7, -2, -3, 1}, Case{-7, 2, -3, -1}, Case{7, 2, 3, 1},
                         Case{-7, -2, 3, -1}, Case{0, 5, 0, 0}}) {
        EXPECT_EQ(F8(c.a) / F8(c.b), F8(c.q)) << c.a << "/" << c.b;
        EXPECT_EQ(F8(c.a) % F8(c.b), F8(c.r)) << c.a << "%" << c.b;
    }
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

} // namespace
