// The text primitives every STEP writer shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_slot.hpp"
#include "step_text.hpp"

namespace {

using namespace tessik::exporter;
using step_text::RefSpan;

TEST(StepTextEscape, EachCharacterGetsItsOwnDirective) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"it's", "it''s"},
        {"a\\b", "a\\\\b"},
        {"caf\xC3\xA9", "caf\\X2\\00E9\\X0\\"},
        {"\n", "\\X2\\000A\\X0\\"},
        {"\x7F", "\\X2\\007F\\X0\\"},
        {"\xC3\xA9\xC3\xA8", "\\X2\\00E9\\X0\\\\X2\\00E8\\X0\\"},
        {"\xF0\x9F\x98\x80", "\\X4\\0001F600\\X0\\"},
        {"plain ~ text", "plain ~ text"},
        // A byte that begins no valid sequence stands for U+FFFD.
        {"a\xFFz", "a\\X2\\FFFD\\X0\\z"},
    };
    for (const Case& c : cases) EXPECT_EQ(step_text::escape(c.in), c.out) << c.in;
    EXPECT_EQ(step_text::quoted(""), "''");
    EXPECT_EQ(step_text::quoted("O'Neil"), "'O''Neil'");
}

// Drains the walk into a vector so that the tests can count and index the spans.
std::vector<RefSpan> spans_of(std::string_view text) {
    std::vector<RefSpan> out;
    for (const RefSpan& s : step_text::ref_spans(text)) out.push_back(s);
    return out;
}

// The record's own id counts as a span too, so #10 comes first. Ends are exclusive: "#10" runs
// from 0 to 3.
TEST(StepTextRefSpans, SkipsStringsAndCommentsAndKeepsTextOrder) {
    const std::string line = "#10=IFCX('see #11',#12,/* #13 */#14);";
    const auto spans = spans_of(line);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0], (RefSpan{10u, 0, 3}));
    EXPECT_EQ(spans[1], (RefSpan{12u, line.find("#12"), line.find("#12") + 3}));
    EXPECT_EQ(spans[2], (RefSpan{14u, line.find("#14"), line.find("#14") + 3}));
}

TEST(StepTextRefSpans, EdgeCases) {
    struct Case {
        std::string text;
        // An empty entry stands for a span that was found but whose number does not fit in 32
        // bits.
        std::vector<std::optional<std::uint32_t>> ids;
    };
    // A '#' without digits is no reference. 4294967295 still fits; one more does not, yet its span
    // is reported without an id, so a caller can tell it from plain text. Double quotes do not
    // open a string here, so the #3 between them is found.
    const Case cases[] = {
        {"#abc", {}},
        {"(#1,#", {1u}},
        {"#00012", {12u}},
        {"#4294967295,#4294967296,#99999999999", {4294967295u, std::nullopt, std::nullopt}},
        // "\S\'" is a character of the string, not its end.
        {"'a\\S\\' #5',#6", {6u}},
        {"'it''s #7',#8", {8u}},
        // An unclosed string or comment ends the walk.
        {"#1,'#2", {1u}},
        {"#1,/* #2", {1u}},
        {"\"#3\",#4", {3u, 4u}},
    };
    for (const Case& c : cases) {
        std::vector<std::optional<std::uint32_t>> ids;
        for (const RefSpan& s : spans_of(c.text)) ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids) << c.text;
    }
    // The id reads as 12, but the span covers the zeros as well, so replacing the span leaves no
    // stray digits.
    const auto zeros = spans_of("#00012");
    ASSERT_EQ(zeros.size(), 1u);
    EXPECT_EQ(zeros[0].end, 6u);
}

// Everything before the '=' is replaced by the new id, which drops comments there, and the text
// after it is kept. Trailing blanks are trimmed, including the two-byte no-break space, but a
// trailing comment stays. Lines that are no record head come back untouched, without even the
// trim.
TEST(StepTextRenumber, KeepsFromTheEqualsOn) {
    struct Case {
        std::string line;
        std::uint32_t id;
        std::string out;
    };
    const Case cases[] = {
        {"#12=IFCWALL('x',$);", 99, "#99=IFCWALL('x',$);"},
        {"  /* c */ #12 /* d */ = IFCWALL($);  \t", 7, "#7= IFCWALL($);"},
        {"#12=IFCWALL($); /* tail */\xC2\xA0", 7, "#7=IFCWALL($); /* tail */"},
        // Not a record head: unchanged, trailing blanks included.
        {"#12 IFCWALL($);  ", 7, "#12 IFCWALL($);  "},
        {"#=IFCWALL($);", 7, "#=IFCWALL($);"},
        {"#12=($);", 7, "#12=($);"},
        {"#12=IFCWALL;", 7, "#12=IFCWALL;"},
    };
    for (const Case& c : cases) EXPECT_EQ(step_text::renumber(c.line, c.id), c.out) << c.line;
}

TEST(StepTextAttributeOf, ReturnsTheRawSlot) {
    const std::string line = "#1=IFCX( 'a,b' , (1,2),#3);";
    // Slots count from zero and keep their blanks. The comma inside the string and the one inside
    // the list do not split, so this line has three slots and index 3 gives nothing.
    EXPECT_EQ(step_text::attribute_of(line, 0), std::optional<std::string>(" 'a,b' "));
    EXPECT_EQ(step_text::attribute_of(line, 1), std::optional<std::string>(" (1,2)"));
    EXPECT_EQ(step_text::attribute_of(line, 2), std::optional<std::string>("#3"));
    EXPECT_EQ(step_text::attribute_of(line, 3), std::nullopt);
    // Neither line can be framed: the first lacks its ';' and the second never closes its outer
    // list. The result is nothing, even though a reference is plainly visible.
    EXPECT_EQ(step_text::attribute_of("#1=IFCX(#3)", 0), std::nullopt);
    EXPECT_EQ(step_text::attribute_of("#1=IFCX((#3);", 0), std::nullopt);
}

