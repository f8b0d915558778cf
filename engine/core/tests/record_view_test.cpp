/*
 * Checks `StepRecord`, which finds the head of one record in its text and then reads single
 * attributes on request. `parse` settles only where the record starts and where its arguments
 * open, so it also accepts heads whose id or keyword cannot be read. The readers called afterwards
 * each decide for themselves and return nothing when the text does not fit. Many rows are cut
 * short or hold open comments, to show that a reader declines when the text runs out.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/core/parser/record.hpp"

namespace {

using tessik::core::parser::record::parse_ref;
using tessik::core::parser::record::StepRecord;

// Several tests dereference the result without a check, so the text they pass must have a head
// that `parse` accepts.
std::optional<StepRecord> view(std::string_view text) { return StepRecord::parse(text); }

TEST(RecordView, ParseFindsTheHead) {
    struct Case {
        std::string_view text;
        // Offset of the `#`, after leading blanks and comments. In the second row two blanks come
        // first, so it is 2, and the parenthesis stands at 16.
        std::size_t start;
        std::size_t args_open;
        bool head_comment;
    };
    const Case cases[] = {
        {"#12=IFCWALL('a',$);", 0, 11, false},
        {"  #12 = IFCWALL ( 1 );", 2, 16, false},
        {"/*c*/#5=X(1);", 5, 9, false},
        {"#5=/*c*/X(1);", 0, 9, true},
        {"#5= X /*c*/ (1);", 0, 12, true},
        {"#5=A('(');", 0, 4, false},
        {"#5=A/*(*/(1);", 0, 9, true},
        {"#(1);", 0, 1, false},
        {"# 5=A(1);", 0, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = view(c.text);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->start, c.start);
        EXPECT_EQ(r->args_open, c.args_open);
        EXPECT_EQ(r->head_has_comment, c.head_comment);
    }
}

TEST(RecordView, ParseRefusesComplexInstancesAndBrokenHeads) {
    // Refused are a parenthesis straight after the `=`, other text before the `#`, a head that
    // never reaches a parenthesis and a comment that never closes.
    for (std::string_view text : {"#5=(A(1)B(2));", "#5 = (A());", "X#5=A(1);", "/x#5=A(1);",
                                  "#5=A", "", "#5=/*(1);", "/*x"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(view(text));
    }
}

TEST(RecordView, IdAndKeywordAreReadBack) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> id;
        std::optional<std::string_view> keyword;
    };
    // Id and keyword fail separately. An id above 4294967295 leaves the keyword readable, and `A
    // B` or `A/B` spoils the keyword but not the id. If the digits are missing or malformed, or
    // there is no `=`, both are empty. The keyword keeps the letter case of the file.
    const Case cases[] = {
        {"  #12 = IFCWALL ( 1 );", 12, "IFCWALL"},
        {"#5=/*c*/X(1);", 5, "X"},
        {"#5= X /*c*/ (1);", 5, "X"},
        {"#007=A();", 7, "A"},
        {"#0=A();", 0, "A"},
        {"#4294967295=A(1);", 4294967295u, "A"},
        {"#4294967296=A(1);", std::nullopt, "A"},
        {"#99999999999=A(1);", std::nullopt, "A"},
        {"#5=a_b1(1);", 5, "a_b1"},
        {"#5 /*id*/ = IfcWall(1);", 5, "IfcWall"},
        {"# 5=A(1);", std::nullopt, std::nullopt},
        {"#=A(1);", std::nullopt, std::nullopt},
        {"#abc=A(1);", std::nullopt, std::nullopt},
        {"#5 A(1);", std::nullopt, std::nullopt},
        {"#(1);", std::nullopt, std::nullopt},
        {"#5=A B(1);", 5, std::nullopt},
        {"#5=A/B(1);", 5, std::nullopt},
        {"#5=/(1);", 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = view(c.text);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->id(), c.id);
        EXPECT_EQ(r->keyword_bytes(), c.keyword);
        EXPECT_EQ(r->keyword(), c.keyword);
    }
}

