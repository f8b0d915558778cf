// PLY and PCD files written here: header rules, encodings and their twins, field conversions,
// strides, damage at open and between open and decode, the LZF unpacker's own checks, and
// binary_compressed files made by liblzf (an LZF writer no one here wrote) against ASCII twins.
#include "models/scan_native/scan_extra.hpp"

#include "../support/scan_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#if QUOVIX_TEST_LZF
#include <liblzf/lzf.h>
#endif

namespace quovix::scan_native {
namespace {

using test_support::decode_all;
using test_support::ScanFile;
using Bytes = std::vector<std::uint8_t>;

// The bytes go out in the host's own order and big reverses them, so the fixtures come out as
// named on a little-endian host. T sets the field width: a uint16_t 300 is written as 2C 01, or as
// 01 2C with big set.
template <class T>
void append(Bytes& out, T value, bool big = false) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    if (big) std::reverse(b, b + sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

// The body starts at the byte right after the header text. No terminator or padding is added, so
// the header has to bring its own final newline before binary data.
Bytes with(std::string_view header, const Bytes& body = {}) {
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The ScanFile lives only as long as this call, so callers use the result for its error text, its
// summary or the plan's fields. A test that goes on to decode keeps a ScanFile of its own alive.
std::expected<Opened, std::string> open_bytes(const Bytes& bytes, ScanFormat format) {
    const ScanFile file(bytes, format == ScanFormat::ply ? ".ply" : ".pcd");
    return extra::open_impl(file.path(), format);
}

// One row of the open table. The error is compared as a whole string, so a changed message in the
// reader has to be changed here too.
struct Outcome {
    const char* name;
    ScanFormat format;
    Bytes bytes;
    std::string error; // empty: opens
};

// A file is judged when it is opened, including whether its data section is long enough, so no
// case here needs to decode anything.
TEST(ScanExtraOpen, HeaderAndDataFaultsAreNamedAtOpen) {
    const std::string ply = "ply\nformat ascii 1.0\n";
    const std::string xyz_pcd = "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n";
    // Five floats make 20 bytes. Two points of three floats need 24, and the case that uses this
    // adds three more bytes to stop one short.
    Bytes short_binary;
    for (float v : {1.f, 2.f, 3.f, 4.f, 5.f}) append(short_binary, v); // a sixth float missing
    // Some rows fix what the reader tolerates: a PLY without its magic line opens, and so does a
    // PCD with WIDTH but neither HEIGHT nor POINTS. PCD keywords are taken in lower case, while
    // the encoding word is not taken in capitals. A count of 1e3 is refused rather than read as
    // 1000.
    const Outcome cases[] = {
        {"ply without magic", ScanFormat::ply,
         with("format ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
              "property float z\nend_header\n1 2 3\n"), ""},
        {"face before vertex", ScanFormat::ply,
         with(ply + "element face 1\nproperty list uchar int vertex_indices\nelement vertex 1\n"
                    "property float x\nend_header\n"),
         "PLY: vertex must be the first element"},
        {"list after the vertices is ignored", ScanFormat::ply,
         with(ply + "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
                    "element face 1\nproperty list uchar int vertex_indices\nend_header\n1 2 3\n"
                    "3 0 0 0\n"), ""},
        {"list under vertex", ScanFormat::ply,
         with(ply + "element vertex 1\nproperty list uchar float x\nend_header\n"),
         "PLY: variable-length vertex properties are unsupported"},
        {"unknown type", ScanFormat::ply,
         with(ply + "element vertex 1\nproperty half x\nend_header\n"),
         "PLY: unsupported property type half"},
        {"property without name", ScanFormat::ply,
         with(ply + "element vertex 1\nproperty float\nend_header\n"), "Incomplete PLY property"},
        {"unknown encoding", ScanFormat::ply, with("ply\nformat binary 1.0\n"),
         "Unsupported PLY encoding"},
        {"no end_header", ScanFormat::ply, with(ply + "element vertex 1\nproperty float x\n"),
         "Scan header is missing or too large"},
        {"no vertex count", ScanFormat::ply, with(ply + "element vertex\nend_header\n"),
         "Incomplete scan header"},
        {"vertex count no number", ScanFormat::ply, with(ply + "element vertex 1e3\nend_header\n"),
         "Invalid scan header number"},
        {"no y", ScanFormat::ply,
         with(ply + "element vertex 1\nproperty float x\nproperty float z\nend_header\n1 2\n"),
         "Scan is missing y"},
        {"pcd width times height", ScanFormat::pcd,
         with(xyz_pcd + "WIDTH 640\nHEIGHT 480\nDATA binary\n", Bytes(640 * 480 * 12, 0)), ""},
        {"pcd data in lower case", ScanFormat::pcd,
         with(xyz_pcd + "WIDTH 1\ndata ascii\n1 2 3\n"), ""},
        {"pcd ascii in capitals", ScanFormat::pcd, with(xyz_pcd + "WIDTH 1\nDATA ASCII\n1 2 3\n"),
         "Unsupported PCD encoding"},
        {"pcd binary one byte short", ScanFormat::pcd,
         with(xyz_pcd + "POINTS 2\nDATA binary\n", [&] {
             Bytes b = short_binary;
             b.insert(b.end(), 3, 0); // 23 of 24 bytes
             return b;
         }()),
         "Truncated binary scan"},
        {"pcd ascii row missing", ScanFormat::pcd,
         with(xyz_pcd + "POINTS 3\nDATA ascii\n1 2 3\n4 5 6\n"),
         "Scan has fewer records than declared"},
        {"pcd non-UTF-8 row", ScanFormat::pcd,
         with(xyz_pcd + "POINTS 1\nDATA ascii\n1 2 \xff\n"), "Non-UTF8 scan record"},
        {"pcd kind that is no number type", ScanFormat::pcd,
         with("FIELDS x y z\nSIZE 4 4 4\nTYPE F X F\nPOINTS 1\nDATA ascii\n1 2 3\n"),
         "Invalid scan point count or field layout"},
        {"empty file", ScanFormat::pcd, Bytes{}, "Scan header is missing or too large"},
    };
    // Each case gets a file of its own through open_bytes. The ASSERT calls leave the whole test,
    // so after a first wrong verdict the later cases do not run.
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_bytes(c.bytes, c.format);
        if (c.error.empty()) {
            ASSERT_TRUE(opened) << opened.error();
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), c.error);
        }
    }
    // The table shows only that this file opens. Here the count itself is checked: with no POINTS
    // line it comes from 640 * 480 = 307,200, which at 12 bytes a point matches the 3,686,400
    // bytes of body.
    auto big = open_bytes(with(xyz_pcd + "WIDTH 640\nHEIGHT 480\nDATA binary\n", Bytes(640 * 480 * 12, 0)),
                          ScanFormat::pcd);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->summary.total, 307200u);
}

