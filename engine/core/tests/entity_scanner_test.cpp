/*
 * Runs the entity scanner over small buffers and over real models, and compares the records and
 * the noted starts it gives with expected ones. One table of inputs feeds three tests: each input
 * is scanned alone, then padded so that it sits on a line after another record, then with a pause
 * tried at each offset. A shared helper drains a scanner, checks what must hold for each entity
 * and returns owning copies that can be compared as whole vectors. Further tests call the helpers
 * for data section start, record closing, string ends and resynchronising directly. The last test
 * uses the decoder's string lexer as the reference for where a record's string closes.
 */
#include "tessik/core/parser/scanner.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/tokenizer.hpp"
#include "test_support.hpp"

#include <random>

using namespace tessik::core::parser;

namespace {

// An owning copy of a scanned entity. The scanner's keyword normally points into the scanned
// bytes, so it is copied into a string here and the record can outlive the buffer. The span is
// half open: start is the offset of '#' and end is one past the ';'.
struct Rec {
    std::uint32_t id;
    std::string keyword;
    std::size_t start;
    std::size_t end;
    bool operator==(const Rec&) const = default;
};

// Lets the test library print a record in a failed comparison, in place of a dump of its raw
// bytes. It sits in the same namespace as Rec so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << "(#" << r.id << " '" << r.keyword << "' " << r.start << ".." << r.end << ")";
}

// Result of one full scan. Both note lists hold offsets into the scanned bytes: an oversized entry
// is the '#' of a record whose id does not fit 32 bits, a malformed entry is the '#' of a dropped
// record or the start of a comment that never closes.
struct ScanOutcome {
    std::vector<Rec> records;
    std::vector<std::size_t> oversized;
    std::vector<std::size_t> malformed;
};

// Scans from offset 0 and checks the invariants every pass must keep: increasing, disjoint
// spans inside the bytes, a keyword that views the bytes of its record, and an end that stays
// final (further calls add nothing and keep the position).
ScanOutcome scan_all(std::string_view bytes) {
    EntityScanner scanner(bytes, 0);
    ScanOutcome out;
    // End of the previous record. Zero suits the first turn, since no start can lie below it.
    std::size_t last_end = 0;
    while (auto e = scanner.next_entity()) {
        // Equality is allowed because records may touch: in "#1=X(1);#2=Y(2);" the first ends at 8
        // and the second starts at 8.
        EXPECT_LE(last_end, e->start);
        EXPECT_LT(e->start, e->end);
        EXPECT_LE(e->end, bytes.size());
        EXPECT_EQ(bytes[e->start], '#');
        EXPECT_EQ(bytes[e->end - 1], ';');
        // A keyword that is not valid UTF-8 comes back as the text UNKNOWN, which does not lie in
        // the scanned bytes, so the two pointer checks would not hold for it.
        if (e->keyword != "UNKNOWN") {
            EXPECT_GE(e->keyword.data(), bytes.data() + e->start);
            EXPECT_LE(e->keyword.data() + e->keyword.size(), bytes.data() + e->end);
        }
        last_end = e->end;
        out.records.push_back({e->id, std::string(e->keyword), e->start, e->end});
    }
    // Taken after the first empty result, as the reference for the repeated calls below.
    const std::size_t pos = scanner.position();
    const std::size_t noted = scanner.malformed_starts().size();
    for (int again = 0; again < 2; ++again) {
        EXPECT_FALSE(scanner.next_entity().has_value());
        EXPECT_EQ(scanner.position(), pos);
        EXPECT_EQ(scanner.malformed_starts().size(), noted);
    }
    // The cases scanned here expect at most one start per list, far from the number at which the
    // scanner begins to leave starts out.
    out.oversized = tessik::test::kept(scanner.oversized_starts());
    out.malformed = tessik::test::kept(scanner.malformed_starts());
    return out;
}

// One input and all that a scan from offset 0 must give for it. The offsets count from the first
// byte of the text, so a test that puts something in front has to shift them.
struct Case {
    const char* name;
    std::string text;
    std::vector<Rec> records;
    std::vector<std::size_t> oversized;
    std::vector<std::size_t> malformed;
};

