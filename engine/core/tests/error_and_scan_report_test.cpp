/*
 * Pins the exact texts of the core error type and of the lines that the scan reports write to
 * standard error. Each error alternative is checked through its tag, its display text and its
 * debug text. The report tests capture standard error around the calls and compare all of it, so
 * an extra line fails as surely as a missing one.
 */
#include "tessik/core/error.hpp"
#include "tessik/core/parser/header.hpp"
#include "tessik/core/parser/scan_report.hpp"

#include <gtest/gtest.h>

using namespace tessik::core;

namespace {

// One error with its expected texts. The tag is the number of the alternative, counted from zero,
// and the two texts serve different readers: the display text shows values as they are, the debug
// text quotes strings and names the fields.
struct ErrorCase {
    Error error;
    std::size_t tag;
    const char* display;
    const char* debug;
};

TEST(CoreError, DisplayAndDebugTextsPerAlternative) {
    // The not-found helper yields tag 0 because it builds a parse error at position 0. The two
    // unit factor rows share one display text, and only the debug text tells them apart. A UTF-8
    // error without a length means the bytes ended in the middle of a sequence.
    const ErrorCase cases[] = {
        {ParseError{13, "Failed to parse entity"}, 0,
         "Parse error at position 13: Failed to parse entity",
         "ParseError { position: 13, message: \"Failed to parse entity\" }"},
        {Error::not_found(12), 0, "Parse error at position 0: Entity #12 not found",
         "ParseError { position: 0, message: \"Entity #12 not found\" }"},
        {InvalidEntityRef{5}, 1, "Invalid entity reference: #5", "InvalidEntityRef(5)"},
        {InvalidIfcType{"IFCFOO"}, 2, "Invalid IFC type: IFCFOO", "InvalidIfcType(\"IFCFOO\")"},
        {UnexpectedToken{7, ",", ")"}, 3, "Unexpected token at position 7: expected ,, got )",
         "UnexpectedToken { position: 7, expected: \",\", got: \")\" }"},
        {Io{{2, "No such file or directory"}}, 4, "IO error: No such file or directory",
         "Io(Os { code: 2, message: \"No such file or directory\" })"},
        {Utf8{{4, std::uint8_t{2}}}, 5,
         "UTF-8 error: invalid utf-8 sequence of 2 bytes from index 4",
         "Utf8(Utf8Error { valid_up_to: 4, error_len: Some(2) })"},
        {Utf8{{9, std::nullopt}}, 5, "UTF-8 error: incomplete utf-8 byte sequence from index 9",
         "Utf8(Utf8Error { valid_up_to: 9, error_len: None })"},
        {UnrepresentableReal{7}, 6,
         "Entity #7 holds a REAL outside the double range; refused by input admission",
         "UnrepresentableReal(7)"},
        {MalformedRecord{7}, 7, "Entity #7 is malformed geometry input; refused",
         "MalformedRecord(7)"},
        {UnusableUnitFactor{42, true}, 8,
         "Length unit factor #42 is not a positive finite number; geometry refused",
         "UnusableUnitFactor { factor: 42, overflowed: true }"},
        {UnusableUnitFactor{42, false}, 8,
         "Length unit factor #42 is not a positive finite number; geometry refused",
         "UnusableUnitFactor { factor: 42, overflowed: false }"},
    };
    for (const auto& c : cases) {
        // The row is named here because two bare numbers would not tell which one failed; the text
        // comparisons below show it by themselves.
        EXPECT_EQ(c.error.tag(), c.tag) << c.display;
        EXPECT_EQ(c.error.message(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(CoreError, DebugTextQuotesWithEscapes) {
    // Quotes, the backslash and the line feed inside the message each become two characters, so
    // the debug text stays on one line.
    EXPECT_EQ(Error(ParseError{1, "a \"b\"\\\n"}).debug(),
              "ParseError { position: 1, message: \"a \\\"b\\\"\\\\\\n\" }");
}

// Input of one combined report and everything it may write. The oversized records come as a count,
// the malformed ones only as a yes or no.
struct ReportCase {
    std::size_t count;
    bool malformed;
    std::string expected;
};

TEST(ScanReport, LinesByteForByte) {
    const std::string oversized1 =
        "[tessik] scan: skipped 1 record(s) with an express id above 4294967295 (#3395)\n";
    const std::string oversized3 =
        "[tessik] scan: skipped 3 record(s) with an express id above 4294967295 (#3395)\n";
    const std::string dropped =
        "[tessik] scan: dropped a record with no terminating ';' (an unterminated or unescaped "
        "quoted string, comment, or truncated file); the entities returned may be an incomplete "
        "view of this file (#3695)\n";
    // The row with both shows the order: the oversized line comes first. Zero and false together
    // must write nothing at all.
    const ReportCase cases[] = {
        {0, false, ""},
        {1, false, oversized1},
        {3, true, oversized3 + dropped},
        {0, true, dropped},
    };
    for (const auto& c : cases) {
        // Each row needs its own capture, ended by the read below, since the test library allows
        // only one capture of a stream at a time.
        testing::internal::CaptureStderr();
        parser::report_scan_diagnostics(c.count, c.malformed);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected)
            << c.count << " " << c.malformed;
    }
    // This is the length of the dropped line without the "[tessik] " in front and the line feed
    // behind, which are added when it is written.
    EXPECT_EQ(parser::malformed_records::MALFORMED_RECORDS_MESSAGE.size(), 189u);
}

TEST(ScanReport, SingleReportsWriteNothingWhenThereIsNothing) {
    // One capture spans all three calls, so output from any of them would show.
    testing::internal::CaptureStderr();
    parser::oversized_ids::report_oversized_ids(0);
    parser::malformed_records::report_malformed_records(false);
    parser::exchange_structure::report_exchange_structure(parser::header::StructureFault::None);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ScanReport, ASilencedThreadWritesNothingUntilTheLastSilenceEnds) {
    using namespace parser;
    testing::internal::CaptureStderr();
    {
        // The silence lasts as long as this object, so it has to be a named local. Both silences
        // are ended by their closing brace.
        report_sink::Silence outer;
        {
            report_sink::Silence inner;
            // Without the silence these arguments would write two lines.
            report_scan_diagnostics(2, true);
        }
        // The inner silence is over here but the outer one still holds, so ending one must not
        // lift the other.
        report_sink::emit("still quiet");
    }
    report_sink::emit("heard");
    // What was sent during the silence is dropped, not held back: only the last text appears, with
    // its prefix and line feed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tessik] heard\n");
}

TEST(ScanReport, ExchangeStructureLine) {
    testing::internal::CaptureStderr();
    // A structure fault goes out with the same prefix as the scan lines, but under its own
    // heading.
    parser::exchange_structure::report_exchange_structure(
        parser::header::StructureFault::NoDataSection);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tessik] structure: the file has no DATA section: it holds no model\n");
}

} // namespace
