/*
 * Checks the 22-character text form of a 128-bit GlobalId, the ways such ids are minted, and how
 * one is read from or replaced in a STEP record. Most tests walk a local table of inputs and
 * expected results. Digits run 0-9, A-Z, a-z, _ and $, and the expected ids in the minting tests
 * depend on that order as much as the codec tests do. The tests share no state, so they can run
 * alone or in any order.
 */
#include "tessik/core/guid.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using tessik::core::guid::u128;
namespace guid = tessik::core::guid;

// The cast must come before the shift: shifting a 64-bit integer by 64 is undefined, while in u128
// it leaves the lower half zero for low to fill.
constexpr u128 make_u128(std::uint64_t high, std::uint64_t low) {
    return (static_cast<u128>(high) << 64) | low;
}

TEST(GlobalIdCodec, EncodesKnownValues) {
    struct Case {
        u128 value;
        std::string text;
    };
    // 22 digits of 6 bits could hold 132 bits, so the first digit carries just the top 2 bits and
    // stops at 3. Bit 126 is thus a 1 in the first digit. Bit 125 is the top bit of the second
    // digit, worth 32, which is W since A counts as 10.
    const Case cases[] = {
        {0, std::string(22, '0')},
        {~u128{0}, "3" + std::string(21, '$')},
        {1, std::string(21, '0') + "1"},
        {63, std::string(21, '0') + "$"},
        {64, std::string(20, '0') + "10"},
        {u128{1} << 126, "1" + std::string(21, '0')},
        {u128{1} << 125, "0W" + std::string(20, '0')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guid::encode(c.value), c.text);
        // decode yields an optional, and an empty one equals no value, so a refused text fails
        // here as well.
        EXPECT_EQ(guid::decode(c.text), c.value) << c.text;
    }
}

TEST(GlobalIdCodec, RoundTripsRandomValues) {
    std::mt19937_64 rng(0x5eed);
    for (int i = 0; i < 2000; ++i) {
        // C++ does not fix which rng() call runs first, so the halves may swap between compilers;
        // the round trip has to hold either way.
        const u128 value = make_u128(rng(), rng());
        const std::string text = guid::encode(value);
        ASSERT_EQ(text.size(), 22u);
        ASSERT_TRUE(guid::is_global_id_shaped(text)) << text;
        ASSERT_LE(text[0], '3') << text;
        ASSERT_EQ(guid::decode(text), value) << text;
    }
}

TEST(GlobalIdCodec, DecodeRejectsTextThatIsNoGlobalId) {
    const std::string rejected[] = {
        std::string(21, '0'),       std::string(23, '0'),
        "4" + std::string(21, '0'), // would need a 129th bit
        std::string(21, '0') + "-", std::string(21, '0') + " ",
    };
    for (const auto& text : rejected) EXPECT_FALSE(guid::decode(text).has_value()) << text;
}

TEST(GlobalIdMinting, Hash128MatchesKnownVectors) {
    // The id expected for the seed "abc" in the next test spells this same number: the top byte
    // 0xcc is 11 001100 in binary, giving the digits 3 and C.
    EXPECT_TRUE(guid::hash128("abc") == make_u128(0xccf1b37eaf099243ull, 0xa902316a86702b42ull));
    EXPECT_TRUE(guid::hash128("") == make_u128(0x52b75889c3854c8dull, 0xa382487e415463e8ull));
}

TEST(GlobalIdMinting, DeterministicHashesUtf16CodeUnits) {
    struct Case {
        std::string seed;
        std::string global_id;
    };
    // Seeds are given as UTF-8 bytes but hashed as UTF-16. Malformed bytes turn into U+FFFD, so
    // different malformed seeds can share an id. The last seed is split into two literals because
    // \x82A would be read as a single hex escape.
    const Case cases[] = {
        {"abc", "3CyRD_hmcIGwa2CMg6S2j2"},
        {"", "1IjrY9muLCZQE2I7v1L6Fe"},
        {"\xC3\xA9", "2DFSpKso2d3QvRs7fJeFbv"},         // U+00E9: one unit
        {"\xF0\x9F\x98\x80", "2cBv0TXeyW2rqD4oP2KirO"}, // U+1F600: a surrogate pair
        {"Wall-\xC3\xA9-\xF0\x9F\x98\x80", "2X4n7NjbZxPCzAKhXI9FgH"},
        {"\xEF\xBF\xBD", "31CknuJpBXwBGRs9IAW_Oe"}, // U+FFFD itself
        {"\xFF", "31CknuJpBXwBGRs9IAW_Oe"},         // a stray byte counts as U+FFFD
        {"\xF0\x9F\x98", "31CknuJpBXwBGRs9IAW_Oe"}, // a cut sequence counts as one U+FFFD
        {"\xE2\x82"
         "A",
         "3uLQpmE49l3xzlSdGfqFNg"}, // U+FFFD then A
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guid::deterministic(c.seed), c.global_id) << c.seed;
        EXPECT_EQ(guid::deterministic(c.seed), guid::deterministic(c.seed));
    }
}

TEST(GlobalIdMinting, PlaceholderDigitsFollowTheExpressId) {
    struct Case {
        std::uint32_t express_id;
        std::string text;
    };
    // The text is the encoding of 2^28 + express_id. Id 0 gives G0000, as G is 16 and 16 * 64^4 =
    // 2^28. Id 805306367 fills five digits (2^30 - 1) and the next id carries into a sixth. The
    // largest id makes the sum exceed 32 bits, so it must be added in a wider type.
    const Case cases[] = {
        {0, "00000000000000000G0000"},         {1, "00000000000000000G0001"},
        {64, "00000000000000000G0010"},        {805306367, "00000000000000000$$$$$"},
        {805306368, "0000000000000000100000"}, {0xFFFFFFFFu, "00000000000000004F$$$$"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guid::placeholder(c.express_id), c.text) << c.express_id;
        EXPECT_TRUE(guid::is_global_id_shaped(guid::placeholder(c.express_id)));
    }
}