// Inputs with what the scanner must find in them, as whole buffers.
std::vector<Case> record_cases() {
    // In the first row "#1=IFCWALL('a',$);" has 18 bytes, so its record is 0..18. A row with an
    // empty record list and a note means the input was dropped. Rows with neither a record nor a
    // note for some '#' show text that does not count as a record start, such as "# 5=X(1);" or a
    // digit after '='. The built rows at the end place bytes around offset 64: with 55 letters the
    // quotes fall on offsets 61, 63 and 65.
    return {
        {"plain record", "#1=IFCWALL('a',$);", {{1, "IFCWALL", 0, 18}}, {}, {}},
        {"comments in head and tail",
         "#1 /*c*/ = /*d*/ IFCX (1) /*e*/ ;",
         {{1, "IFCX", 0, 33}},
         {},
         {}},
        {"complex instance has an empty keyword",
         "#12=(IFCA(1)IFCB(2));",
         {{12, "", 0, 21}},
         {},
         {}},
        {"user-defined entity", "#5=!MYTYPE(1);", {{5, "!MYTYPE", 0, 14}}, {}, {}},
        {"lower-case keyword kept", "#5=ifcwall(1);", {{5, "ifcwall", 0, 14}}, {}, {}},
        {"keyword runs to the end without a parenthesis",
         "#1=IFCX);",
         {{1, "IFCX);", 0, 9}},
         {},
         {}},
        {"largest id", "#4294967295=X(1);", {{4294967295u, "X", 0, 17}}, {}, {}},
        {"id above 32 bits is skipped and noted",
         "#4294967296=X(1);#2=Y(2);",
         {{2, "Y", 17, 25}},
         {0},
         {}},
        {"doubled quote and ';' in a string", "#1=X('it''s',';');", {{1, "X", 0, 18}}, {}, {}},
        {"escaped quote", "#1=X('a\\S\\'b');", {{1, "X", 0, 15}}, {}, {}},
        // Escapes pair left to right, as the decoder reads them: the string holds a backslash
        // and "S\", and its quote closes it.
        {"escaped backslash before S",
         "#1=X('\\\\S\\');#2=Y(1);",
         {{1, "X", 0, 13}, {2, "Y", 13, 21}},
         {},
         {}},
        {"a pair then an escaped quote", "#1=X('\\\\\\S\\'b');", {{1, "X", 0, 16}}, {}, {}},
        {"hex run closed before an escaped quote",
         "#1=X('\\X2\\0041\\X0\\\\S\\'b');",
         {{1, "X", 0, 26}},
         {},
         {}},
        {"unescaped quote drops the record", "#1=X('it's');#2=Y(1);", {{2, "Y", 13, 21}}, {}, {0}},
        {"line feed then quote begins the next string",
         "#1=X('a'\n'b');",
         {{1, "X", 0, 14}},
         {},
         {}},
        {"space between two strings drops the record", "#1=X('a' 'b');", {}, {}, {0}},
        {"vertical tab after a dropped record",
         "#1=X('it's');\v#2=Y(1);",
         {{2, "Y", 14, 22}},
         {},
         {0}},
        {"form feed after a dropped record",
         "#1=X('it's');\f #2=Y(1);",
         {{2, "Y", 15, 23}},
         {},
         {0}},
        {"record meeting the next '='", "#1=X(1)\n#2=Y(2);", {{2, "Y", 8, 16}}, {}, {0}},
        {"unbalanced record resumes after its '#'",
         "#1=X(1,2;\n#2=Y(2);",
         {{2, "Y", 10, 18}},
         {},
         {0}},
        {"unterminated string ends the scan", "#1=X('never closed);\n#2=Y(2);", {}, {}, {0}},
        {"unterminated comment after the last record",
         "#1=X(1);\n/* never closed",
         {{1, "X", 0, 8}},
         {},
         {9}},
        {"unterminated comment in the head", "#1=/*x", {}, {}, {3}},
        {"'#' in free text", "# 5=X(1);#A #1=Y(1);", {{1, "Y", 12, 20}}, {}, {}},
        {"two records without a line break",
         "#1=X(1);#2=Y(2);",
         {{1, "X", 0, 8}, {2, "Y", 8, 16}},
         {},
         {}},
        {"CR LF between records",
         "#1=X(1);\r\n#2=Y(2);\r\n",
         {{1, "X", 0, 8}, {2, "Y", 10, 18}},
         {},
         {}},
        {"blank before ';'", "#1=X(1) \t;", {{1, "X", 0, 10}}, {}, {}},
        {"comment opener inside a string",
         "#1=X('/* no comment',1);#2=Y(2);",
         {{1, "X", 0, 24}, {2, "Y", 24, 32}},
         {},
         {}},
        {"';' inside a comment in the body", "#1=X(1/*;*/);", {{1, "X", 0, 13}}, {}, {}},
        {"comment hides the last parenthesis", "#1=X(1/*)*/;", {}, {}, {0}},
        {"slash that is no comment", "#1=X('a/b',2/3);", {{1, "X", 0, 16}}, {}, {}},
        {"head with a digit after '='", "#1=5;#2=Y(2);", {{2, "Y", 5, 13}}, {}, {}},
        {"invalid UTF-8 keyword", "#1=IFC\xff(1);", {{1, "UNKNOWN", 0, 11}}, {}, {}},
        {"valid UTF-8 keyword", "#1=IFC\xc3\x84(1);", {{1, "IFC\xc3\x84", 0, 12}}, {}, {}},
        {"comment between records",
         "#1=X(1);/* #9=Z(9); */#2=Y(2);",
         {{1, "X", 0, 8}, {2, "Y", 22, 30}},
         {},
         {}},
        {"keyword stops at a comment", "#1=IFCX/*k*/(1);", {{1, "IFCX", 0, 16}}, {}, {}},
        {"empty input", "", {}, {}, {}},
        {"one blank after '='", "#1= IFCX(1);", {{1, "IFCX", 0, 12}}, {}, {}},
        {"two blanks after '='", "#1=  IFCX(1);", {{1, "IFCX", 0, 13}}, {}, {}},
        {"seven-digit id", "#1234567=X(1);", {{1234567, "X", 0, 14}}, {}, {}},
        {"eight-digit id", "#12345678=X(1);", {{12345678, "X", 0, 15}}, {}, {}},
        {"blank between string list and ';'", "#1=X('a',$) ;", {{1, "X", 0, 13}}, {}, {}},
        {"comment after a string", "#1=X('a'/*c*/,1);", {{1, "X", 0, 17}}, {}, {}},
        {"first body stop far from the head",
         "#1=X(" + std::string(80, '1') + ");",
         {{1, "X", 0, 87}},
         {},
         {}},
        {"string across a block edge",
         "#1=X('" + std::string(70, 'a') + "',1);",
         {{1, "X", 0, 81}},
         {},
         {}},
        {"quote at a block edge",
         "#1=X('" + std::string(55, 'a') + "','b');",
         {{1, "X", 0, 68}},
         {},
         {}},
    };
}

