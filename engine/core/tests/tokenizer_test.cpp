/*
 * Fixes what the token parser returns for one record: express id, keyword, type and attribute
 * tokens on success, or a ParseError whose message holds position, failure kind and a snippet.
 * Tables of whole records cover values and messages, and further tests cover lent storage, spare
 * capacity and the nesting limit. The last test calls the smaller productions directly; they hand
 * back the unread rest of the text, which is how the record parser can be built from them.
 */
#include "tessik/core/parser/tokenizer.hpp"

#include <string>

#include <gtest/gtest.h>

using namespace tessik::core;
using namespace tessik::core::parser::tokenizer;

namespace {

// The expected trees are made of the parser's own token types, so one EXPECT_EQ can compare a
// whole attribute list, nested members included.
Token tok(TokenValue v) {
    return Token{std::move(v)};
}
Token list(std::vector<Token> items) {
    return Token{List{std::move(items)}};
}

// Wraps the inner text in the given number of parentheses: nested(2, "1") is "((1))".
std::string nested(int levels, std::string_view inner) {
    return std::string(levels, '(') + std::string(inner) + std::string(levels, ')');
}

TEST(TokenParser, RecordsParseToTheirTokens) {
    struct Case {
        std::string text;
        std::uint32_t id;
        std::string_view keyword;
        std::vector<Token> attributes;
    };
    const std::vector<Case> cases = {
        {"#1=IFCWALL();", 1, "IFCWALL", {}},
        {" /*a*/ #0007 /*b*/ = /*c*/ IfcWall /*d*/ ( /*e*/ $ /*f*/ , /*g*/ * /*h*/ ) /*i*/ ;",
         7,
         "IfcWall",
         {tok(Null{}), tok(Derived{})}},
        {"#4294967295=X(#4294967295,#0);#2=NEXT();",
         4294967295u,
         "X",
         {tok(EntityRef{4294967295u}), tok(EntityRef{0})}},
        {"#2=X('it''s','a/*b','\\S\\'x',\"0\",\"3AbF\");",
         2,
         "X",
         {tok(String{"it''s"}), tok(String{"a/*b"}), tok(String{"\\S\\'x"}), tok(Binary{"0"}),
          tok(Binary{"3AbF"})}},
        {"#3=X(.T.,.5.,._A1.);", 3, "X", {tok(Enum{"T"}), tok(Enum{"5"}), tok(Enum{"_A1"})}},
        {"#4=X(1.,1.E3,.5,+7,-0,9223372036854775807,-9223372036854775808);",
         4,
         "X",
         {tok(Float{1.0}), tok(Float{1000.0}), tok(Float{0.5}), tok(Integer{7}), tok(Integer{0}),
          tok(Integer{INT64_MAX}), tok(Integer{INT64_MIN})}},
        {"#5=X(1E400,-1E400);",
         5,
         "X",
         {tok(OutOfRangeReal{"1E400"}), tok(OutOfRangeReal{"-1E400"})}},
        {"#6=X(IFCLABEL('x'),IFCLENGTHMEASURE ( 2.5 ),((),(#1,$)));",
         6,
         "X",
         {tok(TypedValue{"IFCLABEL", {tok(String{"x"})}}),
          tok(TypedValue{"IFCLENGTHMEASURE", {tok(Float{2.5})}}),
          list({list({}), list({tok(EntityRef{1}), tok(Null{})})})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_entity(c.text);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->id, c.id);
        EXPECT_EQ(r->keyword, c.keyword);
        EXPECT_EQ(r->type, IfcType::from_str(c.keyword));
        EXPECT_EQ(r->attributes, c.attributes);
        // Lent storage gives only its room: stale tokens in it never reach the result.
        auto lent = parse_entity(c.text, {tok(EntityRef{99}), list({tok(Null{})})});
        ASSERT_TRUE(lent.has_value()) << lent.error().message();
        EXPECT_EQ(lent->attributes, c.attributes);
    }
}

TEST(TokenParser, LentStorageLeavesAnEmptyListEmpty) {
    // No member is parsed here, so nothing would overwrite the two lent tokens if they were not
    // dropped first.
    auto r = parse_entity("#1=IFCWALL();", {tok(EntityRef{99}), tok(Float{1.0})});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->attributes.empty());
}

// Lists of every length around the room a nested list first takes, as attributes and nested:
// every member in order, and a short nested list no larger than that room.
TEST(TokenParser, ListsOfEveryLengthKeepTheirMembersInOrder) {
    // The lengths 0 to 12 lie on both sides of the room for four members, so lists that fit it and
    // lists that must grow are both covered.
    for (std::int64_t n = 0; n <= 12; ++n) {
        std::string members;
        std::vector<Token> expected;
        for (std::int64_t i = 0; i < n; ++i) {
            members += (i > 0 ? "," : "") + std::to_string(i);
            expected.push_back(tok(Integer{i}));
        }
        auto flat = parse_entity("#1=X(" + members + ");");
        ASSERT_TRUE(flat.has_value()) << n;
        EXPECT_EQ(flat->attributes, expected) << n;
        // The same list stands twice, side by side, so a member carried over from the first would
        // show up in the second.
        auto inner = parse_entity("#1=X(((" + members + "),(" + members + ")));");
        ASSERT_TRUE(inner.has_value()) << n;
        ASSERT_EQ(inner->attributes.size(), 1u);
        const auto* nested_list = inner->attributes[0].get_if<List>();
        ASSERT_NE(nested_list, nullptr);
        ASSERT_EQ(nested_list->items.size(), 2u);
        for (const Token& member : nested_list->items) {
            const auto* l = member.get_if<List>();
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->items, expected) << n;
            // Beyond four members the list has to grow, and its capacity is then left open here.
            if (n <= 4) {
                EXPECT_LE(l->items.capacity(), 4u) << n;
            }
        }
    }
}