TEST(RecordView, RefAtReadsOneReferenceSlot) {
    struct Case {
        std::string_view text;
        std::size_t n;
        std::optional<std::uint32_t> ref;
    };
    // A reference counts only once a `,` or `)` closes its slot: `#1=A(#5,#6` gives 5 for slot 0
    // and nothing for slot 1, where more digits might have followed. A comma inside a string does
    // not separate slots, and an unclosed string swallows the slots after it.
    const Case cases[] = {
        {"#1=A(#5,#6);", 0, 5},
        {"#1=A(#5,#6);", 1, 6},
        {"#1=A(#5,#6);", 2, std::nullopt},
        {"#1=A( /*c*/ #5 /*d*/ ,#6);", 0, 5},
        {"#1=A(#5)", 0, 5},
        {"#1=A(#5 x);", 0, std::nullopt},
        {"#1=A(#0005,#0006);", 0, 5},
        {"#1=A(#0005,#0006);", 1, 6},
        {"#1=A(#5,#6", 0, 5},
        {"#1=A(#5,#6", 1, std::nullopt},
        {"#1=A(#5", 0, std::nullopt},
        {"#1=A('a,b',#9);", 1, 9},
        {"#1=A('open,#9);", 1, std::nullopt},
        {"#1=A(/x#5);", 0, std::nullopt},
        {"#1=A(#4294967296);", 0, std::nullopt},
        {"#1=A(#4294967295);", 0, 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " n=" << c.n);
        auto r = view(c.text);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ref_at(c.n), c.ref);
    }
}

TEST(RecordView, RefAtDeclinesEverySlotThatIsNotAReference) {
    for (std::string_view slot : {"$", "*", "# 5", "#5x", "IFCX(#5)", "#", "5", ".T."}) {
        // Both the in-place first slot and the iterator path for later slots.
        const std::string first = "#1=A(" + std::string(slot) + ",#9);";
        // Here the slot ends at `)` and not at a comma, so both ways of closing it are covered.
        const std::string second = "#1=A(#9," + std::string(slot) + ");";
        SCOPED_TRACE(slot);
        EXPECT_FALSE(view(first)->ref_at(0));
        EXPECT_FALSE(view(second)->ref_at(1));
    }
    // "#," leaves the first slot without digits.
    EXPECT_FALSE(view("#1=A(#,#9);")->ref_at(0));
}