TEST(EntityScanner, RecordsAndNotesPerInput) {
    for (const auto& c : record_cases()) {
        // Names the row in each failure, including those raised inside scan_all, whose own lines
        // are the same for every input.
        SCOPED_TRACE(c.name);
        const auto got = scan_all(c.text);
        EXPECT_EQ(got.records, c.records);
        EXPECT_EQ(got.oversized, c.oversized);
        EXPECT_EQ(got.malformed, c.malformed);
    }
}

TEST(EntityScanner, RecordsAfterALineBreakAndFarFromTheEndReadAlike) {
    // The usual record on the line after another, with room behind it, takes a path of its own;
    // every input must still give what it gives alone, moved by the record and line break in
    // front of it. The blanks behind it end no string or comment and start no record.
    for (const std::string separator : {"\n", "\r\n"}) {
        // The separator changes the shift, so both forms run through the complete table: 11 bytes
        // in front with LF, 12 with CR LF.
        for (const auto& c : record_cases()) {
            SCOPED_TRACE(std::string(c.name) +
                         (separator.size() == 1 ? " after LF" : " after CR LF"));
            const std::string front = "#9=PAD(0);" + separator;
            // Added to each expected offset. The plain record at 0..18 becomes 11..29 after LF and
            // 12..30 after CR LF.
            const std::size_t shift = front.size();
            const auto got = scan_all(front + c.text + std::string(200, ' '));
            // The record in front must come out untouched even when the input behind it is
            // dropped, so the expected list starts with it. It spans the 10 bytes of "#9=PAD(0);"
            // without the line break.
            std::vector<Rec> records{{9, "PAD", 0, 10}};
            for (const auto& r : c.records)
                records.push_back({r.id, r.keyword, r.start + shift, r.end + shift});
            std::vector<std::size_t> oversized, malformed;
            for (auto at : c.oversized) oversized.push_back(at + shift);
            for (auto at : c.malformed) malformed.push_back(at + shift);
            EXPECT_EQ(got.records, records);
            EXPECT_EQ(got.oversized, oversized);
            EXPECT_EQ(got.malformed, malformed);
        }
    }
}

