// PCD payloads of IFCX files, generated here and small enough to read at a glance: ascii and
// binary bodies, packed colours as writers store them, skipped fields, and every header or body
// fault the reader must name rather than read past, handed on unchanged by the IFCX reader.
#include "models/scan_native/pcd.hpp"

#include "../support/ifcx_support.hpp"
#include "models/native_ifcx/geometry.hpp"
#include "models/native_ifcx/native_ifcx.hpp"
#include "../support/base64.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace quovix::scan_native {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian values appended one after another, as a binary body holds them.
struct Binary {
    Bytes bytes;
    // Low byte first: raw(0xABCDEF, 3) appends EF CD AB. The size must stay within 8, since a
    // 64-bit value may not be shifted by 64 or more. Returning the object lets a whole body be
    // written as one chain, whose bytes are copied out before the temporary dies.
    Binary& raw(std::uint64_t bits, int size) {
        for (int b = 0; b < size; ++b) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
        return *this;
    }
    // Keeps the bits of the float, not its numeric value: f4(1) is 0x3F800000 and lands as 00 00
    // 80 3F.
    Binary& f4(float v) { return raw(std::bit_cast<std::uint32_t>(v), 4); }
    Binary& f8(double v) { return raw(std::bit_cast<std::uint64_t>(v), 8); }
    Binary& u4(std::uint32_t v) { return raw(v, 4); }
    // The cast keeps the two's complement bits: -5 becomes 0xFFFB and is written FB FF.
    Binary& i2(std::int16_t v) { return raw(static_cast<std::uint16_t>(v), 2); }
};

// The body follows the last header character directly, so a header passed with a body must end
// with the line break of its DATA line; without it the first body bytes would belong to that line.
Bytes file(std::string_view header, const Bytes& body = {}) {
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes text(std::string_view all) {
    return Bytes(all.begin(), all.end());
}

// The float whose bits are a packed 0x00RRGGBB colour, printed so that it reads back exactly.
std::string rgb_float(std::uint32_t packed) {
    char buffer[64];
    // Without a format or precision, to_chars picks the shortest text that parses back to the same
    // float, so no colour bit is lost on the way through decimal. It writes no terminating zero,
    // hence the string built from the range.
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, std::bit_cast<float>(packed)).ptr;
    return std::string(buffer, end);
}

// What a point is expected to carry when its file names no colour field. A stored colour of zero
// is something else: it comes out as opaque black, 0xFF000000.
constexpr std::uint32_t DEFAULT = native_ifcx::DEFAULT_POINT_COLOUR;

// One file that must be read, with the points expected from it. The two lists run in parallel:
// entry i of each describes point i, in file order.
struct Readable {
    const char* name;
    Bytes bytes;
    // Compared without a tolerance, so the values in a case must be exactly representable in the
    // type its file stores, as 0.5 and 2.25 are.
    std::vector<std::array<double, 3>> positions;
    // Packed as the IFCX reader hands them on (red in the low byte, alpha 255).
    std::vector<std::uint32_t> colours;
};

