// Write and read throughput of the native geometry cache file: about 200 MB of packet groups
// (compact blocks of 16,384 vertices with u16 triangle and edge lists, in records of two groups
// of four packets, as a full-detail batch and its far levels arrive), written through the
// writer and committed, then read back record by record with every check. The read follows the
// write, so it reads from the page cache. Figures in MB/s (10^6 bytes) of the file's size.
//
// Usage: quovix_geometry_cache_bench [DIRECTORY] [MEGABYTES]   (default: the temporary folder,
// 200)
#include "viewer/native_geometry_cache/reader.hpp"
#include "viewer/native_geometry_cache/writer.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

namespace ngc = quovix::native_geometry_cache;
namespace vx = quovix::native_renderer::vertex;
using Clock = std::chrono::steady_clock;

// Each index make_packet draws is below this count, so it fits the two bytes that u16_indices
// promises.
constexpr std::uint32_t VERTICES = 16'384;
constexpr std::uint32_t ROWS = 64; // one decode row per 256 vertices

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Appends the bytes of v as they lie in memory, so the byte order is the host's and T has to be
// trivially copyable. Callers name T to fix the width: a bare literal would go in at the size of
// its own type.
template <class T>
void put(std::vector<std::uint8_t>& out, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// Builds one packet from random positions and indices. The generator comes in by reference and
// moves on, so the eight packets of a record differ from each other.
ngc::CachedPacket make_packet(std::mt19937& rng, float cell) {
    ngc::CachedPacket p;
    p.lod_threshold = cell;
    p.exact = cell == 0.0f;
    p.bounds_min = {0, 0, 0};
    p.bounds_max = {50, 50, 10};
    p.vertex_count = VERTICES;
    std::vector<float> table;
    // Six floats a row, 384 in all: row 3 is 3, 0, 0 and then three times 1/4096.
    for (std::uint32_t r = 0; r < ROWS; ++r)
        for (float v : {float(r), 0.0f, 0.0f, 1.0f / 4096, 1.0f / 4096, 1.0f / 4096})
            table.push_back(v);
    p.encoding = vx::CachedCompact{std::move(table), ROWS};
    // A vertex takes 20 bytes, four u16 and three u32, so the block is 327,680 bytes. The puts
    // below have to add up to this stride.
    p.vertex_bytes.reserve(std::size_t{VERTICES} * 20);
    std::uniform_int_distribution<std::uint32_t> q(0, 65535);
    for (std::uint32_t i = 0; i < VERTICES; ++i) {
        put<std::uint16_t>(p.vertex_bytes, static_cast<std::uint16_t>(q(rng)));
        put<std::uint16_t>(p.vertex_bytes, static_cast<std::uint16_t>(q(rng)));
        put<std::uint16_t>(p.vertex_bytes, static_cast<std::uint16_t>(q(rng)));
        // The decode row of this vertex: 16,384 / 64 is 256, so vertex 1000 gets row 3 and the
        // last vertex, 16,383, gets row 63, the last one in the table.
        put<std::uint16_t>(p.vertex_bytes, static_cast<std::uint16_t>(i / (VERTICES / ROWS)));
        put<std::uint32_t>(p.vertex_bytes, 0xff808080u);
        put<std::uint32_t>(p.vertex_bytes, 0x007f00u);
        put<std::uint32_t>(p.vertex_bytes, 1000 + i / 256);
    }
    std::vector<std::uint32_t> triangles;
    std::uniform_int_distribution<std::uint32_t> vertex(0, VERTICES - 1);
    // Two triangles per vertex, 98,304 indices. The corners are random, so the triangles have no
    // order or locality.
    for (std::uint32_t i = 0; i < 2 * VERTICES * 3; ++i) triangles.push_back(vertex(rng));
    // The edge list reuses the first 16,384 triangle indices, an even number, so it splits into
    // 8,192 whole pairs.
    std::vector<std::uint32_t> edges(triangles.begin(), triangles.begin() + VERTICES);
    p.u16_indices = true;
    // The count is that of the indices, not of the encoded bytes, so it is taken from the 32-bit
    // list.
    p.opaque = {static_cast<std::uint32_t>(triangles.size()),
                ngc::encode_index_bytes(triangles, true)};
    p.edges = {static_cast<std::uint32_t>(edges.size()), ngc::encode_index_bytes(edges, true)};
    p.fit_samples.assign(64, {25, 25, 5});
    return p;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    // Text that is not a number gives 0 here, and the run then writes a single record.
    const double target_mb = argc > 2 ? std::atof(argv[2]) : 200.0;
    const auto dir = root / ("quovix-geometry-cache-bench-" + std::to_string(::getpid()));

    // A fixed seed, so repeated runs of one build write the same packets.
    std::mt19937 rng(82);
    ngc::CachedPacketGroup record;
    for (int g = 0; g < 2; ++g) {
        std::vector<ngc::CachedPacket> group;
        for (float cell : {0.0f, 0.1f, 0.3f, 0.9f}) group.push_back(make_packet(rng, cell));
        record.push_back(std::move(group));
    }
    const auto payload = ngc::encode_packet_group(record);
    if (!payload) return 1;
    // The record is encoded once, before the clock starts, to learn its size. With a payload of
    // 4.5 MB, 200 MB gives 44.4, cut to 44, and the added one makes 45, so there is at least one
    // record.
    const auto records = static_cast<std::size_t>(target_mb * 1e6 / double(payload->size())) + 1;

    const auto write_start = Clock::now();
    auto writer = ngc::CacheWriter::create(dir, 64 * ngc::GIB);
    if (!writer) {
        std::fprintf(stderr, "cannot create the cache file: %s\n", writer.error().message.c_str());
        return 1;
    }
    if (!writer->write_header({})) return 1;
    for (std::size_t i = 0; i < records; ++i)
        if (!writer->write_packet_group(record)) return 1;
    // Both finish and commit are called on moved objects, so neither can be used afterwards. The
    // write time includes finish but not the commit, which has its own clock.
    auto finished = std::move(*writer).finish({});
    if (!finished) return 1;
    const double write_s = seconds_since(write_start);
    const auto commit_start = Clock::now();
    const auto final_path = dir / "0123456789abcdef0123456789abcdef.ngc";
    if (!std::move(*finished).commit(final_path)) return 1;
    const double commit_s = seconds_since(commit_start);
    const double mb = double(std::filesystem::file_size(final_path)) / 1e6;

    const auto read_start = Clock::now();
    auto reader = ngc::CacheReader::open(final_path);
    if (!reader) return 1;
    std::size_t groups = 0;
    while (!reader->finished()) {
        auto next = reader->next_record();
        if (!next) {
            std::fprintf(stderr, "read failed: %s\n", next.error().message.c_str());
            return 1;
        }
        // Records of other kinds are read and timed too, but only packet groups are counted, two
        // per record written: 45 records give 90.
        if (const auto* g = std::get_if<ngc::CachedPacketGroup>(&*next)) groups += g->size();
    }
    const double read_s = seconds_since(read_start);

    std::printf("file_mb: %.1f\n", mb);
    std::printf("records: %zu\n", records + 2);
    std::printf("packet_groups: %zu\n", groups);
    std::printf("write_mb_per_s: %.0f\n", mb / write_s);
    std::printf("commit_ms: %.1f\n", commit_s * 1e3);
    // Divides by the sum of both times: 200 MB written in 0.4 s and committed in 0.1 s is 500 MB/s
    // without the commit and 400 with it.
    std::printf("write_with_commit_mb_per_s: %.0f\n", mb / (write_s + commit_s));
    std::printf("read_mb_per_s: %.0f\n", mb / read_s);

    std::error_code ec;
    // The error code overload keeps a failed clean-up from throwing, so the figures already
    // printed still end in exit code 0.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