TEST(EntityScanner, ExpressIdsOfEveryLength) {
    // Ids of one to ten digits, far from and close to the end of the bytes.
    const std::uint32_t ids[] = {7,       42,       305,       4096,       10001,      123456,
                                 1234567, 12345678, 123456789, 1234567890, 4294967295u};
    // The values are chosen by digit count and end with the largest one that fits 32 bits, so an
    // id read in groups of digits is tried with full and partly filled groups.
    for (std::uint32_t id : ids) {
        // With the first tail only six bytes follow the id, with the second there are many more.
        // The id must read the same in both, whatever way the scanner takes near the end of its
        // input.
        for (const char* tail : {"=X(1);", "=X(1);\n#1=PADDING_TO_MAKE_THE_BUFFER_LONG(1);"}) {
            const std::string text = "#" + std::to_string(id) + tail;
            SCOPED_TRACE(text);
            const auto got = scan_all(text);
            // Fatal, because front() on an empty vector is undefined.
            ASSERT_FALSE(got.records.empty());
            // Only the first record is compared, since the longer tail adds a second one.
            EXPECT_EQ(got.records.front().id, id);
            EXPECT_EQ(got.records.front().keyword, "X");
        }
    }
    // Leading zeros count towards the span but not the value: one '#', eight digits and six more
    // bytes give 0..15 with id 1. The twelve-digit id below shows that the limit is on the value,
    // not on the number of digits.
    EXPECT_EQ(scan_all("#00000001=X(1);").records, (std::vector<Rec>{{1, "X", 0, 15}}));
    EXPECT_EQ(scan_all("#000000000012=X(1);").records, (std::vector<Rec>{{12, "X", 0, 19}}));
}

