// LAS files written here in every header version and record layout the reader takes, and the
// samples beside the project: what opening reports, which records a stride keeps, how colours
// scale, and the texts for damaged headers and files shorter than their count.
#include "models/scan_native/decoder.hpp"
#include "models/scan_native/las.hpp"

#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace quovix::scan_native {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The coordinates are the raw integers as stored in the file, before scale and offset: with the
// defaults of LasSpec an x of 5 means 1000 + 5 * 0.01 = 1000.05.
struct Record {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t classification = 0;
    std::array<std::uint16_t, 3> rgb{0, 0, 0};
};

// Describes a file to be written by las_bytes. Fields may contradict each other, such as a count
// larger than the number of records, which is how tests build files that are too short.
struct LasSpec {
    std::uint8_t minor = 2;
    std::uint8_t format = 0;
    std::uint16_t record_length = 0; // 0: the format's base length
    std::uint64_t header_count = 0;  // stored count; records.size() when left at ~0
    // This flag decides which count is stored: header_count when it is set, otherwise the number
    // of records. The value of header_count alone has no effect.
    bool header_count_set = false;
    std::vector<Record> records;
    std::size_t vlr_bytes = 0;  // opaque bytes between the header and the points
    std::size_t evlr_bytes = 0; // 1.4: bytes after the points, announced as one EVLR
    std::array<double, 3> scale{0.01, 0.01, 0.01};
    std::array<double, 3> offset{1000, 2000, 300};
    // The bounds are written as given and not worked out from the records, so a test can tell
    // whether a reported bound came from the header.
    std::array<double, 3> min{1, 2, 3}, max{4, 5, 6};
};

