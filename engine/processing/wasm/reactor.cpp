// The C entry points of the engine compiled for the page (a WASI reactor: the page calls
// `_initialize` once, then these). Every call returns a status (0 on success) and leaves a text
// for `tq_last_error` when it fails; a call with a result writes the address and length of one
// buffer (allocated with `tq_alloc`, freed by the page with `tq_free`) to the two u32 at `out`.
// The buffers' layouts are described in README.md beside this file.
//
// One source is installed per session: the page copies the model's bytes once into a buffer it
// allocated here and hands it over; every later call reads it until it is dropped. The pre-pass
// and the batch calls share one prepared session, so that every batch of a worker keeps the frame
// and units of one preparation, as a worker beside it prepares the same ones from the same bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "heap_counter.hpp"
#include "packing.hpp"
#include "simplify_session.hpp"
#include "tessik/clash/page.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/entity_index_map.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/project_units/scales.hpp"
#include "tessik/processing/mesh_session.hpp"
#include "tessik/processing/processor.hpp"
#include "tessik/processing/reports.hpp"

#define TQ_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace tessik::processing::page_engine {
namespace {

// The page's status codes (engine_instance.ts names them).
enum Status : std::int32_t {
    OK = 0,
    BAD_ARGUMENT = 1,
    NO_SOURCE = 2,
    OUT_OF_MEMORY = 3,
    NOT_AVAILABLE = 4,
};

// What a session needs and nothing else: meshes come back from `mesh`, not through the sink.
struct QuietSink final : ProcessingSink {
    void on_batch(std::span<const MeshData>, std::size_t, std::size_t) override {}
};

struct Settings {
    std::uint8_t tessellation_quality = 2;
    bool skip_voids = false;
};

// A whole-file scan for the pre-pass: the columns the page keeps, with the counts of what was
// refused (every one, not only the starts the shard scan keeps).
struct FullScan : ShardScan {
    std::uint32_t oversized_count = 0;
    std::uint32_t malformed_count = 0;
};

struct Engine {
    std::uint8_t* source = nullptr;
    std::size_t length = 0;
    Settings settings;
    std::shared_ptr<const core::EntityIndexMap> index;
    // Declared before the session, which borrows it and must go first.
    QuietSink sink;
    std::unique_ptr<MeshSession> session;
    // The pre-pass's own scan of the source, kept for a later pre-pass; none when the page gave
    // the index.
    std::optional<FullScan> scanned;
    std::string error;

