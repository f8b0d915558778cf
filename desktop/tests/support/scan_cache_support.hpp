// Scan replay file fixtures: a folder of the test's own, replay files written through the writer
// (a header and the chunks given), files read back whole, and raw files framed by hand so that a
// test can break one rule at a time while every digest stays right.
#pragma once

#include "models/native_scan_cache/file.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quovix::scan_cache_test {

namespace sc = native_scan_cache;
namespace np = native_points;
using Bytes = std::vector<std::uint8_t>;

inline constexpr char kTempDirPrefix[] = "quovix-spc-";
using TempDir = test_support::TempDir<kTempDirPrefix>;

inline Bytes read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void write_bytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline sc::ScanCacheHeader header(std::uint64_t count = 3, std::uint64_t stride = 1) {
    return {count, stride, {1, 2, 3}, {4, 5, 6}, true, false, true};
}

struct TestChunk {
    std::vector<np::Point> points;
    std::vector<np::DiskNode> nodes;
};
inline TestChunk chunk(std::uint32_t n, float base = 0) {
    TestChunk c;
    for (std::uint32_t i = 0; i < n; ++i)
        c.points.push_back({base + float(i), 1, 2, np::pack_colour(1, 2, 3), np::pack_attributes(2, 7)});
    c.nodes.push_back({{base, 1, 2}, {base + float(n ? n - 1 : 0), 1, 2}, 0, n, 0});
    return c;
}

// A committed replay file at `target` with the chunks given; the total is their point count
// unless `total` says otherwise.
inline void write_file(const std::filesystem::path& target, const sc::ScanCacheHeader& h,
                       const std::vector<TestChunk>& chunks,
                       std::optional<std::uint64_t> total = std::nullopt) {
    auto w = sc::ScanCacheWriter::create(target.parent_path(), 1ull << 30);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE(w->write_header(h));
    std::uint64_t points = 0;
    for (const TestChunk& c : chunks) {
        ASSERT_TRUE(w->write_chunk(c.points, c.nodes));
        points += c.points.size();
    }
    auto finished = std::move(*w).finish(total.value_or(points));
    ASSERT_TRUE(finished) << finished.error();
    ASSERT_TRUE(std::move(*finished).commit(target));
}

// Opens and reads every record; the first error, or the records read.
inline sc::Result<std::vector<sc::ScanCacheRecord>> read_all(const std::filesystem::path& p) {
    auto r = sc::ScanCacheReader::open(p);
    if (!r) return std::unexpected(r.error());
    std::vector<sc::ScanCacheRecord> out;
    for (;;) {
        auto next = r->next_record();
        if (!next) return std::unexpected(next.error());
        out.push_back(std::move(*next));
        if (std::holds_alternative<sc::EndRecord>(out.back())) return out;
    }
}

// A file framed by hand: the magic, these records (digests right), optional loose bytes after
// them, and a trailer whose count defaults to the records'.
struct RawRecord {
    std::uint8_t kind;
    Bytes payload;
};
inline Bytes frame(const std::vector<RawRecord>& records, const Bytes& loose = {},
                   std::optional<std::uint64_t> count = std::nullopt) {
    const auto put64 = [](Bytes& out, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    Bytes out(sc::MAGIC.begin(), sc::MAGIC.end());
    for (const RawRecord& r : records) {
        out.push_back(r.kind);
        put64(out, r.payload.size());
        out.insert(out.end(), r.payload.begin(), r.payload.end());
        put64(out, sc::record_digest(r.kind, r.payload));
    }
    out.insert(out.end(), loose.begin(), loose.end());
    sc::Xxh3Stream s;
    s.update(out);
    const auto d = s.digest();
    const std::uint64_t body = out.size();
    out.insert(out.end(), sc::TRAILER_MAGIC.begin(), sc::TRAILER_MAGIC.end());
    put64(out, count.value_or(records.size()));
    put64(out, body);
    put64(out, d[0]);
    put64(out, d[1]);
    return out;
}
inline Bytes u64_payload(std::uint64_t v) {
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    return b;
}
inline Bytes empty_chunk_payload() { return Bytes(8, 0); }

} // namespace quovix::scan_cache_test