// Overwrites bytes in place and neither grows the buffer nor checks the position, so the buffer
// must already reach at + sizeof(T). Name T where the argument has another width, or neighbouring
// header fields are overwritten. LAS is little-endian, and the host's order is used as it is.
template <class T>
void put(Bytes& out, std::size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

// Format 2 has its colours at byte 20, formats 3 and 5 at 28 behind an 8-byte GPS time, and the
// later colour formats at 30. Formats without colour also fall through to 30, so call this only
// where las_has_rgb holds.
std::size_t colour_at(std::uint8_t format) {
    return format == 2 ? 20 : (format == 3 || format == 5) ? 28 : 30;
}

// Writes header, VLR bytes, records and EVLR bytes in that order into one zeroed buffer, at the
// fixed positions of the LAS layout. Whatever is not set stays zero.
Bytes las_bytes(const LasSpec& spec) {
    const std::size_t header = spec.minor >= 4 ? 375 : spec.minor == 3 ? 235 : 227;
    const std::size_t length =
        spec.record_length ? spec.record_length : las_base_record_length(spec.format);
    const std::uint64_t count = spec.header_count_set ? spec.header_count : spec.records.size();
    const std::size_t points_at = header + spec.vlr_bytes;
    // The size follows the records really present and not the stored count. Seven records of
    // format 0 give 227 + 7 * 20 = 367 bytes even if the header claims ten.
    Bytes out(points_at + length * spec.records.size() + spec.evlr_bytes, 0);
    std::memcpy(out.data(), "LASF", 4);
    out[24] = 1;
    out[25] = spec.minor;
    put<std::uint16_t>(out, 94, static_cast<std::uint16_t>(header));
    put<std::uint32_t>(out, 96, static_cast<std::uint32_t>(points_at));
    put<std::uint32_t>(out, 100, spec.vlr_bytes ? 1 : 0);
    out[104] = spec.format;
    put<std::uint16_t>(out, 105, static_cast<std::uint16_t>(length));
    // From 1.4 on formats 6 and above keep the legacy count at 0.
    const bool legacy = spec.minor < 4 || spec.format < 6;
    put<std::uint32_t>(out, 107, legacy ? static_cast<std::uint32_t>(count) : 0);
    // Scale and offset are stored as three doubles each, but the bounds alternate with the maximum
    // first: max x at 179, min x at 187, max y at 195. That is why their step is 16.
    for (int a = 0; a < 3; ++a) {
        put<double>(out, 131 + 8 * a, spec.scale[a]);
        put<double>(out, 155 + 8 * a, spec.offset[a]);
        put<double>(out, 179 + 16 * a, spec.max[a]);
        put<double>(out, 187 + 16 * a, spec.min[a]);
    }
    if (spec.minor >= 4) {
        // The EVLRs start right behind the last record. Both the position and the count stay 0
        // when there are none, and these fields exist only in the 375-byte header of 1.4.
        put<std::uint64_t>(out, 235, spec.evlr_bytes ? points_at + length * spec.records.size() : 0);
        put<std::uint32_t>(out, 243, spec.evlr_bytes ? 1 : 0);
        put<std::uint64_t>(out, 247, count);
    }
    // VLR and EVLR bytes that would read as points: a reader that does not skip them fails.
    for (std::size_t i = 0; i < spec.vlr_bytes; ++i) out[header + i] = 0xEE;
    for (std::size_t i = 0; i < spec.evlr_bytes; ++i)
        out[out.size() - spec.evlr_bytes + i] = 0xEE;
    for (std::size_t i = 0; i < spec.records.size(); ++i) {
        const Record& r = spec.records[i];
        const std::size_t at = points_at + i * length;
        put(out, at, r.x);
        put(out, at + 4, r.y);
        put(out, at + 8, r.z);
        put(out, at + 12, r.intensity);
        // Formats 0 to 5 keep the class in the low five bits of byte 15. With the flags set, class
        // 1 is stored as 0xE1 and would read as 225 if they were not masked off. From format 6 on
        // the class has byte 16 to itself.
        if (spec.format < 6)
            out[at + 15] = r.classification | 0xE0; // the flag bits above the class
        else
            out[at + 16] = r.classification;
        if (las_has_rgb(spec.format))
            for (int c = 0; c < 3; ++c) put(out, at + colour_at(spec.format) + 2 * c, r.rgb[c]);
        // Bytes beyond the base length are filled with their own index, so reading a record with
        // the wrong length picks up visible values and not zeros. A 40-byte record of format 3
        // gets them at 34 to 39.
        for (std::size_t e = las_base_record_length(spec.format); e < length; ++e)
            out[at + e] = static_cast<std::uint8_t>(e);
    }
    return out;
}

// Owns one file in the temp directory for as long as the object lives. Tests hold it in a named
// variable until decoding is over.
class TempFile {
public:
    TempFile(const Bytes& bytes, const char* suffix = ".las") {
        // The process id keeps test programs running side by side apart, and the counter separates
        // the files within one program.
        path_ = fs::temp_directory_path() /
                ("quovix-las-" + std::to_string(::getpid()) + "-" + std::to_string(next_++) + suffix);
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // file is complete before the constructor returns.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~TempFile() { fs::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    static inline int next_ = 0;
    fs::path path_;
};

// Every field follows from the index, so a decoded value tells which record it came from.
// Intensity is three times the index and wraps beyond index 21,845; the class stays below 32 to
// fit the five bits of the older formats.
std::vector<Record> numbered(std::size_t n) {
    std::vector<Record> records(n);
    for (std::size_t i = 0; i < n; ++i) {
        records[i].x = static_cast<std::int32_t>(i);
        records[i].y = static_cast<std::int32_t>(2 * i);
        records[i].z = -static_cast<std::int32_t>(i);
        records[i].intensity = static_cast<std::uint16_t>(i * 3);
        records[i].classification = static_cast<std::uint8_t>(i % 32);
    }
    return records;
}

// Chunks and an error can both be present: a file that ends early delivers its full batches first
// and the error after them.
struct Stream {
    std::vector<Chunk> chunks;
    std::optional<std::string> error;
    std::size_t points() const {
        std::size_t n = 0;
        for (const Chunk& c : chunks) n += c.size();
        return n;
    }
};

// Runs the plan's decoder on its own thread, as the consumers do, and collects what arrives.
Stream decode(const Plan& plan, std::size_t chunk_size, std::uint64_t stride,
              Origin origin = {0, 0, 0}) {
    // The channel is given room for 2 items, so receiving has to go on while the decoder runs;
    // collecting after a join could leave a long stream waiting.
    auto [sender, receiver] = runtime::channel<DecoderItem>(2);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // std::thread keeps its own copies of the arguments, and the sender is moved in so that none
    // stays behind here. The loop below can then end once the decoder has finished with it.
    std::thread thread(run_decoder, plan, chunk_size, stride, origin, cancel, std::move(sender));
    Stream out;
    // An item is either a chunk or an error text. The loop does not stop at an error but runs
    // until the channel is done, so a chunk sent after an error would be collected too.
    while (auto item = receiver.recv()) {
        if (item->has_value())
            out.chunks.push_back(std::move(**item));
        else
            out.error = item->error();
    }
    // A std::thread destroyed while still joinable ends the program, so the join has to come
    // before the return.
    thread.join();
    return out;
}

// Marks the test as failed when opening fails but returns an empty Opened, since a function with a
// result cannot use ASSERT. Callers go on with that empty value.
Opened open_ok(const std::string& path, std::uint64_t stride = 1, Origin origin = {0, 0, 0}) {
    auto opened = las_open(path, stride, origin);
    // error() may only be called when there is no value, hence the condition before the text is
    // taken.
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    return opened ? std::move(*opened) : Opened{};
}

// Runs formats 0 to 10 across versions 1.0 to 1.4. Several cases add bytes before the points,
// after them or inside each record, so that only a reader that uses the header's offset, count and
// record length gets the right values.
TEST(LasOpen, EveryVersionAndFormatReadsItsRecords) {
    struct Case {
        std::uint8_t minor, format;
        std::uint16_t record_length;
        std::size_t vlr, evlr;
    };
    // The columns are minor version, format, record length, VLR bytes and EVLR bytes. A length of
    // 40 for format 3 means 6 extra bytes over its base of 34. The last case puts an old format
    // into a 1.4 file.
    const Case cases[] = {{0, 0, 0, 0, 0},   {1, 1, 0, 54, 0},  {2, 2, 0, 0, 0},
                          {2, 3, 40, 0, 0},  {3, 4, 0, 100, 0}, {3, 5, 0, 0, 0},
                          {4, 6, 0, 60, 0},  {4, 7, 0, 0, 500}, {4, 8, 45, 0, 0},
                          {4, 9, 0, 0, 0},   {4, 10, 0, 10, 77}, {4, 1, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("1." + std::to_string(c.minor) + " format " + std::to_string(c.format));
        LasSpec spec;
        spec.minor = c.minor;
        spec.format = c.format;
        spec.record_length = c.record_length;
        spec.vlr_bytes = c.vlr;
        spec.evlr_bytes = c.evlr;
        spec.records = numbered(5);
        // The blue of 65535 marks the colours as 16-bit, so they are not scaled up and blue comes
        // out as exactly 1. Formats without colour ignore these values.
        for (auto& r : spec.records) r.rgb = {100, 200, 65535};
        const TempFile file(las_bytes(spec));
        const Opened opened = open_ok(file.path());
        EXPECT_EQ(opened.summary.total, 5u);
        EXPECT_EQ(opened.summary.has_colour, las_has_rgb(c.format));
        EXPECT_TRUE(opened.summary.has_classification);
        EXPECT_TRUE(opened.summary.has_intensity);
        const Stream stream = decode(opened.plan, 100, 1);
        ASSERT_FALSE(stream.error) << *stream.error;
        ASSERT_EQ(stream.chunks.size(), 1u);
        const Chunk& chunk = stream.chunks[0];
        ASSERT_EQ(chunk.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            // The origin is 0, so positions are offset plus scale times the raw value: x of record
            // 3 is 1000.03 and its z, stored as -3, is 299.97.
            EXPECT_FLOAT_EQ(chunk.positions[3 * i], float(1000 + 0.01 * double(i)));
            EXPECT_FLOAT_EQ(chunk.positions[3 * i + 2], float(300 - 0.01 * double(i)));
            EXPECT_EQ((*chunk.intensities)[i], i * 3);
            EXPECT_EQ((*chunk.classes)[i], i % 32);
        }
        EXPECT_EQ(chunk.colors.has_value(), las_has_rgb(c.format));
        if (chunk.colors) EXPECT_FLOAT_EQ((*chunk.colors)[2], 1.0f);
    }
}

TEST(LasOpen, Version14TakesTheSixtyFourBitCount) {
    LasSpec spec;
    spec.minor = 4;
    spec.format = 6;
    spec.records = numbered(3);
    Bytes bytes = las_bytes(spec);
    // las_bytes leaves this field at 0 for format 6, which a reader could take as a reason to look
    // elsewhere. A wrong nonzero number shows that the 64-bit count of 3 is used in any case.
    put<std::uint32_t>(bytes, 107, 99); // a stale legacy count loses to the 64-bit one
    const TempFile file(bytes);
    EXPECT_EQ(open_ok(file.path()).summary.total, 3u);
}

// Each case changes one thing in a good file, so the text names that fault and no other. The base
// file is 227 + 2 * 34 = 295 bytes long, which puts offset 100000 past the end and offset 100
// inside the header.
TEST(LasOpen, DamagedHeadersAreNamed) {
    LasSpec spec;
    spec.format = 3;
    spec.records = numbered(2);
    const Bytes good = las_bytes(spec);
    struct Case {
        const char* name;
        // The change is applied to a fresh copy, so damage does not add up from case to case.
        std::function<void(Bytes&)> damage;
        const char* text;
    };
    const Case cases[] = {
        {"signature", [](Bytes& b) { b[0] = 'X'; }, "LAS: not a LAS file (no LASF signature)"},
        {"version", [](Bytes& b) { b[24] = 2; }, "LAS: unsupported LAS version 2.2"},
        {"format", [](Bytes& b) { b[104] = 11; }, "LAS: point format 11 has no number"},
        {"short records",
         [](Bytes& b) { put<std::uint16_t>(b, 105, 33); },
         "LAS: point format 3 records need 34 bytes, the header gives 33"},
        {"offset past the end",
         [](Bytes& b) { put<std::uint32_t>(b, 96, 100000); },
         "LAS: point data offset 100000 lies past the end of the file"},
        {"offset inside the header",
         [](Bytes& b) { put<std::uint32_t>(b, 96, 100); },
         "LAS: point data offset 100 lies inside the header"},
        {"header size", [](Bytes& b) { put<std::uint16_t>(b, 94, 200); },
         "LAS: header size 200 is below the 227 bytes of version 1.2"},
        {"cut header", [](Bytes& b) { b.resize(120); }, "LAS: header is cut short at 120 bytes"},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        const TempFile file(bytes);
        auto opened = las_open(file.path(), 1, {0, 0, 0});
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error(), c.text) << c.name;
    }
    auto missing = las_open("/nonexistent/quovix.las", 1, {0, 0, 0});
    ASSERT_FALSE(missing);
    // Only the start of the message is compared; what follows the system's own text is left open
    // here.
    EXPECT_TRUE(missing.error().starts_with("LAS: No such file or directory")) << missing.error();
}

// Records 0, 3, 6 and 9 are kept out of ten, whatever the chunk size. The position within the
// stride must therefore run on from one batch to the next and not start again at each.
TEST(LasDecode, StrideKeepsEveryThirdRecordFromTheFirst) {
    LasSpec spec;
    spec.records = numbered(10);
    // With scale 1 and offset 0 the decoded x is the record's index, so the lists below can be
    // read as record numbers.
    spec.scale = {1, 1, 1};
    spec.offset = {0, 0, 0};
    const TempFile file(las_bytes(spec));
    struct Case {
        std::uint64_t stride;
        std::size_t chunk_size;
        std::vector<float> xs;
    };
    const Case cases[] = {{3, 100, {0, 3, 6, 9}},
                          {3, 1, {0, 3, 6, 9}}, // one record per batch: the phase carries over
                          {3, 2, {0, 3, 6, 9}},
                          {4, 1, {0, 4, 8}},
                          {25, 7, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("stride " + std::to_string(c.stride) + " chunk " + std::to_string(c.chunk_size));
        const Opened opened = open_ok(file.path(), c.stride);
        // The total counts kept records, rounded up: 10 at stride 3 gives 4, and at stride 25
        // still 1 because the first record is always taken. The same stride must go to las_open
        // and to the decoder, or total and stream disagree.
        EXPECT_EQ(opened.summary.total, c.xs.size());
        const Stream stream = decode(opened.plan, c.chunk_size, c.stride);
        ASSERT_FALSE(stream.error);
        std::vector<float> xs;
        for (const Chunk& chunk : stream.chunks) {
            EXPECT_LE(chunk.size(), c.chunk_size);
            for (std::size_t i = 0; i < chunk.size(); ++i) xs.push_back(chunk.positions[3 * i]);
        }
        EXPECT_EQ(xs, c.xs);
    }
}

// Opening trusts the header's count, so the missing records come to light only while decoding. A
// PCD file that is already short at open is refused there.
TEST(LasDecode, AFileShorterThanItsCountFailsWithTheTruncationText) {
    LasSpec spec;
    spec.records = numbered(7);
    spec.header_count = 10;
    spec.header_count_set = true;
    const TempFile file(las_bytes(spec));
    const Opened opened = open_ok(file.path());
    EXPECT_EQ(opened.summary.total, 10u);
    // All ten records fall into one batch. It comes up short, so nothing is delivered, not even
    // the seven records that are there.
    const Stream stream = decode(opened.plan, 100, 1);
    EXPECT_TRUE(stream.chunks.empty());
    ASSERT_TRUE(stream.error);
    EXPECT_EQ(*stream.error, "LAS: decode expects 10 records at point 0, got 7 — file truncated");
    // In batches of 4, the first arrives before the second comes up short.
    const Stream batched = decode(opened.plan, 4, 1);
    EXPECT_EQ(batched.points(), 4u);
    ASSERT_TRUE(batched.error);
    EXPECT_EQ(*batched.error, "LAS: decode expects 4 records at point 4, got 3 — file truncated");
}

// A batch covers at most 262,144 records, so at stride 2 a chunk ends at 131,072 points although
// 200,000 were asked for. The remaining 37,856 records give the other 18,928 points.
TEST(LasDecode, LargeChunksAtStrideTwoAreCutByTheBatch) {
    LasSpec spec;
    spec.records = numbered(300000);
    const TempFile file(las_bytes(spec));
    const Opened opened = open_ok(file.path(), 2);
    EXPECT_EQ(opened.summary.total, 150000u);
    const Stream stream = decode(opened.plan, 200000, 2);
    ASSERT_FALSE(stream.error);
    ASSERT_EQ(stream.chunks.size(), 2u);
    EXPECT_EQ(stream.chunks[0].size(), 131072u);
    EXPECT_EQ(stream.chunks[1].size(), 150000u - 131072u);
    // Record 262,144 is the second chunk's first point.
    EXPECT_FLOAT_EQ(stream.chunks[1].positions[0], float(1000 + 0.01 * 262144));
}

TEST(LasDecode, LongRecordsAreReadInWindowsWithoutLosingTheStride) {
    // 300 records of 65,535 bytes: a batch is larger than one 16 MiB window.
    LasSpec spec;
    // 300 records of 65,535 bytes take 19,660,500 bytes, and 16 MiB holds 256 whole ones. Stride 7
    // does not divide 256: the last record kept in the first window is 252 and the next is 259, so
    // restarting the count at the window would be noticed.
    spec.format = 1;
    spec.record_length = 65535;
    spec.records = numbered(300);
    spec.scale = {1, 1, 1};
    spec.offset = {0, 0, 0};
    const TempFile file(las_bytes(spec));
    const Opened opened = open_ok(file.path(), 7);
    const Stream stream = decode(opened.plan, 1000, 7);
    ASSERT_FALSE(stream.error);
    std::vector<float> xs;
    for (const Chunk& chunk : stream.chunks)
        for (std::size_t i = 0; i < chunk.size(); ++i) xs.push_back(chunk.positions[3 * i]);
    // 300 records at stride 7 give 43 points, the last of them record 42 * 7 = 294.
    ASSERT_EQ(xs.size(), 43u);
    for (std::size_t k = 0; k < xs.size(); ++k) EXPECT_EQ(xs[k], float(7 * k));
}

// Colours count as 8-bit when the largest value among the first 4,096 records lies between 1 and
// 255. The factor is then 257, since 255 * 257 = 65535; otherwise it is 1, also when every sampled
// colour is zero.
TEST(LasColour, TheSampleDecidesWhetherColoursAreEightBit) {
    struct Case {
        const char* name;
        std::uint8_t format;
        std::size_t n;
        std::uint16_t early, late; // colours of the first 4,096 records and of the rest
        double factor;
        float late_red;
    };
    const Case cases[] = {
        {"8-bit", 2, 10, 255, 255, 257.0, 1.0f},
        {"16-bit", 3, 10, 65535, 65535, 1.0, 1.0f},
        {"all zero", 3, 10, 0, 0, 1.0, 0.0f},
        {"above 255 after the sample", 7, 5000, 200, 1000, 257.0, float(1000.0 * 257.0 / 65535.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LasSpec spec;
        // Formats from 6 on belong to version 1.4, whose header also carries the 64-bit count that
        // las_bytes fills in for them.
        spec.minor = c.format >= 6 ? 4 : 2;
        spec.format = c.format;
        spec.records = numbered(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            // In the case of 5,000 records the last 904 carry 1000, out of reach of the sample.
            // The factor stays at 257 and red becomes 1000 * 257 / 65535, about 3.92, which is
            // passed on without clamping.
            const std::uint16_t v = i < 4096 ? c.early : c.late;
            spec.records[i].rgb = {v, std::uint16_t(v / 2), 0};
        }
        const TempFile file(las_bytes(spec));
        const Opened opened = open_ok(file.path());
        ASSERT_TRUE(std::holds_alternative<LasPlan>(opened.plan));
        EXPECT_EQ(std::get<LasPlan>(opened.plan).colour_factor, c.factor);
        const Stream stream = decode(opened.plan, 100000, 1);
        ASSERT_FALSE(stream.error);
        const Chunk& last = stream.chunks.back();
        EXPECT_FLOAT_EQ((*last.colors)[3 * (last.size() - 1)], c.late_red);
        if (c.late_red > 1.0f) EXPECT_GT((*last.colors)[3 * (last.size() - 1)], 1.0f);
    }
    // Format 1 stores no colour at all. The summary says so and the chunk leaves its colours
    // unset, which differs from the all-zero case above, where colours are present and black.
    LasSpec plain;
    plain.format = 1;
    plain.records = numbered(3);
    const TempFile file(las_bytes(plain));
    const Opened opened = open_ok(file.path());
    EXPECT_FALSE(opened.summary.has_colour);
    const Stream stream = decode(opened.plan, 10, 1);
    EXPECT_FALSE(stream.chunks.at(0).colors);
}

TEST(LasOpen, BoundsAreTheHeadersLessTheOrigin) {
    LasSpec spec;
    spec.records = numbered(2);
    // These bounds are far from the two records, which lie near 1000, 2000 and 300. Only bounds
    // taken from the header can match the expectations below.
    spec.min = {635619.85, 848899.70, 406.59};
    spec.max = {638982.55, 853535.43, 586.38};
    const TempFile file(las_bytes(spec));
    const Opened opened = open_ok(file.path(), 1, {635000, 848000, 400});
    EXPECT_DOUBLE_EQ(opened.summary.min[0], 635619.85 - 635000);
    EXPECT_DOUBLE_EQ(opened.summary.max[1], 853535.43 - 848000);
    EXPECT_DOUBLE_EQ(opened.summary.max[2], 586.38 - 400);
    // The decoder is given an origin of its own, here equal to the file's offset. Record 0 then
    // lands on 0, and y of record 1 is 2 * 0.01 = 0.02.
    const Stream stream = decode(opened.plan, 10, 1, {1000, 2000, 300});
    EXPECT_FLOAT_EQ(stream.chunks.at(0).positions[0], 0.0f);
    EXPECT_FLOAT_EQ(stream.chunks.at(0).positions[4], 0.02f);
}

TEST(LasDecode, CancelStopsBeforeTheNextBatchWithoutAnError) {
    LasSpec spec;
    spec.records = numbered(50);
    const TempFile file(las_bytes(spec));
    const Opened opened = open_ok(file.path());
    auto [sender, receiver] = runtime::channel<DecoderItem>(2);
    std::atomic<bool> cancel{true};
    // Calls the decoder on this thread without a consumer. That cannot block, because the flag is
    // already set and nothing is sent. A true result with an empty channel means a quiet end:
    // neither a chunk nor an error text.
    EXPECT_TRUE(las_decode(std::get<LasPlan>(opened.plan), 10, 1, {0, 0, 0}, cancel, sender));
    EXPECT_FALSE(receiver.try_recv());
}

// The samples beside the project.
struct Sample {
    const char* file;
    std::uint64_t points;
    double factor;
};

TEST(LasSamples, CountsBoundsClassesAndColourFactor) {
    const fs::path dir = test_support::shared_pointcloud_dir() / "las";
    // The samples are optional, so a checkout without them skips the test and does not fail it.
    // The check looks for one file and takes the others to be there with it.
    if (!fs::exists(dir / "simple.las")) GTEST_SKIP() << "no point-cloud samples at " << dir;
    // The second file has longer records but is expected to give the same count, classes, bounds
    // and colours as the first.
    for (const char* name : {"simple.las", "extrabytes.las"}) {
        SCOPED_TRACE(name);
        const Opened opened = open_ok((dir / name).string());
        EXPECT_EQ(opened.summary.total, 1065u);
        EXPECT_EQ(std::get<LasPlan>(opened.plan).colour_factor, 257.0);
        const Stream stream = decode(opened.plan, 500, 1);
        ASSERT_FALSE(stream.error) << *stream.error;
        EXPECT_EQ(stream.points(), 1065u);
        std::map<int, int> classes;
        float most = 0;
        for (const Chunk& chunk : stream.chunks) {
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                ++classes[(*chunk.classes)[i]];
                EXPECT_GE(chunk.positions[3 * i], 635619.85f - 0.01f);
                EXPECT_LE(chunk.positions[3 * i], 638982.55f + 0.01f);
                EXPECT_GE(chunk.positions[3 * i + 1], 848899.70f - 0.01f);
                EXPECT_LE(chunk.positions[3 * i + 1], 853535.43f + 0.01f);
                EXPECT_GE(chunk.positions[3 * i + 2], 406.59f - 0.01f);
                EXPECT_LE(chunk.positions[3 * i + 2], 586.38f + 0.01f);
            }
            for (float c : *chunk.colors) most = std::max(most, c);
        }
        EXPECT_EQ(classes, (std::map<int, int>{{1, 789}, {2, 276}}));
        // With the factor of 257 the result is the same as 249 / 255, about 0.976. A missed
        // scale-up would leave it below 0.004.
        EXPECT_FLOAT_EQ(most, float(249.0 * 257.0 / 65535.0)); // stored maximum 249
        EXPECT_DOUBLE_EQ(opened.summary.min[0], 635619.85);
        EXPECT_DOUBLE_EQ(opened.summary.max[2], 586.38);
    }
    const Opened v14 = open_ok((dir / "simple1_4.las").string());
    EXPECT_EQ(v14.summary.total, 22600u);
    EXPECT_EQ(std::get<LasPlan>(v14.plan).format, 7);
    EXPECT_EQ(std::get<LasPlan>(v14.plan).colour_factor, 1.0);
    const Stream stream = decode(v14.plan, 262144, 1);
    ASSERT_FALSE(stream.error) << *stream.error;
    EXPECT_EQ(stream.points(), 22600u);
    // For these files no fixed numbers are kept. At stride 1 the points delivered must equal the
    // total that opening reported, over chunks of at most 4,096.
    for (const char* name : {"simple1_1.las", "simple1_3.las", "test1_4.las", "1_4_w_evlr.las",
                             "autzen_geo_proj.las", "unregistered_extra_bytes.las"}) {
        SCOPED_TRACE(name);
        const Opened opened = open_ok((dir / name).string());
        const Stream all = decode(opened.plan, 4096, 1);
        ASSERT_FALSE(all.error) << *all.error;
        EXPECT_EQ(all.points(), opened.summary.total);
    }
}

TEST(LasSamples, ExtraBytesAreCarriedAndTheRecordsMatchThePlainFile) {
    const fs::path dir = test_support::shared_pointcloud_dir() / "las";
    if (!fs::exists(dir / "extrabytes.las")) GTEST_SKIP() << "no point-cloud samples at " << dir;
    auto plain = read_las_header((dir / "simple.las").string());
    auto extra = read_las_header((dir / "extrabytes.las").string());
    ASSERT_TRUE(plain && extra);
    // Makes sure the sample really has extra bytes; without them the comparison that follows would
    // prove nothing about stepping over them.
    EXPECT_GT(extra->record_length, las_base_record_length(extra->format));
    // A chunk size of 2000 is above the 1,065 points in each file, so each arrives as one chunk
    // and can be compared whole.
    const Stream a = decode(open_ok((dir / "simple.las").string()).plan, 2000, 1);
    const Stream b = decode(open_ok((dir / "extrabytes.las").string()).plan, 2000, 1);
    ASSERT_EQ(a.chunks.size(), 1u);
    ASSERT_EQ(b.chunks.size(), 1u);
    // The same points as a set (the files need not share their order).
    auto set_of = [](const Chunk& c) {
        std::multiset<std::array<float, 3>> out;
        for (std::size_t i = 0; i < c.size(); ++i)
            out.insert({c.positions[3 * i], c.positions[3 * i + 1], c.positions[3 * i + 2]});
        return out;
    };
    EXPECT_EQ(set_of(a.chunks[0]), set_of(b.chunks[0]));
}

} // namespace
} // namespace quovix::scan_native