    std::string_view bytes() const { return {reinterpret_cast<const char*>(source), length}; }
    void drop_session() { session.reset(); }
    void drop_source() {
        drop_session();
        index.reset();
        scanned.reset();
        counted_free(source);
        source = nullptr;
        length = 0;
    }
    MeshSession& prepared() {
        if (!session) {
            ProcessingRequest request;
            request.tessellation_quality = settings.tessellation_quality;
            request.skip_openings = settings.skip_voids;
            request.keep_meshes = true;
            request.index = index;
            session = MeshSession::prepare(bytes(), request, sink);
        }
        return *session;
    }
};

Engine& engine() {
    static Engine* e = new Engine();
    return *e;
}

std::int32_t fail(Status status, std::string_view text) {
    engine().error.assign(text);
    return status;
}

std::int32_t hand_out(std::vector<std::uint8_t> bytes, std::uint32_t* out) {
    void* p = counted_malloc(bytes.size());
    if (!p) return fail(OUT_OF_MEMORY, "out of memory for the result buffer");
    std::memcpy(p, bytes.data(), bytes.size());
    out[0] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
    out[1] = static_cast<std::uint32_t>(bytes.size());
    return OK;
}

std::span<const std::uint8_t> view(const void* p, std::uint32_t n) {
    return {static_cast<const std::uint8_t*>(p), n};
}

// The keyword of a record "#id = KEYWORD(...)", upper-cased.
std::string record_keyword(std::string_view record) {
    const std::size_t eq = record.find('=');
    std::string out;
    if (eq == std::string_view::npos) return out;
    std::size_t i = eq + 1;
    while (i < record.size() &&
           (record[i] == ' ' || record[i] == '\t' || record[i] == '\r' || record[i] == '\n'))
        ++i;
    for (; i < record.size(); ++i) {
        const char c = record[i];
        const bool word =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) break;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

// Yaw of a column-order placement's x axis about the vertical, when it is turned at all.
std::optional<double> yaw_of(const std::optional<std::vector<double>>& placement) {
    if (!placement || placement->size() < 16) return std::nullopt;
    const double angle = std::atan2((*placement)[1], (*placement)[0]);
    if (!std::isfinite(angle) || std::abs(angle) < 1e-12) return std::nullopt;
    return angle;
}

std::vector<std::uint8_t> pack_prepass(const Engine& e, const FullScan* scan,
                                       std::span<const SessionJob> jobs, double plane_angle) {
    const MeshSession& s = *e.session;
    const ModelMetadata& meta = s.metadata();
    const std::optional<double> rotation = yaw_of(s.building_placement());
    const auto& site = s.site_placement();
    const bool has_site = site && site->size() >= 16;
    const bool refused = !meta.length_unit_scale || meta.refused_length_unit.has_value();
    const auto omitted = s.omitted_type_records();
    const std::size_t entities = scan ? scan->ids.size() : 0;

    PackWriter w;
    const std::size_t header = w.words(16);
    w.set<std::uint32_t>(header, PREPASS_MAGIC);
    w.set<std::uint32_t>(header + 4, LAYOUT_VERSION);
    w.set<std::uint32_t>(header + 8, static_cast<std::uint32_t>(jobs.size()));
    w.set<std::uint32_t>(header + 12, static_cast<std::uint32_t>(entities));
    w.set<std::uint32_t>(header + 16, static_cast<std::uint32_t>(omitted.size()));
    w.set<std::uint32_t>(header + 20, scan ? scan->oversized_count : 0);
    w.set<std::uint32_t>(header + 24, scan ? scan->malformed_count : 0);
    const std::uint32_t flags = (refused ? 1u : 0u) | (meta.has_rtc_offset ? 2u : 0u) |
                                (rotation ? 4u : 0u) | (has_site ? 8u : 0u) | (scan ? 16u : 0u);
    w.set<std::uint32_t>(header + 28, flags);
    w.set<std::uint32_t>(header + 32, static_cast<std::uint32_t>(meta.schema_version.size()));
    const double numbers[10] = {
        refused ? 1.0 : meta.length_unit_scale.value_or(1.0),
        plane_angle,
        meta.rtc_offset[0],
        meta.rtc_offset[1],
        meta.rtc_offset[2],
        rotation.value_or(0.0),
        has_site ? (*site)[12] : 0.0,
        has_site ? (*site)[13] : 0.0,
        has_site ? (*site)[14] : 0.0,
        0.0,
    };
    w.put(std::span<const double>(numbers));
    std::vector<std::uint32_t> triples;
    triples.reserve(3 * jobs.size());
    for (const SessionJob& j : jobs) triples.insert(triples.end(), {j.express_id, j.index, j.kind});
    w.put(std::span<const std::uint32_t>(triples));
    if (scan) {
        w.put(std::span<const std::uint32_t>(scan->ids));
        w.put(std::span<const std::uint32_t>(scan->starts));
        w.put(std::span<const std::uint32_t>(scan->lengths));
    }
    w.put(omitted);
    if (scan) w.put(std::span<const std::uint8_t>(scan->classes));
    w.put_text(meta.schema_version);
    return w.take();
}

} // namespace
} // namespace tessik::processing::page_engine

using namespace tessik::processing;
using namespace tessik::processing::page_engine;

TQ_EXPORT("tq_alloc") void* tq_alloc(std::uint32_t size) {
    return counted_malloc(size);
}
TQ_EXPORT("tq_free") void tq_free(void* p) {
    counted_free(p);
}
TQ_EXPORT("tq_heap_bytes") std::uint32_t tq_heap_bytes() {
    return static_cast<std::uint32_t>(heap_bytes_in_use());
}

TQ_EXPORT("tq_last_error") void tq_last_error(std::uint32_t* out) {
    const std::string& e = engine().error;
    out[0] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(e.data()));
    out[1] = static_cast<std::uint32_t>(e.size());
}

// Why the last trap happened, when the engine raised it itself (else a zero length).
TQ_EXPORT("tq_trap_reason") void tq_trap_reason(std::uint32_t* out) {
    const char* r = trap_reason();
    out[0] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(r));
    out[1] = r ? static_cast<std::uint32_t>(std::strlen(r)) : 0;
}

// Quality 0 (coarsest) to 4; flag 1 leaves the openings uncut. Applies from the next preparation.
TQ_EXPORT("tq_configure") std::int32_t tq_configure(std::uint32_t quality, std::uint32_t flags) {
    if (quality > 4) return fail(BAD_ARGUMENT, "tessellation quality must be 0 to 4");
    Engine& e = engine();
    e.settings.tessellation_quality = static_cast<std::uint8_t>(quality);
    e.settings.skip_voids = (flags & 1u) != 0;
    e.drop_session();
    return OK;
}