// The expected value is the offset just past the ';' that closes the DATA keyword, or its
// parameter list if it has one. Zero stands for no usable section. In the plain row HEADER; takes
// 7 bytes, ENDSEC; 7 and DATA; 5, which gives 19.
TEST(EntityScanner, DataSectionStart) {
    // 262144 blanks are 256 KiB. With 14 bytes of header in front, DATA starts at offset 262158
    // and the search is expected to have given up before it, hence 0 although the word is there.
    std::string far_data(262144, ' ');
    far_data = "HEADER;ENDSEC;" + far_data + "DATA;#1=X(1);";
    struct StartCase {
        const char* name;
        std::string text;
        std::size_t start;
    };
    const StartCase cases[] = {
        {"plain", "HEADER;ENDSEC;DATA;#1=X(1);", 19},
        {"DATA; in a header string and a comment",
         "HEADER;FILE_NAME('DATA;');/* DATA; */ENDSEC;data;#1=X(1);", 49},
        {"DATA with parameters", "DATA ('x',(1));#1=X(1);", 15},
        {"DATA with parameters and a comment before ';'", "DATA ('x') /*c*/ ;", 18},
        {"DATA parameters never closed", "DATA ('x';", 0},
        {"no ';' after the parameters", "DATA ('x') #1=X(1);", 0},
        {"DATA as part of a word", "METADATA;", 0},
        {"no DATA at all", "#1=X(1);", 0},
        {"DATA after 256 KiB", far_data, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lower-case row passes only if the keyword is matched without regard to case, and the
        // row with METADATA only if a match inside a longer word is refused.
        EXPECT_EQ(scanner_header::data_section_start(c.text), c.start);
    }
}

TEST(EntityScanner, DefaultStartSkipsTheHeader) {
    // The header string holds text shaped like a record. It must not be returned, so the
    // constructor without an offset has to begin behind DATA;.
    const std::string text = "HEADER;FILE_NAME('#1=H(1);');ENDSEC;DATA;#7=X(1);ENDSEC;END-ISO;";
    EntityScanner scanner(text);
    auto e = scanner.next_entity();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, 7u);
    // ENDSEC; and END-ISO; follow the last record. They must produce neither a record nor a note.
    EXPECT_FALSE(scanner.next_entity());
    EXPECT_TRUE(scanner.malformed_starts().empty());
    // A start offset beyond the bytes is brought back to their size, so the scanner begins at its
    // end and reads nothing out of range.
    EXPECT_EQ(EntityScanner(text, 10000).position(), text.size());
}

// The view starts at the keyword, behind the '=' of the record. The end is one past the
// parenthesis that balances the first one, and the ';' is not part of it: in "X(1,(2));" that
// parenthesis is at 7, so the end is 8. A further ')' changes nothing, which is why "X(1));" ends
// at 4.
TEST(ScannerRecovery, CloseStepRecordOutcomes) {
    using lexical::CloseOutcome;
    struct CloseCase {
        std::string_view view;
        CloseOutcome outcome;
        std::size_t end;
    };
    // Unterminated is kept for a string or comment that runs out of bytes. Open parentheses, a
    // missing list or two strings parted by a blank give Undecided. Two strings parted by a line
    // break go on, so that row closes at 11.
    const CloseCase cases[] = {
        {"X(1,(2));", CloseOutcome::Closed, 8},
        {"X(1,2;\n#2=Y(2);", CloseOutcome::Undecided, 0},
        {"X(1));", CloseOutcome::Closed, 4},
        {")", CloseOutcome::Undecided, 0},
        {"X('a)b'));", CloseOutcome::Closed, 8},
        {"X('never", CloseOutcome::Unterminated, 0},
        {"X(/* never", CloseOutcome::Unterminated, 0},
        {"X('a' 'b'));", CloseOutcome::Undecided, 0},
        {"X('a'\r\n'b'));", CloseOutcome::Closed, 11},
        {"X(1/2)", CloseOutcome::Closed, 6},
        {"X(1", CloseOutcome::Undecided, 0},
        {"X('a'", CloseOutcome::Undecided, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.view));
        const auto r = lexical::close_step_record(c.view);
        EXPECT_EQ(r.outcome, c.outcome);
        // The end has a meaning only for a closed record; the zeros in the other rows are
        // placeholders.
        if (c.outcome == CloseOutcome::Closed) {
            EXPECT_EQ(r.end, c.end);
        }
    }
}