// Two PLY points with double coordinates in either byte order, and colours as uchar.
Bytes ply_binary(bool big) {
    // A record is packed without padding: three doubles, three colour bytes and one 16-bit
    // intensity make 24 + 3 + 2 = 29 bytes, so the body is 58 bytes long.
    Bytes body;
    const double points[2][3] = {{1.5, -2.25, 1e6 + 0.125}, {-7, 8, 9}};
    for (const auto& p : points) {
        for (double v : p) append(body, v, big);
        // Single bytes have no order, so these are the same in both twins. The value 51 is chosen
        // to give 51 / 255 = 0.2.
        for (std::uint8_t c : {std::uint8_t(255), std::uint8_t(0), std::uint8_t(51)}) body.push_back(c);
        append(body, std::uint16_t(300), big);
    }
    // The header mixes spellings on purpose: double beside float64, uchar beside uint8, a capital
    // X, and a comment line that must be passed over. The property order has to stay in step with
    // the order in which the body is written.
    return with(std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                    " 1.0\ncomment twins\nelement vertex 2\nproperty double X\nproperty float64 y\n"
                    "property double z\nproperty uchar red\nproperty uint8 green\nproperty uchar blue\n"
                    "property ushort intensity\nend_header\n",
                body);
}

// Both files hold the same numbers, so any difference in the results comes from byte order
// handling. The values are also compared with literals, since two equally wrong decodes would
// agree with each other.
TEST(ScanExtraDecode, EndianTwinsDecodeTheSameValues) {
    auto little = open_bytes(ply_binary(false), ScanFormat::ply);
    auto big = open_bytes(ply_binary(true), ScanFormat::ply);
    ASSERT_TRUE(little) << little.error();
    ASSERT_TRUE(big) << big.error();
    // The header says X, so this shows that property names are lowered before they are matched.
    EXPECT_EQ(std::get<ExtraPlan>(little->plan).fields[0].name, "x");
    // The bounds are taken per axis across both points and stay in file coordinates: x runs from
    // -7 to 1.5, y from -2.25 to 8 and z from 9 to 1000000.125.
    EXPECT_EQ(little->summary.min, (std::array<double, 3>{-7, -2.25, 9}));
    EXPECT_EQ(little->summary.max, (std::array<double, 3>{1.5, 8, 1e6 + 0.125}));
    EXPECT_EQ(big->summary.min, little->summary.min);
    EXPECT_TRUE(little->summary.has_colour && little->summary.has_intensity);
    EXPECT_FALSE(little->summary.has_classification);
    // Decoding needs files that are still there, so the twins are written again and held by name
    // until the end of the test.
    const ScanFile lf(ply_binary(false), ".ply"), bf(ply_binary(true), ".ply");
    auto l = extra::open_impl(lf.path(), ScanFormat::ply);
    auto b = extra::open_impl(bf.path(), ScanFormat::ply);
    // The origin is subtracted from each point: 1.5 - 1 gives 0.5 and 1000000.125 - 1e6 gives
    // 0.125. The second point lands at -8, 8 and 9 - 1e6.
    const auto ls = decode_all(l->plan, 10, 1, {1, 0, 1e6});
    const auto bs = decode_all(b->plan, 10, 1, {1, 0, 1e6});
    ASSERT_FALSE(ls.error);
    ASSERT_EQ(ls.chunks.size(), 1u);
    ASSERT_EQ(bs.chunks.size(), 1u);
    EXPECT_EQ(ls.chunks[0].positions, bs.chunks[0].positions);
    EXPECT_EQ(ls.chunks[0].positions, (std::vector<float>{0.5f, -2.25f, 0.125f, -8, 8, -1e6 + 9}));
    EXPECT_EQ(*ls.chunks[0].colors, *bs.chunks[0].colors);
    EXPECT_EQ(*ls.chunks[0].colors, (std::vector<float>{1, 0, 0.2f, 1, 0, 0.2f}));
    // 300 needs both of its bytes. Read in the wrong order it would come out as 0x2C01, which is
    // 11,265, so this value also guards the 16-bit path.
    EXPECT_EQ(*ls.chunks[0].intensities, (std::vector<std::uint16_t>{300, 300}));
}