std::vector<Readable> readable_files() {
    // Stops before the DATA line, so that the same header can serve an ascii and a binary case,
    // each adding its own.
    const std::string xyz_header = "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n"
                                   "COUNT 1 1 1\nWIDTH 2\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\n"
                                   "POINTS 2\n";
    // Red 10 green 20 blue 30 is a subnormal float: writers print such values too.
    const std::string ascii_rgb =
        "# written by hand\r\nVERSION .7\r\nFIELDS x y z rgb\r\nSIZE 4 4 4 4\r\n"
        "TYPE F F F F\r\nWIDTH 3\r\nHEIGHT 1\r\nPOINTS 3\r\nDATA ascii\r\n"
        "1 2 3 " +
        rgb_float(0x00FF0080u) + "\r\n\r\n-1.5 0 2.25 " + rgb_float(0x000A141Eu) + "\r\n0 0 0 0";
    // Colours change byte order on the way: 0x00FF0080 in the file is red FF, green 00, blue 80
    // and is expected as 0xFF8000FF. 2500000.125 does not fit a 4-byte float, so a reader that
    // narrowed F8 values would fail. In the padded case COUNT multiplies SIZE: a record is 3 + 12
    // + 4 + 2 + 8 = 29 bytes, with x at offset 3 and rgb at 15. In the last case POINTS 1 wins
    // over 2 x 2, and four of the 16 body bytes are left over.
    return {
        {"ascii without colour",
         text(xyz_header + "DATA ascii\n1 2 3\n4.5 -5 6e2\n"),
         {{1, 2, 3}, {4.5, -5, 600}},
         {DEFAULT, DEFAULT}},
        {"ascii with F4 rgb, CRLF lines, comments and blank lines",
         text(ascii_rgb),
         {{1, 2, 3}, {-1.5, 0, 2.25}, {0, 0, 0}},
         {0xFF8000FFu, 0xFF1E140Au, 0xFF000000u}},
        {"ascii rgba as an integer, its alpha byte left aside",
         text("FIELDS x y z rgba\nSIZE 4 4 4 4\nTYPE F F F U\nWIDTH 1\nHEIGHT 1\nPOINTS 1\n"
              "DATA ascii\n7 8 9 " +
              std::to_string(0x000A141Eu) + "\n"),
         {{7, 8, 9}},
         {0xFF1E140Au}},
        {"binary without colour",
         file(xyz_header + "DATA binary\n", Binary{}.f4(1).f4(2).f4(3).f4(-4).f4(0.5f).f4(6).bytes),
         {{1, 2, 3}, {-4, 0.5, 6}},
         {DEFAULT, DEFAULT}},
        {"binary F8 coordinates far from the origin",
         file("FIELDS x y z\nSIZE 8 8 8\nTYPE F F F\nWIDTH 1\nHEIGHT 1\nPOINTS 1\nDATA binary\n",
              Binary{}.f8(2500000.125).f8(5600000.25).f8(-12.5).bytes),
         {{2500000.125, 5600000.25, -12.5}},
         {DEFAULT}},
        {"binary U4 rgb, I2 intensity and padding fields stepped over",
         file("FIELDS _ x y z rgb intensity _\nSIZE 1 4 4 4 4 2 4\nTYPE U F F F U I F\n"
              "COUNT 3 1 1 1 1 1 2\nWIDTH 2\nHEIGHT 1\nPOINTS 2\nDATA binary\n",
              Binary{}
                  .raw(0xABCDEF, 3)
                  .f4(1)
                  .f4(2)
                  .f4(3)
                  .u4(0xFF00FF00u)
                  .i2(-5)
                  .f4(9)
                  .f4(9)
                  .raw(0, 3)
                  .f4(4)
                  .f4(5)
                  .f4(6)
                  .u4(0x00123456u)
                  .i2(300)
                  .f4(9)
                  .f4(9)
                  .bytes),
         {{1, 2, 3}, {4, 5, 6}},
         {0xFF00FF00u, 0xFF563412u}},
        {"fewer points than WIDTH x HEIGHT, trailing bytes ignored",
         file("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH 2\nHEIGHT 2\nPOINTS 1\nDATA binary\n",
              Binary{}.f4(1).f4(1).f4(1).u4(0).bytes),
         {{1, 1, 1}},
         {DEFAULT}},
    };
}

TEST(ScanNativePcd, ReadsAsciiAndBinaryFiles) {
    for (const auto& c : readable_files()) {
        SCOPED_TRACE(c.name);
        auto points = embedded_pcd(c.bytes);
        // An unreadable file ends the test here, because the loop below dereferences the result;
        // the trace names the case.
        ASSERT_TRUE(points) << points.error();
        std::vector<std::array<double, 3>> positions;
        std::vector<std::uint32_t> colours;
        for (const auto& p : *points) {
            positions.push_back(p.position);
            colours.push_back(p.colour);
        }
        // Comparing whole vectors checks the number of points and their order along with the
        // values.
        EXPECT_EQ(positions, c.positions);
        EXPECT_EQ(colours, c.colours);
    }
}

struct Refused {
    const char* name;
    Bytes bytes;
    // The complete text, compared for equality: rewording a message in the reader means changing
    // it here too.
    std::string error;
};