TEST(ScannerRecovery, StringParameterEndAndResync) {
    using record_strings::StringEnd;
    // A quote ends its string when a ',' or ')' follows, with blanks and whole comments skipped on
    // the way, or when line breaks lead to another quote. Bytes that run out first give NotAnEnd,
    // unless they run out inside a comment, which gives Unterminated.
    struct EndCase {
        std::string_view text;
        StringEnd end;
    };
    // The quote under test is always at offset 0.
    const EndCase ends[] = {
        {"'", StringEnd::NotAnEnd},
        {"',", StringEnd::Ends},
        {"')", StringEnd::Ends},
        {"'\n\r'", StringEnd::Ends},
        {"'\n", StringEnd::NotAnEnd},
        {"' /*c*/ ,", StringEnd::Ends},
        {"' /*c", StringEnd::Unterminated},
        {"' /", StringEnd::NotAnEnd},
        {"' x", StringEnd::NotAnEnd},
        {"'  ", StringEnd::NotAnEnd},
    };
    for (const auto& c : ends)
        EXPECT_EQ(record_strings::string_parameter_end(c.text.data(), c.text.size(), 0), c.end)
            << c.text;

    // The result is the offset of the '#' at which scanning can go on, or the size of the text
    // when there is none.
    struct ResyncCase {
        std::string_view text;
        std::size_t from;
        std::size_t result;
    };
    // A start needs '#', digits and '=' behind a ';' or a line feed. In "x;#2 Y;\n#3=Z;" the first
    // candidate lacks its '=', so the answer is the '#' at 8. Vertical tab and form feed may stand
    // between a ';' and the '#', but a vertical tab after a line feed spoils the match and the
    // size, 8, comes back. The row with 99 shows that a position past the end also gives the size.
    const ResyncCase resyncs[] = {
        {"x;#2=Y;", 0, 2},    {"x;\v\f #2=Y;", 0, 5}, {"x\n \t#12 \t=Y;", 0, 4},
        {"x\n\v#2=Y;", 0, 8}, {"x;#=Y;", 0, 6},       {"x;#2 Y;\n#3=Z;", 0, 8},
        {"x;#2=Y;", 99, 7},   {"no break", 0, 8},
    };
    for (const auto& c : resyncs)
        EXPECT_EQ(record_strings::resync_at_record_start(c.text.data(), c.text.size(), c.from),
                  c.result)
            << c.text;
}

TEST(EntityScanner, SlashCacheNeverChangesWhatIsFound) {
    // A backward move (the unbalanced record resumes just after its '#') with slashes both in
    // front of and behind the cached origin.
    const std::string text = "#1=X(1,'a/b';\n#2=Y(2/*c*/);#3=Z('/',3);/**/#4=W(4);";
    // The first record lacks its ')', so it is dropped and the scan goes back into it. The slash
    // at offset 9 is then in front of the resumed position's next record, and the one at 20 opens
    // a comment inside that record.
    const auto got = scan_all(text);
    std::vector<std::uint32_t> ids;
    for (const auto& r : got.records) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 3, 4}));
    // Only the first record may be noted: slashes inside strings and the empty comment in front of
    // the fourth record must not be taken for an unclosed comment.
    EXPECT_EQ(got.malformed, std::vector<std::size_t>{0});
}

// Drains a scanner that the caller owns, so that a stop can be set before and the position, the
// pause and the notes can be read after. Unlike scan_all it checks nothing about the spans.
std::vector<Rec> records_of(EntityScanner& scanner) {
    std::vector<Rec> out;
    while (auto e = scanner.next_entity())
        out.push_back({e->id, std::string(e->keyword), e->start, e->end});
    return out;
}