// Calls the row conversion directly, without a file, so that each rule for colour, intensity and
// class can be checked on chosen values.
TEST(ScanExtraRow, FieldConversions) {
    using extra::Field;
    struct Case {
        const char* name;
        std::vector<Field> fields;
        // Values pair with fields by index. The first member is the field's value as a number; the
        // second holds the raw bits, which the packed rgb cases rely on.
        std::vector<extra::Value> values;
        // All zeros stands for "no colour expected", so a case added here cannot ask for black.
        std::array<float, 3> colour;
        std::optional<std::uint16_t> intensity;
        std::optional<std::uint8_t> classification;
    };
    // Read as 0xAARRGGBB: red 0x33, green 0x66 and blue 0x99 give 0.2, 0.4 and 0.6, while the 0xAA
    // on top must have no effect.
    const std::uint32_t packed = 0xAA336699u;
    // Integer channels are divided by the maximum of their size, so 65535 in two bytes and 255 in
    // one byte both give 1. Channels without a field stay at 1, which is why a lone blue of -1
    // yields 1, 1, 0. Fields apply in order: in "later field wins" red 0 replaces the 0.2 that rgb
    // had set and leaves green and blue alone.
    const Case cases[] = {
        {"ushort red 65535", {{"red", 2, 1, 'U'}}, {{65535, 0}}, {1, 1, 1}, {}, {}},
        {"uchar red 255, green 0", {{"red", 1, 1, 'U'}, {"green", 1, 1, 'U'}}, {{255, 0}, {0, 0}}, {1, 0, 1}, {}, {}},
        {"float red 2 clamps", {{"r", 4, 1, 'F'}}, {{2.0, 0}}, {1, 1, 1}, {}, {}},
        {"float blue -1 clamps", {{"b", 4, 1, 'F'}}, {{-1.0, 0}}, {1, 1, 0}, {}, {}},
        {"packed rgb, top byte ignored", {{"rgb", 4, 1, 'U'}}, {{0, packed}}, {0x33 / 255.f, 0x66 / 255.f, 0x99 / 255.f}, {}, {}},
        {"later field wins", {{"rgb", 4, 1, 'U'}, {"red", 1, 1, 'U'}}, {{0, packed}, {0, 0}}, {0, 0x66 / 255.f, 0x99 / 255.f}, {}, {}},
        {"float intensity 0.6 rounds to 1", {{"intensity", 4, 1, 'F'}}, {{0.6, 0}}, {}, 1, {}},
        {"intensity clamps", {{"intensity", 4, 1, 'I'}}, {{70000, 0}}, {}, 65535, {}},
        {"class truncates and clamps", {{"class", 4, 1, 'F'}, {"classification", 4, 1, 'F'}}, {{2.9, 0}, {300, 0}}, {}, {}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = extra::row(c.values, c.fields);
        if (c.colour == std::array<float, 3>{}) {
            EXPECT_FALSE(p.colour);
        } else {
            // The optional has to be known to hold a value before the loop dereferences it, hence
            // ASSERT and not EXPECT.
            ASSERT_TRUE(p.colour);
            for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ((*p.colour)[k], c.colour[k]);
        }
        EXPECT_EQ(p.intensity, c.intensity);
        EXPECT_EQ(p.classification, c.classification);
    }
}

// Covers how a field is found and read when its type is spelled in different ways and when it has
// more than one element per point.
TEST(ScanExtraDecode, PcdFieldsByTypeCountAndName) {
    // rgb as the float with the colour's bits, and the same as an unsigned: the same colours.
    const std::uint32_t packed = 0x00FF8040u;
    // Only the TYPE letter of the rgb field differs between the two files; the bytes are
    // identical. A row is 12 + 4 + 12 = 28 bytes, because COUNT 3 makes the intensity field three
    // floats wide.
    auto file_with = [&](char type) {
        Bytes body;
        for (int i = 0; i < 2; ++i) {
            for (float v : {float(i), 2.f, 3.f}) append(body, v);
            append(body, packed);
            // 0.6 rounds to 1. The two 9s must be stepped over: taking one as the intensity would
            // show up as 9, and not counting their bytes would shift the second row.
            for (float v : {0.6f, 9.f, 9.f}) append(body, v); // intensity COUNT 3: the first
        }
        return with(std::string("FIELDS x y z rgb intensity\nSIZE 4 4 4 4 4\nTYPE float f float ") +
                        type + " F\nCOUNT 1 1 1 1 3\nPOINTS 2\nDATA binary\n",
                    body);
    };
    std::vector<float> first;
    for (char type : {'F', 'U'}) {
        SCOPED_TRACE(type);
        const ScanFile file(file_with(type), ".pcd");
        auto opened = extra::open_impl(file.path(), ScanFormat::pcd);
        ASSERT_TRUE(opened) << opened.error();
        const auto stream = decode_all(opened->plan, 10, 1);
        ASSERT_FALSE(stream.error);
        ASSERT_EQ(stream.chunks.size(), 1u);
        const auto& colours = *stream.chunks[0].colors;
        EXPECT_FLOAT_EQ(colours[0], 1.0f);
        EXPECT_FLOAT_EQ(colours[1], 128 / 255.f);
        EXPECT_FLOAT_EQ(colours[2], 64 / 255.f);
        EXPECT_EQ(*stream.chunks[0].intensities, (std::vector<std::uint16_t>{1, 1}));
        EXPECT_EQ(stream.axis(0), (std::vector<float>{0, 1}));
        // The F pass fills first and is then compared with itself. The check that matters is on
        // the U pass, which has to match the F colours exactly.
        if (first.empty()) first = colours;
        EXPECT_EQ(colours, first);
    }
}

// Here the total is what the file declares, whatever stride is used later, since open_impl is not
// told the stride. las_open does take one and reports the records that are kept.
TEST(ScanExtraDecode, StrideSkipsRowsButNotTheTotal) {
    const ScanFile file(
        with("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 5\nDATA ascii\n0 0 0\n1 0 0\nnan 0 0\n"
             "3 0 0\n4 0 0\n"),
        ".pcd");
    auto opened = extra::open_impl(file.path(), ScanFormat::pcd);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->summary.total, 5u);
    EXPECT_EQ(opened->summary.max[0], 4.0); // the nan row leaves the bounds alone
    // Stride 2 keeps rows 0, 2 and 4. With two points to a chunk they arrive as one chunk with 0
    // and nan, and a second with 4 alone.
    const auto stream = decode_all(opened->plan, 2, 2);
    ASSERT_FALSE(stream.error);
    const auto xs = stream.axis(0);
    ASSERT_EQ(xs.size(), 3u);
    EXPECT_EQ(xs[0], 0.0f);
    // A nan compares unequal to itself, so comparing the whole vector with a literal would fail
    // even on the right result. The three values are checked one by one.
    EXPECT_TRUE(std::isnan(xs[1])); // delivered, not dropped
    EXPECT_EQ(xs[2], 4.0f);
    EXPECT_EQ(stream.chunks[0].max[0], 0.0); // the nan point did not widen its chunk
}