// A point list's tokens cost about what its members need: no point keeps more than one spare
// member's room, and the long list gives back the room its growth left over.
TEST(TokenParser, LongListsOfShortListsKeepLittleSpareRoom) {
    std::string record = "#1=IFCCARTESIANPOINTLIST3D((";
    for (int i = 0; i < 5000; ++i) record += (i > 0 ? ",(" : "(") + std::to_string(i) + ".,0.,1.)";
    record += "),$);";
    auto parsed = parse_entity(record);
    ASSERT_TRUE(parsed.has_value());
    const auto* points = parsed->attributes[0].get_if<List>();
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->items.size(), 5000u);
    // The bound is a quarter of the 5000 members. Doubling from 4 would stop at 8192 and leave
    // room for 3192 more, so the list has to be trimmed to pass.
    EXPECT_LE(points->items.capacity() - points->items.size(), 1250u);
    for (const Token& point : points->items) {
        const auto* xyz = point.get_if<List>();
        ASSERT_NE(xyz, nullptr);
        ASSERT_EQ(xyz->items.size(), 3u);
        EXPECT_LE(xyz->items.capacity(), 4u);
    }
}

TEST(TokenParser, KeywordResolvesToItsType) {
    auto wall = parse_entity("#1=ifcwall();");
    ASSERT_TRUE(wall.has_value());
    EXPECT_EQ(wall->type, IfcType(IfcType::IfcWall));
    // An unknown keyword is no parse error: the type keeps the name as written, and known_as_str
    // is what tells it apart from a known one.
    auto unknown = parse_entity("#2=IFCNOSUCHTHING($);");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->type.as_str(), "IFCNOSUCHTHING");
    EXPECT_FALSE(unknown->type.known_as_str().has_value());
}

