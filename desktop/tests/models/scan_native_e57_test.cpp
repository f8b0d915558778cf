// The E57 reader over the samples beside the project and over files a small writer here makes:
// counts, bounds and colours, strides across scans, invalid points, pose, the refusals, and
// damaged files (cut and flipped) giving texts, never a crash.
#include "models/scan_native/decoder.hpp"
#include "models/scan_native/e57.hpp"

#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

namespace quovix::scan_native {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path e57_dir() { return test_support::shared_pointcloud_dir() / "e57"; }

// Owns one file on disk for as long as the object lives; keep it in scope while its path is being
// opened or decoded.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes) {
        // The process id keeps parallel test runs apart and the counter keeps files within one run
        // apart, as some tests hold several at once.
        path_ = fs::temp_directory_path() /
                ("quovix-e57-" + std::to_string(::getpid()) + "-" + std::to_string(next_++) + ".e57");
        // The stream closes when the constructor ends, so the file is complete before anyone can
        // ask for its path.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { fs::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
    static inline int next_ = 0;
};

// What one decode delivered. Chunks received before an error are kept beside it, so a test can
// check that a refusal came before any point.
struct Stream {
    std::vector<Chunk> chunks;
    std::optional<std::string> error;
    std::size_t points() const {
        std::size_t n = 0;
        for (const Chunk& c : chunks) n += c.size();
        return n;
    }
};

// Runs the decoder on its own thread while this one receives, and returns once the channel has
// closed and the thread has ended.
Stream decode(const Plan& plan, std::size_t chunk_size, std::uint64_t stride) {
    auto [sender, receiver] = runtime::channel<DecoderItem>(2);
    // The decoder requires a cancel flag; nothing here sets it, so each decode runs to its end or
    // its error.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The sender is moved into the thread, so no copy of it stays here to keep the channel open
    // and the loop below waiting. The zero origin lets tests compare positions with the file's own
    // coordinates.
    std::thread thread(run_decoder, plan, chunk_size, stride, Origin{0, 0, 0}, cancel,
                       std::move(sender));
    Stream out;
    while (auto item = receiver.recv()) {
        // An item is an optional around a value or an error: the first star opens the optional,
        // the second takes out the chunk.
        if (item->has_value()) out.chunks.push_back(std::move(**item));
        else out.error = item->error();
    }
    // The thread must be joined before it goes out of scope, or the program would be terminated.
    thread.join();
    return out;
}

// ---- a small E57 writer: one scan of Float x, y, z (double), an optional Integer colour, an
// optional cartesianInvalidState, each scan in one data packet ----

struct ScanSpec {
    // The per-point vectors below must be empty or as long as this one; the writer packs what it
    // is given without comparing lengths.
    std::vector<std::array<double, 3>> points;
    std::vector<int> invalid;                 // cartesianInvalidState per point, when given
    std::vector<std::array<int, 3>> colours;  // 0..255 per point, when given
    std::string extra_field;                  // an extra Integer field's element name
    std::string extra_xml;                    // a prototype element without a stream
    std::uint64_t claimed = 0;                // the record count the XML claims, when set
    bool spherical = false;                   // points are (range, azimuth, elevation)
    std::string pose;                         // the scan's pose element, when given
    std::vector<int> intensities;             // 0..1000 with limits 0..1000, when given
};

