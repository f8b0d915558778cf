// Every reader over damaged files: cut at each header field and at random points, and with
// bytes flipped. Each damaged file must give an error text (a cut one always does) or read
// cleanly; under the sanitizers any read past the data fails the test run.
#include "models/scan_native/decoder.hpp"
#include "models/scan_native/scan_extra.hpp"

#include "../support/scan_support.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace quovix::scan_native {
namespace {

namespace fs = std::filesystem;
using test_support::decode_all;
using test_support::ScanFile;
using Bytes = std::vector<std::uint8_t>;

struct Result {
    bool ok = true;
    std::string error;
};

// Opens and, when that works, decodes everything at a small chunk size and stride 1.
Result read_through(const Bytes& bytes, ScanFormat format) {
    const ScanFile file(bytes, "." + std::string(name(format)));
    auto opened = open_scan(file.path(), format, 1, {0, 0, 0});
    if (!opened) return {false, opened.error()};
    const auto stream = decode_all(opened->plan, 97, 1);
    if (stream.error) return {false, *stream.error};
    return {};
}

// A clean read passes at once. LAS errors must carry their own prefix; the two text formats share
// one set, so an XYZ file may answer with "PTS: " or "ASCII: ". For other formats only a non-empty
// text is asked.
void expect_named(const Result& r, ScanFormat format, const std::string& what) {
    if (r.ok) return;
    EXPECT_FALSE(r.error.empty()) << what;
    switch (format) {
    case ScanFormat::las: EXPECT_TRUE(r.error.starts_with("LAS: ")) << what << ": " << r.error; break;
    case ScanFormat::pts:
    case ScanFormat::xyz:
        EXPECT_TRUE(r.error.starts_with("PTS: ") || r.error.starts_with("XYZ: ") ||
                    r.error.starts_with("ASCII: "))
            << what << ": " << r.error;
        break;
    default: break;
    }
}

struct Subject {
    std::string name;
    ScanFormat format;
    Bytes bytes;
    std::vector<std::size_t> cuts; // header field offsets
    // When false, a cut may still leave a readable file, as when a text file loses just its last
    // newline, so only the wording of an error is checked.
    bool every_cut_fails;
};

// Copies v in the host's byte order, which must be little-endian for these formats. T sets the
// field's width, so callers name it; out must already reach at + sizeof v.
template <class T>
void put(Bytes& out, std::size_t at, T v) {
    std::memcpy(out.data() + at, &v, sizeof v);
}

Bytes small_las() {
    // A LAS 1.2 header is 227 bytes and a format 3 record is 34, so the file is 227 + 40 * 34 =
    // 1587 bytes.
    const std::size_t n = 40, length = 34, header = 227;
    Bytes out(header + n * length, 0);
    std::memcpy(out.data(), "LASF", 4);
    out[24] = 1;
    out[25] = 2;
    put<std::uint16_t>(out, 94, header);
    // The points start right where the header ends, as there are no variable length records
    // between them.
    put<std::uint32_t>(out, 96, header);
    out[104] = 3;
    put<std::uint16_t>(out, 105, length);
    put<std::uint32_t>(out, 107, n);
    // The three scale factors sit at 131, 139 and 147. The offsets after them stay zero, so a raw
    // X of 39 means 0.39.
    for (int a = 0; a < 3; ++a) put<double>(out, 131 + 8 * a, 0.01);
    for (std::size_t i = 0; i < n; ++i) {
        put<std::int32_t>(out, header + i * length, std::int32_t(i));
        // Red follows the 20 core bytes and the 8-byte GPS time of a format 3 record; it runs from
        // 0 to 195.
        put<std::uint16_t>(out, header + i * length + 28, std::uint16_t(i * 5));
    }
    return out;
}

// A path that cannot be opened gives empty bytes, which the tests could not cut at random (a
// modulo by zero), so the caller checks that the file exists first.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes text_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Rebuilt on each call, so a test is free to damage what it gets. The generated subjects are there
// even when the sample folder is not.
std::vector<Subject> subjects() {
    const std::vector<std::size_t> las_fields = {0,   4,   24,  25,  26,  94,  96,  100,
                                                 104, 105, 107, 131, 155, 179, 227};
    std::vector<Subject> out;
    out.push_back({"generated LAS", ScanFormat::las, small_las(), las_fields, true});
    const fs::path dir = test_support::shared_pointcloud_dir() / "las";
    for (const char* sample : {"simple.las", "simple1_4.las", "1_4_w_evlr.las"}) {
        if (!fs::exists(dir / sample)) continue;
        std::vector<std::size_t> fields = las_fields;
        // These offsets lie in the longer LAS 1.4 header, 375 being its end. They are added for
        // each sample, whatever its version.
        for (std::size_t f : {235, 243, 247, 375}) fields.push_back(f);
        out.push_back({sample, ScanFormat::las, read_file(dir / sample), fields, true});
    }
    std::string pts = "6\n";
    for (int i = 0; i < 6; ++i) pts += std::to_string(i) + " 2.5 -3 200 10 20 30\n";
    // A cut at 2 keeps just the count line; a cut at 5 leaves "0 2", a first point without its
    // third coordinate.
    out.push_back({"PTS", ScanFormat::pts, text_bytes(pts), {0, 2, 5}, false});
    out.push_back({"XYZ", ScanFormat::xyz, text_bytes("1 2 3 4 5\n6 7 8 9 10\n"), {}, false});
    std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex 5\nproperty float x\n"
                      "property float y\nproperty float z\nproperty uchar red\nend_header\n";
    Bytes ply_bytes = text_bytes(ply);
    for (int i = 0; i < 5; ++i) {
        // Each vertex takes 13 bytes, three floats and one uchar, so the body is 65 bytes.
        for (float v : {float(i), 1.f, 2.f}) {
            std::uint8_t b[4];
            std::memcpy(b, &v, 4);
            ply_bytes.insert(ply_bytes.end(), b, b + 4);
        }
        ply_bytes.push_back(std::uint8_t(i * 40));
    }
    // A cut at 53 ends just after the vertex line, and one at ply.size() keeps the whole header
    // with no vertex behind it.
    out.push_back({"PLY", ScanFormat::ply, ply_bytes, {4, 11, 35, 53, ply.size()}, true});
    const std::string pcd = "FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nPOINTS 4\n"
                            "DATA binary_compressed\n";
    Bytes pcd_bytes = text_bytes(pcd);
    // Columns of 16 bytes each: one literal run of 32 bytes, then a reference over it.
    Bytes stream{31};
    for (int i = 0; i < 32; ++i) stream.push_back(std::uint8_t(i));
    stream.push_back(0xE0 | 0); // L = 7 + next byte, distance from the next byte
    stream.push_back(32 - 9);   // 7 + 23 = 30, copies 32 bytes
    stream.push_back(31);       // distance 32
    // The compressed size comes first, 1 + 32 + 3 = 36, then the unpacked size, 64: four points of
    // 16 bytes. The last two cuts of this subject fall before and between these two numbers.
    for (std::uint32_t v : {std::uint32_t(stream.size()), std::uint32_t(64)}) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        pcd_bytes.insert(pcd_bytes.end(), b, b + 4);
    }
    pcd_bytes.insert(pcd_bytes.end(), stream.begin(), stream.end());
    out.push_back({"compressed PCD", ScanFormat::pcd, pcd_bytes, {7, 17, 30, pcd.size(), pcd.size() + 4}, true});
    return out;
}