// Positions are zero-based byte offsets, taken after blanks are skipped: in the first case the "2"
// stands at 13. The kind names the step that failed: Digit for an id without digits, MapRes for an
// id beyond 32 bits, TakeWhile1 for a missing keyword, Char for missing punctuation.
TEST(TokenParser, FailuresCarryPositionKindAndSnippet) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A bad first attribute is reported where it starts, at 5 in "#1=X((2,));". A bad later one is
    // reported at the comma before it, at 6 in "#1=X(1,(2,));", because the list ends after its
    // last good member and a closing parenthesis is expected there. Snippets escape quotes,
    // backslashes and control characters, and show invalid UTF-8 as U+FFFD.
    const std::vector<Case> cases = {
        {"#1=IFCWALL(1 2);",
         R"(Parse error at position 13: Failed to parse entity: Char near "2);")"},
        {"", R"(Parse error at position 0: Failed to parse entity: Char near "")"},
        {"# 1=X();", R"(Parse error at position 1: Failed to parse entity: Digit near " 1=X();")"},
        {"#=X();", R"(Parse error at position 1: Failed to parse entity: Digit near "=X();")"},
        {"#4294967296=X();",
         R"(Parse error at position 1: Failed to parse entity: MapRes near "4294967296=X();")"},
        {"#1=(1);", R"(Parse error at position 3: Failed to parse entity: TakeWhile1 near "(1);")"},
        {"#1=X()", R"(Parse error at position 6: Failed to parse entity: Char near "")"},
        {"#1 X();", R"(Parse error at position 3: Failed to parse entity: Char near "X();")"},
        {"#1=X;", R"(Parse error at position 4: Failed to parse entity: Char near ";")"},
        {"#1=X(#4294967296);",
         R"(Parse error at position 5: Failed to parse entity: Char near "#4294967296);")"},
        {"#1=X(1,);", R"(Parse error at position 6: Failed to parse entity: Char near ",);")"},
        {"#1=X(1,,2);", R"(Parse error at position 6: Failed to parse entity: Char near ",,2);")"},
        {"#1=X(1,(2,));",
         R"(Parse error at position 6: Failed to parse entity: Char near ",(2,));")"},
        {"#1=X((2,));", R"(Parse error at position 5: Failed to parse entity: Char near "(2,));")"},
        {"#1=X(9223372036854775808);",
         R"(Parse error at position 5: Failed to parse entity: Char near "9223372036854775808);")"},
        {"#1=X(1.5X);", R"(Parse error at position 5: Failed to parse entity: Char near "1.5X);")"},
        {"#1=X(1e);", R"(Parse error at position 5: Failed to parse entity: Char near "1e);")"},
        {"#1=X(TRUE);", R"(Parse error at position 5: Failed to parse entity: Char near "TRUE);")"},
        {"#1=X(. T.);", R"(Parse error at position 5: Failed to parse entity: Char near ". T.);")"},
        {"#1=X(\"\",\"4F\");",
         R"(Parse error at position 5: Failed to parse entity: Char near "\"\",\"4F\");")"},
        {"#1=X($,'abc);",
         R"(Parse error at position 6: Failed to parse entity: Char near ",'abc);")"},
        {"#1=X($ /* never closed );",
         R"(Parse error at position 25: Failed to parse entity: Char near "")"},
        {"#1=X(\t$\x01);",
         R"(Parse error at position 7: Failed to parse entity: Char near "\u{1});")"},
        {"#1=X($ \\\xE9);",
         "Parse error at position 7: Failed to parse entity: Char near \"\\\\\xEF\xBF\xBD);\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_entity(c.text);
        ASSERT_FALSE(r.has_value());
        ASSERT_TRUE(r.error().is<ParseError>());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(TokenParser, SnippetIsCutAtSixtyFourBytes) {
    // The text before the first "a" is 7 bytes long, which gives the position; of the 102 bytes
    // left, the snippet keeps 64.
    const std::string text = "#1=X(1 " + std::string(100, 'a') + ");";
    auto r = parse_entity(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "Parse error at position 7: Failed to parse entity: Char near \"" +
                  std::string(64, 'a') + "\"");
}

TEST(TokenParser, NestingLimitIsTwoHundredFiftySix) {
    for (std::string_view inner : {"1", ""}) {
        SCOPED_TRACE(std::string(inner));
        // The parentheses of the record itself are not counted, so all 256 levels are available to
        // the attribute.
        auto deep = parse_entity("#1=X(" + nested(256, inner) + ");");
        ASSERT_TRUE(deep.has_value()) << deep.error().message();
        const Token* t = &deep->attributes.at(0);
        // The attribute is level 1, so 255 steps lead to the innermost list, which holds the "1"
        // or nothing.
        for (int level = 1; level < 256; ++level) t = &t->get_if<List>()->items.at(0);
        EXPECT_EQ(t->get_if<List>()->items.size(), inner.empty() ? 0u : 1u);

        // Typed values count as nesting levels too, and the limit is hard: it is not swallowed
        // by the enclosing lists.
        const std::string too_deep = "#1=X(" + nested(256, "A( " + std::string(inner) + ")") + ");";
        auto r = parse_entity(too_deep);
        ASSERT_FALSE(r.has_value());
        // 5 bytes for "#1=X(", 256 parentheses and 3 bytes for "A( " make 264, the place just
        // inside the typed value that forms level 257. Unlike an ordinary bad member, this failure
        // keeps its own position instead of moving back to an outer list.
        const std::size_t at = 5 + 256 + 3;
        EXPECT_EQ(r.error().message(), "Parse error at position " + std::to_string(at) +
                                           ": Failed to parse entity: TooLarge near \"" +
                                           too_deep.substr(at, 64) + "\"");
    }
    // An empty list counts as a level as well, so 257 pairs fail with nothing inside them.
    auto r = parse_entity("#1=X(" + nested(257, "") + ");");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("TooLarge"), std::string::npos);
}

TEST(TokenParser, ProductionsReportTheirRest) {
    EXPECT_EQ(ws(" \t/* a */\r\n/**/x"), "x");
    EXPECT_EQ(ws("/*/ still open"), "");
    EXPECT_EQ(ws("/x"), "/x");
    // express_id starts at the digits, after the "#", and leading zeros are dropped from the
    // value.
    auto id = express_id("0042=");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->value, 42u);
    EXPECT_EQ(id->rest, "=");
    auto t = token("  #12 , next");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->value, tok(EntityRef{12}));
    // Blanks after the token are consumed as well, so the rest begins at the comma.
    EXPECT_EQ(t->rest, ", next");
    auto deep = token_at_depth("()", MAX_TOKEN_DEPTH + 1);
    ASSERT_FALSE(deep.has_value());
    // The hard flag marks a failure that enclosing lists must pass on rather than treat as the end
    // of their members.
    EXPECT_TRUE(deep.error().hard);
    EXPECT_EQ(deep.error().kind, FailureKind::TooLarge);
}

} // namespace