// The plan reads the file again when it is decoded, so a file that was whole at open can still
// fail later. The error must then follow the chunks already delivered, in the same words open
// would have used.
TEST(ScanExtraDecode, DamageBetweenOpenAndDecodeEndsTheStreamWithTheSameText) {
    std::string text = "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 6\nDATA ascii\n";
    for (int i = 0; i < 6; ++i) text += std::to_string(i) + " 0 0\n";
    const ScanFile file(text, ".pcd");
    auto opened = extra::open_impl(file.path(), ScanFormat::pcd);
    ASSERT_TRUE(opened);
    // Each row, such as "4 0 0" with its newline, is 6 bytes long, so cutting 12 removes rows 4
    // and 5 completely and leaves no half row. The fault found is then a missing record and not an
    // unreadable one.
    file.write(text.substr(0, text.size() - 12)); // two rows gone
    const auto stream = decode_all(opened->plan, 2, 1);
    EXPECT_EQ(stream.points(), 4u); // two full chunks went out before the damage
    ASSERT_TRUE(stream.error);
    EXPECT_EQ(*stream.error, "Scan has fewer records than declared");
}

// Builds one LZF literal run: a control byte holding the length less 1, then the bytes, so "abc"
// becomes 2, a, b, c. The text must be 1 to 32 bytes long, since control values from 0x20 upwards
// mean a back reference.
Bytes literal(std::string_view s) {
    Bytes out{static_cast<std::uint8_t>(s.size() - 1)};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// In a back reference the top three bits of the control byte are L and the copy is L + 2 bytes
// long; L = 7 takes a further length byte, which is added. The low five bits and the next byte
// form the offset, and the distance is that offset plus 1.
TEST(ScanExtraLzf, StreamChecks) {
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t expected;
        std::string result; // the output, or the error text
        bool ok;
    };
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // {0x20, 2} has L = 1 and offset 2: copy 3 bytes from 3 back, so "abc" becomes "abcabc".
    // Offset 3 would start before the output. {0xC0, 0} copies 8 bytes from 1 back, reading bytes
    // it has just written, which forces a bytewise copy. {0xE0, 1, 1} gives 7 + 1 + 2 = 10 bytes
    // at distance 2.
    const Case cases[] = {
        {"distance equal to the output", cat(literal("abc"), {0x20, 2}), 6, "abcabc", true},
        {"distance one past the output", cat(literal("abc"), {0x20, 3}), 6,
         "Invalid PCD LZF back reference", false},
        {"distance 1, L 6 repeats 8 times", cat(literal("x"), {0xC0, 0}), 9, "xxxxxxxxx", true},
        {"long reference", cat(literal("ab"), {0xE0, 1, 1}), 12, "abababababab", true},
        {"literal one byte too many", literal("abcd"), 3, "PCD LZF output overflow", false},
        {"reference one byte too many", cat(literal("abc"), {0x20, 2}), 5,
         "Invalid PCD LZF back reference", false},
        {"one byte short", literal("abc"), 4, "Truncated PCD decompressed data", false},
        {"cut literal", Bytes{3, 'a', 'b'}, 4, "Truncated PCD LZF literal", false},
        {"cut length", cat(literal("a"), {0xE0}), 20, "Truncated PCD LZF length", false},
        {"cut offset", cat(literal("a"), {0x20}), 20, "Truncated PCD LZF offset", false},
        {"empty", Bytes{}, 0, "", true},
    };
    const std::atomic<bool> go{false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = extra::lzf(c.stream, c.expected, go);
        if (c.ok) {
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(std::string(out->begin(), out->end()), c.result);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), c.result);
        }
    }
    // The stream itself is sound and has the right length, so the set flag is the only reason for
    // the refusal.
    const std::atomic<bool> stop{true};
    auto cancelled = extra::lzf(literal("abc"), 3, stop);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Scan loading cancelled");
}