// Takes over a buffer from `tq_alloc` holding the model's bytes; any earlier source is dropped.
TQ_EXPORT("tq_install_source")
std::int32_t tq_install_source(std::uint8_t* bytes, std::uint32_t length) {
    Engine& e = engine();
    e.drop_source();
    if (!bytes && length) return fail(BAD_ARGUMENT, "no source buffer");
    e.source = bytes;
    e.length = length;
    return OK;
}

TQ_EXPORT("tq_drop_source") void tq_drop_source() {
    engine().drop_source();
}
TQ_EXPORT("tq_has_source") std::uint32_t tq_has_source() {
    return engine().source ? 1 : 0;
}

// Three columns of `count` u32 each, one after the other: ids, starts, lengths. The session
// then reads records through this index instead of scanning the source.
TQ_EXPORT("tq_set_entity_index")
std::int32_t tq_set_entity_index(const std::uint32_t* columns, std::uint32_t count) {
    Engine& e = engine();
    if (!e.source) return fail(NO_SOURCE, "no source installed");
    auto map = std::make_shared<tessik::core::EntityIndexMap>();
    map->reserve(count);
    const std::uint32_t* ids = columns;
    const std::uint32_t* starts = columns + count;
    const std::uint32_t* lengths = columns + 2 * static_cast<std::size_t>(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t end = std::uint64_t{starts[i]} + lengths[i];
        if (end > e.length || lengths[i] == 0)
            return fail(BAD_ARGUMENT, "an entity index record lies outside the source");
        map->insert_or_assign(ids[i], {starts[i], end});
    }
    e.drop_session();
    e.index = std::move(map);
    e.scanned.reset();
    return OK;
}

TQ_EXPORT("tq_scan_shard")
std::int32_t tq_scan_shard(std::uint32_t start, std::uint32_t end, std::uint32_t* out) {
    Engine& e = engine();
    if (!e.source) return fail(NO_SOURCE, "no source installed");
    if (start > end || end > e.length) return fail(BAD_ARGUMENT, "shard range outside the source");
    return hand_out(pack_shard(scan_shard(e.bytes(), start, end)), out);
}

// Options: u32 flags (1 leaves type geometry out), u32 byte length of a comma-separated list of
// upper-case type keywords whose products are not meshed, then that text.
TQ_EXPORT("tq_prepass")
std::int32_t tq_prepass(const std::uint8_t* options, std::uint32_t length, std::uint32_t* out) {
    Engine& e = engine();
    if (!e.source) return fail(NO_SOURCE, "no source installed");
    PackReader r(view(options, length));
    const std::uint32_t flags = length ? r.one<std::uint32_t>().value_or(0) : 0;
    const std::uint32_t text_length = length ? r.one<std::uint32_t>().value_or(0) : 0;
    const auto text = r.take<char>(text_length);
    if (length && !text) return fail(BAD_ARGUMENT, "malformed pre-pass options");
    std::unordered_set<std::string> disabled;
    if (text) {
        std::string_view list(text->data(), text->size());
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view word = list.substr(0, comma);
            if (!word.empty()) disabled.emplace(word);
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }

    const std::string_view bytes = e.bytes();
    if (!e.index) {
        FullScan scan;
        tessik::core::parser::EntityScanner scanner(bytes);
        auto map = std::make_shared<tessik::core::EntityIndexMap>();
        while (auto rec = scanner.next_entity()) {
            scan.ids.push_back(rec->id);
            scan.starts.push_back(static_cast<std::uint32_t>(rec->start));
            scan.lengths.push_back(static_cast<std::uint32_t>(rec->end - rec->start));
            scan.classes.push_back(static_cast<std::uint8_t>(record_class(rec->keyword)));
            map->insert_or_assign(rec->id, {rec->start, rec->end});
        }
        scan.oversized_count = static_cast<std::uint32_t>(scanner.oversized_starts().size());
        scan.malformed_count = static_cast<std::uint32_t>(scanner.malformed_starts().size());
        e.drop_session();
        e.index = std::move(map);
        e.scanned = std::move(scan);
    }
    MeshSession& session = e.prepared();

    std::vector<SessionJob> jobs;
    jobs.reserve(session.jobs().size());
    for (const SessionJob& j : session.jobs()) {
        if ((flags & 1u) && j.kind == 1) continue;
        if (!disabled.empty()) {
            const auto found = e.index->find(j.express_id);
            if (found != e.index->end()) {
                const auto span = found->second;
                if (disabled.contains(
                        record_keyword(bytes.substr(span.start, span.end - span.start))))
                    continue;
            }
        }
        jobs.push_back(j);
    }
    auto decoder = tessik::core::EntityDecoder::with_arc_index(bytes, e.index);
    const double plane_angle =
        tessik::core::UnitScales::resolve(bytes, std::nullopt, decoder).plane_angle_factor;
    return hand_out(pack_prepass(e, e.scanned ? &*e.scanned : nullptr, jobs, plane_angle), out);
}

