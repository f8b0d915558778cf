/*
 * Checks the numeric helpers under the geometry code, from matrices and 2D predicates to normals,
 * union-find and rounding. Many tests walk a table of inputs and expected values; the harder ones
 * work out the answer a second way, with 128-bit integers or the standard library, and compare
 * over a grid or a stride of bit patterns. Exact comparison is the rule, by bits where the sign of
 * zero counts, with a tolerance where results are rounded. The tests share nothing but constants,
 * so they can run in any order.
 */
#include "math/geom2d.hpp"
#include "math/mat4.hpp"
#include "math/normals.hpp"
#include "math/pow2.hpp"
#include "math/saturating.hpp"
#include "math/v3.hpp"
#include "tessik/geometry/csg/normals.hpp"
#include "tessik/geometry/math/int128.hpp"
#include "union_find.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace tessik::geometry;
using math::Matrix4Elements;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double DNAN = std::numeric_limits<double>::quiet_NaN();

// The product adds zero terms to each element, which turns -0.0 into +0.0: element 1 is 1 * -0.0 +
// 0 * 6 + 0 * 10 + 0 * 14 = +0.0. A shortcut that returned the input for an identity would fail
// here.
TEST(Mat4Mul, IdentityReturnsTheArrayWithPositiveZeros) {
    Matrix4Elements a = {1, -0.0, 3, 4, 5, 6, -0.0, 8, 9, 10, 11, 12, 13, 14, 15, -16};
    const Matrix4Elements out = math::mat4::mul(math::IDENTITY4, a);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], a[i]) << i;
        // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign bit needs its own check.
        EXPECT_FALSE(std::signbit(out[i]) && out[i] == 0.0) << i;
    }
}

TEST(Mat4Mul, RowMajorTranslationsCompose) {
    math::RowMajorMatrix4 t1, t2;
    t1.at(0, 3) = 1;
    t2.at(1, 3) = 2;
    t2.at(0, 0) = 2; // scale x, then translate
    // Element 3 tells the two orders apart: T1 x T2 gives 1, while T2 x T1 would scale the shift
    // of T1 and give 2.
    const Matrix4Elements p = math::mat4::mul(t1.e, t2.e);
    // (T1 x T2) maps the origin to T1(T2(0)) = (1, 2, 0).
    EXPECT_EQ(p[3], 1.0);
    EXPECT_EQ(p[7], 2.0);
    EXPECT_EQ(p[0], 2.0);
}

TEST(Mat4Inverse, ProductWithInverseIsIdentityAndSingularIsAbsent) {
    const Matrix4Elements m = {2, 0.5, 0, 3, -1, 4, 1, 0, 0.25, 0, 3, -2, 0, 0, 0, 1};
    const auto inv = math::mat4::inverse(m);
    ASSERT_TRUE(inv.has_value());
    const Matrix4Elements p = math::mat4::mul(m, *inv);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(p[i], math::IDENTITY4[i], 1e-12) << i;
    EXPECT_FALSE(math::mat4::inverse(Matrix4Elements{}).has_value());
    Matrix4Elements flat = math::IDENTITY4;
    flat[10] = 0; // projects onto z = 0
    EXPECT_FALSE(math::mat4::inverse(flat).has_value());
}

TEST(MatrixConventions, TranslationSitsWhereEachConventionPutsIt) {
    math::RowMajorMatrix4 row;
    row.at(0, 3) = 7;
    // Row 0, column 3 is element 0 * 4 + 3 = 3 in row-major order and 3 * 4 + 0 = 12 in
    // column-major order. at takes row and column in both, so only code that reads e directly
    // depends on the convention.
    EXPECT_EQ(row.e[3], 7);
    const math::ColumnMajorMatrix4 col = math::to_column_major(row);
    EXPECT_EQ(col.e[12], 7);
    EXPECT_EQ(col.at(0, 3), 7);
    EXPECT_EQ(math::to_row_major(col), row);
}