// The control for the tests below: a refusal there counts as the effect of damage only if the
// whole subject reads.
TEST(ScanDamage, TheUndamagedSubjectsRead) {
    for (const Subject& s : subjects()) {
        const Result r = read_through(s.bytes, s.format);
        EXPECT_TRUE(r.ok) << s.name << ": " << r.error;
    }
}

TEST(ScanDamage, CutFilesGiveAnErrorText) {
    // The fixed seed makes the same cuts on each run, so a failure can be repeated.
    std::mt19937 random(173);
    for (const Subject& s : subjects()) {
        std::vector<std::size_t> cuts = s.cuts;
        // Tries one byte either side of each field too. Offset 0 is left out, since 0 - 1 would
        // wrap to a huge unsigned number.
        for (std::size_t f : s.cuts)
            if (f > 0) cuts.push_back(f - 1), cuts.push_back(f + 1);
        for (int i = 0; i < 40; ++i) cuts.push_back(random() % s.bytes.size());
        for (std::size_t cut : cuts) {
            // A cut at or past the end would leave the file whole or run the iterator out of
            // range; the f + 1 cuts and the fixed 1.4 offsets can land there.
            if (cut >= s.bytes.size()) continue;
            const Bytes damaged(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(cut));
            const std::string what = s.name + " cut at " + std::to_string(cut);
            const Result r = read_through(damaged, s.format);
            if (s.every_cut_fails) EXPECT_FALSE(r.ok) << what;
            expect_named(r, s.format, what);
        }
    }
}

TEST(ScanDamage, FlippedBytesGiveAnErrorTextOrRead) {
    std::mt19937 random(37);
    for (const Subject& s : subjects()) {
        // A subject shorter than 400 bytes counts as header throughout.
        const std::size_t header = std::min<std::size_t>(s.bytes.size(), 400);
        for (int i = 0; i < 120; ++i) {
            Bytes damaged = s.bytes;
            // Mostly in the header, where a flip changes what the rest means.
            const std::size_t at = i % 3 == 0 ? random() % damaged.size() : random() % header;
            damaged[at] ^= std::uint8_t(1u << (random() % 8));
            // Every fourth round also sets a second byte to 0xFF, to reach large counts and sizes
            // that a single bit seldom gives. The message names only the flipped position.
            if (i % 4 == 0) damaged[random() % header] = 0xFF;
            // A clean read is accepted here, because a flip inside a coordinate or colour still
            // leaves a valid file.
            expect_named(read_through(damaged, s.format), s.format,
                         s.name + " flipped at " + std::to_string(at));
        }
    }
}

TEST(ScanDamage, EmbeddedPayloadsCutAnywhereAreRefused) {
    for (const Subject& s : subjects()) {
        if (s.format != ScanFormat::pcd) continue;
        // Tries every proper prefix, the empty one included, and stops before the full length,
        // which would be an intact payload.
        for (std::size_t cut = 0; cut < s.bytes.size(); ++cut) {
            auto points = extra::embedded_pcd(Bytes(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(cut)));
            EXPECT_FALSE(points) << cut;
            if (!points) EXPECT_FALSE(points.error().empty());
        }
    }
}

} // namespace
} // namespace quovix::scan_native
