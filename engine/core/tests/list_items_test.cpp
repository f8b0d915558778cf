#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessik/core/parser/scanner/scanner_attributes.hpp"

namespace {

using namespace tessik::core::parser::scanner::scanner_attributes;

// Iterates from just after the first byte ("(") of `list` and records every item.
struct Walk {
    std::vector<std::string> items;
    std::uint8_t finished;
    bool at_first;
};

Walk walk_after_paren(std::string_view list) {
    StepListItems it{list, 1, StepListItems::OPEN, true};
    Walk w;
    while (auto item = it.next()) w.items.emplace_back(*item);
    w.finished = it.finished;
    w.at_first = it.at_first;
    // Further calls keep answering nothing.
    EXPECT_FALSE(it.next().has_value());
    return w;
}

TEST(ListItems, ItemsAreTrimmedAndSplitAtTopLevelCommas) {
    struct Case {
        std::string_view list;
        std::vector<std::string> items;
        std::uint8_t finished;
    };
    const Case cases[] = {
        {"(#1, (2,3) ,'a,b' , $ )", {"#1", "(2,3)", "'a,b'", "$"}, StepListItems::CLOSED},
        {"()", {}, StepListItems::CLOSED},
        {"( )", {}, StepListItems::CLOSED},
        {"( /*c*/ )", {}, StepListItems::CLOSED},
        {"(1,)", {"1", ""}, StepListItems::CLOSED},
        {"(,1)", {"", "1"}, StepListItems::CLOSED},
        {"( a /* x */ , b )", {"a", "b"}, StepListItems::CLOSED},
        {"( a /* x */ b )", {"a /* x */ b"}, StepListItems::CLOSED},
        {"(a(b,c)d, e)", {"a(b,c)d", "e"}, StepListItems::CLOSED},
        {"('it''s',x)", {"'it''s'", "x"}, StepListItems::CLOSED},
        {"('a\\S\\'b',c)", {"'a\\S\\'b'", "c"}, StepListItems::CLOSED},
        {"(a/b,c)", {"a/b", "c"}, StepListItems::CLOSED},
        {"('(/*',x)", {"'(/*'", "x"}, StepListItems::CLOSED},
        {"(a,b", {"a"}, StepListItems::STOPPED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        auto w = walk_after_paren(c.list);
        EXPECT_EQ(w.items, c.items);
        EXPECT_EQ(w.finished, c.finished);
    }
}

TEST(ListItems, EmptyItemsAreViewsAtTheirSeparator) {
    const std::string_view text = "(,1,)";
    StepListItems it{text, 1, StepListItems::OPEN, true};
    auto first = it.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data(), text.data() + 1);
    EXPECT_TRUE(first->empty());
    ASSERT_TRUE(it.next());
    auto last = it.next();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->data(), text.data() + 4);
    EXPECT_TRUE(last->empty());
}

TEST(ListItems, OpenStringOrCommentStopsBeforeTheFirstSeparator) {
    for (std::string_view list : {"(a", "('ab", "(a /*x", "(a /*"}) {
        SCOPED_TRACE(list);
        auto w = walk_after_paren(list);
        EXPECT_TRUE(w.items.empty());
        EXPECT_EQ(w.finished, StepListItems::STOPPED);
        EXPECT_TRUE(w.at_first);
    }
}

TEST(ListItems, OfListAndOfRecordFindTheOpeningParenthesis) {
    struct Case {
        std::string_view text;
        bool record;
        std::optional<std::size_t> pos;
    };
    const Case cases[] = {
        {"  (1)", false, 3},
        {"x(1)", false, std::nullopt},
        {"/x(1)", false, std::nullopt},
        {"", false, std::nullopt},
        {"/*c", false, std::nullopt},
        {"#5=A/B(1);", true, 7},
        {"#5=A/*(*/(1);", true, 10},
        {"#5=A;", true, std::nullopt},
        {"/*(*/#5=A(1);", true, 10},
        {"#5=A/*(", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto it = c.record ? StepListItems::of_record(c.text) : StepListItems::of_list(c.text);
        ASSERT_EQ(it.has_value(), c.pos.has_value());
        if (!it) continue;
        EXPECT_EQ(it->pos, *c.pos);
        EXPECT_EQ(it->finished, StepListItems::OPEN);
        EXPECT_TRUE(it->at_first);
    }
}

// The range table of split_top_level_ranges lives with the header reader tests.
TEST(TopLevelSplit, TextViewsFollowTheRanges) {
    const std::string_view text = " 'a,b' , (1,2),, x ";
    auto parts = split_top_level_args_str(text);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "'a,b'");
    EXPECT_EQ(parts[1], "(1,2)");
    EXPECT_EQ(parts[2], "");
    EXPECT_EQ(parts[3], "x");
    EXPECT_EQ(parts[0].data(), text.data() + 1);
}

TEST(AttributePresence, NullEmptyAndUnclosedAttributesAreAbsent) {
    struct Case {
        std::string_view record;
        std::size_t n;
        bool present;
    };
    const Case cases[] = {
        {"#1=A($,#2);", 0, false},
        {"#1=A($,#2);", 1, true},
        {"#1=A($,#2);", 2, false},
        {"#1=A(,#2);", 0, false},
        {"#1=A($x,#2);", 0, false},
        {"#1=A('',#2);", 0, true},
        {"#1=A(*,#2);", 0, true},
        {"#1=A((),#2);", 0, true},
        {"#1=A($,#2", 1, false},
        {"#1=A(#2)", 0, true},
        {" /*(*/ #1=A(#2);", 0, true},
        {"#1=A/*(*/(#2);", 0, true},
        {"#1=A;", 0, false},
        {"#1=A(#2,'open);", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.record << " n=" << c.n);
        EXPECT_EQ(nth_attribute_is_present(c.record, c.n), c.present);
    }
}

} // namespace

namespace {

using tessik::core::parser::scanner::scanner_attributes::collect_list_numbers;
using tessik::core::parser::scanner::scanner_attributes::StepListItems;

TEST(ListNumbers, NumericItemsAreCollectedInOrder) {
    struct Case {
        std::string_view list;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"(1., 2, 'x', -3.5E1, $)", {1, 2, -35}},
        {"()", {}},
        {"(1.E400, 1 2, (3.), 4.)", {4}},
        {"(5.,", {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        auto items = StepListItems::of_list(c.list);
        ASSERT_TRUE(items);
        EXPECT_EQ(collect_list_numbers(*items), c.values);
    }
}

} // namespace