// Puts more behind to and keeps both orders. They must be two different vectors, since inserting a
// vector's own range into itself is undefined.
template <class T>
void append(std::vector<T>& to, const std::vector<T>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// A scan paused at its stop and a scan started where it paused give together what one scan of
// the whole input gives: the same records and the same notes, wherever the stop falls.
TEST(EntityScanner, APausedScanGoesOnFromWhereItPaused) {
    for (const auto& c : record_cases()) {
        // Alone, and on the line after a record with room behind it (the usual record's path).
        for (const std::string& text :
             {c.text, "#9=PAD(0);\n" + c.text + "\n#8=PAD(1);" + std::string(200, ' ')}) {
            SCOPED_TRACE(std::string(c.name) + (text.size() == c.text.size() ? "" : ", padded"));
            // The reference for every stop. It is scanned once, outside the loop over the stops.
            const ScanOutcome whole = scan_all(text);
            // The size itself is included, so a stop at the very end is tried along with one at
            // each byte.
            for (std::size_t stop = 0; stop <= text.size(); ++stop) {
                EntityScanner first(text, 0);
                // Set before the first call. For "#1=X(1);#2=Y(2);" and stop 1, the first scanner
                // gives the record at 0, pauses at 8, and the second gives the record at 8.
                first.stop_at(stop);
                std::vector<Rec> records = records_of(first);
                // A record that starts in front of the stop belongs to the first scan even if it
                // ends behind it. One that starts at or after the stop is left to the second, so
                // none comes twice.
                for (const Rec& r : records) EXPECT_LT(r.start, stop);
                std::vector<std::size_t> oversized = tessik::test::kept(first.oversized_starts());
                std::vector<std::size_t> malformed = tessik::test::kept(first.malformed_starts());
                // Without a pause the first scan has reached the end of the bytes, and its own
                // results must already be complete.
                if (first.paused()) {
                    // Fatal, as the position is used right after as an index and as the start of
                    // the second scan.
                    ASSERT_GE(first.position(), stop);
                    ASSERT_EQ(text[first.position()], '#');
                    // No stop is set here, so this scan runs to the end. Its offsets count from
                    // the start of the same text and can be appended without a shift.
                    EntityScanner rest(text, first.position());
                    append(records, records_of(rest));
                    append(oversized, tessik::test::kept(rest.oversized_starts()));
                    append(malformed, tessik::test::kept(rest.malformed_starts()));
                }
                EXPECT_EQ(records, whole.records) << "stop " << stop;
                EXPECT_EQ(oversized, whole.oversized) << "stop " << stop;
                EXPECT_EQ(malformed, whole.malformed) << "stop " << stop;
            }
        }
    }
}

// A file of nothing but broken records: every one is counted, but what the scanner keeps of
// them does not grow with their number.
TEST(EntityScanner, NotesCountEveryRecordAndKeepOnlyTheFirstAndTheLast) {
    // The unit is repeated without anything between, so the start of each broken record is its
    // number times the length of the unit. The flag tells which of the two lists must fill.
    struct NoteCase {
        const char* name;
        std::string unit;
        bool oversized;
    };
    const NoteCase cases[] = {
        {"record that never closes", "#1=IFCWALL(", false},
        {"id above 32 bits", "#99999999999=X(1);\n", true},
    };
    constexpr std::size_t COUNT = 1000;
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (std::size_t i = 0; i < COUNT; ++i) text += c.unit;
        EntityScanner scanner(text, 0);
        EXPECT_TRUE(records_of(scanner).empty());
        // The two references swap roles with the flag, so one set of checks serves both kinds and
        // also proves that the other list stays empty.
        const NotedStarts& noted =
            c.oversized ? scanner.oversized_starts() : scanner.malformed_starts();
        const NotedStarts& other =
            c.oversized ? scanner.malformed_starts() : scanner.oversized_starts();
        EXPECT_TRUE(other.empty());
        EXPECT_EQ(noted.size(), COUNT);
        // Fatal, because the loop below indexes up to KEPT. The size above still counts all 1000
        // although only this many starts are held at the front.
        ASSERT_EQ(noted.first().size(), NotedStarts::KEPT);
        for (std::size_t i = 0; i < NotedStarts::KEPT; ++i)
            EXPECT_EQ(noted.first()[i], i * c.unit.size());
        // With "#1=IFCWALL(", 11 bytes long, the last start is 999 * 11 = 10989.
        EXPECT_EQ(noted.last(), std::optional<std::size_t>((COUNT - 1) * c.unit.size()));
    }
}

// The path is relative to the shared model directory, and the number is the exact count of records
// that a scan must return.
struct RealModel {
    const char* path;
    std::size_t records;
};