// A binary_compressed section: C, U, the stream, then bytes to be ignored.
Bytes section(const Bytes& stream, std::uint32_t u, std::size_t trailing = 0) {
    // The first size is taken from the stream as passed in, while the second comes from the
    // caller, so a case can declare a wrong unpacked size without touching the stream. Trailing
    // bytes are not counted in either.
    Bytes out;
    append(out, static_cast<std::uint32_t>(stream.size()));
    append(out, u);
    out.insert(out.end(), stream.begin(), stream.end());
    out.insert(out.end(), trailing, 0xEE);
    return out;
}

// Checks the two sizes in front of the stream against the header and the file length. One-byte
// fields keep it small: 2 points of 3 bytes must unpack to exactly 6.
TEST(ScanExtraLzf, CompressedSectionFraming) {
    const std::string header = "FIELDS x y z\nSIZE 1 1 1\nTYPE U U U\nPOINTS 2\nDATA binary_compressed\n";
    // Columns: x of both points, then y, then z.
    const Bytes stream = literal(std::string("\x01\x02\x03\x04\x05\x06", 6));
    struct Case {
        const char* name;
        Bytes body;
        std::string error;
    };
    const Case cases[] = {
        {"trailing bytes ignored", section(stream, 6, 5), ""},
        {"U one short of the data size", section(stream, 5), "Invalid PCD decompressed size"},
        {"U one past the data size", section(stream, 7), "Invalid PCD decompressed size"},
        {"stream cut", [&] {
             // The compressed size still says 7 while only 6 bytes follow, so the fault is met
             // before any unpacking result matters.
             Bytes b = section(stream, 6);
             b.pop_back();
             return b;
         }(), "Truncated PCD compressed data"},
        {"no sizes", Bytes{1, 2, 3}, "Truncated PCD compression header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_bytes(with(header, c.body), ScanFormat::pcd);
        if (c.error.empty()) {
            ASSERT_TRUE(opened) << opened.error();
            const ScanFile file(with(header, c.body), ".pcd");
            const auto stream_out = decode_all(extra::open_impl(file.path(), ScanFormat::pcd)->plan, 10, 1);
            EXPECT_EQ(stream_out.chunks.at(0).positions, (std::vector<float>{1, 3, 5, 2, 4, 6}));
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), c.error);
        }
    }
}