// Packs the low bits of v, lowest first, at the running position bit, which the caller keeps
// between calls. States 0, 1, 0, 2, 0 at 2 bits each set bits 2 and 7, giving the bytes 0x84 and
// 0x00.
void put_bits(std::vector<std::uint8_t>& out, std::uint64_t& bit, std::uint64_t v, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i, ++bit) {
        if (bit / 8 >= out.size()) out.push_back(0);
        if ((v >> i) & 1) out[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
}

// Builds the content as one run without checksums, then splits it into pages of 1020 bytes and
// adds 4 checksum bytes to each. Offsets stored in the file count those checksums, so they pass
// through physical(); lengths inside sections and the XML length do not.
Bytes e57_bytes(const std::vector<ScanSpec>& scans, bool break_crc = false) {
    // The logical stream: header, then one section per scan, then the XML.
    Bytes logical(48, 0);
    // Logical byte 2050 is byte 10 of the third page, so it maps to 2 * 1024 + 10 = 2058.
    auto physical = [](std::uint64_t l) { return l / 1020 * 1024 + l % 1020; };
    // Overwrites 8 bytes that must already exist; it does not grow the buffer.
    auto put64 = [](Bytes& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); };
    std::string data3d;
    for (const ScanSpec& s : scans) {
        while (logical.size() % 4) logical.push_back(0);
        // Taken after padding to a multiple of 4. The first section starts at 48, directly behind
        // the file header.
        const std::uint64_t section = logical.size();
        std::vector<Bytes> streams;
        std::vector<unsigned> widths;
        // One stream per axis, 8 raw bytes per point, since a Float element without a precision is
        // a double.
        auto add_float = [&](int axis) {
            Bytes b;
            for (const auto& p : s.points) {
                const double v = p[axis];
                const auto* raw = reinterpret_cast<const std::uint8_t*>(&v);
                b.insert(b.end(), raw, raw + 8);
            }
            streams.push_back(b);
        };
        // Streams carry no names: the reader pairs them with prototype elements by position, so
        // each field must be added to both in the same order.
        std::string proto;
        const char* spherical[3] = {"sphericalRange", "sphericalAzimuth", "sphericalElevation"};
        for (int a = 0; a < 3; ++a) {
            add_float(a);
            proto += s.spherical ? std::string("<") + spherical[a] + " type=\"Float\"/>"
                                 : std::string("<cartesian") + char('X' + a) + " type=\"Float\"/>";
        }
        auto add_int = [&](const std::vector<int>& values, int max, const std::string& name) {
            Bytes b;
            std::uint64_t bit = 0;
            // The width follows from the maximum, as the minimum is 0: 2 gives 2 bits, 7 gives 3,
            // 255 gives 8 and 1000 gives 10.
            const unsigned bits = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(max)));
            for (int v : values) put_bits(b, bit, static_cast<std::uint64_t>(v), bits);
            streams.push_back(b);
            proto += "<" + name + " type=\"Integer\" minimum=\"0\" maximum=\"" + std::to_string(max) + "\"/>";
        };
        if (!s.invalid.empty()) add_int(s.invalid, 2, "cartesianInvalidState");
        if (!s.intensities.empty()) add_int(s.intensities, 1000, "intensity");
        if (!s.colours.empty()) {
            const char* names[3] = {"colorRed", "colorGreen", "colorBlue"};
            for (int c = 0; c < 3; ++c) {
                std::vector<int> v;
                for (const auto& rgb : s.colours) v.push_back(rgb[c]);
                add_int(v, 255, names[c]);
            }
        }
        // The value is 1 for every point; the tests care about the field's name and not its
        // content.
        if (!s.extra_field.empty()) add_int(std::vector<int>(s.points.size(), 1), 7, s.extra_field);
        // Comes last, so the elements before it still line up with their streams.
        proto += s.extra_xml;
        // Section header, then one data packet.
        Bytes packet = {1, 0, 0, 0};
        const auto count = static_cast<std::uint16_t>(streams.size());
        packet.push_back(static_cast<std::uint8_t>(count));
        packet.push_back(static_cast<std::uint8_t>(count >> 8));
        // The table of stream lengths stands before the data. A length has 16 bits, so a scan of
        // doubles must stay at or below 8191 points.
        for (const Bytes& b : streams) {
            packet.push_back(static_cast<std::uint8_t>(b.size()));
            packet.push_back(static_cast<std::uint8_t>(b.size() >> 8));
        }
        for (const Bytes& b : streams) packet.insert(packet.end(), b.begin(), b.end());
        while (packet.size() % 4) packet.push_back(0);
        // The packet stores its length minus one, which is known only after padding. For five
        // plain points that is 6 + 6 + 3 * 40 = 132 bytes, stored as 131. The whole packet may not
        // exceed 65536 bytes.
        const std::uint16_t minus1 = static_cast<std::uint16_t>(packet.size() - 1);
        std::memcpy(packet.data() + 2, &minus1, 2);
        Bytes head(32, 0);
        head[0] = 1;
        // The section length takes in this 32-byte header: 164 for the five plain points.
        put64(head, 8, 32 + packet.size());
        // Points at the data packet, directly behind the section header.
        put64(head, 16, physical(section + 32));
        logical.insert(logical.end(), head.begin(), head.end());
        logical.insert(logical.end(), packet.begin(), packet.end());
        data3d += "<vectorChild type=\"Structure\"><points type=\"CompressedVector\" fileOffset=\"" +
                  std::to_string(physical(section)) + "\" recordCount=\"" +
                  std::to_string(s.claimed ? s.claimed : s.points.size()) + "\"><prototype type=\"Structure\">" + proto +
                  "</prototype><codecs type=\"Vector\"/></points>" +
                  s.pose +
                  (s.intensities.empty() ? "" : "<intensityLimits type=\"Structure\"><intensityMinimum type=\"Integer\"/><intensityMaximum type=\"Integer\">1000</intensityMaximum></intensityLimits>") +
                  (s.colours.empty() ? "" : "<colorLimits type=\"Structure\"><colorRedMaximum type=\"Integer\">255</colorRedMaximum><colorGreenMaximum type=\"Integer\">255</colorGreenMaximum><colorBlueMaximum type=\"Integer\">255</colorBlueMaximum></colorLimits>") +
                  "</vectorChild>";
    }
    const std::string xml = "<?xml version=\"1.0\"?><e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\"><data3D type=\"Vector\">" +
                            data3d + "</data3D></e57Root>";
    // Noted before the XML is appended, because the file header needs its start.
    const std::uint64_t xml_at = logical.size();
    logical.insert(logical.end(), xml.begin(), xml.end());
    while (logical.size() % 1020) logical.push_back(0);
    const std::uint64_t pages = logical.size() / 1020;
    // The header goes in last, when page count and XML position are known, but before the
    // checksums below, which cover it.
    std::memcpy(logical.data(), "ASTM-E57", 8);
    const std::uint32_t major = 1, minor = 0;
    std::memcpy(logical.data() + 8, &major, 4);
    std::memcpy(logical.data() + 12, &minor, 4);
    put64(logical, 16, pages * 1024);
    put64(logical, 24, physical(xml_at));
    put64(logical, 32, xml.size());
    put64(logical, 40, 1024);
    Bytes file;
    for (std::uint64_t p = 0; p < pages; ++p) {
        const std::uint8_t* page = logical.data() + p * 1020;
        file.insert(file.end(), page, page + 1020);
        // The checksum covers the 1020 content bytes of a page and not itself.
        std::uint32_t crc = e57::crc32c(std::span(page, 1020));
        // Spoils one bit in the last page only; a file with one small scan has a single page, so
        // that is page 0.
        if (break_crc && p == pages - 1) crc ^= 1;
        // The checksum is stored highest byte first, unlike the little-endian header fields.
        for (int i = 3; i >= 0; --i) file.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
    return file;
}