TEST(EntityScannerRealModels, RecordCountsWithoutReports) {
    TESSIK_REQUIRE_SHARED_IFC();
    const RealModel models[] = {
        {"real-models/IfcOpenHouse_IFC4.ifc", 2885},
        {"real-models/ISSUE_021_Mini Project.ifc", 49044},
        {"real-models/KIT-Simple-Road-Test-Web-IFC4x3_RC2.ifc", 6500},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.path);
        const std::string bytes = tessik::test::read_file(tessik::test::shared_ifc_dir() / m.path);
        // An empty buffer would make the count below fail for a reason that has nothing to do with
        // the scanner.
        ASSERT_FALSE(bytes.empty());
        // The constructor without an offset is used, so these models also pass through the search
        // for the DATA section.
        EntityScanner scanner(bytes);
        std::size_t count = 0;
        std::size_t last_end = 0;
        while (auto e = scanner.next_entity()) {
            // Fatal on purpose: one overlap would otherwise be reported again for many of the
            // thousands of records behind it.
            ASSERT_LE(last_end, e->start);
            last_end = e->end;
            ++count;
        }
        EXPECT_EQ(count, m.records);
        EXPECT_TRUE(scanner.oversized_starts().empty());
        EXPECT_TRUE(scanner.malformed_starts().empty());
    }
}

TEST(EntityScannerRealModels, EveryGeometryCaseScans) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto files = tessik::test::shared_ifc_files("geometry-cases");
    // With no files the loop would do nothing and the test would pass without having scanned
    // anything.
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const std::string bytes = tessik::test::read_file(path);
        // This scan begins at offset 0, so the header text goes through the scanner as well, and
        // the span checks apply to each record.
        const auto got = scan_all(bytes);
        EXPECT_FALSE(got.records.empty());
    }
}

// Strings of backslashes, S, X, quotes, digits and letters in a record between two plain
// records: the scanner keeps the record exactly when the decoder's lexer closes its string on
// the closing quote written, and otherwise drops it and still finds the record after it, unless
// the string never closes.
TEST(EntityScanner, RecordBoundariesFollowTheDecodersStringEnds) {
    // The seed is fixed and the numbers are reduced with a plain remainder. The standard defines
    // the output of this engine, so each run builds the same 4000 strings, which the library's
    // distributions would not promise.
    std::mt19937_64 rng(8800);
    // A braced list of characters has no terminating zero, so sizeof gives exactly the number of
    // usable characters.
    static constexpr char ALPHABET[] = {'\\', 'S', 'X', '\'', '2', '0', 'a', 'P', 'Z', '4'};
    const std::string head = "#1=IFCA(1);\n#2=IFCLABEL('";
    for (int k = 0; k < 4000; ++k) {
        std::string s;
        // Zero to sixteen characters; the empty string is one of the cases.
        const std::size_t length = rng() % 17;
        for (std::size_t i = 0; i < length; ++i) s += ALPHABET[rng() % sizeof ALPHABET];
        const std::string tail = "');\n";
        const std::string text = head + s + tail + "#3=IFCB(2);\n";
        SCOPED_TRACE(testing::Message() << "case " << k << ": " << text);
        // The head has 25 bytes and ends with the opening quote, so open is 24 and close is 25
        // plus the length of the random part.
        const std::size_t open = head.size() - 1, close = head.size() + s.size();
        const auto lexed = tokenizer::string_literal(std::string_view(text).substr(open));
        std::optional<std::size_t> end; // where the decoder's string closes
        // The rest begins just behind the closing quote, so the sizes differ by the offset after
        // it, and one less is the quote itself.
        if (lexed) end = text.size() - lexed->rest.size() - 1;

        const ScanOutcome scanned = scan_all(text);
        std::vector<Rec> expected = {{1, "IFCA", 0, 11}};
        // The quote, the ')' and the ';' take three bytes from close on, hence close + 3. For a
        // random part of 'a the string already closes at 25 while close is 27, so this record is
        // expected to be dropped and the third one still found.
        if (end && *end == close) expected.push_back({2, "IFCLABEL", 12, close + 3});
        // The last line has 12 bytes with its line feed, which is not part of the record. For a
        // random part of one quote, that quote and the written one form a doubled quote, the
        // string never closes and this record is lost too.
        if (end) expected.push_back({3, "IFCB", text.size() - 12, text.size() - 1});
        ASSERT_EQ(scanned.records, expected);
        EXPECT_EQ(scanned.malformed.empty(), end && *end == close);
    }
}

} // namespace
