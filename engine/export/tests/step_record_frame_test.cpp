// Record frames and the record index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_index.hpp"
#include "step_record_frame.hpp"

namespace {

using namespace tessik::exporter;
using namespace tessik::exporter::step_record_frame;

// Offsets in the head index the line as given, comments included. Here the '#' is at 9 and eq_at
// must be 21, behind both the id and the comment that follows it. The plain find calls can serve
// as expected values because no comment in this line holds a '=' or a '('.
TEST(RecordHead, AcceptsTriviaBetweenTheParts) {
    const std::string line = " /* x */ #12 /* y */ = /* z */ IFCWALL /* w */ ($);";
    auto head = record_head(line);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->eq_at, line.find('='));
    EXPECT_EQ(line.substr(head->name_start, head->name_end - head->name_start), "IFCWALL");
    EXPECT_EQ(head->open_paren, line.find('('));
}

TEST(RecordHead, RefusesBrokenHeads) {
    // One defect per line, in order: no digits after '#', no '=', no name, no opening parenthesis,
    // a comment that never closes, a lone '/' that starts no comment, a line ending after the id,
    // and no '#'.
    const char* lines[] = {"#=IFCWALL($);", "#12 IFCWALL($);",         "#12=($);",
                           "#12=IFCWALL;",  "/* open #12=IFCWALL($);", "/ #12=IFCWALL($);",
                           "#12",           "12=IFCWALL($);"};
    for (const char* line : lines) EXPECT_FALSE(record_head(line)) << line;
}

TEST(RecordFrame, FramesRecordsWithTrailingTrivia) {
    struct Case {
        std::string line;
        bool framed;
    };
    const Case cases[] = {
        {"#1=IFCX(1);", true},       {"#1=IFCX(1) ; /* done */ ", true},
        {"#1=IFCX(1);x", false},     {"#1=IFCX(1)", false},
        {"#1=IFCX(1;", false},       {"#1=IFCX(1);/* open", false},
        {"#1=IFCX(1) junk;", false},
    };
    for (const Case& c : cases) EXPECT_EQ(record_frame(c.line).has_value(), c.framed) << c.line;
}

TEST(RecordFrame, CommentBeforeTheCloseDoesNotMoveIt) {
    const std::string line = "#1=IFCX(1,2 /* end */);";
    auto frame = record_frame(line);
    ASSERT_TRUE(frame);
    // The closing parenthesis sits at 21, right behind the comment that ends at 20. The comment
    // lies inside the argument list, so args returns it as part of the raw text.
    EXPECT_EQ(frame->close_paren, line.rfind(')'));
    EXPECT_EQ(frame->args(line), "1,2 /* end */");
}

TEST(RecordFrame, CarefulModeStripsACommentHoldingAnOpener) {
    const std::string line = "#1=IFCX(1);/* a /* b */";
    auto head = record_head(line);
    ASSERT_TRUE(head);
    EXPECT_FALSE(frame_with(line, *head, TrailingCommentMode::Fast));
    auto careful = frame_with(line, *head, TrailingCommentMode::Careful);
    ASSERT_TRUE(careful);
    EXPECT_EQ(careful->semicolon, line.find(';'));
    // record_frame takes no mode, and must reach the careful answer on its own where the fast one
    // fails.
    EXPECT_EQ(record_frame(line), careful);
}

TEST(RecordFrame, TriviaBackStepsOverBlanksAndComments) {
    struct Case {
        std::string text;
        TrailingCommentMode mode;
        // Exclusive end of the text that remains once trailing blanks and comments are dropped; 0
        // means nothing remains.
        std::size_t end;
    };
    const Case cases[] = {
        {"", TrailingCommentMode::Fast, 0},
        {"   ", TrailingCommentMode::Fast, 0},
        {"ab /* c */ ", TrailingCommentMode::Fast, 2},
        {"ab/* a /* b */", TrailingCommentMode::Fast, 6},
        {"ab/* a /* b */", TrailingCommentMode::Careful, 2},
        {"ab */", TrailingCommentMode::Fast, 5},
        {"/* x */ /* y */", TrailingCommentMode::Careful, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trivia_back(c.text, c.text.size(), c.mode), c.end) << c.text;
}

// The new arguments replace what stands between the parentheses and nothing more. The blank after
// '=', both comments and the gap before the ';' must come through byte for byte.
TEST(RecordFrame, WithArgsKeepsEverythingOutsideTheArguments) {
    const std::string line = "#1= IFCX /* k */ ('a',$) /* t */ ;";
    auto frame = record_frame(line);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->with_args(line, "'b'"), "#1= IFCX /* k */ ('b') /* t */ ;");
}

