// PTS and XYZ files written here: the count line, the column layouts and which formats take
// them, colour and intensity scales, comments, strides across forced small ranges, CRLF, and a
// file cut between open and decode.
#include "models/scan_native/ascii.hpp"
#include "models/scan_native/decoder.hpp"

#include "../support/scan_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quovix::scan_native {
namespace {

using test_support::decode_all;
using test_support::ScanFile;

// Defaults keep each row and leave coordinates unshifted. A test that passes another stride or
// origin here passes the same one again to decode_all, which takes them separately from the plan.
std::expected<Opened, std::string> open_text(const ScanFile& file, ScanFormat format,
                                             std::uint64_t stride = 1, Origin origin = {0, 0, 0}) {
    return ascii_open(file.path(), format, stride, origin);
}

// Restores the range size when a test that forces small ranges ends.
struct SmallRanges {
    // The size is global state, so the destructor resets it even when a failed ASSERT returns
    // early from the test. Zero stands for the normal size.
    explicit SmallRanges(std::size_t bytes) { testing::set_ascii_range_bytes(bytes); }
    ~SmallRanges() { testing::set_ascii_range_bytes(0); }
};

TEST(AsciiOpen, WhatTheFirstLinesDecide) {
    struct Case {
        const char* name;
        const char* text;
        ScanFormat format;
        // An accepted file with no usable rows has total 0, which differs from none: the 17-column
        // case opens and yields nothing, while "1 2" is refused.
        std::optional<std::uint64_t> total; // none: refused as not point data
    };
    // The total comes from rows that parse, never from the count line: "10" above two rows gives
    // 2, and a lone "3" with no row after it is refused. The first data row fixes the layout, so a
    // bad token there refuses the file, while a bad row further down is only skipped.
    const Case cases[] = {
        {"count line", "3\n1 2 3\n4 5 6\n7 8 9\n", ScanFormat::pts, 3},
        {"count line in xyz", "3\n1 2 3\n4 5 6\n", ScanFormat::xyz, 2},
        {"a wrong count is ignored", "10\n1 2 3\n4 5 6\n", ScanFormat::pts, 2},
        {"count and word", "3 points\n1 2 3\n", ScanFormat::pts, std::nullopt},
        {"commas", "1,2,3\n4,5,6\n", ScanFormat::pts, std::nullopt},
        {"five columns as xyz", "1 2 3 4 5\n6 7 8 9 10\n", ScanFormat::xyz, 2},
        {"five columns as pts", "1 2 3 4 5\n6 7 8 9 10\n", ScanFormat::pts, std::nullopt},
        {"eleven columns as pts", "1 2 3 4 5 6 7 8 9 10 11\n", ScanFormat::pts, std::nullopt},
        {"two columns", "1 2\n", ScanFormat::xyz, std::nullopt},
        {"text in the first row", "1 2 x\n", ScanFormat::xyz, std::nullopt},
        {"a non-finite first row", "1 2 inf\n", ScanFormat::xyz, std::nullopt},
        {"only a count", "3\n", ScanFormat::pts, std::nullopt},
        {"empty", "", ScanFormat::xyz, std::nullopt},
        {"comments and blanks first", "# scan\n// more\n\n  \t\n1 2 3\n", ScanFormat::xyz, 1},
        {"comments between rows", "1 2 3\n  # x\n//\n4 5 6\n", ScanFormat::pts, 2},
        {"bad rows later are skipped", "1 2 3\n4 nan 6\n7 8\n9 x 1\n2 3 4\n", ScanFormat::xyz, 2},
        {"more than 16 columns", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n1 2 3\n",
         ScanFormat::xyz, 0},
        {"CRLF", "2\r\n1 2 3\r\n4 5 6\r\n", ScanFormat::pts, 2},
        {"last line without a newline", "1 2 3\n4 5 6", ScanFormat::xyz, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanFile file(c.text, ".txt");
        auto opened = open_text(file, c.format);
        if (!c.total) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), std::string(c.format == ScanFormat::pts ? "PTS" : "XYZ") +
                                          ": file does not look like ASCII point data");
            continue;
        }
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->summary.total, *c.total);
        EXPECT_FALSE(opened->summary.has_classification);
        // Opening and decoding must agree on which rows count, so the points decoded at stride 1
        // have to match the total that opening reported.
        const auto stream = decode_all(opened->plan, 100, 1);
        ASSERT_FALSE(stream.error) << *stream.error;
        EXPECT_EQ(stream.points(), *c.total);
        // With no point to measure, the summary gives zeros for both corners instead of the
        // infinities an empty bounds search would start from.
        if (*c.total == 0) {
            EXPECT_EQ(opened->summary.min, (std::array<double, 3>{0, 0, 0}));
            EXPECT_EQ(opened->summary.max, (std::array<double, 3>{0, 0, 0}));
        }
    }
}