// Apart from the fault it is named for, a case is kept as plain as possible, because the expected
// text depends on which check is reached first. A new case should not break two rules at once
// unless that order is what it tests.
std::vector<Refused> refused_files() {
    const std::string fields = "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n";
    const std::string two = fields + "WIDTH 2\nHEIGHT 1\nPOINTS 2\n";
    // The largest 64-bit value, in WIDTH, HEIGHT and POINTS alike. With POINTS given, the
    // overflowing product of WIDTH and HEIGHT is not what gets reported: the binary case fails on
    // points times record size, the ascii case on too few lines. The case without POINTS is the
    // one that reports the product.
    const std::string huge = fields + "WIDTH 18446744073709551615\nHEIGHT 18446744073709551615\n"
                                      "POINTS 18446744073709551615\n";
    // Twelve bytes, one x y z record. Used as a compressed body, its first eight bytes are taken
    // for the two sizes: the second is the bits of 2.0f, 0x40000000, where two points of 12 bytes
    // call for 24.
    const Bytes one_point = Binary{}.f4(1).f4(2).f4(3).bytes;
    // Two records need 24 bytes and this leaves 23, the smallest possible shortage.
    Bytes short_by_one = Binary{}.f4(1).f4(2).f4(3).f4(4).f4(5).f4(6).bytes;
    short_by_one.pop_back();
    const float inf = std::numeric_limits<float>::infinity();
    // Header faults carry a short ascii body or none, since they must be found before the points
    // are read. Both non-finite cases put the bad value in the second point, so a check of the
    // first point alone would not pass. The ascii one shows that "nan" parses as a number and is
    // refused afterwards, with a different text from "two", which does not parse.
    return {
        {"compressed body whose sizes do not fit", file(two + "DATA binary_compressed\n", one_point),
         "Invalid PCD decompressed size"},
        {"compressed body without its sizes", file(two + "DATA binary_compressed\n", Bytes{1, 2}),
         "Truncated PCD compression header"},
        {"unknown body", text(two + "DATA lzf\n"), "Unsupported PCD encoding"},
        {"body name in capitals", text(two + "DATA ASCII\n1 2 3\n4 5 6\n"),
         "Unsupported PCD encoding"},
        {"no DATA line", text(two), "Scan header is missing or too large"},
        {"empty file", Bytes{}, "Scan header is missing or too large"},
        {"binary one byte short", file(two + "DATA binary\n", short_by_one),
         "Truncated binary scan"},
        {"binary point count beyond any buffer", file(huge + "DATA binary\n", one_point),
         "Scan size overflow"},
        {"ascii one line short", text(two + "DATA ascii\n1.0 2.0 3.0\n"),
         "Scan has fewer records than declared"},
        {"ascii point count beyond the bytes", text(huge + "DATA ascii\n1 2 3\n"),
         "Scan has fewer records than declared"},
        {"WIDTH x HEIGHT overflows",
         text(fields + "WIDTH 18446744073709551615\nHEIGHT 2\nDATA ascii\n1 2 3\n"),
         "PCD point count overflow"},
        {"no POINTS and no WIDTH", text(fields + "DATA ascii\n1 2 3\n"),
         "Invalid scan point count or field layout"},
        {"SIZE short of FIELDS",
         text("FIELDS x y z\nSIZE 4 4\nTYPE F F F\nWIDTH 1\nPOINTS 1\nDATA ascii\n1 2 3\n"),
         "Inconsistent PCD fields"},
        {"TYPE beyond FIELDS",
         text("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F F\nWIDTH 1\nPOINTS 1\nDATA ascii\n1 2 3\n"),
         "Inconsistent PCD fields"},
        {"COUNT short of FIELDS",
         text(fields + "COUNT 1 1\nWIDTH 1\nPOINTS 1\nDATA ascii\n1 2 3\n"),
         "Inconsistent PCD fields"},
        {"zero COUNT", text(fields + "COUNT 1 0 1\nWIDTH 1\nPOINTS 1\nDATA ascii\n1 2 3\n"),
         "Invalid scan point count or field layout"},
        {"TYPE that does not fit its SIZE",
         text("FIELDS x y z\nSIZE 2 4 4\nTYPE F F F\nWIDTH 1\nPOINTS 1\nDATA ascii\n1 2 3\n"),
         "Invalid scan point count or field layout"},
        {"SIZE that is no number", text("FIELDS x y z\nSIZE 4 four 4\nTYPE F F F\nDATA ascii\n"),
         "Invalid PCD SIZE"},
        {"COUNT that is no number", text(fields + "COUNT 1 1 -1\nDATA ascii\n"),
         "Invalid PCD COUNT"},
        {"no z", text("FIELDS x y\nSIZE 4 4\nTYPE F F\nWIDTH 1\nPOINTS 1\nDATA ascii\n1 2\n"),
         "Scan is missing z"},
        {"negative WIDTH", text(fields + "WIDTH -1\nDATA ascii\n"), "Invalid scan header number"},
        {"POINTS without its number", text(fields + "POINTS\nDATA ascii\n"),
         "Incomplete scan header"},
        {"ascii line with a value missing", text(two + "DATA ascii\n1 2 3\n4.0 5.0\n"),
         "Truncated ASCII scan record"},
        {"ascii coordinate that is no number", text(two + "DATA ascii\n1 two 3\n4 5 6\n"),
         "Invalid ASCII scan number"},
        {"ascii NaN coordinate", text(two + "DATA ascii\n1 2 3\nnan 5 6\n"),
         "IFCX PCD contains a non-finite point"},
        {"binary infinite coordinate",
         file(two + "DATA binary\n", Binary{}.f4(1).f4(2).f4(3).f4(4).f4(inf).f4(6).bytes),
         "IFCX PCD contains a non-finite point"},
    };
}

