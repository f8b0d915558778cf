// Small native geometry cache fixtures: one valid packet of each vertex encoding, a tail with
// templates and occurrences, files written through the writer, and byte-level editing of a
// file (records located by their framing, digests and trailer made consistent again).
#pragma once

#include "viewer/native_geometry_cache/format.hpp"
#include "viewer/native_geometry_cache/reader.hpp"
#include "viewer/native_geometry_cache/writer.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quovix::ngc_test {

namespace ngc = native_geometry_cache;
namespace vx = native_renderer::vertex;
using Bytes = std::vector<std::uint8_t>;

inline constexpr char kTempDirPrefix[] = "quovix-ngc-";
using TempDir = test_support::TempDir<kTempDirPrefix>;

template <class T>
void put(Bytes& out, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}
template <class T>
T get(const Bytes& in, std::size_t at) {
    T v;
    std::memcpy(&v, in.data() + at, sizeof v);
    return v;
}
template <class T>
void set(Bytes& in, std::size_t at, T v) {
    std::memcpy(in.data() + at, &v, sizeof v);
}

// Vertex records: `head` bytes of position data per vertex, then colour, normal and express id.
inline void tail_fields(Bytes& out, std::uint32_t express_id) {
    put<std::uint32_t>(out, 0xff8040c0u); // colour
    put<std::uint32_t>(out, 0x007f00u);   // normal +y
    put<std::uint32_t>(out, express_id);
}

inline ngc::CachedIndexList indices(std::vector<std::uint32_t> list, bool u16) {
    return {static_cast<std::uint32_t>(list.size()), ngc::encode_index_bytes(list, u16)};
}

// A valid packet of three vertices: tag 0 plain records, 1 compact (two quantised vertices of
// one row and one escaped), 2 dictionary.
inline ngc::CachedPacket packet(int tag, bool u16 = true) {
    ngc::CachedPacket p;
    p.lod_threshold = tag == 0 ? 0.0f : 0.9f;
    p.exact = tag == 0;
    p.bounds_min = {-1.0f, -2.0f, -3.0f};
    p.bounds_max = {4.0f, 5.0f, 6.0f};
    p.vertex_count = 3;
    p.u16_indices = u16;
    if (tag == 0) {
        p.encoding = vx::CachedF32{};
        for (std::uint32_t i = 0; i < 3; ++i) {
            put<float>(p.vertex_bytes, 1.0f * i);
            put<float>(p.vertex_bytes, 2.0f);
            put<float>(p.vertex_bytes, -0.5f);
            tail_fields(p.vertex_bytes, 100 + i);
        }
    } else if (tag == 1) {
        p.encoding = vx::CachedCompact{{0, 0, 0, 0.25f, 0.25f, 0.25f, 7, 8, 9}, 1};
        p.max_world_error = 0.001f;
        p.escaped_vertices = 1;
        for (std::uint16_t q : {std::uint16_t{3}, std::uint16_t{40}}) {
            for (std::uint16_t c : {q, q, q, std::uint16_t{0}}) put(p.vertex_bytes, c);
            tail_fields(p.vertex_bytes, 7);
        }
        put<std::uint32_t>(p.vertex_bytes, 6); // escape offset
        put<std::uint16_t>(p.vertex_bytes, 0);
        put<std::uint16_t>(p.vertex_bytes, vx::ESCAPED_ROW);
        tail_fields(p.vertex_bytes, 8);
    } else {
        p.encoding = vx::CachedDictionary{{1, 2, 3, 4, 5, 6, -7, -8, -9}};
        for (std::uint32_t i = 0; i < 3; ++i) {
            put<std::uint32_t>(p.vertex_bytes, 3 * i);
            tail_fields(p.vertex_bytes, 0);
        }
    }
    p.opaque = indices({0, 1, 2}, u16);
    p.transparent =
        indices(tag == 2 ? std::vector<std::uint32_t>{2, 1, 0} : std::vector<std::uint32_t>{}, u16);
    p.edges = indices({0, 1, 1, 2}, u16);
    p.fit_samples = {{0.5f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f}};
    return p;
}

inline ngc::CachedTemplate template_of(ngc::uint128 key, bool u16) {
    ngc::CachedTemplate t;
    t.key = key;
    t.express_id = 501;
    t.color = {0.2f, 0.4f, 0.6f, 1.0f};
    t.origin = {1000.5, -2000.25, 3.0};
    t.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    t.normals = {0x7f00u, 0x7fu, 0x7f0000u, 0u};
    t.u16_indices = u16;
    t.triangles = indices({0, 1, 2, 0, 2, 3}, u16);
    t.edges = indices({0, 1}, u16);
    return t;
}

