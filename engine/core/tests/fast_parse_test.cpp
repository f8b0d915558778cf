/*
 * Pins down the text parsers in fast_parse, which work on raw attribute or record text without a
 * decoder. Coordinate lists go through three readers at once by way of read_all, which must accept
 * and decline the same text except where float and double ranges differ. The index tests separate
 * faults that only mark a triple from those that decline the whole attribute, and the last test
 * cuts the coordinate list out of a full record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/core/fast_parse.hpp"

namespace {

namespace fp = tessik::core::fast_parse;
constexpr std::uint32_t X = fp::INVALID_INDEX;

// The three coordinate readers side by side on one input.
struct CoordReads {
    std::optional<std::vector<float>> direct;
    std::optional<std::vector<float>> f32;
    std::optional<std::vector<double>> f64;
};

CoordReads read_all(std::string_view list) {
    return {fp::coordinates::try_parse_coordinates_direct(list),
            fp::comments::parse_coordinates(list), fp::comments::parse_coordinates_f64(list)};
}

// Narrowing from double is fine for the table below because its values are small whole numbers,
// exact in both types. It would not do for testing rounding.
std::vector<float> to_floats(const std::vector<double>& v) {
    return std::vector<float>(v.begin(), v.end());
}

// Nesting carries no meaning for these readers: (((1.)),2.) and 1.,2. both give {1, 2}. Empty
// text, or a comment alone, is an empty list and not a failure.
TEST(FastCoordinates, AcceptedListsGiveTheirNumbersFlattened) {
    struct Case {
        std::string_view list;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"", {}},
        {" /*c*/ ", {}},
        {"(())", {}},
        {"((0.,0.,0.),(1.,2.,3.))", {0, 0, 0, 1, 2, 3}},
        {"(1.,2.,3.)", {1, 2, 3}},
        {"1.,2.", {1, 2}},
        {"( ( 1 , 2 ) , ( 3 , 4 ) )", {1, 2, 3, 4}},
        {"(((1.)),2.)", {1, 2}},
        {"(1./*first*/,2.)", {1, 2}},
        {"(/*a*/1.,/*b*/2./*c*/)/*d*/", {1, 2}},
        {"(\t1.\r\n,\v2.\f)", {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        auto r = read_all(c.list);
        ASSERT_TRUE(r.direct && r.f32 && r.f64);
        EXPECT_EQ(*r.f64, c.values);
        EXPECT_EQ(*r.f32, to_floats(c.values));
        EXPECT_EQ(*r.direct, *r.f32);
    }
}

// One fault discards everything read so far: (1.,2. gives no result, not {1, 2}. An exponent
// beyond the double range is a fault too.
TEST(FastCoordinates, MalformedListsDeclineInEveryReader) {
    for (std::string_view list :
         {")", "(1.0 2.0)", "(1.,)", "(,1.)", "(1.,2.", "(1.)(2.)", "(1.(2.))", "(.)", "(1.E)",
          "($)", "(#12)", "(1.,/*open", "(1./2.)", "(1.,'a')", "(1.;2.)", "1.,", ",", "((1.),)",
          "(1.E400)", "(-1.E400)", "(1.E99999999999999999999)", "(+)", "(1.,2.))", "(1..2)",
          "(0x10)", "(1.e+)"}) {
        SCOPED_TRACE(list);
        auto r = read_all(list);
        EXPECT_FALSE(r.direct);
        EXPECT_FALSE(r.f32);
        EXPECT_FALSE(r.f64);
    }
}

TEST(FastCoordinates, EachReaderRoundsStraightToItsPrecision) {
    auto r = read_all("(-.5,+2,1E2,3.E-1)");
    ASSERT_TRUE(r.direct && r.f32 && r.f64);
    EXPECT_EQ(*r.f64, (std::vector<double>{-0.5, 2.0, 100.0, 0.3}));
    EXPECT_EQ(*r.f32, (std::vector<float>{-0.5f, 2.0f, 100.0f, 0.3f}));
    EXPECT_EQ(*r.direct, *r.f32);

    // Rounding through a double first would give the other neighbour: this literal lies just
    // above the midpoint between two floats, while its nearest double is the midpoint itself.
    const std::string_view tie_breaker = "(1.000000059604644775390625000000000001)";
    auto t = fp::comments::parse_coordinates(tie_breaker);
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)[0], std::nextafter(1.0f, 2.0f));
    // The detour through double lands on 1 + 2^-24, halfway between two floats, and the tie goes
    // to the even neighbour, 1. Reading straight to float gives 1 + 2^-23.
    EXPECT_EQ(static_cast<float>(1.000000059604644775390625000000000001), 1.0f);
}