TEST(V3Unoverflowed, Table) {
    struct Case {
        std::array<double, 3> in, out;
    };
    // The square of 1e200 overflows, so such vectors come back divided by their largest magnitude:
    // (-1e200, 5e199, 0) becomes (-1, 0.5, 0). A vector with an infinite component is left alone,
    // since inf / inf would be NaN.
    const std::vector<Case> cases = {
        {{1e200, 1e200, 0}, {1, 1, 0}},
        {{1, 2, 2}, {1, 2, 2}},
        {{-1e200, 5e199, 0}, {-1, 0.5, 0}},
        {{INF, 1e200, 0}, {INF, 1e200, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(math::v3::unoverflowed(c.in), c.out);
    const auto n = math::v3::unoverflowed({DNAN, 1e200, 1e200});
    EXPECT_TRUE(std::isnan(n[0]));
    EXPECT_EQ(n[1], 1e200);
}

TEST(Geom2dOnSegment, Table) {
    using math::geom2d::on_segment;
    EXPECT_TRUE(on_segment({0, 0}, {2, 2}, {1, 1}));
    EXPECT_FALSE(on_segment({0, 0}, {2, 2}, {3, 3}));
    EXPECT_TRUE(on_segment({2, 2}, {0, 0}, {0, 0}));
    // The point is one ulp above the line: the predicate is exact and has no tolerance.
    EXPECT_FALSE(on_segment({0, 0}, {2, 2}, {1, 1.0000000000000002}));
    // 0.1 + 0.2 is not 0.3 in f64: the point is off the line by one rounding.
    EXPECT_FALSE(on_segment({0, 0}, {0.3, 0.3}, {0.1 + 0.2, 0.3}));
}

TEST(Geom2dSegmentsIntersect, Table) {
    using math::geom2d::segments_intersect;
    struct Case {
        const char* name;
        math::geom2d::Point2 p1, p2, p3, p4;
        bool expected;
    };
    // In the last case the bounding boxes overlap in [1.5, 2] x [0, 1], but both ends of the
    // second segment lie below y = x, so a box test alone would give the wrong answer.
    const std::vector<Case> cases = {
        {"crossing diagonals", {0, 0}, {1, 1}, {0, 1}, {1, 0}, true},
        {"shared end", {0, 0}, {1, 0}, {1, 0}, {2, 0}, true},
        {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false},
        {"parallel disjoint", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false},
        {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, true},
        {"T touch", {0, 0}, {2, 0}, {1, 0}, {1, 5}, true},
        {"near miss", {0, 0}, {2, 0}, {1, 1e-300}, {1, 5}, false},
        {"boxes overlap, lines miss", {0, 0}, {2, 2}, {1.5, 0}, {2, 1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(segments_intersect(c.p1, c.p2, c.p3, c.p4), c.expected) << c.name;
        EXPECT_EQ(segments_intersect(c.p3, c.p4, c.p1, c.p2), c.expected) << c.name << " swapped";
    }
}

// Exact orientation of integer points, by 128-bit arithmetic.
int exact_sign(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by, std::int64_t cx,
               std::int64_t cy) {
    // The differences stay below 2^58 and fit 64 bits; their products can come near 2^116 and do
    // not, so the factors are widened before they are multiplied.
    const i128 det = i128(ax - cx) * i128(by - cy) - i128(ay - cy) * i128(bx - cx);
    return det > 0 ? 1 : (det < 0 ? -1 : 0);
}

TEST(Geom2dOrient, ExactOnNearlyCollinearPointsWhereF64Rounds) {
    // p = (0.5 + x u, 0.5 + y u) with u = 2^-53 against q = (12, 12) and r = (24, 24): a grid of
    // points within a few ulps of the line y = x, where the plain f64 determinant rounds to the
    // wrong sign. Scaled by 2^53 every coordinate is an integer, so 128-bit arithmetic is exact.
    const double u = std::ldexp(1.0, -53);
    const std::int64_t half = std::int64_t(1) << 52, q = 12 * (std::int64_t(1) << 53),
                       r = 24 * (std::int64_t(1) << 53);
    int disagreements_with_naive = 0;
    for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
            // Doubles in [0.5, 1) are 2^-53 apart, so these sums are exact and match the scaled
            // integers half + x and half + y.
            const double px = 0.5 + x * u, py = 0.5 + y * u;
            const int expected = exact_sign(half + x, half + y, q, q, r, r);
            ASSERT_EQ(math::geom2d::orient2d_sign({px, py}, {12, 12}, {24, 24}), expected)
                << x << " " << y;
            // Around 23.5 doubles are 2^-48 apart, 32 times the grid step, so the differences lose
            // their low bits. At x = 0, y = 1 both round to -23.5 and the result is 0, where the
            // exact sign is 1.
            const double naive = (px - 24) * (12 - 24.0) - (py - 24) * (12 - 24.0);
            disagreements_with_naive += ((naive > 0) - (naive < 0)) != expected;
        }
    }
    // The cases are hard: the plain determinant gets many of them wrong.
    EXPECT_GT(disagreements_with_naive, 1000);
}

TEST(Geom2dOrient, ExactWithFractionalCoordinates) {
    // Points on the line y = x scaled by a non-representable factor: a = (0.1, 0.1) style.
    const double t = 0.1;
    // 3 * 0.1 rounds to 0.30000000000000004, but both coordinates of a point round alike, so the
    // three points still lie exactly on y = x.
    EXPECT_EQ(math::geom2d::orient2d_sign({t, t}, {3 * t, 3 * t}, {2 * t, 2 * t}), 0);
    EXPECT_EQ(math::geom2d::orient2d_sign({0.5, 0.5}, {12, 12}, {24, 24}), 0);
    // The sign is 1 for a third point to the left of the direction from the first to the second,
    // here above the x axis; 1e-300 is enough.
    EXPECT_EQ(math::geom2d::orient2d_sign({0, 0}, {1, 0}, {0.5, 1e-300}), 1);
    EXPECT_EQ(math::geom2d::orient2d_sign({0, 0}, {1, 0}, {0.5, -1e-300}), -1);
}

TEST(NormalsTransform, Table) {
    // Three normals and one leftover float, which forms no whole triple and must come back as 5
    // from both calls below.
    std::vector<float> n = {0, 0, 1, 1, 0, 0, 0, 0.6f, 0.8f, 5};
    math::ColumnMajorMatrix4 scale2;
    for (int i = 0; i < 3; ++i) scale2.at(i, i) = 2;
    scale2.at(0, 3) = 100; // translation plays no part
    std::vector<float> scaled = n;
    math::normals::transform_normals_in_place(scaled, scale2);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(scaled[i], n[i], 1e-7f) << i;
    EXPECT_EQ(scaled[9], 5.0f);

    std::vector<float> zeroed = n;
    math::normals::transform_normals_in_place(zeroed, math::ColumnMajorMatrix4{Matrix4Elements{}});
    EXPECT_EQ(zeroed, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 5}));
}

TEST(NormalsTransform, NonUniformScaleUsesTheInverseTranspose) {
    // Stretching x by 2 tilts the normal of the plane x + y = 0 towards y.
    math::ColumnMajorMatrix4 m;
    // The inverse transpose is diag(0.5, 1, 1): (h, h) becomes (h / 2, h), in the direction (1, 2)
    // / sqrt(5). Using the matrix itself would give (2, 1) / sqrt(5).
    m.at(0, 0) = 2;
    const float h = std::sqrt(0.5f);
    std::vector<float> n = {h, h, 0, 0, 0, 0};
    math::normals::transform_normals_in_place(n, m);
    EXPECT_NEAR(n[0], 1 / std::sqrt(5.0f), 1e-6f);
    EXPECT_NEAR(n[1], 2 / std::sqrt(5.0f), 1e-6f);
    EXPECT_EQ((std::vector<float>(n.begin() + 3, n.end())), (std::vector<float>{0, 0, 0}));
}

TEST(CalculateNormals, Table) {
    struct Case {
        const char* name;
        std::vector<float> positions;
        std::vector<std::uint32_t> indices;
        std::vector<float> expected;
    };
    // Vertices that no valid triangle reaches get (0, 0, 1): the isolated one in the first case
    // and all three in the third, where index 3 is past the last vertex. An empty expected list
    // leaves only the size check in the loop.
    const std::vector<Case> cases = {
        {"ccw triangle and an isolated vertex",
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5},
         {0, 1, 2},
         {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}},
        {"cw triangle", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 2, 1}, {0, 0, -1, 0, 0, -1, 0, 0, -1}},
        {"invalid triangle skipped",
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {0, 2, 3},
         {0, 0, 1, 0, 0, 1, 0, 0, 1}},
        {"larger triangle weighs more",
         {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 1},
         {0, 1, 2, 0, 3, 1},
         {}},
    };
    for (const auto& c : cases) {
        Mesh m;
        m.positions = c.positions;
        m.indices = c.indices;
        csg::normals::calculate_normals(m);
        ASSERT_EQ(m.normals.size(), m.positions.size()) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(m.normals, c.expected) << c.name;
        }
    }
    Mesh weighted;
    weighted.positions = cases[3].positions;
    weighted.indices = cases[3].indices;
    csg::normals::calculate_normals(weighted);
    // Vertex 0: (0, 0, 100) from the big triangle, (0, -10, 0)... from the small one.
    EXPECT_GT(weighted.normals[2], 0.99f);
    Mesh tiny;
    tiny.positions = {1, 2};
    csg::normals::calculate_normals(tiny);
    EXPECT_TRUE(tiny.normals.empty());
}

