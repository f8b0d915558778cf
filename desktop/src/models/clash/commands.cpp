/*
 * Turns JSON model descriptions into clash sessions, rule results, element boxes and triangle
 * buffers, all returned as bytes. A request is parsed and checked against the path registry as a
 * whole before geometry is read. Each model's geometry then comes from the shard cache or, failing
 * that, from a new engine run, into one accumulator keyed by model index and express id. prepare
 * moves that into a session and replies with its id, which run_rule and release take later.
 * Failures travel back as error text.
 */
#include "models/clash/commands.hpp"

#include "models/clash/intake.hpp"
#include "models/clash/sessions.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"

#include <tessik/clash/reply.hpp>
#include <tessik/clash/session.hpp>
#include <tessik/core/worker_pool.hpp>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>

namespace quovix::clash {
namespace {

using Clock = std::chrono::steady_clock;
namespace reply = tessik::clash::reply;
// The header spells this type out by hand; the build stops here if the engine's own differs.
static_assert(std::is_same_v<ParallelFor, tessik::clash::ParallelFor>);

// Presence alone counts, so an empty value also turns the lines on. The environment is read again
// at each call.
bool diagnostics_on() {
    return std::getenv("IFC_AUTO_OPEN") != nullptr;
}

std::string elapsed_ms(Clock::time_point t0) {
    std::ostringstream out;
    out << std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return out.str();
}

void diagnostic(const std::string& line) {
    if (diagnostics_on()) std::fprintf(stderr, "[native-clash] %s\n", line.c_str());
}

// The models of a request parsed, each path one the user opened.
std::expected<std::vector<ClashModelInput>, std::string>
read_models(const std::vector<std::string>& model_json) {
    // The request's order is kept, because a model's position here becomes the model index in
    // session keys and replies.
    std::vector<ClashModelInput> models;
    models.reserve(model_json.size());
    for (const auto& text : model_json) {
        auto m = parse_model_input(text);
        if (!m) return std::unexpected(m.error());
        if (!PathRegistry::global().allows(m->path))
            return std::unexpected(path_not_allowed(m->path));
        models.push_back(std::move(*m));
    }
    return models;
}

// The model's meshes, from its cache or meshed again; true when it was meshed again.
std::expected<bool, std::string> gather(shell::App& app, const ClashModelInput& model,
                                        std::uint32_t index, Accumulator& acc) {
    // A failed cache read adds nothing to acc, so the remesh that follows cannot double the
    // model's elements.
    if (ingest_from_cache(app, model, index, acc)) return false;
    auto meshed = ingest_by_remesh(model, index, acc);
    if (!meshed) return std::unexpected(meshed.error());
    return true;
}

// Writes the lowest byte first whatever the host's order: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string>
prepare(shell::App& app, const std::vector<std::string>& model_json) {
    const auto t0 = Clock::now();
    auto models = read_models(model_json);
    if (!models) return std::unexpected(models.error());
    Accumulator acc;
    std::size_t remeshed = 0;
    for (std::uint32_t i = 0; i < models->size(); ++i) {
        auto again = gather(app, (*models)[i], i, acc);
        if (!again) return std::unexpected(again.error());
        // The bool adds 1 for a model meshed again and 0 for one read from the cache.
        remeshed += *again;
    }
    // acc.elements and acc.keys run in parallel, so index i names the same element in both. The
    // buffers are moved out, not copied, and acc must not be read for geometry afterwards.
    std::vector<reply::ElementMesh> elements(acc.elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto& e = acc.elements[i];
        elements[i].model_index = acc.keys[i].first;
        elements[i].express_id = acc.keys[i].second;
        elements[i].positions = std::move(e.positions);
        elements[i].indices = std::move(e.indices);
        elements[i].box = {e.min[0], e.min[1], e.min[2], e.max[0], e.max[1], e.max[2]};
    }
    const auto p = reply::prepare_elements(elements);
    // Only the packed buffers in p are used from here on, so the per-element meshes are freed
    // before the session takes its input, which lowers peak memory.
    elements.clear();
    // The session is filled before it is inserted, so no other call can find it under its id half
    // built.
    auto entry = std::make_shared<SessionEntry>();
    entry->session.ingest(p.positions, p.vertex_ranges, p.indices, p.index_ranges, p.bounds);
    const std::uint32_t id = next_session_id();
    insert_session(id, std::move(entry));
    // diagnostic tests the switch itself; this outer test spares building the text when it is off.
    if (diagnostics_on())
        diagnostic(
            "prepare session=" + std::to_string(id) + " models=" + std::to_string(models->size()) +
            " remeshed=" + std::to_string(remeshed) + " elements=" + std::to_string(p.rows.size()) +
            " dropped_empty=" + std::to_string(p.dropped) +
            " tris=" + std::to_string(p.indices.size() / 3) + " ms=" + elapsed_ms(t0));
    return reply::prepare_reply(id, p.rows);
}

std::expected<std::vector<std::uint8_t>, std::string>
run_rule(const RuleArgs& args, const ParallelFor& parallel_for) {
    const auto t0 = Clock::now();
    // The registry's lock is released before the session's is taken.
    const auto entry = find_session(args.session_id);
    if (!entry) return std::unexpected("no clash session " + std::to_string(args.session_id));
    std::optional<std::vector<std::uint32_t>> group_b;
    // An empty group B reaches the engine as nullopt, never as an empty list.
    if (!args.group_b.empty()) group_b = args.group_b;
    const tessik::clash::ParallelFor pool =
        parallel_for ? parallel_for
                     : tessik::clash::ParallelFor(
                           [](std::size_t n, const std::function<void(std::size_t)>& body) {
                               tessik::core::worker_pool::for_each_index(n, body);
                           });
    std::vector<tessik::clash::ClashRecord> records;
    try {
        // Held for the whole run, so two rules on one session take turns. The lock ends with the
        // try block, before the reply is built from records.
        std::lock_guard lock(entry->mutex);
        records = entry->session.run_rule(args.group_a, group_b, args.tolerance, args.clearance,
                                          args.mode, args.report_touch, pool);
    } catch (const std::exception& e) {
        // The lock is free again and the session keeps the meshes it had built.
        return std::unexpected(std::string("clash rule failed: ") + e.what());
    }
    if (diagnostics_on())
        diagnostic("rule session=" + std::to_string(args.session_id) +
                   " a=" + std::to_string(args.group_a.size()) +
                   " b=" + std::to_string(args.group_b.size()) +
                   " records=" + std::to_string(records.size()) + " ms=" + elapsed_ms(t0));
    return reply::run_reply(records);
}

// Returns nothing either way, so releasing an id twice is no error; only a real removal is logged.
void release(std::uint32_t session_id) {
    if (remove_session(session_id)) diagnostic("released session=" + std::to_string(session_id));
}

std::expected<std::vector<std::uint8_t>, std::string>
bounds(shell::App& app, const std::vector<std::string>& model_json) {
    const auto t0 = Clock::now();
    auto models = read_models(model_json);
    if (!models) return std::unexpected(models.error());
    BoundsAccumulator acc;
    std::size_t remeshed = 0;
    for (std::uint32_t i = 0; i < models->size(); ++i) {
        if (bounds_from_cache(app, (*models)[i], i, acc)) continue;
        ++remeshed;
        auto meshed = bounds_by_remesh((*models)[i], i, acc);
        if (!meshed) return std::unexpected(meshed.error());
    }
    std::vector<reply::Row> rows;
    for (std::size_t i = 0; i < acc.elements.size(); ++i) {
        const auto& e = acc.elements[i];
        // A cached record without positions still creates an entry. It has no box to report, so it
        // gets no row.
        if (!e.has_geometry) continue;
        rows.push_back({acc.keys[i].first,
                        acc.keys[i].second,
                        {e.min[0], e.min[1], e.min[2], e.max[0], e.max[1], e.max[2]}});
    }
    if (diagnostics_on())
        diagnostic("bounds models=" + std::to_string(models->size()) +
                   " remeshed=" + std::to_string(remeshed) +
                   " elements=" + std::to_string(rows.size()) + " ms=" + elapsed_ms(t0));
    return reply::bounds_reply(rows);
}

std::expected<std::vector<std::uint8_t>, std::string>
element_triangles(shell::App& app, const std::string& model_json) {
    // One text in means exactly one model out on success, which is what makes front() valid below.
    auto models = read_models({model_json});
    if (!models) return std::unexpected(models.error());
    const ClashModelInput& model = models->front();
    // A missing list and an empty one are both refused before geometry is gathered.
    if (!model.include || model.include->empty())
        return std::unexpected(std::string(TRIANGLES_NEED_INCLUDE));
    Accumulator acc;
    auto gathered = gather(app, model, 0, acc);
    if (!gathered) return std::unexpected(gathered.error());
    std::size_t p = 0, i = 0;
    for (const auto& e : acc.elements) {
        p += e.positions.size();
        i += e.indices.size();
    }
    std::vector<std::uint8_t> out;
    // 16 bytes of header, 12 for each element's table row and 4 for each float or index. One
    // element with a single triangle has p = 9 and i = 3, so 16 + 12 + 48 = 76 bytes.
    out.reserve(16 + 12 * acc.elements.size() + 4 * (p + i));
    put_u32(out, 0x51434C47);
    put_u32(out, reply::kVersion);
    put_u32(out, std::uint32_t(acc.elements.size()));
    put_u32(out, 0);
    // The rows hold counts of floats and indices, not bytes or offsets: a reader finds an
    // element's slice by adding up the counts before it. The model index is left out, as there is
    // just one model.
    for (std::size_t k = 0; k < acc.elements.size(); ++k) {
        put_u32(out, acc.keys[k].second);
        put_u32(out, std::uint32_t(acc.elements[k].positions.size()));
        put_u32(out, std::uint32_t(acc.elements[k].indices.size()));
    }
    // Floats go out as their bit patterns, so no value is rounded. All positions come before all
    // indices, in table order, and each element's indices count from its own first vertex.
    for (const auto& e : acc.elements)
        for (float f : e.positions) put_u32(out, std::bit_cast<std::uint32_t>(f));
    for (const auto& e : acc.elements)
        for (auto x : e.indices) put_u32(out, x);
    return out;
}

namespace {
std::vector<std::string> texts(const std::vector<ipc::JsonArg>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.text);
    return out;
}
// Passes the error text on unchanged and moves the bytes into a raw reply, so a large buffer is
// not copied here.
ipc::BodyResult bytes_reply(std::expected<std::vector<std::uint8_t>, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return ipc::Reply::raw(std::move(*r));
}
} // namespace

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    // The handlers keep this pointer, so the app must outlive their registration.
    shell::App* a = &app;
    dispatcher.register_body(
        "native_clash_prepare", [a](const ipc::Args& args, const ipc::CallContext&) {
            return bytes_reply(prepare(*a, texts(args.get<std::vector<ipc::JsonArg>>("models"))));
        });
    dispatcher.register_body("native_clash_run_rule",
                             [](const ipc::Args& args, const ipc::CallContext&) {
                                 RuleArgs r;
                                 r.session_id = args.get<std::uint32_t>("sessionId");
                                 r.group_a = args.get<std::vector<std::uint32_t>>("groupA");
                                 r.group_b = args.get<std::vector<std::uint32_t>>("groupB");
                                 r.mode = args.get<std::uint8_t>("mode");
                                 r.tolerance = args.get<double>("tolerance");
                                 r.clearance = args.get<double>("clearance");
                                 r.report_touch = args.get<bool>("reportTouch");
                                 // No parallel_for is given, so the rule runs on the engine's
                                 // worker pool.
                                 return bytes_reply(run_rule(r));
                             });
    dispatcher.register_body("native_clash_release",
                             [](const ipc::Args& args, const ipc::CallContext&) -> ipc::BodyResult {
                                 release(args.get<std::uint32_t>("sessionId"));
                                 return ipc::reply_null();
                             });
    dispatcher.register_body(
        "native_clash_bounds", [a](const ipc::Args& args, const ipc::CallContext&) {
            return bytes_reply(bounds(*a, texts(args.get<std::vector<ipc::JsonArg>>("models"))));
        });
    dispatcher.register_body(
        "native_clash_element_triangles", [a](const ipc::Args& args, const ipc::CallContext&) {
            return bytes_reply(element_triangles(*a, args.get<ipc::JsonArg>("model").text));
        });
}

} // namespace quovix::clash