// Meshes `count` jobs (three u32 each: express id, job index, kind) and packs them in the page's
// frame: Y up, relative to the offset at `rtc` (three f64, Z up, metres).
TQ_EXPORT("tq_mesh_batch")
std::int32_t tq_mesh_batch(const std::uint32_t* triples, std::uint32_t count, const double* rtc,
                           std::uint32_t* out) {
    Engine& e = engine();
    if (!e.source) return fail(NO_SOURCE, "no source installed");
    std::vector<SessionJob> jobs(count);
    for (std::uint32_t i = 0; i < count; ++i)
        jobs[i] = {triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]};
    const PageFrame frame{{rtc[0], rtc[1], rtc[2]}};
    for (const double v : frame.rtc_offset)
        if (!std::isfinite(v)) return fail(BAD_ARGUMENT, "the frame offset is not finite");
    SessionBatch batch = e.prepared().mesh(jobs);
    const std::string diagnostics =
        batch.diagnostics ? geometry_diagnostics_json(*batch.diagnostics) : std::string();
    return hand_out(pack_batch(batch.meshes, frame, diagnostics), out);
}

TQ_EXPORT("tq_simplify")
std::int32_t tq_simplify(const std::uint8_t* input, std::uint32_t length, std::uint32_t* out) {
    auto packed = simplify_pools(view(input, length));
    if (!packed) return fail(BAD_ARGUMENT, packed.error());
    return hand_out(std::move(*packed), out);
}

// Clash sessions: the same QCLP and QCLR replies as the desktop's clash commands, from the
// packed requests described in tessik/clash/page.hpp.
namespace {
tessik::clash::page::Sessions& clash_sessions() {
    static auto* s = new tessik::clash::page::Sessions();
    return *s;
}
} // namespace

TQ_EXPORT("tq_clash_prepare")
std::int32_t tq_clash_prepare(const std::uint8_t* input, std::uint32_t length, std::uint32_t* out) {
    auto reply = clash_sessions().prepare(view(input, length));
    if (!reply) return fail(BAD_ARGUMENT, reply.error());
    return hand_out(std::move(*reply), out);
}

TQ_EXPORT("tq_clash_run_rule")
std::int32_t tq_clash_run_rule(const std::uint8_t* input, std::uint32_t length, std::uint32_t* out) {
    auto reply = clash_sessions().run_rule(view(input, length));
    if (!reply) return fail(BAD_ARGUMENT, reply.error());
    return hand_out(std::move(*reply), out);
}

TQ_EXPORT("tq_clash_release") void tq_clash_release(std::uint32_t session_id) {
    clash_sessions().release(session_id);
}

// GLB assembly from the page's flattened meshes; the reply is the file.
TQ_EXPORT("tq_assemble_glb")
std::int32_t tq_assemble_glb(const std::uint8_t* input, std::uint32_t length, std::uint32_t* out) {
    auto glb = assemble_glb_pools(view(input, length));
    if (!glb) return fail(BAD_ARGUMENT, glb.error());
    return hand_out(std::move(*glb), out);
}

// Ends the call with a trap on purpose (0 unreachable, 1 stack exhaustion), so that the page's
// handling of a trapped instance can be exercised against the real module.
namespace {
// Each frame keeps a page of its own alive across the call below it, so no optimisation turns
// the recursion into a loop.
[[gnu::noinline]] std::uint32_t exhaust_stack(std::uint32_t depth) {
    volatile std::uint8_t frame[4096];
    frame[depth % sizeof frame] = static_cast<std::uint8_t>(depth);
    // Never reached within the stack's size; it keeps the recursion from being unconditional.
    if (depth == 0xffffffffu) return 0;
    return exhaust_stack(depth + 1) + frame[(depth * 7) % sizeof frame];
}
} // namespace

TQ_EXPORT("tq_fault") std::int32_t tq_fault(std::uint32_t kind) {
    if (kind == 1) return static_cast<std::int32_t>(exhaust_stack(0));
    trap_with("deliberate fault");
}
