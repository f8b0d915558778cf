// One id per exact point: repeated and equal points of other representations share it, the
// order is exact and lexicographic, and the interval and lambda caches follow the ids.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "kernel/interner.hpp"
#include "kernel/rational.hpp"

namespace {

using namespace tessik::geometry::kernel;

ImplicitPoint E(double x, double y, double z) {
    return Explicit{{x, y, z}};
}

TEST(PointInterner, IdsAreDenseAndSortedExactly) {
    Interner in;
    EXPECT_EQ(in.intern(E(3, 0, 0)), 0u);
    EXPECT_EQ(in.intern(E(1, 0, 0)), 1u);
    EXPECT_EQ(in.intern(E(2, 0, 0)), 2u);
    EXPECT_EQ(in.sorted(), (std::vector<std::uint32_t>{1, 2, 0}));
    EXPECT_EQ(in.intern(E(1, 0, 0)), 1u);
    EXPECT_EQ(in.size(), 3u);
    EXPECT_EQ(in.intern(E(1, 0, -1)), 3u);
    EXPECT_EQ(in.sorted(), (std::vector<std::uint32_t>{3, 1, 2, 0}));
    EXPECT_EQ(in.boxes().size(), 4u);
}

// Input points compare by their coordinates: zeros of either sign are one point, neighbouring
// doubles two, in their order.
TEST(PointInterner, InputPointsOfSignedZerosAndNeighbouringDoubles) {
    Interner in;
    const double above_one = std::nextafter(1.0, 2.0);
    EXPECT_EQ(in.intern(E(0, 0, 0)), 0u);
    EXPECT_EQ(in.intern(E(-0.0, 0, -0.0)), 0u);
    EXPECT_EQ(in.intern(E(above_one, 5, 5)), 1u);
    EXPECT_EQ(in.intern(E(1, 5, 5)), 2u);
    EXPECT_EQ(in.intern(E(1, 5, std::nextafter(5.0, 0.0))), 3u);
    EXPECT_EQ(in.intern(E(1, 5, 5)), 2u);
    EXPECT_EQ(in.sorted(), (std::vector<std::uint32_t>{0, 3, 2, 1}));
}

TEST(PointInterner, AnImplicitPointEqualToACornerTakesTheCornersId) {
    Interner in;
    in.intern(E(5, 5, 5));
    const std::uint32_t corner = in.intern(E(0, 0, 1));
    // On no fixed-width grid (0.1), so the rational stage decides the equality.
    const ImplicitPoint lpi = Lpi{{0, 0, 0.1}, {0, 0, 2}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    EXPECT_EQ(in.intern(lpi), corner);
    EXPECT_TRUE(is_explicit(in.points()[corner]));
    const ImplicitPoint tpi = Tpi{{{{0, 0, 0},
                                    {0, 1, 0},
                                    {0, 0, 1},
                                    {0, 0, 0},
                                    {0, 0, 1},
                                    {1, 0, 0},
                                    {0, 0, 1},
                                    {1, 0, 1},
                                    {0, 1, 1}}}};
    EXPECT_EQ(in.intern(tpi), corner);
    EXPECT_EQ(in.size(), 2u);
}

TEST(PointInterner, RandomPointsKeepTheExactOrder) {
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> c(-3, 3);
    const auto coord = [&] { return c(rng) * 0.5; };
    Interner in;
    for (int i = 0; i < 600; ++i) {
        const Point3 p = {coord(), coord(), coord()}, q = {coord(), coord(), coord()};
        if (i % 3 == 0)
            in.intern(Explicit{p});
        else
            in.intern(Lpi{p, q, {0, 0, 0.25}, {1, 0, 0.25}, {0, 1, 0.25}});
    }
    const auto& s = in.sorted();
    for (std::size_t i = 1; i < s.size(); ++i)
        ASSERT_EQ(rational::cmp_lex(in.points()[s[i - 1]], in.points()[s[i]]), Sign::Negative) << i;
}

} // namespace