// 1.E39 is above the largest float, about 3.4E38, so both float readers decline it while the
// double reader keeps it. Too small is no fault: 1.E-50 becomes a float zero.
TEST(FastCoordinates, RangeDependsOnThePrecision) {
    auto big = read_all("(1.E39)");
    EXPECT_FALSE(big.direct);
    EXPECT_FALSE(big.f32);
    ASSERT_TRUE(big.f64);
    EXPECT_EQ(*big.f64, std::vector<double>{1e39});

    auto tiny = read_all("(1.E-50,-1.E-50)");
    ASSERT_TRUE(tiny.f32 && tiny.direct && tiny.f64);
    EXPECT_EQ(*tiny.f32, (std::vector<float>{0.0f, -0.0f}));
    // The vector comparison cannot see the sign, since 0.0f equals -0.0f, so it is checked on its
    // own.
    EXPECT_TRUE(std::signbit((*tiny.f32)[1]));
    EXPECT_EQ(*tiny.f64, (std::vector<double>{1e-50, -1e-50}));

    // 1.E-40 is below the smallest normal float, about 1.18E-38, and must survive as a subnormal
    // and not become zero.
    auto subnormal = fp::comments::parse_coordinates("(1.E-40)");
    ASSERT_TRUE(subnormal);
    EXPECT_EQ((*subnormal)[0], 1e-40f);
}

// Each inner list yields exactly three slots, whatever its length, so later triangles keep their
// position: an empty second list still fills slots 3 to 5 with markers. In a list of three, a bad
// index marks only its own slot: (0,1,2) gives X, 0, 1.
TEST(FastCoordinateIndex, TriplesBecomeZeroBasedWithMarkers) {
    using V = std::vector<std::uint32_t>;
    struct Case {
        std::string_view attribute;
        V indices;
    };
    const Case cases[] = {
        {"((1,2,3),(4,5,6))", {0, 1, 2, 3, 4, 5}},
        {"()", {}},
        {"(())", {X, X, X}},
        {"((1,2,3,4))", {X, X, X}},
        {"((1,2))", {X, X, X}},
        {"((0,1,2))", {X, 0, 1}},
        {"((1,2,4294967296))", {0, 1, X}},
        {"((1,2,4294967295))", {0, 1, 4294967294u}},
        {"((1,2,9223372036854775807))", {0, 1, X}},
        {"((1,2,3),(),(7,8,9))", {0, 1, 2, X, X, X, 6, 7, 8}},
        {" /*a*/ ( /*b*/ ( /*c*/ 1 /*d*/ , 2 ,\n3 ) /*e*/ , (4,5,6) ) /*f*/ ", {0, 1, 2, 3, 4, 5}},
        {"((001,002,003))", {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute);
        auto got = fp::indices::read_coord_index(c.attribute);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.indices);
    }
}

// These faults decline the whole attribute instead of leaving markers. The largest signed 64-bit
// number, 9223372036854775807, is only marked in the test above, but one more fails to read at
// all.
TEST(FastCoordinateIndex, AnythingOutsideTheIntegerTriplesDeclines) {
    for (std::string_view attribute :
         {"", "  ", "((1,2,-3))", "((1,2,3.))", "((1,2,3),)", "((1,2,3)),", "(((1,2,3)))",
          "((1,2,99999999999999999999))", "((1,2,9223372036854775808))", "((1,2,+3))",
          "((1,2,1E2))", "(($,2,3))", "((#1,2,3))", "((1,,3))", "((1,2,3)", "((1,2,3) (4,5,6))",
          "((1 2 3))", "((1,2,3))/*open", "((1,2,3))x", "(1,2,3)", "((1,2,3)/x)", "((1/x,2,3))",
          "x((1,2,3))", "((1,2,"}) {
        SCOPED_TRACE(attribute);
        EXPECT_FALSE(fp::indices::read_coord_index(attribute));
    }
}

// The span runs from the list's opening parenthesis to its match and keeps inner comments as
// written. Parentheses inside comments do not count towards the match, and a lone slash, as in
// A/B, opens no comment. A list or comment left open gives no span.
TEST(FastCoordinateSpan, FirstAttributeListIsCutOutOfTheRecord) {
    struct Case {
        std::string_view record;
        std::optional<std::string_view> span;
    };
    const Case cases[] = {
        {"#5=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.)),$);",
         "((0.,0.,0.),(1.,0.,0.))"},
        {"#5=IFCCARTESIANPOINTLIST3D( /*x(*/ ((0.,1.)/*)*/,(2.,3.)) ,$);",
         "((0.,1.)/*)*/,(2.,3.))"},
        {"#5=A/B/*(*/((1.)));", "(1.)"},
        {"#5=IFCCARTESIANPOINTLIST2D(());", "()"},
        {"#5=IFCCARTESIANPOINTLIST3D($,$);", std::nullopt},
        {"#5=IFCCARTESIANPOINTLIST3D(#7);", std::nullopt},
        {"#5=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)", std::nullopt},
        {"#5=IFCCARTESIANPOINTLIST3D(", std::nullopt},
        {"#5=IFCCARTESIANPOINTLIST3D;", std::nullopt},
        {"#5=A/*((1.));", std::nullopt},
        {"#5=A(((1.)/*)));", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(fp::coordinate_list_span(c.record), c.span);
    }
}

} // namespace