TEST(RecordRef, ParseRefTakesExactlyHashAndDigits) {
    struct Case {
        std::string_view item;
        std::optional<std::uint32_t> ref;
    };
    // No blanks are trimmed, and values above 4294967295 are declined and not wrapped. The
    // twenty-digit row would not fit into 64 bits either, so a check made only after adding up the
    // digits could miss it.
    const Case cases[] = {
        {"#12", 12},           {"#0", 0},
        {"#007", 7},           {"#4294967295", 4294967295u},
        {"#", std::nullopt},   {"# 12", std::nullopt},
        {"#12 ", std::nullopt}, {"12", std::nullopt},
        {"#1a", std::nullopt}, {"#4294967296", std::nullopt},
        {"", std::nullopt},    {"#99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(parse_ref(c.item), c.ref);
    }
}

TEST(RecordView, RefListAtReadsWholeListsOrNothing) {
    using V = std::vector<std::uint32_t>;
    struct Case {
        std::string_view text;
        std::size_t n;
        // Needed next to `ids` because an empty list is a success with no ids, while a broken list
        // is a failure that also leaves no ids.
        bool ok;
        V ids;
    };
    // The row `(#6) x` succeeds: text after the closing parenthesis of the list is not examined,
    // whereas `ref_at` declines `#5 x`.
    const Case cases[] = {
        {"#1=A((#5 ,/*c*/ #6 /*d*/),#7);", 0, true, {5, 6}},
        {"#1=A(#7,(#5,#6));", 1, true, {5, 6}},
        {"#1=A(#7,( #5 , #6 ));", 1, true, {5, 6}},
        {"#1=A(());", 0, true, {}},
        {"#1=A(( ));", 0, true, {}},
        {"#1=A(( /*c*/ ));", 0, true, {}},
        {"#1=A(#7,());", 1, true, {}},
        {"#1=A((#6) x);", 0, true, {6}},
        {"#1=A((#5,#6", 0, false, {}},
        {"#1=A(#7,(#5,#6", 1, false, {}},
        {"#1=A(#7,,#8);", 1, false, {}},
        {"#1=A(#7);", 1, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " n=" << c.n);
        // Old contents show that the vector is replaced and not appended to, on failure as well as
        // on success.
        V out{99, 98};
        EXPECT_EQ(view(c.text)->ref_list_at(c.n, out), c.ok);
        EXPECT_EQ(out, c.ids);
    }
}

TEST(RecordView, RefListAtDeclinesMalformedListsAndLeavesTheVectorEmpty) {
    // Lists such as `(#5,)` and `(#5,$)` break after a good reference, so the 5 already read must
    // not remain in the vector.
    for (std::string_view list : {"(#5,)", "(#5,$)", "(# 5)", "((#5))", "IFCX((#5))", "(#5 #6)",
                                  "$", "*", "(#4294967296)", "(,#5)", "(#5/x)", "(#5,/*x"}) {
        SCOPED_TRACE(list);
        const std::string first = "#1=A(" + std::string(list) + ",#9);";
        std::vector<std::uint32_t> out{1, 2, 3};
        EXPECT_FALSE(view(first)->ref_list_at(0, out));
        EXPECT_TRUE(out.empty());
        const std::string second = "#1=A(#9," + std::string(list) + ");";
        // The first call emptied the vector; without new contents the second emptiness check would
        // prove nothing.
        out = {1, 2, 3};
        EXPECT_FALSE(view(second)->ref_list_at(1, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(RecordView, PointAtReadsTwoOrThreeCoordinates) {
    using P = std::array<double, 3>;
    struct Case {
        std::string_view args;
        std::optional<P> point;
    };
    // Two numbers give a third coordinate of 0, and integers are accepted as reals. A further
    // attribute after the tuple does no harm, but anything else between the tuple and the next `,`
    // or `)` makes the reader decline, as do one or four numbers, a nested list and a real beyond
    // the range of a double.
    const Case cases[] = {
        {"((1.,2.,3.))", P{1, 2, 3}},
        {"((1,2,3))", P{1, 2, 3}},
        {"(( 1. , 2. , 3. ))", P{1, 2, 3}},
        {"((1.,2.))", P{1, 2, 0}},
        {"(/*a*/(/*b*/1./*c*/,2.,3.)/*d*/)", P{1, 2, 3}},
        {"((1.,2.,3.),#5)", P{1, 2, 3}},
        {"((-1.5E3,+.25,0.))", P{-1500, 0.25, 0}},
        {"((1.))", std::nullopt},
        {"((1.,2.,3.,4.))", std::nullopt},
        {"((1.,$,3.))", std::nullopt},
        {"(((1.,2.)))", std::nullopt},
        {"((1. 5,2.,3.))", std::nullopt},
        {"($)", std::nullopt},
        {"((1.,2.,3.) x)", std::nullopt},
        {"((1.,2.,3.)/x)", std::nullopt},
        {"((1.,2.,3.)", std::nullopt},
        {"((1.E400,2.,3.))", std::nullopt},
        {"((1.,2.;3.))", std::nullopt},
        {"((1.,2.,3.)/*open", std::nullopt},
        {"(/x(1.,2.,3.))", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string text = "#1=IFCCARTESIANPOINT" + std::string(c.args) + ";";
        EXPECT_EQ(view(text)->point_at(), c.point);
    }
}

TEST(RecordView, PointAtNeedsAByteAfterTheTuple) {
    // Cut right after the tuple's ")": nothing ends the attribute.
    EXPECT_FALSE(view("#1=IFCCARTESIANPOINT((1.,2.,3.)")->point_at());
    // The blank after the tuple is not an ending. The next text closes the arguments and is read,
    // although it has no `;`.
    EXPECT_FALSE(view("#1=IFCCARTESIANPOINT((1.,2.,3.) ")->point_at());
    EXPECT_TRUE(view("#1=IFCCARTESIANPOINT((1.,2.,3.))")->point_at());
}

TEST(RecordView, RefAndEnumReadsReferenceAndEnumeration) {
    using E = std::optional<std::string_view>;
    struct Case {
        std::string_view args;
        bool present;
        std::uint32_t ref;
        E name;
    };
    // The reference is required and the enumeration is not. A missing, unset or badly written
    // second attribute, such as `.T` or `..`, still gives 7 with an empty name, and a good name
    // comes without its dots. An open comment after the comma declines the whole read, although a
    // text that simply stops at the comma does not.
    const Case cases[] = {
        {"(#7,.T.)", true, 7, "T"},
        {"(#7,.F.)", true, 7, "F"},
        {"( #7 , /*o*/ .REVERSE. , 1)", true, 7, "REVERSE"},
        {"(#7)", true, 7, std::nullopt},
        {"(#7,$)", true, 7, std::nullopt},
        {"(#7,*)", true, 7, std::nullopt},
        {"(#7,.T)", true, 7, std::nullopt},
        {"(#7,..)", true, 7, std::nullopt},
        {"(#7,", true, 7, std::nullopt},
        {"($,.T.)", false, 0, std::nullopt},
        {"(#7 x,.T.)", false, 0, std::nullopt},
        {"(#7/x,.T.)", false, 0, std::nullopt},
        {"(#7,/*open", false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // No `;` is appended, so the rows that are cut short really end the text.
        const std::string text = "#1=IFCFACEBOUND" + std::string(c.args);
        auto got = view(text)->ref_and_enum();
        ASSERT_EQ(got.has_value(), c.present);
        // Rows without a result have nothing more to compare; their `ref` of 0 is just a filler.
        if (!got) continue;
        EXPECT_EQ(got->first, c.ref);
        EXPECT_EQ(got->second, c.name);
    }
}

} // namespace