// The number of columns in the first row picks the roles. Four and seven columns put intensity
// fourth, six go straight to colour, and nine and ten extend six and seven with three skipped
// columns. Five and eight fit none of these, so just the position is used and the rest is skipped.
TEST(AsciiOpen, ColumnLayoutsGiveTheirRoles) {
    using enum Field;
    struct Case {
        const char* row;
        std::vector<Field> roles;
    };
    const Case cases[] = {
        {"1 2 3", {x, y, z}},
        {"1 2 3 4", {x, y, z, intensity}},
        {"1 2 3 4 5 6", {x, y, z, red, green, blue}},
        {"1 2 3 4 5 6 7", {x, y, z, intensity, red, green, blue}},
        {"1 2 3 4 5", {x, y, z, skip, skip}},
        {"1 2 3 4 5 6 7 8", {x, y, z, skip, skip, skip, skip, skip}},
        {"1 2 3 4 5 6 7 8 9", {x, y, z, red, green, blue, skip, skip, skip}},
        {"1 2 3 4 5 6 7 8 9 10", {x, y, z, intensity, red, green, blue, skip, skip, skip}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const ScanFile file(std::string(c.row) + "\n", ".xyz");
        auto opened = open_text(file, ScanFormat::xyz);
        ASSERT_TRUE(opened) << opened.error();
        const auto& plan = std::get<AsciiPlan>(opened->plan);
        EXPECT_EQ(plan.columns, c.roles);
        // In this table red, green and blue come together, so finding red is enough to expect
        // colour.
        EXPECT_EQ(opened->summary.has_intensity,
                  std::find(c.roles.begin(), c.roles.end(), intensity) != c.roles.end());
        EXPECT_EQ(opened->summary.has_colour,
                  std::find(c.roles.begin(), c.roles.end(), red) != c.roles.end());
    }
}

// One scale holds for the whole file, so a later row can change an earlier one. With a largest
// component of 255, 51 becomes 51 / 255 = 0.2; with a largest of 1, 0.5 stays 0.5. In the stray
// case the 2 in the last row turns the first row's 1 into 1 / 255.
TEST(AsciiDecode, ColourScaleFollowsTheLargestComponent) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<float> reds;
    };
    const Case cases[] = {
        {"0..255", "0 0 0 9 255 0 0\n1 1 1 9 51 0 0\n", {1.0f, 0.2f}},
        {"0..1", "0 0 0 9 1 0 0\n1 1 1 9 0.5 0 0\n", {1.0f, 0.5f}},
        // One stray 2 among 0..1 values: every colour is read as 0..255 and darkens.
        {"stray 2", "0 0 0 9 1 0 0\n1 1 1 9 0.5 2 0\n", {float(1.0 / 255), float(0.5f / 255.0)}},
        {"bad token reads 0", "1 1 1 9 0.5 0 0\n0 0 0 9 red 0 0\n", {0.5f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanFile file(c.text, ".pts");
        auto opened = open_text(file, ScanFormat::pts);
        ASSERT_TRUE(opened) << opened.error();
        const auto stream = decode_all(opened->plan, 10, 1);
        ASSERT_EQ(stream.chunks.size(), 1u);
        const auto& colours = *stream.chunks[0].colors;
        // Two points of three components each: 0 and 3 are the reds, and 1 is the first point's
        // green, which is 0 in each case. The stray 2 sits at index 4.
        ASSERT_EQ(colours.size(), 6u);
        EXPECT_FLOAT_EQ(colours[0], c.reds[0]);
        EXPECT_FLOAT_EQ(colours[3], c.reds[1]);
        EXPECT_FLOAT_EQ(colours[1], 0.0f);
    }
}

// Intensities are stretched to 16 bits. With a largest value of 1, 0.5 gives 32767.5, rounded to
// 32768; with 255, 1 gives 65535 / 255 = 257; above 255 the largest value itself becomes the top,
// so 500 of 1000 is again 32768. An unreadable intensity becomes 0 and its point is kept.
TEST(AsciiDecode, IntensityScaleFollowsTheLargestIntensity) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::uint16_t> values;
    };
    const Case cases[] = {
        {"0..1", "0 0 0 1\n0 0 0 0.5\n0 0 0 bad\n", {65535, 32768, 0}},
        {"0..255", "0 0 0 255\n0 0 0 1\n", {65535, 257}},
        {"above 255", "0 0 0 1000\n0 0 0 500\n", {65535, 32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanFile file(c.text, ".xyz");
        auto opened = open_text(file, ScanFormat::xyz);
        ASSERT_TRUE(opened) << opened.error();
        const auto stream = decode_all(opened->plan, 10, 1);
        ASSERT_EQ(stream.chunks.size(), 1u);
        EXPECT_EQ(*stream.chunks[0].intensities, c.values);
    }
}

// The stride counts data rows over the whole file, not within a range. Ten rows at stride 3 keep
// 0, 3, 6 and 9. Were the comment after row 4 counted too, row 5 would take number 6 and the
// result would be 0, 3, 5, 8; restarting the count in each range would shift it as well.
TEST(AsciiDecode, StrideKeepsGlobalRowsWhateverTheRanges) {
    std::string text = "10\n";
    for (int i = 0; i < 10; ++i) {
        text += std::to_string(i) + " 0 0\n";
        if (i == 4) text += "# a comment inside\n";
    }
    const ScanFile file(text, ".pts");
    for (std::size_t range : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{13}}) {
        SCOPED_TRACE("ranges of " + std::to_string(range));
        // Set before opening, because the plan that opening returns already holds the ranges.
        const SmallRanges small(range);
        auto opened = open_text(file, ScanFormat::pts, 3);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->summary.total, 4u);
        // Proves that the file was really split: with a size of one byte the ten rows must fall
        // into at least ten ranges, otherwise the loop would compare one whole-file range with
        // itself.
        if (range == 1) EXPECT_GE(std::get<AsciiPlan>(opened->plan).ranges.size(), 10u);
        // The chunk size limits how many points travel together and must not change which rows are
        // kept. The four points arrive singly, as at most three at a time, or all at once.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
            const auto stream = decode_all(opened->plan, chunk, 3);
            ASSERT_FALSE(stream.error);
            EXPECT_EQ(stream.axis(0), (std::vector<float>{0, 3, 6, 9}));
            for (const auto& c : stream.chunks) EXPECT_LE(c.size(), chunk);
        }
    }
}