// A looser test than record_head: an id and a '=' are enough, with comments allowed around the id.
// "=anything" passes although it has no argument list, which record_head would refuse.
TEST(RecordFrame, OpensRecord) {
    EXPECT_TRUE(opens_record("#1=X(1);"));
    EXPECT_TRUE(opens_record(" /* c */ #1 /* d */ =anything"));
    EXPECT_FALSE(opens_record("#1 X"));
    EXPECT_FALSE(opens_record("#=X(1);"));
    EXPECT_FALSE(opens_record("ENDSEC;"));
}

// Stops right after the DATA opener, so each test appends its records and its own ENDSEC.
constexpr const char* HEAD = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";

// When #5 comes a second time its first place is given up: the order goes from 5, 6 to 6, 5, and
// then 7 is added. The callback still sees both #5 records, in file order, so code that relies on
// it must expect repeated ids.
TEST(RecordIndex, RepeatedIdKeepsItsLastRecordsPlace) {
    const std::string file =
        std::string(HEAD) + "#5=IFCA(1);\n#6=IFCB(2);\n#5=IFCC(3);\n#7=IFCD(4);\nENDSEC;\n";
    std::vector<std::uint32_t> visited;
    auto index = step_index::RecordIndex::build(
        file, [&](std::string_view, std::uint32_t id, std::size_t) { visited.push_back(id); });
    EXPECT_EQ(index.order, (std::vector<std::uint32_t>{6, 5, 7}));
    EXPECT_EQ(index.duplicates, (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(index.record(file, 5), std::optional<std::string_view>("#5=IFCC(3);"));
    EXPECT_EQ(index.max_id, 7u);
    EXPECT_EQ(visited, (std::vector<std::uint32_t>{5, 6, 5, 7}));
}

// One entry goes into duplicates for each repeat, not for each id: three records of #2 give two
// entries. #2 ends behind #1 because its last record does.
TEST(RecordIndex, IdSeenThreeTimesIsListedTwice) {
    const std::string file =
        std::string(HEAD) + "#2=IFCA(1);\n#2=IFCA(2);\n#1=IFCB(1);\n#2=IFCA(3);\nENDSEC;\n";
    auto index = step_index::RecordIndex::build(file);
    EXPECT_EQ(index.order, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(index.duplicates, (std::vector<std::uint32_t>{2, 2}));
}

TEST(RecordIndex, EmptyAndHeaderlessFiles) {
    auto empty = step_index::RecordIndex::build(std::string(HEAD) + "ENDSEC;\n");
    EXPECT_TRUE(empty.order.empty());
    EXPECT_TRUE(empty.duplicates.empty());
    EXPECT_EQ(empty.span_count(), 0u);
    EXPECT_FALSE(empty.span(0));
    EXPECT_EQ(empty.max_id, 0u);
    // Without a DATA opener the scan starts at the first byte.
    auto bare = step_index::RecordIndex::build("#3=IFCA(1);\n#9=IFCB(#3);\n");
    // The #3 inside the arguments of #9 is a reference, not a record, and adds nothing to the
    // order.
    EXPECT_EQ(bare.order, (std::vector<std::uint32_t>{3, 9}));
    EXPECT_EQ(bare.max_id, 9u);
}

// Far-apart ids leave the direct array for the map; both answer alike.
TEST(RecordIndex, SparseAndDenseIdsAnswerAlike) {
    // 4294967295 is the largest value a 32-bit unsigned id can hold. 4000000000 occurs twice, so
    // the rules for repeated ids are tested on a far-off id as well as on the small ones above.
    const std::string file = std::string(HEAD) +
                             "#1=IFCA(1);\n#4000000000=IFCB(2);\n#2=IFCC(3);\n"
                             "#4000000000=IFCD(4);\n#4294967295=IFCE(5);\nENDSEC;\n";
    auto index = step_index::RecordIndex::build(file);
    EXPECT_EQ(index.order, (std::vector<std::uint32_t>{1, 2, 4000000000u, 4294967295u}));
    EXPECT_EQ(index.duplicates, (std::vector<std::uint32_t>{4000000000u}));
    EXPECT_EQ(index.record(file, 4000000000u),
              std::optional<std::string_view>("#4000000000=IFCD(4);"));
    EXPECT_EQ(index.record(file, 2), std::optional<std::string_view>("#2=IFCC(3);"));
    // Misses on both sides: 3 lies just past the small ids, and 4000000001 directly after a large
    // one that exists. Neither may yield a neighbour's span.
    EXPECT_FALSE(index.span(3));
    EXPECT_FALSE(index.span(4000000001u));
    EXPECT_EQ(index.max_id, 4294967295u);
}

} // namespace