TEST(ScanNativePcd, RefusesFilesNamingWhatIsWrong) {
    for (const auto& c : refused_files()) {
        SCOPED_TRACE(c.name);
        auto points = embedded_pcd(c.bytes);
        // Stops before error() is called on a result that holds points and has no error to give.
        ASSERT_FALSE(points);
        EXPECT_EQ(points.error(), c.error);
    }
}

TEST(ScanNativePcd, EveryCutOfABinaryFileIsRefused) {
    const Bytes whole = file("FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nWIDTH 2\nHEIGHT 1\n"
                             "POINTS 2\nDATA binary\n",
                             Binary{}.f4(1).f4(2).f4(3).u4(7).f4(4).f4(5).f4(6).u4(8).bytes);
    // The uncut file must be readable first; otherwise some other fault in it would make the cuts
    // below fail for the wrong reason.
    ASSERT_TRUE(embedded_pcd(whole));
    // Starts at the empty file and ends one byte short, so the cuts fall inside header words,
    // between header lines and at each place in the 32-byte body. Cuts at a record boundary matter
    // too: 16 body bytes are one whole point, yet two were declared.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        // A copy of exactly this length, so that a read past it is caught.
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(embedded_pcd(cut)) << length << " bytes";
    }
}

// The reader the program installs at start, removed again so that other tests see none.
class IfcxPcd : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what earlier tests left before the reader goes in, so each test starts from the
        // same state.
        native_ifcx::testing::reset();
        install_ifcx_pcd_reader();
    }
    void TearDown() override {
        // An empty function takes out the reader that SetUp installed. gtest runs TearDown even
        // when an ASSERT has ended the test early, so the removal does not depend on the test
        // passing.
        native_ifcx::set_pcd_reader({});
        native_ifcx::testing::reset();
    }
};

using ifcx_test::Json;

Json scan_node(const std::string& pcd_base64) {
    // The translation sits in the last row of the matrix, as for row vectors: a point (1, 2, 3) is
    // placed at (101, 2, 3). Read as column vectors, the 100 would not move x at all.
    return ifcx_test::node(
        "scan",
        {{"bsi::ifc::name", "Survey"},
         {"pcd::base64", pcd_base64},
         {"usd::xformop",
          {{"transform", Json::array({Json::array({1, 0, 0, 0}), Json::array({0, 1, 0, 0}),
                                      Json::array({0, 0, 1, 0}), Json::array({100, 0, 0, 1})})}}}});
}