// Five points along x, from base to base + 4, so a test can tell from x alone which scan and
// record a point came from.
ScanSpec five(double base) {
    ScanSpec s;
    for (int i = 0; i < 5; ++i) s.points.push_back({base + i, 0, 0});
    return s;
}

// The writer above signs its pages with this same function, so a wrong polynomial could go
// unnoticed there. The standard check value for "123456789" settles it independently.
TEST(E57Reader, TheCrcIsCastagnolis) {
    const std::string text = "123456789";
    EXPECT_EQ(e57::crc32c(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
              0xE3069283u);
}

TEST(E57Reader, TwoScansAtStrideTwoKeepAGlobalCount) {
    TempFile file(e57_bytes({five(0), five(10)}));
    auto opened = e57_open(file.path(), 2);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The total is what remains after the stride: 5 of 10 records.
    EXPECT_EQ(opened->summary.total, 5u);
    EXPECT_EQ(opened->summary.min, (std::array<double, 3>{0, 0, 0}));
    const Stream stream = decode(opened->plan, 100, 2);
    ASSERT_FALSE(stream.error) << *stream.error;
    ASSERT_EQ(stream.chunks.size(), 1u);
    std::vector<float> xs;
    for (std::size_t i = 0; i < stream.chunks[0].size(); ++i) xs.push_back(stream.chunks[0].positions[3 * i]);
    // The records count 0 to 9 across both scans and the even ones stay. Records 6 and 8 are the
    // second scan's 11 and 13; a count restarted per scan would give 10, 12 and 14.
    EXPECT_EQ(xs, (std::vector<float>{0, 2, 4, 11, 13}));
}

TEST(E57Reader, InvalidPointsAreSkippedButCountedAndColourIsPerScan) {
    ScanSpec a = five(0);
    // Both non-zero states drop a point, so x = 1 and x = 3 go missing below.
    a.invalid = {0, 1, 0, 2, 0};
    a.colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {51, 102, 153}, {255, 255, 255}};
    ScanSpec b = five(10); // no colour: black
    TempFile file(e57_bytes({a, b}));
    auto opened = e57_open(file.path(), 1);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(opened->summary.has_colour);
    const Stream stream = decode(opened->plan, 3, 1); // small chunks: several emits
    ASSERT_FALSE(stream.error) << *stream.error;
    std::vector<float> xs, colours;
    for (const Chunk& c : stream.chunks) {
        EXPECT_LE(c.size(), 3u);
        for (std::size_t i = 0; i < c.size(); ++i) xs.push_back(c.positions[3 * i]);
        // Chunks must carry colours for the second scan as well, although it has none, or the
        // arrays would no longer match the positions.
        colours.insert(colours.end(), c.colors->begin(), c.colors->end());
    }
    EXPECT_EQ(xs, (std::vector<float>{0, 2, 4, 10, 11, 12, 13, 14}));
    // Eight points are left, three from the first scan and five from the second, with three
    // channels each.
    ASSERT_EQ(colours.size(), 24u);
    EXPECT_FLOAT_EQ(colours[0], 1.0f);
    EXPECT_FLOAT_EQ(colours[5], 1.0f);       // point 2 blue
    EXPECT_FLOAT_EQ(colours[6], 1.0f);       // point 4 white
    // From index 9 on come the five points of the scan without colour.
    for (std::size_t i = 9; i < 24; ++i) EXPECT_EQ(colours[i], 0.0f);
}