TEST(GlobalIdShape, AcceptsOnlyTwentyTwoAlphabetBytes) {
    struct Case {
        std::string text;
        bool shaped;
    };
    // Having the shape does not mean that decode accepts the text: a first digit above 3 passes
    // here but does not fit into 128 bits.
    const Case cases[] = {
        {std::string(22, '$'), true},
        {"3CyRD_hmcIGwa2CMg6S2j2", true},
        {"zzzzzzzzzzzzzzzzzzzzzz", true}, // first character range is not checked
        {std::string(21, 'A'), false},
        {std::string(23, 'A'), false},
        {std::string(21, 'A') + " ", false},
        {std::string(21, 'A') + "-", false},
        {std::string(20, 'A') + "\xC3\xA9", false}, // 22 bytes, but not ASCII
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(guid::is_global_id_shaped(c.text), c.shaped) << c.text;
}

TEST(LeadingGlobalId, ReadsTheFirstAttributeWithinTheFirst128Bytes) {
    const std::string id = "2O2Fr$t4X7Zf8NOew3FNr2";
    struct Case {
        std::string record;
        std::optional<std::string> found;
    };
    // With 100 X the parenthesis is byte 103, the id fills bytes 105 to 126 and the closing
    // apostrophe is byte 127, the last one inside the window.
    const Case cases[] = {
        {"#1=IFCWALL('" + id + "',#2,'Wall',$);", id},
        {"#1=IFCWALL( \t\r\n\f'" + id + "',#2);", id},
        {"#1=IFCWALL($,#2,'Basic_Wall_Interior_20',$);", std::nullopt},
        {"#1=IFCWALL('short',#2);", std::nullopt},
        {"#1=IFCWALL('" + id, std::nullopt},
        {"#1=IFCWALL", std::nullopt},
        {"#1=" + std::string(120, 'X') + "('" + id + "');", std::nullopt}, // "(" past 128 bytes
        // The closing apostrophe is byte 128 (0-based): just outside the window.
        {"#1=" + std::string(101, 'X') + "('" + id + "');", std::nullopt},
        {"#1=" + std::string(100, 'X') + "('" + id + "');", id},
    };
    for (const auto& c : cases) {
        const auto got = guid::leading_global_id(c.record);
        // ASSERT leaves the test on a mismatch, so c.found surely holds a value when it is
        // dereferenced below.
        ASSERT_EQ(got.has_value(), c.found.has_value()) << c.record;
        if (got) {
            EXPECT_EQ(*got, *c.found);
        }
    }
}

// A record whose GlobalId is unset ("$") must not yield the next quoted text that happens to
// have the GlobalId shape, such as a 22-character type name.
TEST(RenderedGlobalId, ReadsOnlyTheFirstAttribute) {
    const std::string id = "0YvctVUKr0kugbFTf53O9L";
    struct Case {
        std::string record;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"#7=IFCWALLTYPE('" + id + "',#2,'Basic_Wall_Interior_20',$);", id},
        {"#7=IFCWALLTYPE(\n  '" + id + "',#2);", id},
        {"#7=IFCWALLTYPE($,#2,'Basic_Wall_Interior_20',$);", std::nullopt},
        {"#7=IFCWALLTYPE(#3,'Basic_Wall_Interior_20');", std::nullopt},
        {"#7=IFCWALLTYPE('Basic Wall',#2);", std::nullopt},
        {"#7=IFCWALLTYPE('" + id, std::nullopt},
        {"#7=IFCWALLTYPE", std::nullopt},
        {"#7=" + std::string(300, 'X') + "('" + id + "');", id}, // no length window
    };
    for (const auto& c : cases) {
        const auto got = guid::read_leading_global_id(c.record);
        ASSERT_EQ(got.has_value(), c.found.has_value()) << c.record;
        if (got) {
            EXPECT_EQ(*got, *c.found);
        }
    }
}

TEST(RenderedGlobalId, ReplacesOnlyTheFirstQuotedAttribute) {
    const std::string fresh = "1IjrY9muLCZQE2I7v1L6Fe";
    struct Case {
        std::string record;
        std::string result;
    };
    // Any closed quoted text in first place is replaced, whatever its length, even an empty one,
    // and blanks before it stay. Records without such an attribute come back unchanged.
    const Case cases[] = {
        {"#7=IFCWALL('0YvctVUKr0kugbFTf53O9L',#2,'W');", "#7=IFCWALL('" + fresh + "',#2,'W');"},
        {"#7=IFCWALL( 'old',#2);", "#7=IFCWALL( '" + fresh + "',#2);"},
        {"#7=IFCWALL('',#2);", "#7=IFCWALL('" + fresh + "',#2);"},
        // An unset GlobalId leaves the Name alone.
        {"#7=IFCWALLTYPE($,#2,'Basic_Wall_Interior_20',$);",
         "#7=IFCWALLTYPE($,#2,'Basic_Wall_Interior_20',$);"},
        {"#7=IFCCARTESIANPOINT((0.,0.,0.));", "#7=IFCCARTESIANPOINT((0.,0.,0.));"},
        {"#7=IFCWALL('unclosed", "#7=IFCWALL('unclosed"},
        {"#7=IFCWALL", "#7=IFCWALL"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(guid::replace_rendered_global_id(c.record, fresh), c.result) << c.record;
}

} // namespace