inline ngc::CachedTail tail() {
    ngc::CachedTail t;
    t.mesh_count = 12;
    t.first_express_id = 42;
    t.parse_ms = 11;
    t.geometry_ms = 22;
    t.total_ms = 40;
    t.type_names = {"IfcWall", "IfcSlab", "IfcBuildingElementProxy \xC3\xA4"};
    t.entity_types = {{42, 0}, {43, 1}, {44, 2}};
    const ngc::uint128 key = (ngc::uint128{0x0123456789abcdefull} << 64) | 0xfedcba9876543210ull;
    t.templates = {template_of(key, true), template_of(key + 1, false)};
    ngc::CachedOccurrence a;
    a.express_id = 600;
    a.template_express_id = 501;
    a.template_key = key;
    a.color = {1, 0, 0, 0.5f};
    a.transform = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    a.geometry_item = 77;
    a.type_index = 2;
    ngc::CachedOccurrence b = a;
    b.express_id = 601;
    b.template_key = key + 1;
    b.geometry_item.reset();
    b.type_index = 0;
    t.occurrences = {a, b};
    return t;
}

// A frame turned 90 degrees about z and moved: axes (0, 1, 0), (-1, 0, 0), (0, 0, 1).
inline ngc::CachedHeader turned_header() {
    ngc::CachedHeader h;
    h.world_frame = {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
    return h;
}

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Writes header, the given records and the tail through a writer and commits to `final_path`.
inline void write_cache(const std::filesystem::path& final_path,
                        const std::vector<ngc::CachedPacketGroup>& records,
                        const ngc::CachedTail& t = tail(),
                        const ngc::CachedHeader& h = turned_header()) {
    auto w = ngc::CacheWriter::create(final_path.parent_path(), ngc::GIB);
    ASSERT_TRUE(w.has_value()) << w.error().message;
    ASSERT_TRUE(w->write_header(h).has_value());
    for (const auto& r : records) ASSERT_TRUE(w->write_packet_group(r).has_value());
    auto finished = std::move(*w).finish(t);
    ASSERT_TRUE(finished.has_value()) << finished.error().message;
    ASSERT_TRUE(std::move(*finished).commit(final_path).has_value());
}

// Every record of a file, read until the tail or the first failure.
struct ReadOutcome {
    std::vector<ngc::CacheRecord> records;
    std::optional<ngc::Error> error;
    bool failed_at_open = false;
};
inline ReadOutcome read_cache(const std::filesystem::path& path) {
    ReadOutcome out;
    auto reader = ngc::CacheReader::open(path);
    if (!reader) {
        out.error = reader.error();
        out.failed_at_open = true;
        return out;
    }
    while (!reader->finished()) {
        auto record = reader->next_record();
        if (!record) {
            out.error = record.error();
            return out;
        }
        out.records.push_back(std::move(*record));
    }
    return out;
}

// The framing of a file's records: each record's offset and payload length.
struct RecordSpan {
    std::size_t offset = 0;
    std::uint64_t length = 0;
};
inline std::vector<RecordSpan> record_spans(const Bytes& file) {
    std::vector<RecordSpan> out;
    std::size_t at = ngc::MAGIC_SIZE;
    while (at + 9 <= file.size() - ngc::TRAILER_SIZE) {
        const auto length = get<std::uint64_t>(file, at + 1);
        out.push_back({at, length});
        at += ngc::RECORD_FRAMING + length;
    }
    return out;
}

// Makes every record digest, the trailer's body length and its stream digest agree with the
// bytes again (the record count is left as it is).
inline void reseal(Bytes& file) {
    for (const auto& r : record_spans(file)) {
        const std::span<const std::uint8_t> payload(file.data() + r.offset + 9, r.length);
        set(file, r.offset + 9 + r.length, ngc::record_digest(file[r.offset], payload));
    }
    const std::size_t body = file.size() - ngc::TRAILER_SIZE;
    ngc::StreamDigest d;
    d.update({file.data(), body});
    const ngc::uint128 digest = d.digest();
    set<std::uint64_t>(file, body + 16, body);
    set<std::uint64_t>(file, body + 24, static_cast<std::uint64_t>(digest));
    set<std::uint64_t>(file, body + 32, static_cast<std::uint64_t>(digest >> 64));
}

} // namespace quovix::ngc_test