TEST(StepTextSubstitute, ReplacesOnlyWholeReferencesOutsideStrings) {
    struct Case {
        std::string attr;
        std::optional<std::string> out;
    };
    // References are compared by number, so #120 is not taken for #12, while #0012 is and comes
    // out as #40 without its zeros. An empty result means no replacement took place, which differs
    // from returning the same text.
    const Case cases[] = {
        {"#12", "#40"},
        {"(#12,#120,#12)", "(#40,#120,#40)"},
        {"('#12',#12)", "('#12',#40)"},
        {"(#120,'#12')", std::nullopt},
        {"/* #12 */$", std::nullopt},
        {"#0012", "#40"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(step_text::substitute_ref_in_attr(c.attr, 12, 40), c.out) << c.attr;
}

TEST(StepSlotSplit, CountsNestedListsAndStringsAsOneSlot) {
    using V = std::optional<std::vector<std::string>>;
    EXPECT_EQ(step_slot::split_top_level_args(""), V(std::vector<std::string>{}));
    // A blank argument list has zero slots, not one blank slot. Unbalanced parentheses give no
    // list at all, so callers can tell the two apart.
    EXPECT_EQ(step_slot::split_top_level_args("  "), V(std::vector<std::string>{}));
    EXPECT_EQ(step_slot::split_top_level_args("'a,b', (1,(2,3)) ,$"),
              V(std::vector<std::string>{"'a,b'", " (1,(2,3)) ", "$"}));
    EXPECT_EQ(step_slot::split_top_level_args("(1,2"), std::nullopt);
    EXPECT_EQ(step_slot::split_top_level_args("1,2)"), std::nullopt);
}

// Values are spliced raw into a record: what the checks accept must stay inside its slot for
// the reference walk and every reader that cuts records at line ends.
TEST(StepSlotEditValue, RefusesWhatCouldLeaveItsSlot) {
    struct Case {
        std::string value;
        bool accepted;
    };
    const Case cases[] = {
        {"IFCLABEL('x')", true},
        {"'it''s'", true},
        {"(#1,#2)", true},
        {".T.", true},
        {"12.5", true},
        {"$", true},
        {"'a\\S\\'');#9=IFCWALL(", false},
        {"$);#9=IFCWALL(", false},
        {"'line\nbreak'", false},
        {"'tab\there'", false},
        {"'a /* b'", false},
        {"/* c */ 1", false},
        {"", false},
        {"1,2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(step_slot::is_acceptable_edit_value(c.value), c.accepted) << c.value;
}

// A null pointer stands for no edits, and two of them give no map at all. Slot 2 is in both maps,
// so "#5" from the second replaces "$"; slots found in one map are carried over.
TEST(StepTextMergeEdits, SecondMapWins) {
    const step_text::EditMap a{{0, "'a'"}, {2, "$"}};
    const step_text::EditMap b{{2, "#5"}, {3, "1"}};
    EXPECT_EQ(step_text::merge_edits(nullptr, nullptr), std::nullopt);
    EXPECT_EQ(step_text::merge_edits(&a, nullptr), a);
    EXPECT_EQ(step_text::merge_edits(nullptr, &b), b);
    EXPECT_EQ(step_text::merge_edits(&a, &b),
              (step_text::EditMap{{0, "'a'"}, {2, "#5"}, {3, "1"}}));
}

TEST(StepTextApplyEdits, ReplacesSlotsAndCountsWhatItCannotApply) {
    struct Case {
        std::string line;
        step_text::EditMap edits;
        std::string out;
        std::uint64_t failures;
    };
    // The blanks around 'a' belong to its slot and go with it. An edit to slot 7 of a four-slot
    // record counts as one failure, while the edit to slot 1 beside it still applies. A line that
    // cannot be framed stays as it was and its edit is counted.
    const Case cases[] = {
        {"#1=IFCX( 'a' ,#2,$) /* c */;", {{0, "'b'"}}, "#1=IFCX('b',#2,$) /* c */;", 0},
        {"#1=IFCX('a',#2,$,$);", {{1, "#3"}, {7, "1"}}, "#1=IFCX('a',#3,$,$);", 1},
        {"#1=IFCX('a',#2)", {{0, "'b'"}}, "#1=IFCX('a',#2)", 1},
        {"#1=IFCX('a,#2);", {{0, "'b'"}}, "#1=IFCX('a,#2);", 1},
    };
    for (const Case& c : cases) {
        // Declared anew for each case, so no count carries over from the line before.
        std::uint64_t failures = 0;
        EXPECT_EQ(step_text::apply_attr_mutations_counted(c.line, c.edits, failures), c.out)
            << c.line;
        EXPECT_EQ(failures, c.failures) << c.line;
    }
}

TEST(StepTextUtf8, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(step_text::utf8_lossy("ok"), "ok");
    EXPECT_EQ(step_text::utf8_lossy("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(step_text::utf8_lossy("a\xC3"), "a\xEF\xBF\xBD");
    // These three bytes would encode a surrogate, which UTF-8 forbids. Each byte is replaced
    // separately, hence three replacement characters, whereas the cut-off sequence above gives
    // one.
    EXPECT_EQ(step_text::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