TEST(UnionFindUnion, FirstArgumentKeepsItsRoot) {
    auto uf = UnionFind::with_elements(8);
    EXPECT_TRUE(uf.union_(3, 5));
    EXPECT_FALSE(uf.union_(5, 3));
    EXPECT_EQ(uf.find(5), 3u);
    // The root of the first argument wins whatever the set sizes: 6 alone takes over {3, 5}, so 3
    // now finds 6 too. Swapping the arguments would change the root.
    EXPECT_TRUE(uf.union_(6, 5));
    EXPECT_EQ(uf.find(3), 6u);
    EXPECT_EQ(uf.find(5), 6u);
    EXPECT_EQ(uf.find(0), 0u);
}

TEST(SaturatingConversions, Table) {
    constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
    constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
    constexpr auto I32_MAX = std::numeric_limits<std::int32_t>::max();
    constexpr auto I32_MIN = std::numeric_limits<std::int32_t>::min();
    struct Case {
        double v;
        std::int64_t i64;
        std::int32_t i32;
        std::uint64_t u64;
    };
    // NaN becomes 0, fractions are cut towards zero, and a value out of range goes to the nearer
    // end. 2^63 is one past the int64 maximum but still fits uint64.
    const std::vector<Case> cases = {
        {DNAN, 0, 0, 0},
        {1e30, I64_MAX, I32_MAX, std::numeric_limits<std::uint64_t>::max()},
        {-1e30, I64_MIN, I32_MIN, 0},
        {INF, I64_MAX, I32_MAX, std::numeric_limits<std::uint64_t>::max()},
        {-INF, I64_MIN, I32_MIN, 0},
        {9223372036854775808.0, I64_MAX, I32_MAX, 9223372036854775808ull},
        {-9223372036854775808.0, I64_MIN, I32_MIN, 0},
        {2147483648.0, 2147483648, I32_MAX, 2147483648ull},
        {-2.75, -2, -2, 0},
        {3.99, 3, 3, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(math::saturate_to_i64(c.v), c.i64) << c.v;
        EXPECT_EQ(math::saturate_to_i32(c.v), c.i32) << c.v;
        EXPECT_EQ(math::saturate_to_u64(c.v), c.u64) << c.v;
    }
    // Rounding agrees with std::round then the saturation on halves, the doubles beside them,
    // whole numbers past 2^52 and the ends of the range.
    const double below_half = std::nextafter(0.5, 0.0);
    for (const double v : {2.5,
                           -2.5,
                           0.5,
                           -0.5,
                           below_half,
                           -below_half,
                           std::nextafter(2.5, 3.0),
                           1.5,
                           -1.5,
                           0.0,
                           -0.0,
                           4503599627370495.5,
                           -4503599627370495.5,
                           4503599627370497.0,
                           9007199254740993.0,
                           9.2233720368547748e18,
                           -9.2233720368547758e18,
                           1e300,
                           -1e300,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::denorm_min()})
        EXPECT_EQ(math::round_to_i64(v), math::saturate_to_i64(std::round(v))) << v;
    // Where the common path hands over to the saturating one (2^62), and a stride through every
    // bit pattern of either sign.
    const auto check_double = [](double v) {
        EXPECT_EQ(math::round_to_i64(v), math::saturate_to_i64(std::round(v))) << v;
        EXPECT_EQ(math::round_to_i64(-v), math::saturate_to_i64(std::round(-v))) << -v;
    };
    for (const double v : {0x1p62, std::nextafter(0x1p62, 0.0), std::nextafter(0x1p62, 0x1p63),
                           0x1p63, std::nextafter(0x1p63, 0.0), 0x1p52 + 0.5, 0x1p52 - 0.5})
        check_double(v);
    // The exponent sits in the high bits, so an even stride gives about 450 values for each
    // exponent, and ends with some NaN patterns past infinity.
    for (std::uint64_t bits = 0; bits < 0x7ff8000000000000ull; bits += 0x1234567ull * 4099 * 128)
        check_double(std::bit_cast<double>(bits));
    EXPECT_EQ(math::round_to_i64(2.5), 3);
    EXPECT_EQ(math::round_to_i64(-2.5), -3);
    EXPECT_EQ(math::round_to_i64(below_half), 0);
    EXPECT_EQ(math::round_to_i64(2.5f), 3);
    EXPECT_EQ(math::round_to_i32(-1e30f), I32_MIN);
    EXPECT_EQ(math::round_to_i32(std::numeric_limits<float>::quiet_NaN()), 0);
    // The f32 forms against std::roundf and the saturation: halves, the neighbours of halves,
    // whole numbers past 2^23, the ends of both ranges, and a stride through every bit pattern.
    const auto check_float = [](float v) {
        EXPECT_EQ(math::round_to_i32(v), math::saturate_to_i32(double(std::roundf(v)))) << v;
        EXPECT_EQ(math::round_to_i64(v), math::saturate_to_i64(double(std::roundf(v)))) << v;
    };
    for (const float v : {0.5f, -0.5f, 1.5f, -2.5f, std::nextafter(0.5f, 0.0f),
                          std::nextafter(-0.5f, 0.0f), std::nextafter(2.5f, 3.0f), 8388607.5f,
                          -8388607.5f, 8388609.0f, 2147483520.0f, 2147483648.0f, -2147483648.0f,
                          -2147483904.0f, 9.2233715e18f, 9.2233720e18f, -9.2233720e18f, 0.0f, -0.0f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min()})
        check_float(v);
    // The counter needs its 64 bits: a 32-bit one could never exceed 0xffffffff, and the loop
    // would not end. The stride visits about 430,000 patterns, negative values and NaN included.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 9973)
        check_float(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    EXPECT_EQ(math::floor_to_i64(-0.5), -1);
    EXPECT_EQ(math::ceil_to_u64(0.25), 1u);
    EXPECT_EQ(math::ceil_to_u64(-0.25), 0u);
}

// round_half_away gives std::round's bits: at halves and their neighbours, around 2^52 and 2^53,
// for zeros, subnormals, infinities and NaN, and at a stride through every bit pattern.
TEST(RoundHalfAway, GivesTheBitsOfTheLibraryRound) {
    const auto same = [](double v) {
        const double want = std::round(v), got = math::round_half_away(v);
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << v;
            return;
        }
        // Bits are compared because round(-0.25) is -0.0, and == would accept 0.0 in its place.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << v;
    };
    // 4503599627370495.5 is 2^52 - 0.5, the largest double with a fraction. From 2^52 on every
    // double is whole and must come back unchanged.
    for (const double h : {0.5, 1.5, 2.5, 3.5, 1e6 + 0.5, 4503599627370495.5}) {
        for (const double v : {h, std::nextafter(h, 0.0), std::nextafter(h, 1e300)}) {
            same(v);
            same(-v);
        }
    }
    for (const double v :
         {0.0, -0.0, 0.25, 0.75, 1.0, 0x1p52, std::nextafter(0x1p52, 0.0), 0x1p52 + 1.0, 0x1p53,
          0x1p53 + 2.0, 1e300, std::numeric_limits<double>::denorm_min(),
          std::numeric_limits<double>::min(), std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        same(v);
        same(-v);
    }
    // The range covers the positive patterns, the NaNs after infinity and the negative finite
    // values, and stops before minus infinity. The step is far smaller than the distance left to
    // 2^64, so the counter cannot wrap.
    for (std::uint64_t bits = 0; bits < 0xfff0000000000000ull; bits += 0x0000123456789abull)
        same(std::bit_cast<double>(bits));
}

// pow2(e) is std::ldexp(1.0, e) over its whole range, and a product by it is ldexp's product,
// subnormal and overflowing results included.
TEST(Pow2, IsLdexpOfOneAndScalesAsLdexpDoes) {
    for (int e = -1074; e <= 1023; ++e) {
        ASSERT_EQ(math::pow2(e), std::ldexp(1.0, e)) << e;
        // The factor is an exact power of two, so the product rounds once, as ldexp does. The
        // largest finite double overflows for e above 0, and the subnormal values reach 0 for
        // small e.
        for (const double x : {1.0, -3.0, 0.1, 1.7976931348623157e308, 4.9e-324, 1e-310})
            EXPECT_EQ(std::bit_cast<std::uint64_t>(x * math::pow2(e)),
                      std::bit_cast<std::uint64_t>(std::ldexp(x, e)))
                << x << " " << e;
    }
}

} // namespace