// Spherical coordinates become Cartesian, then the scan's pose turns and moves them; intensity is
// normalised by the scan's limits.
TEST(E57Reader, SphericalPointsTakeThePoseAndIntensityItsLimits) {
    const double pi = std::acos(-1.0);
    ScanSpec s;
    s.spherical = true;
    s.points = {{2, pi / 2, 0}, {1, 0, pi / 2}, {3, 0, 0}};
    s.intensities = {0, 500, 1000};
    // As a quaternion this turn is w = cos 45° and z = sin 45°, both the root of one half.
    const double h = std::sqrt(0.5); // a quarter turn about z
    s.pose = "<pose type=\"Structure\"><rotation type=\"Structure\"><w type=\"Float\">" +
             std::to_string(h) + "</w><x type=\"Float\"/><y type=\"Float\"/><z type=\"Float\">" +
             std::to_string(h) + "</z></rotation><translation type=\"Structure\"><x type=\"Float\">1</x>"
             "<y type=\"Float\"/><z type=\"Float\">10</z></translation></pose>";
    TempFile file(e57_bytes({s}));
    auto opened = e57_open(file.path(), 1);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(opened->summary.has_intensity);
    const Stream stream = decode(opened->plan, 10, 1);
    ASSERT_FALSE(stream.error) << *stream.error;
    ASSERT_EQ(stream.points(), 3u);
    const Chunk& c = stream.chunks[0];
    // (0, 2, 0) turned to (-2, 0, 0); (0, 0, 1) stays; (3, 0, 0) turned to (0, 3, 0); then moved.
    const float want[9] = {-1, 0, 10, 1, 0, 11, 1, 3, 10};
    // The pose is written with six decimals, 0.707107, so the results are slightly off and need
    // the tolerance.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(c.positions[i], want[i], 1e-5) << i;
    // Limits 0 to 1000 are stretched to 0 to 65535; 500 gives 32767.5, which rounds up to 32768.
    EXPECT_EQ(*c.intensities, (std::vector<std::uint16_t>{0, 32768, 65535}));
}