// The origin is subtracted from both the bounds and the positions: x 1002.5 less 1000 gives 2.5.
// The middle row is dropped whole, so its y of 2002 does not reach the bounds, where it would have
// raised the maximum from 1 to 2.
TEST(AsciiDecode, BoundsAndPositionsAreRelativeToTheOrigin) {
    const ScanFile file("1000.5 2000 10\n1001.5 2002 nan\n1002.5 2001 12\n", ".xyz");
    auto opened = open_text(file, ScanFormat::xyz, 1, {1000, 2000, 10});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->summary.total, 2u); // the nan row does not parse
    EXPECT_EQ(opened->summary.min, (std::array<double, 3>{0.5, 0, 0}));
    EXPECT_EQ(opened->summary.max, (std::array<double, 3>{2.5, 1, 2}));
    const auto stream = decode_all(opened->plan, 10, 1, {1000, 2000, 10});
    ASSERT_EQ(stream.chunks.size(), 1u);
    EXPECT_EQ(stream.chunks[0].positions, (std::vector<float>{0.5f, 0, 0, 2.5f, 1, 2}));
    EXPECT_EQ(stream.chunks[0].min, opened->summary.min);
}

// The plan describes three rows and the file now holds one. The row still present is not delivered
// either: the receiver gets the error and no chunk.
TEST(AsciiDecode, AFileCutAfterOpeningIsAnError) {
    const ScanFile file("1 2 3\n4 5 6\n7 8 9\n", ".xyz");
    auto opened = open_text(file, ScanFormat::xyz);
    ASSERT_TRUE(opened);
    file.write("1 2 3\n");
    const auto stream = decode_all(opened->plan, 10, 1);
    EXPECT_TRUE(stream.chunks.empty());
    ASSERT_TRUE(stream.error);
    EXPECT_EQ(*stream.error, "ASCII: file changed since it was opened");
}

// A failed open names the format it was asked for, while a failed decode says ASCII. The hand-made
// plan has only a path, which is enough to reach the decoder's own failure to open the file.
TEST(AsciiOpen, SystemErrorsCarryTheFormat) {
    auto missing = ascii_open("/nonexistent/quovix.pts", ScanFormat::pts, 1, {0, 0, 0});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("PTS: No such file or directory")) << missing.error();
    AsciiPlan plan;
    plan.path = "/nonexistent/quovix.xyz";
    const auto stream = decode_all(Plan(plan), 10, 1);
    ASSERT_TRUE(stream.error);
    EXPECT_TRUE(stream.error->starts_with("ASCII: No such file or directory")) << *stream.error;
}

// The row is split on spaces and tabs, and tokens past the given column count are ignored. Too few
// tokens, or a position that is malformed or not finite, fails the row; a comma is no separator,
// so "1,5" is a bad x. A bad intensity does not fail the row and reads as 0.
TEST(AsciiParseRow, TokensBeyondTheColumnsAndBadValues) {
    const ColumnMap map = column_map({Field::x, Field::y, Field::z, Field::intensity});
    struct Case {
        const char* line;
        bool ok;
        double x, intensity;
    };
    const Case cases[] = {{"1 2 3 4", true, 1, 4},        {"1\t2  3 4 99 99", true, 1, 4},
                          {"1 2 3", false, 0, 0},         {"+1.5 2 3 -4", true, 1.5, -4},
                          {"1e3 2 3 x", true, 1000, 0},   {"1 2 inf 4", false, 0, 0},
                          {"1,5 2 3 4", false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const AsciiRow row = parse_row(c.line, 4, map);
        EXPECT_EQ(row.ok, c.ok);
        // The values of a failed row are not compared; its zeros in the table are fillers.
        if (c.ok) {
            EXPECT_EQ(row.x, c.x);
            EXPECT_EQ(row.intensity, c.intensity);
        }
    }
    // A count of 17 fails the row, the same width that leaves the wide file in the opening test
    // with no points.
    EXPECT_FALSE(parse_row("1 2 3", 17, column_map(std::vector<Field>(17, Field::skip))).ok);
}

} // namespace
} // namespace quovix::scan_native