TEST_F(IfcxPcd, EmbeddedPointCloudComposesAndLoadsPlaced) {
    // The colour is written as a decimal integer, 16744448 for 0x00FF8000, because TYPE U in an
    // ascii body is the number itself and not the text of a float with those bits.
    const Bytes pcd = text("FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nWIDTH 2\nHEIGHT 1\n"
                           "POINTS 2\nDATA ascii\n1 2 3 " +
                           std::to_string(0x00FF8000u) + "\n-1 0 0.5 0\n");
    ifcx_test::Folder folder;
    const auto path =
        folder.layer("scan.ifcx", Json::array({scan_node(test_support::base64(pcd))}));

    auto document = native_ifcx::open(path);
    ASSERT_TRUE(document) << document.error();
    ASSERT_EQ((*document)->metadata.entities.size(), 1u);
    const auto& entity = (*document)->metadata.entities.front();
    // The node names no class of its own, so this type comes from the reader.
    EXPECT_EQ(entity.type, "IfcGeographicElement");
    EXPECT_EQ(entity.name, "Survey");
    EXPECT_TRUE(entity.has_geometry);
    // The payload is consumed as geometry and must not show up as text among the properties.
    EXPECT_FALSE(entity.attributes.contains("pcd::base64"));

    std::vector<native_ifcx::PointRecord> loaded;
    std::uint32_t owner = 0;
    // Points arrive through the callback, which takes over the vector. Each call replaces what was
    // loaded before, so the size check below also requires both points to come in one call.
    auto pass = native_ifcx::load_points_layers(
        path, {},
        [&](std::uint32_t id,
            std::vector<native_ifcx::PointRecord>&& points) -> std::expected<void, std::string> {
            owner = id;
            loaded = std::move(points);
            return {};
        });
    ASSERT_TRUE(pass) << pass.error();
    // Opening and loading are separate passes over the file, and the id must agree between them
    // for points to find their entity.
    EXPECT_EQ(owner, entity.express_id);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].position, (std::array<double, 3>{101, 2, 3}));
    EXPECT_EQ(loaded[0].colour, 0xFF0080FFu);
    EXPECT_EQ(loaded[1].position, (std::array<double, 3>{99, 0, 0.5}));
    // The second point stores colour 0, which is black with alpha 255 and not the default colour.
    EXPECT_EQ(loaded[1].colour, 0xFF000000u);
}

TEST_F(IfcxPcd, ACompressedPayloadLoads) {
    // Two points as columns of F4 x, y and z, packed as one LZF literal run of 24 bytes.
    Binary columns;
    // Column order: both x, then both y, then both z. Taken as rows, the same bytes would give (1,
    // 4, 2) and (5, 3, 6).
    columns.f4(1).f4(4).f4(2).f4(5).f4(3).f4(6);
    Binary body;
    // Packed size, then unpacked size, then the LZF control byte. A literal run stores its length
    // less one, so 23 announces 24 bytes, and the control byte itself makes the packed size 25.
    body.u4(25).u4(24).raw(23, 1);
    body.bytes.insert(body.bytes.end(), columns.bytes.begin(), columns.bytes.end());
    const Bytes pcd = file("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH 2\nHEIGHT 1\nPOINTS 2\n"
                           "DATA binary_compressed\n",
                           body.bytes);
    ifcx_test::Folder folder;
    const auto path =
        folder.layer("scan.ifcx", Json::array({scan_node(test_support::base64(pcd))}));
    std::vector<native_ifcx::PointRecord> loaded;
    auto pass = native_ifcx::load_points_layers(
        path, {},
        [&](std::uint32_t,
            std::vector<native_ifcx::PointRecord>&& points) -> std::expected<void, std::string> {
            loaded = std::move(points);
            return {};
        });
    ASSERT_TRUE(pass) << pass.error();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].position, (std::array<double, 3>{101, 2, 3}));
    EXPECT_EQ(loaded[1].position, (std::array<double, 3>{104, 5, 6}));
    EXPECT_EQ(loaded[1].colour, DEFAULT);
}

TEST_F(IfcxPcd, ABrokenEmbeddedFileFailsTheCompositionWithTheReadersText) {
    // The file ends right after its DATA line, so the two sizes are missing. The base64 around it
    // is intact, which leaves the PCD body as the fault.
    const Bytes pcd = text("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH 1\nHEIGHT 1\nPOINTS 1\n"
                           "DATA binary_compressed\n");
    ifcx_test::Folder folder;
    const auto path =
        folder.layer("scan.ifcx", Json::array({scan_node(test_support::base64(pcd))}));
    auto document = native_ifcx::open(path);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error(), "Truncated PCD compression header");
    // Tells a reader that ran and refused the file from the answer PCD_NOT_AVAILABLE stands for;
    // the check above could not do so if both texts were ever made the same.
    EXPECT_NE(document.error(), native_ifcx::PCD_NOT_AVAILABLE);
}

} // namespace
} // namespace quovix::scan_native