TEST(E57Reader, RefusalsAndDeclines) {
    ScanSpec classified = five(0);
    classified.extra_field = "nor:classification";
    // The plain scan comes first, so this shows that one classified scan anywhere declines the
    // whole file.
    TempFile declined(e57_bytes({five(0), classified}));
    TempFile bad_crc(e57_bytes({five(0)}, true));
    TempFile empty(e57_bytes({}));
    struct Case {
        std::string path;
        std::string text;
    };
    // The first text has its own prefix instead of "E57: ", which marks a file left to another
    // reader rather than a broken one.
    std::vector<Case> cases = {
        {declined.path(), "NATIVE_FALLBACK: E57 classification extension is decoded by the JS reader"},
        {bad_crc.path(), "E57: page 0 fails its checksum"},
        {empty.path(), "E57: file contains no Data3D scans"},
    };
    for (const Case& c : cases) {
        auto got = e57_open(c.path, 1);
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_EQ(got.error(), c.text);
    }
    ScanSpec other = five(0);
    other.extra_field = "nor:reflectance"; // extensions other than classification are read past
    TempFile read_past(e57_bytes({other}));
    auto opened = e57_open(read_past.path(), 1);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(decode(opened->plan, 10, 1).points(), 5u);
}

// Prototypes and counts that cannot be read are refused with a text before anything is reserved.
TEST(E57Reader, ImpossibleFieldsAndCountsAreRefused) {
    struct Case {
        std::string xml;
        std::uint64_t claimed;
        std::string text;
    };
    const Case cases[] = {
        {"<w type=\"ScaledInteger\" minimum=\"0\" maximum=\"9007199254740992\" scale=\"0.5\"/>", 0,
         "E57: scan 0: field w needs 54 bits, more than a double holds exactly"},
        {"<w type=\"Integer\" minimum=\"5\" maximum=\"4\"/>", 0,
         "E57: scan 0: field w has its maximum below its minimum"},
        {"<w type=\"String\"/>", 0, "E57: scan 0: field w has type \"String\", not a number"},
        {"", 1000000000000ull, "E57: scan 0: 1000000000000 records cannot fit in its section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScanSpec spec = five(0);
        // The first three cases add a field w that has no stream; the fourth leaves the prototype
        // alone and claims far more records than the five written.
        spec.extra_xml = c.xml;
        spec.claimed = c.claimed;
        TempFile file(e57_bytes({spec}));
        std::string text;
        auto opened = e57_open(file.path(), 1);
        // The refusal may come at opening or while decoding, but in the second case no point may
        // have been delivered before it.
        if (!opened) {
            text = opened.error();
        } else {
            const Stream s = decode(opened->plan, 100, 1);
            ASSERT_TRUE(s.error.has_value());
            EXPECT_EQ(s.points(), 0u);
            text = *s.error;
        }
        EXPECT_EQ(text, c.text);
    }
    // 53 bits still open.
    ScanSpec fits = five(0);
    // The limit from the other side: 0 to 2^53 - 1 takes 53 bits, while 2^53 in the first case
    // takes 54. The file is only opened, since w has no data to decode.
    fits.extra_xml = "<w type=\"ScaledInteger\" minimum=\"0\" maximum=\"9007199254740991\"/>";
    TempFile ok(e57_bytes({fits}));
    EXPECT_TRUE(e57_open(ok.path(), 1).has_value());
}

TEST(E57Samples, CountsBoundsColoursAndTexts) {
    // One sample stands for the whole folder: if it is there, the others are expected too, and a
    // partial folder fails instead of skipping.
    if (!fs::exists(e57_dir() / "bunnyInt32.e57")) GTEST_SKIP() << "samples absent";
    {
        auto opened = e57_open((e57_dir() / "ColouredCubeFloat.e57").string(), 1);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_TRUE(opened->summary.has_colour);
        const Stream s = decode(opened->plan, 4096, 1);
        ASSERT_FALSE(s.error) << *s.error;
        EXPECT_EQ(s.points(), 7680u);
        float most = 0;
        for (const Chunk& c : s.chunks) {
            for (int a = 0; a < 3; ++a) {
                EXPECT_GE(c.min[a], -0.5);
                EXPECT_LE(c.max[a], 0.5);
            }
            for (float v : *c.colors) most = std::max(most, v);
        }
        // The two limits catch a wrong colour scale: channels left at 0 to 255 would exceed 1, and
        // channels divided twice would stay near 0.
        EXPECT_GT(most, 0.5f);
        EXPECT_LE(most, 1.0f);
    }
    {
        auto opened = e57_open((e57_dir() / "bunnyInt32.e57").string(), 1);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_EQ(opened->summary.total, 30571u);
        const Stream s = decode(opened->plan, 8192, 1);
        ASSERT_FALSE(s.error) << *s.error;
        EXPECT_GT(s.points(), 0u);
        // The total counts records, and invalid ones are dropped while decoding, so it is an upper
        // limit for the points.
        EXPECT_LE(s.points(), 30571u);
        const double lo[3] = {-9.4689e-2, 4.0011e-2, -6.1873e-2}, hi[3] = {6.1009e-2, 1.87321e-1, 5.8799e-2};
        for (const Chunk& c : s.chunks)
            for (int a = 0; a < 3; ++a) {
                // The slack allows for rounding in the bounds, which are given to a few digits.
                EXPECT_GE(c.min[a], lo[a] - 1e-6);
                EXPECT_LE(c.max[a], hi[a] + 1e-6);
            }
    }
    {
        auto opened = e57_open((e57_dir() / "ColourRepresentation.e57").string(), 1);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        const Stream s = decode(opened->plan, 4096, 1);
        ASSERT_FALSE(s.error) << *s.error;
        EXPECT_EQ(s.points(), 153u);
    }
    for (const char* name : {"empty.e57", "PinholeImageWithDistortionParameters.e57"}) {
        auto got = e57_open((e57_dir() / name).string(), 1);
        ASSERT_FALSE(got.has_value()) << name;
        EXPECT_EQ(got.error(), "E57: file contains no Data3D scans");
    }
    for (const char* name : {"bad-crc.e57", "InvalidCVHeader.e57"}) {
        SCOPED_TRACE(name);
        auto opened = e57_open((e57_dir() / name).string(), 1);
        // Damage in the header or XML shows at opening, damage in the data perhaps only while
        // decoding; either is accepted if the text is prefixed.
        std::string text = opened ? "" : opened.error();
        if (opened) {
            const Stream s = decode(opened->plan, 4096, 1);
            ASSERT_TRUE(s.error.has_value());
            text = *s.error;
        }
        EXPECT_TRUE(text.starts_with("E57: ")) << text;
    }
}

TEST(E57Samples, DamagedFilesGiveTextsNotCrashes) {
    const fs::path path = e57_dir() / "ColouredCubeFloat.e57";
    if (!fs::exists(path)) GTEST_SKIP() << "samples absent";
    std::ifstream in(path, std::ios::binary);
    const Bytes whole((std::istreambuf_iterator<char>(in)), {});
    std::mt19937 random(57);
    // A file that still reads passes silently. What is checked is that an error carries the prefix
    // and that nothing crashes on the way.
    auto run = [](const Bytes& bytes) {
        TempFile file(bytes);
        auto opened = e57_open(file.path(), 1);
        if (!opened) {
            EXPECT_TRUE(opened.error().starts_with("E57: ")) << opened.error();
            return;
        }
        const Stream s = decode(opened->plan, 4096, 1);
        if (s.error) EXPECT_TRUE(s.error->starts_with("E57: ")) << *s.error;
    };
    // The cuts from 8 to 48 fall on the file header's field borders, 7 and 47 one byte short of
    // one. 1000 ends inside the first page and 1024 exactly after it; min keeps a cut within a
    // shorter file.
    for (std::size_t cut : {0, 7, 8, 16, 24, 32, 40, 47, 48, 1000, 1024, 5000})
        run(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(cut, whole.size()))));
    for (int i = 0; i < 20; ++i)
        run(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(random() % whole.size())));
    // Flipped bytes with the page checksums made good again, so the damage reaches the parser.
    for (int i = 0; i < 40; ++i) {
        // Each round starts from the intact file and takes up to three flips, so damage does not
        // build up between rounds.
        Bytes damaged = whole;
        for (int f = 0; f < 3; ++f) {
            const std::size_t at = random() % damaged.size();
            // The last 4 bytes of a page are its checksum, which is recomputed anyway, so a flip
            // there would be lost.
            if (at % 1024 >= 1020) continue;
            damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            const std::size_t page = at / 1024 * 1024;
            // Relies on the sample being made of whole 1024-byte pages, so that 1020 bytes always
            // follow the page start. Recomputing after every flip keeps a page valid even when two
            // flips hit it.
            const std::uint32_t crc = e57::crc32c(std::span(damaged.data() + page, 1020));
            for (int b = 0; b < 4; ++b) damaged[page + 1020 + b] = static_cast<std::uint8_t>(crc >> (8 * (3 - b)));
        }
        run(damaged);
    }
}

} // namespace
} // namespace quovix::scan_native
