#include "express_id.hpp"
#include "tessik/core/parser/lexical.hpp"

#include <gtest/gtest.h>

using namespace tessik::core;
using namespace tessik::core::parser;

namespace {

TEST(ExpressIdPrefix, DigitsFitsAndValue) {
    struct Case {
        std::string_view text;
        std::size_t digits;
        bool fits;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"", 0, false, 0},
        {"x12", 0, false, 0},
        {"007=", 3, true, 7},
        {"4294967295=", 10, true, 4294967295u},
        {"4294967296", 10, false, 0},
        {"9999999999", 10, false, 0},
        {"1234567890123456789012345", 25, false, 0},
        {"123456789", 9, true, 123456789},
        {"1=IFCWALL", 1, true, 1},
    };
    for (const auto& c : cases) {
        auto p = express_id::parse_express_id_prefix(c.text);
        EXPECT_EQ(p.digits, c.digits) << c.text;
        EXPECT_EQ(p.fits, c.fits) << c.text;
        if (c.fits) {
            EXPECT_EQ(p.value, c.value) << c.text;
        }
    }
}

TEST(CommentSkip, Table) {
    struct Case {
        std::string_view text;
        std::size_t pos;
        std::optional<std::size_t> end;
    };
    const Case cases[] = {
        {"/**/", 0, 4},
        {"/*/", 0, std::nullopt},
        {"/* a * b */;", 0, 11},
        {"/* never closed", 0, std::nullopt},
        {"/x comment */", 0, std::nullopt},
        {"ab/* c */d", 2, 9},
        {"/* a */ /* b */", 0, 7},
        {"/***/", 0, 5},
        {"/**", 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lexical::skip_step_comment(c.text, c.pos), c.end) << c.text;
}

TEST(StringEnd, DoubledQuotesAndSEscape) {
    EXPECT_EQ(lexical::find_string_end("'abc'", 0), 4u);
    EXPECT_EQ(lexical::find_string_end("'a''b'", 0), 5u);
    EXPECT_EQ(lexical::find_string_end("'\\S\\'x'", 0), 6u);
    // "\\" pairs before "\S\" can take the quote; a hex run ends at its "\X0\".
    EXPECT_EQ(lexical::find_string_end("'\\\\S\\'x'", 0), 5u);
    EXPECT_EQ(lexical::find_string_end("'\\\\\\S\\'x'", 0), 8u);
    EXPECT_EQ(lexical::find_string_end("'\\X2\\0041\\X0\\\\S\\'x'", 0), 18u);
    EXPECT_EQ(lexical::find_string_end("'\\X2\\041\\X0\\\\S\\'x'", 0), 15u);
    EXPECT_EQ(lexical::find_string_end("'never", 0), std::nullopt);
}

TEST(KeywordSearch, Table) {
    struct Case {
        std::string_view haystack;
        std::string_view keyword;
        std::optional<std::size_t> at;
    };
    const Case cases[] = {
        {"#5=ifcsite(...)", "IFCSITE", 3},
        {"IFCS", "IFCSITE", std::nullopt},
        {"IFCSITE(", "IFCSITE", 0},
        // The rarest letter of IFCPROJECT is J (index 7): a J at index 2 cannot start a match.
        {"ABJ IFCPROJECT", "IFCPROJECT", 4},
        {"IfcProject", "IFCPROJECT", 0},
        {"#1=IFCWALL;", "IFCSITE", std::nullopt},
        {"xx#12=", "#12", 2},
        {"IFCPROJECTLIBRARYIFCPROJECTLIBRARYX", "IFCPROJECTLIBRARYX", 17},
        // The anchor of the texture map keyword is X: candidates of one case only, of both cases
        // in turn, and a match after many candidates of the other case.
        {"IFCEXTRUDEDAREASOLID IFCEXTRUDEDAREASOLID", "IFCINDEXEDTRIANGLETEXTUREMAP", std::nullopt},
        {"xXxX ifcIndexedTriangleTextureMap", "IFCINDEXEDTRIANGLETEXTUREMAP", 5},
        {"XXXXXX x IFCINDEXEDTRIANGLETEXTUREMAP(", "IFCINDEXEDTRIANGLETEXTUREMAP", 9},
        {"xxxxxx X ifcindexedtriangletexturemap", "IFCINDEXEDTRIANGLETEXTUREMAP", 9},
        {"IFCINDEXEDTRIANGLETEXTUREMA", "IFCINDEXEDTRIANGLETEXTUREMAP", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyword::find_keyword(c.haystack, c.keyword), c.at) << c.haystack;
}

TEST(KeywordThen, Table) {
    struct Case {
        std::string_view text;
        std::string_view keyword;
        int mode;
        std::optional<std::size_t> start;
        std::optional<std::size_t> follower;
    };
    const Case cases[] = {
        {"DATA;", "DATA", 2, 0, 4},
        {"data ;", "DATA", 2, 0, 5},
        {"'DATA;'", "DATA", 2, std::nullopt, std::nullopt},
        {"/* DATA; */", "DATA", 2, std::nullopt, std::nullopt},
        {"MYDATA;", "DATA", 2, std::nullopt, std::nullopt},
        {"DATAX;", "DATA", 2, std::nullopt, std::nullopt},
        {"DATA('x'); DATA;", "DATA", 1, 11, 15},
        {"file_schema (('IFC4'));", "FILE_SCHEMA", 0, 0, 12},
        {"'open DATA;", "DATA", 2, std::nullopt, std::nullopt},
        {"/* open DATA;", "DATA", 2, std::nullopt, std::nullopt},
        {"DATA /* c */ ;", "DATA", 1, 0, 13},
        {"DATA", "DATA", 2, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = header::scan::find_keyword_then(c.text, c.keyword, c.mode);
        ASSERT_EQ(m.has_value(), c.start.has_value()) << c.text;
        if (m) {
            EXPECT_EQ(m->keyword_start, *c.start) << c.text;
            EXPECT_EQ(m->follower, *c.follower) << c.text;
        }
    }
}

TEST(CloseParen, StringsDoNotCount) {
    EXPECT_EQ(header::scan::close_paren("(a,(b),'c)')", 0), 11u);
    EXPECT_EQ(header::scan::close_paren("(a", 0), std::nullopt);
    EXPECT_EQ(header::scan::close_paren("(a /* ) */ )", 0), 11u);
    EXPECT_EQ(header::scan::close_paren(")", 0), std::nullopt);
}

} // namespace
