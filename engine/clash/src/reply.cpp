/*
 * Packs element meshes into flat arrays and writes reply messages as little-endian 32-bit words.
 * prepare_elements joins the usable elements; its ranges, bounds and rows share one row order,
 * which ClashSession::ingest relies on and clash records refer back to. The reply functions put a
 * four-word header in front of fixed-layout entries.
 */
#include <tessik/clash/reply.hpp>

#include <bit>
#include <cstring>

namespace tessik::clash::reply {
namespace {

struct Writer {
    std::vector<std::uint8_t> out;
    void u32(std::uint32_t v) {
        // Shifting fixes the byte order whatever the host's is: 0x01020304 goes out as 04 03 02
        // 01.
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    }
    void f32(float f) { u32(std::bit_cast<std::uint32_t>(f)); }
    void header(std::uint32_t magic, std::uint32_t first, std::uint32_t second) {
        u32(magic);
        u32(kVersion);
        u32(first);
        u32(second);
    }
};

std::vector<std::uint8_t> rows_reply(std::uint32_t magic, std::uint32_t first,
                                     std::span<const Row> rows) {
    Writer w;
    w.out.reserve(kHeaderBytes + kRowBytes * rows.size());
    w.header(magic, first, std::uint32_t(rows.size()));
    for (const auto& r : rows) {
        w.u32(r.model_index);
        w.u32(r.express_id);
        for (float f : r.box) w.f32(f);
    }
    // w.out is a member rather than a local variable, so a return without std::move would copy the
    // buffer.
    return std::move(w.out);
}

} // namespace

Prepared prepare_elements(std::span<const ElementMesh> elements) {
    Prepared p;
    std::size_t npos = 0, nidx = 0, kept = 0;
    for (const auto& e : elements)
        if (!e.positions.empty() && !e.indices.empty()) {
            npos += e.positions.size();
            nidx += e.indices.size();
            ++kept;
        }
    p.positions.reserve(npos);
    p.indices.reserve(nidx);
    p.vertex_ranges.reserve(2 * kept);
    p.index_ranges.reserve(2 * kept);
    p.bounds.reserve(6 * kept);
    p.rows.reserve(kept);
    for (const auto& e : elements) {
        // A skipped element takes no row, so later elements move up and a row number can differ
        // from the position in the input.
        if (e.positions.empty() || e.indices.empty()) {
            ++p.dropped;
            continue;
        }
        // Ranges are start and count in array values, not in vertices, and the start must be read
        // before the append. Elements of 9 and 12 position values give 0, 9, 9, 12.
        p.vertex_ranges.push_back(std::uint32_t(p.positions.size()));
        p.vertex_ranges.push_back(std::uint32_t(e.positions.size()));
        p.positions.insert(p.positions.end(), e.positions.begin(), e.positions.end());
        p.index_ranges.push_back(std::uint32_t(p.indices.size()));
        p.index_ranges.push_back(std::uint32_t(e.indices.size()));
        // Indices stay relative to their own element's vertices, because ingest cuts the arrays
        // apart again.
        p.indices.insert(p.indices.end(), e.indices.begin(), e.indices.end());
        p.bounds.insert(p.bounds.end(), e.box.begin(), e.box.end());
        p.rows.push_back({e.model_index, e.express_id, e.box});
    }
    return p;
}

std::vector<std::uint8_t> prepare_reply(std::uint32_t session_id, std::span<const Row> rows) {
    return rows_reply(kPrepareMagic, session_id, rows);
}

std::vector<std::uint8_t> bounds_reply(std::span<const Row> rows) {
    return rows_reply(kBoundsMagic, 0, rows);
}

std::vector<std::uint8_t> run_reply(std::span<const ClashRecord> records) {
    Writer w;
    w.out.reserve(kHeaderBytes + kRecordBytes * records.size());
    // The count is the first field after the version here, while row replies carry it second.
    w.header(kRunMagic, std::uint32_t(records.size()), 0);
    for (const auto& r : records) {
        w.u32(r.a);
        w.u32(r.b);
        w.u32(r.status);
        w.f32(float(r.distance));
        for (double x : r.point) w.f32(float(x));
        for (double x : r.min) w.f32(float(x));
        for (double x : r.max) w.f32(float(x));
        w.u32(r.distance_kind);
    }
    return std::move(w.out);
}

} // namespace tessik::clash::reply