TEST(ScanExtraLzf, ASmallFileCannotClaimGigabytes) {
    // 357,913,941 points of 12 bytes is 4 GiB less 4: a size ten compressed bytes cannot make.
    const std::string header =
        "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 357913941\nDATA binary_compressed\n";
    // The declared size equals 357,913,941 * 12 exactly, so comparing it with the header finds
    // nothing wrong. What rules it out is the format's limit: a three-byte reference yields at
    // most 264 bytes, so ten bytes stay far below this claim.
    const Bytes body = section(Bytes(10, 0), 4294967292u);
    auto opened = extra::embedded_pcd(with(header, body));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Invalid PCD decompressed size");
}

// embedded_pcd takes bytes rather than a path and hands back points with a position and a colour.
// Intensity and label are present in the input to show that extra fields do no harm.
TEST(ScanExtraEmbedded, PositionsAndColoursOnlyAndNoNonFinitePoint) {
    auto points = extra::embedded_pcd(
        with("FIELDS x y z rgb intensity label\nSIZE 4 4 4 4 4 4\nTYPE F F F U F U\nPOINTS 2\n"
             "DATA ascii\n1 2 3 16711680 0.5 7\n4 5 6 255 0.5 7\n"));
    ASSERT_TRUE(points) << points.error();
    ASSERT_EQ(points->size(), 2u);
    EXPECT_EQ((*points)[1].position, (std::array<double, 3>{4, 5, 6}));
    // 16711680 is 0xFF0000, pure red, and 255 is 0x0000FF, pure blue, so the two rows also tell
    // the channel order apart.
    EXPECT_EQ((*points)[0].colour, (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ((*points)[1].colour, (std::array<float, 3>{0, 0, 1}));
    // One file, two rules: the embedded reader refuses a point with a nan coordinate, while the
    // streaming reader below opens the same bytes.
    const Bytes nan_z = with("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 2 nan\n");
    auto refused = extra::embedded_pcd(nan_z);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "IFCX PCD contains a non-finite point");
    // The same file from disk streams the point.
    auto opened = open_bytes(nan_z, ScanFormat::pcd);
    ASSERT_TRUE(opened) << opened.error();
}

#if QUOVIX_TEST_LZF
// A binary_compressed twin of an ASCII PCD file, its columns packed by liblzf.
Bytes compressed_twin(const std::vector<std::array<float, 4>>& rows) {
    Bytes columns;
    // The field loop is on the outside because this encoding stores all x values, then all y, and
    // so on. Swapping the loops would pack rows, and the twins would no longer agree.
    for (int f = 0; f < 4; ++f)
        for (const auto& r : rows) append(columns, r[f]);
    // lzf_compress returns 0 when the result does not fit, and very small or varied input can grow
    // slightly. Twice the size plus 64 leaves room for that.
    Bytes packed(columns.size() * 2 + 64);
    const unsigned c = lzf_compress(columns.data(), static_cast<unsigned>(columns.size()),
                                    packed.data(), static_cast<unsigned>(packed.size()));
    // This helper returns a value, so the fatal ASSERT macros cannot be used in it.
    EXPECT_GT(c, 0u);
    // The buffer is cut to the bytes really used, because section takes the stored compressed size
    // from its length.
    packed.resize(c);
    return with("FIELDS x y z intensity\nSIZE 4 4 4 4\nTYPE F F F F\nPOINTS " +
                    std::to_string(rows.size()) + "\nDATA binary_compressed\n",
                section(packed, static_cast<std::uint32_t>(columns.size())));
}

TEST(ScanExtraLzf, LiblzfFilesEqualTheirAsciiTwins) {
    // The sizes run from 16 bytes of columns to 80,000, and 5000 points also spread over five
    // chunks of 1000.
    for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
        SCOPED_TRACE(n);
        std::vector<std::array<float, 4>> rows;
        std::string text = "FIELDS x y z intensity\nSIZE 4 4 4 4\nTYPE F F F F\nPOINTS " +
                           std::to_string(n) + "\nDATA ascii\n";
        for (std::size_t i = 0; i < n; ++i) {
            // Repetitive enough for back references, varied enough for literals.
            const std::array<float, 4> r{float(i % 13), float(i / 13) * 0.5f, 2.0f, float(i % 3)};
            rows.push_back(r);
            // std::to_string prints six decimals. The values are whole numbers or multiples of
            // 0.5, so they survive the trip through text unchanged and the exact comparisons below
            // are fair.
            text += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " +
                    std::to_string(r[2]) + " " + std::to_string(r[3]) + "\n";
        }
        const ScanFile packed(compressed_twin(rows), ".pcd"), plain(text, ".pcd");
        auto a = extra::open_impl(packed.path(), ScanFormat::pcd);
        auto b = extra::open_impl(plain.path(), ScanFormat::pcd);
        ASSERT_TRUE(a) << a.error();
        ASSERT_TRUE(b) << b.error();
        EXPECT_EQ(a->summary.min, b->summary.min);
        EXPECT_EQ(a->summary.max, b->summary.max);
        const auto sa = decode_all(a->plan, 1000, 1), sb = decode_all(b->plan, 1000, 1);
        ASSERT_FALSE(sa.error) << *sa.error;
        ASSERT_EQ(sa.chunks.size(), sb.chunks.size());
        for (std::size_t k = 0; k < sa.chunks.size(); ++k) {
            EXPECT_EQ(sa.chunks[k].positions, sb.chunks[k].positions);
            EXPECT_EQ(*sa.chunks[k].intensities, *sb.chunks[k].intensities);
        }
    }
}
#endif

} // namespace
} // namespace quovix::scan_native
