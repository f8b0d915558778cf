/*
 * Simplifies chosen elements of loaded IFC models at a level from 1 to 5 and hands the renderer
 * the meshes to draw in their place. A direct request goes through demesh_records, which groups
 * ids by model, simplifies them, stores the render meshes in a size-limited cache and answers with
 * JSON. A published state goes through reconcile, which stores the rows, builds the desired map
 * from the cache and leaves whatever is missing to a background worker that simplifies it and
 * publishes again. Cache, rows, desired map, hooks and worker state each have their own mutex, and
 * no function here holds two of them at once. The engine runs with none of them held, so lookups
 * go on during a long simplification.
 */
#include "models/native_demesh/native_demesh.hpp"

#include "base/logging/logging.hpp"
#include "models/ifc_engine/run.hpp"
#include "models/native_model/native_model.hpp"
#include "state/panel_state/shared_state.hpp"

#include <tessik/core/decoder.hpp>
#include <tessik/geometry/router/router.hpp>
#include <tessik/processing/simplify.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace quovix::native_demesh {

using tessik::processing::MeshData;

namespace {

// The level prints as a number, not as a character, because std::to_string promotes the 8-bit
// value to int.
std::string level_text(std::uint8_t level) {
    return "demesh level " + std::to_string(level) + " is outside 1-5";
}

// ---- the render cache ---------------------------------------------------------------------------

struct CacheKey {
    // The model is known here by its path, not by its record id, so records with the same path
    // share their meshes.
    std::string path;
    std::uint32_t express_id = 0;
    std::uint8_t level = 0;
    // The map needs equality as well as the hash: it tells apart two keys that fall on the same
    // hash value.
    bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
    std::size_t operator()(const CacheKey& k) const noexcept {
        const std::size_t h = std::hash<std::string>{}(k.path);
        // The id moves up 8 bits so the level fits below it without overlap: id 5 at level 3 packs
        // to 5 * 256 + 3 = 1283. Widening to 64 bits before the shift keeps the id's top bits.
        return h ^ (std::hash<std::uint64_t>{}((std::uint64_t{k.express_id} << 8) | k.level) +
                    0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};

// Most recently used at the front of `order`; the map points into it.
struct RenderCache {
    // Keys in the list and in the map match one to one. A list iterator stays valid while other
    // nodes come and go, so `place` holds until its own node is erased.
    struct Entry {
        MeshPtr mesh;
        std::uint64_t bytes = 0;
        std::list<CacheKey>::iterator place;
    };
    // The methods below do not lock; the caller holds this mutex around them.
    std::mutex mutex;
    std::list<CacheKey> order;
    std::unordered_map<CacheKey, Entry, CacheKeyHash> entries;
    // The sum of the entries' sizes as measured on insertion. A mesh that was evicted but is still
    // in the desired map lives on without being counted here.
    std::uint64_t bytes = 0;
    std::uint64_t limit = CACHE_LIMIT;

    // Drops from the back, the least recently used end. With a limit of 100, an old entry of 60
    // and a new one of 70 make 130, so the old one goes and 70 remain.
    void evict_to_limit() {
        // The newest entry stays even when it alone is over the limit: it was just asked for.
        while (bytes > limit && entries.size() > 1) {
            const auto it = entries.find(order.back());
            bytes -= it->second.bytes;
            entries.erase(it);
            order.pop_back();
        }
    }
    void insert(CacheKey key, MeshPtr mesh) {
        // The size is taken before the mesh is moved into its entry. The mesh must not be null, as
        // it is dereferenced here.
        const std::uint64_t size = mesh_bytes(*mesh);
        // An entry under the same key is taken out completely first, so its bytes are not counted
        // twice. The list node goes before the map entry, because its position is read from that
        // entry.
        if (const auto it = entries.find(key); it != entries.end()) {
            bytes -= it->second.bytes;
            order.erase(it->second.place);
            entries.erase(it);
        }
        // The list gets a copy before the key is moved into the map; the other way round it would
        // receive a moved-from key.
        order.push_front(key);
        entries.emplace(std::move(key), Entry{std::move(mesh), size, order.begin()});
        bytes += size;
        evict_to_limit();
    }
    MeshPtr find(const CacheKey& key) {
        const auto it = entries.find(key);
        if (it == entries.end()) return nullptr;
        // A lookup counts as a use. Splicing relinks the node without copying it, so the stored
        // iterator stays valid.
        order.splice(order.begin(), order, it->second.place);
        return it->second.mesh;
    }
    void clear() {
        entries.clear();
        order.clear();
        bytes = 0;
    }
};

// The process-wide structures are never destroyed: a refill worker may still be busy when the
// program exits, and it must not find them gone.
RenderCache& render_cache() {
    static RenderCache& cache = *new RenderCache;
    return cache;
}

// ---- rows, desired map, hooks -------------------------------------------------------------------

struct Rows {
    // Holds the rows of the latest reconcile. The refill worker reads them from here, so it works
    // on the newest rows and not on those of the moment it was woken.
    std::mutex mutex;
    std::vector<Row> rows;
};
Rows& rows_state() {
    static Rows& rows = *new Rows;
    return rows;
}

struct DesiredState {
    std::mutex mutex;
    DesiredMap map;
};
DesiredState& desired_state() {
    static DesiredState& state = *new DesiredState;
    return state;
}

struct HookState {
    std::mutex mutex;
    Hooks hooks;
};
HookState& hook_state() {
    static HookState& state = *new HookState;
    return state;
}
// Returns a copy, so a hook is called with the mutex released and may itself install other hooks
// without a deadlock.
Hooks installed_hooks() {
    std::lock_guard lock(hook_state().mutex);
    return hook_state().hooks;
}
std::uint8_t current_quality() {
    const Hooks h = installed_hooks();
    // Without a quality hook the engine tessellates at quality 2.
    return h.quality ? h.quality() : 2;
}

// ---- the refill worker --------------------------------------------------------------------------
// One worker at most: a publication that finds meshes missing hands it the newest registry and
// wakes it; a pass always simplifies what the newest rows lack, so a burst of publications costs
// one or two passes, never one thread each.
struct Refill {
    std::mutex mutex;
    std::condition_variable idle;
    // One slot, not a queue: a newer request overwrites one that has not been picked up yet.
    std::optional<std::vector<ModelRecord>> pending; // the registry of the newest request
    // Changes only under the mutex. The worker clears it in the same locked stretch in which it
    // finds nothing pending, so a request cannot slip in between and be left without a worker.
    bool running = false;
    std::uint64_t passes = 0;
};
Refill& refill() {
    static Refill& r = *new Refill;
    return r;
}

std::vector<Row> rows_copy() {
    std::lock_guard lock(rows_state().mutex);
    return rows_state().rows;
}

// What the rows need that the cache lacks, without touching the desired map.
RefillList missing(std::span<const ModelRecord> records, std::span<const Row> rows) {
    RefillList out;
    RenderCache& cache = render_cache();
    std::lock_guard lock(cache.mutex);
    for (const Row& row : rows) {
        const ModelRecord* record = model_of(records, row.global_id);
        if (!record) continue;
        // model_of has placed the id above the offset and at most max_express_id beyond it, so the
        // difference starts at 1. With an offset of 1000, global id 1042 is express id 42.
        const auto express = static_cast<std::uint32_t>(row.global_id - record->offset);
        if (!cache.find({record->path, express, row.level}))
            out[{record->path, row.level}].push_back(express);
    }
    return out;
}

// Simplifies what the current rows lack, one engine run for each pair of path and level, then
// publishes the result.
void refill_pass(const std::vector<ModelRecord>& records) {
    const std::vector<Row> rows = rows_copy();
    const RefillList wanted = missing(records, rows);
    for (const auto& [key, ids] : wanted) {
        const auto& [path, level] = key;
        const native_model::ModelResult model = native_model::get(path);
        if (!model) continue; // closed since: a later publication finds it again
        auto made = simplify((*model)->bytes(), ids, level, current_quality());
        // A failed group is logged and passed over so the others still get their meshes. Its rows
        // stay uncached and are asked for again by the next publication.
        if (!made) {
            logging::warn(LOG_TARGET, "native demesh refill failed: " + made.error());
            continue;
        }
        RenderCache& cache = render_cache();
        std::lock_guard lock(cache.mutex);
        for (Simplified& s : made->simplified) cache.insert({path, s.express_id, level}, s.mesh);
    }
    // The rows may have changed during the engine runs, so they are read again before publishing.
    // The list of what is still missing is dropped on purpose: elements that cannot be simplified
    // stay missing, and starting another pass for them here would never end.
    const std::vector<Row> newest = rows_copy();
    (void)push_desired(records, newest);
}

// Holds the lock except during a pass, so start_refill can leave a newer registry meanwhile, which
// the loop then picks up.
void refill_worker() {
    Refill& r = refill();
    std::unique_lock lock(r.mutex);
    while (r.pending) {
        std::vector<ModelRecord> records = std::move(*r.pending);
        // Moving the vector out leaves the optional engaged; without the reset the loop would not
        // end.
        r.pending.reset();
        lock.unlock();
        refill_pass(records);
        lock.lock();
        ++r.passes;
    }
    r.running = false;
    r.idle.notify_all();
}

void start_refill(const std::vector<ModelRecord>& records) {
    Refill& r = refill();
    std::lock_guard lock(r.mutex);
    // Stored before the check below, so a worker that is already running finds it when its present
    // pass is over.
    r.pending = records;
    if (r.running) return;
    // Set before the thread starts. The new worker then waits on the mutex until this function
    // returns.
    r.running = true;
    try {
        std::thread(refill_worker).detach();
    } catch (const std::system_error& e) {
        // Undone when no thread could be created; otherwise later calls would rely on a worker
        // that does not exist and wait_refill_idle would wait forever. The request is dropped, and
        // a later publication that misses meshes tries again.
        r.running = false;
        r.pending.reset();
        logging::warn(LOG_TARGET, std::string("native demesh refill not started: ") + e.what());
    }
}

// ---- the engine ---------------------------------------------------------------------------------

std::optional<std::int64_t> integer_of(const Json& value) {
    // Unsigned is tested first because such values also count as integers. One above
    // 9223372036854775807 would turn negative in the cast, so it yields nothing, as does a
    // fraction or a string.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// The model frame's rotation and translation, column order.
struct Frame {
    // Row r of column c is at m[4 * c + r], so the translation is in m[12], m[13] and m[14].
    std::array<double, 16> m{};
    bool rotates = false;
    bool moves = false;
};

Frame frame_of(const tessik::processing::MeshFrame& frame) {
    Frame f;
    // Here the matrix stays all zero. That does no harm, because part_of reads it only when
    // `moves` or `rotates` is set.
    if (frame.kind() == 2) return f;
    f.m = frame.world_matrix();
    f.rotates = !tessik::processing::rotation_is_identity(f.m);
    f.moves = true;
    return f;
}

// Brings one mesh into the model frame. `row_placement` is in row order, unlike the frame's
// matrix, and is passed on unchanged.
tessik::processing::SimplifyPart part_of(const MeshData& mesh, const Frame& frame,
                                         const std::array<double, 16>& row_placement) {
    tessik::processing::SimplifyPart part;
    part.placement = row_placement;
    part.indices = mesh.indices;
    const auto& m = frame.m;
    const auto& o = mesh.origin;
    // Vertices are relative to the origin, so a pure translation moves only the origin, in double
    // precision. A shift of 100 in x turns origin (2, 0, 0) into (102, 0, 0), and the float
    // positions stay as they are.
    if (!frame.moves) {
        part.origin = o;
    } else if (frame.rotates) {
        for (int r = 0; r < 3; ++r)
            part.origin[r] = m[r] * o[0] + m[4 + r] * o[1] + m[8 + r] * o[2] + m[12 + r];
    } else {
        for (int r = 0; r < 3; ++r) part.origin[r] = o[r] + m[12 + r];
    }
    if (!frame.rotates) {
        part.positions = mesh.positions;
        part.normals = mesh.normals;
        return part;
    }
    // Turns vectors without adding the translation: the origin already carries it, and positions
    // would otherwise be shifted twice. Normals are directions and take the rotation alone in any
    // case.
    const auto rotate = [&m](const std::vector<float>& in) {
        std::vector<float> out(in.size());
        for (std::size_t i = 0; i + 2 < in.size(); i += 3) {
            const double x = in[i], y = in[i + 1], z = in[i + 2];
            for (int r = 0; r < 3; ++r)
                out[i + r] = static_cast<float>(m[r] * x + m[4 + r] * y + m[8 + r] * z);
        }
        return out;
    };
    part.positions = rotate(mesh.positions);
    part.normals = rotate(mesh.normals);
    return part;
}

// Sends the local positions and indices; the render mesh is not part of the answer and stays in
// the cache.
Json element_json(const Simplified& s) {
    return Json{{"color", Json::array({s.color[0], s.color[1], s.color[2], s.color[3]})},
                {"id", s.express_id},
                {"indices", s.indices},
                {"positions", s.positions},
                {"trisAfter", s.triangles_after},
                {"trisBefore", s.triangles_before}};
}

} // namespace

// A model owns the ids above its offset up to and including offset plus max_express_id. With
// offsets 0 and 500 and a first maximum of 500, id 500 belongs to the first model and 501 to the
// second. The pointer refers into `records` and is valid as long as that storage.
const ModelRecord* model_of(std::span<const ModelRecord> records, std::int64_t global_id) {
    for (const ModelRecord& r : records) {
        // Wider arithmetic: an offset near the end of the range must not wrap.
        const __int128 high = static_cast<__int128>(r.offset) + r.max_express_id;
        if (r.offset < global_id && static_cast<__int128>(global_id) <= high) return &r;
    }
    return nullptr;
}

// Counts used elements, not vector capacity, so it is an estimate of the memory taken.
std::uint64_t mesh_bytes(const MeshData& mesh) {
    return sizeof(MeshData) + mesh.positions.size() * sizeof(float) +
           mesh.normals.size() * sizeof(float) + mesh.indices.size() * sizeof(std::uint32_t) +
           mesh.ifc_type_name.size();
}

std::expected<SimplifyResult, std::string> simplify(std::string_view bytes,
                                                    std::span<const std::uint32_t> ids,
                                                    std::uint8_t level, std::uint8_t quality) {
    // One comparison covers both ends: level 0 wraps to 255 and level 6 gives 5, both above 4,
    // while 1 to 5 give 0 to 4.
    if (static_cast<std::uint8_t>(level - 1) > 4) return std::unexpected(level_text(level));
    auto wanted = std::make_shared<const std::unordered_set<std::uint32_t>>(ids.begin(), ids.end());

    tessik::processing::ProcessingRequest request;
    request.id_filter = wanted;
    request.first_batch_size = std::numeric_limits<std::size_t>::max();
    request.batch_size = std::numeric_limits<std::size_t>::max();
    request.tessellation_quality = quality;
    std::vector<MeshData> delivered;
    // Meshes are copied because the span belongs to the engine's call. The id is tested again
    // here, so the result does not depend on how strictly the engine applies the filter.
    ifc_engine::run::Sink sink([&](std::span<const MeshData> meshes, std::size_t, std::size_t) {
        for (const MeshData& m : meshes)
            if (wanted->contains(m.express_id)) delivered.push_back(m);
    });
    // `delivered` is filled by the sink during this call, and the metadata comes with its result,
    // so the simplification has to follow it.
    const tessik::processing::ProcessingResult result =
        tessik::processing::process(bytes, request, sink);
    return simplify_delivered(bytes, ids, level, delivered, result.metadata);
}

std::expected<SimplifyResult, std::string>
simplify_delivered(std::string_view bytes, std::span<const std::uint32_t> ids, std::uint8_t level,
                   std::span<const MeshData> delivered,
                   const tessik::processing::ModelMetadata& metadata) {
    // Checked here too, since this function can be called directly with meshes already delivered.
    if (static_cast<std::uint8_t>(level - 1) > 4) return std::unexpected(level_text(level));
    // Only element geometry with triangles: type-object geometry and layer bodies (kinds 1 and
    // 2) are drawn through their occurrences.
    std::unordered_map<std::uint32_t, std::vector<const MeshData*>> collected;
    // An element may come in several meshes, which are simplified together. The pointers refer
    // into `delivered`, which must stay unchanged until the end of the function.
    for (const MeshData& m : delivered)
        if (m.kind != 1 && m.kind != 2 && !m.indices.empty()) collected[m.express_id].push_back(&m);

    // An absent scale reaches the simplification as 0, which it refuses per element; the
    // placements are still resolved at 1 so that the refusal names the scale, not the placement.
    const double scale = metadata.length_unit_scale.value_or(0.0);
    const Frame frame = frame_of(metadata.frame);
    tessik::core::EntityDecoder decoder(bytes);
    auto router = tessik::geometry::GeometryRouter::with_scale(scale > 0.0 ? scale : 1.0);

    SimplifyResult out;
    // Walks the requested ids, not the collected meshes, so results follow the request's order and
    // each id ends up either simplified or skipped with a reason.
    for (const std::uint32_t id : ids) {
        const auto found = collected.find(id);
        if (found == collected.end() || found->second.empty()) {
            out.skipped.push_back({id, "no-geometry"});
            continue;
        }
        // An entity that cannot be decoded has no placement to resolve, so it is reported with the
        // same reason.
        auto entity = decoder.decode_by_id(id);
        if (!entity) {
            out.skipped.push_back({id, "missing-placement"});
            continue;
        }
        auto placement = router.resolve_scaled_placement_strict(*entity, decoder);
        if (!placement) {
            out.skipped.push_back({id, "missing-placement"});
            continue;
        }
        // Written in row order, which puts the translation in row[3], row[7] and row[11].
        std::array<double, 16> row{};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) row[4 * r + c] = placement->at(r, c);
        const std::vector<const MeshData*>& meshes = found->second;
        std::vector<tessik::processing::SimplifyPart> parts;
        parts.reserve(meshes.size());
        for (const MeshData* m : meshes) parts.push_back(part_of(*m, frame, row));
        auto done = tessik::processing::simplify_session::simplify_element(parts, level, {0, 0, 0},
                                                                           false, scale);
        if (!done) {
            out.skipped.push_back(
                {id, std::string(tessik::processing::simplify_failure_text(done.error()))});
            continue;
        }
        // Two results leave here: the render arrays with their own origin go into this shared mesh
        // for the cache, the local arrays into the Simplified record for the caller. Both are
        // moved out of `done`.
        auto mesh = std::make_shared<MeshData>();
        mesh->express_id = id;
        mesh->ifc_type_name = meshes.front()->ifc_type_name;
        // The first mesh gives the type name and the colour for the whole element, even where its
        // other parts are coloured differently.
        mesh->color = meshes.front()->color;
        mesh->positions = std::move(done->render_positions);
        mesh->normals = std::move(done->render_normals);
        mesh->indices = std::move(done->render_indices);
        mesh->origin = done->render_origin;
        mesh->kind = 0;
        Simplified s;
        s.color = meshes.front()->color;
        s.positions = std::move(done->local_positions);
        s.indices = std::move(done->local_indices);
        s.express_id = id;
        s.triangles_before = done->triangles_before;
        s.triangles_after = done->triangles_after;
        s.level = level;
        s.mesh = std::move(mesh);
        out.simplified.push_back(std::move(s));
    }
    return out;
}

std::expected<Json, std::string> demesh_records(std::span<const ModelRecord> records,
                                                std::span<const std::int64_t> ids,
                                                std::uint8_t level) {
    // Grouped by model, in the order the models are first named.
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> groups;
    // All ids are resolved before any engine run, so a single id without a model fails the request
    // before work is done.
    for (const std::int64_t id : ids) {
        const ModelRecord* record = model_of(records, id);
        if (!record) return std::unexpected(std::string(ELEMENT_GONE));
        auto group = std::ranges::find(groups, record->id, &decltype(groups)::value_type::first);
        // insert returns the new position, which is needed because a growing vector invalidates
        // the iterator found before.
        if (group == groups.end()) group = groups.insert(groups.end(), {record->id, {}});
        group->second.push_back(static_cast<std::uint32_t>(id - record->offset));
    }
    Json rows = Json::array();
    for (const auto& [model_id, express_ids] : groups) {
        const auto record = std::ranges::find(records, model_id, &ModelRecord::id);
        if (record == records.end()) return std::unexpected(std::string(MODEL_GONE));
        const native_model::ModelResult model = native_model::get(record->path);
        // An error ends the whole request without rows, but meshes of models handled earlier in
        // the loop are already in the cache.
        if (!model) return std::unexpected(model.error());
        const auto started = std::chrono::steady_clock::now();
        auto made = simplify((*model)->bytes(), express_ids, level, current_quality());
        if (!made) return std::unexpected(std::move(made.error()));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        char line[96];
        std::snprintf(line, sizeof line, ": %zu simplified, %zu skipped (%.0f ms)",
                      made->simplified.size(), made->skipped.size(), ms);
        logging::info(LOG_TARGET, "native demesh: " + record->name + " at level " +
                                      std::to_string(level) + line);
        Json elements = Json::array();
        {
            // The block lets go of the cache before the rest of the answer is built.
            RenderCache& cache = render_cache();
            std::lock_guard lock(cache.mutex);
            for (const Simplified& s : made->simplified) {
                // Cached before the answer goes out, so a publication naming these elements finds
                // them without a refill, unless they have been evicted by then.
                cache.insert({record->path, s.express_id, level}, s.mesh);
                elements.push_back(element_json(s));
            }
        }
        Json skipped = Json::array();
        for (const Skipped& s : made->skipped)
            skipped.push_back(Json{{"id", s.express_id}, {"reason", s.reason}});
        rows.push_back(Json{{"elements", std::move(elements)},
                            {"modelId", record->id},
                            {"skipped", std::move(skipped)}});
    }
    return rows;
}

std::expected<Json, std::string> native_demesh(shell::App& app, std::span<const std::int64_t> ids,
                                               std::uint8_t level) {
    // Without a hub the list stays empty: a request with ids then ends in ELEMENT_GONE, and one
    // without ids gives an empty array.
    std::vector<ModelRecord> records;
    if (const auto hub = panel_state::shared_state(app))
        records = hub->with_hub([](panel_state::StateHub& h) { return h.models(); });
    return demesh_records(records, ids, level);
}

void cache_insert(const std::string& path, std::uint32_t express_id, std::uint8_t level,
                  MeshPtr mesh) {
    // A null mesh is ignored, because the insertion reads its size.
    if (!mesh) return;
    RenderCache& cache = render_cache();
    std::lock_guard lock(cache.mutex);
    cache.insert({path, express_id, level}, std::move(mesh));
}

MeshPtr cache_find(const std::string& path, std::uint32_t express_id, std::uint8_t level) {
    RenderCache& cache = render_cache();
    std::lock_guard lock(cache.mutex);
    return cache.find({path, express_id, level});
}

std::vector<Row> read_rows(const Json& demeshed) {
    std::vector<Row> rows;
    if (!demeshed.is_array()) return rows;
    rows.reserve(demeshed.size());
    for (const Json& entry : demeshed) {
        // Expects pairs of global id and level, such as [1042, 3]. Further members are ignored,
        // and a malformed entry is dropped without affecting the others.
        if (!entry.is_array() || entry.size() < 2) continue;
        const auto id = integer_of(entry[0]);
        const auto level = integer_of(entry[1]);
        // The range check keeps the cast from wrapping, which would turn 259 into 3. Levels such
        // as 0 or 9 pass here and are refused later by simplify.
        if (!id || !level || *level < 0 || *level > 255) continue;
        rows.push_back({*id, static_cast<std::uint8_t>(*level)});
    }
    return rows;
}

// Copies the map but shares the meshes, so the caller can keep drawing from it while a newer one
// is installed.
DesiredMap desired() {
    std::lock_guard lock(desired_state().mutex);
    return desired_state().map;
}

// Builds the map from what the cache holds and returns what it lacks. It starts no refill itself:
// reconcile does that, while the worker ignores the list.
RefillList push_desired(std::span<const ModelRecord> records, std::span<const Row> rows) {
    DesiredMap map;
    map.reserve(rows.size());
    RefillList refill_list;
    {
        RenderCache& cache = render_cache();
        std::lock_guard lock(cache.mutex);
        CacheKey key;
        for (const Row& row : rows) {
            const ModelRecord* record = model_of(records, row.global_id);
            if (!record) continue;
            key.path = record->path;
            key.express_id = static_cast<std::uint32_t>(row.global_id - record->offset);
            key.level = row.level;
            // When rows name the same element twice, the last one with a cached mesh wins.
            if (MeshPtr mesh = cache.find(key))
                map.insert_or_assign({record->model_index + 1, key.express_id},
                                     Desired{row.level, std::move(mesh)});
            else
                refill_list[{record->path, row.level}].push_back(key.express_id);
        }
    }
    DesiredMap previous;
    {
        std::lock_guard lock(desired_state().mutex);
        // The map is replaced as a whole, so a reader gets the old or the new one and never a
        // mixture.
        previous = std::exchange(desired_state().map, std::move(map));
    }
    previous.clear(); // the meshes let go outside the lock
    const Hooks h = installed_hooks();
    // Called after the new map is in place, so a hook that reads desired() sees it, and with no
    // lock held, so that call cannot deadlock.
    const std::expected<void, std::string> sent =
        h.send_demesh ? h.send_demesh()
                      : std::expected<void, std::string>(std::unexpected(
                            std::string("native renderer renderer is not running")));
    // A failed send is only logged: the map stays installed and the missing meshes are still
    // returned.
    if (!sent)
        logging::log(logging::Level::debug, LOG_TARGET,
                     "native demesh overlays not sent: " + sent.error());
    return refill_list;
}

void reconcile(const std::vector<ModelRecord>& records, const Json& demeshed) {
    std::vector<Row> rows = read_rows(demeshed);
    {
        std::lock_guard lock(rows_state().mutex);
        // Stored before the refill can start, because the worker takes its rows from here;
        // otherwise a pass could work on the previous ones.
        rows_state().rows = rows;
    }
    const RefillList wanted = push_desired(records, rows);
    if (!wanted.empty()) start_refill(records);
}

void set_hooks(Hooks hooks) {
    std::lock_guard lock(hook_state().mutex);
    hook_state().hooks = std::move(hooks);
}

namespace testing {

void wait_refill_idle() {
    Refill& r = refill();
    std::unique_lock lock(r.mutex);
    // Returns at once when no worker is running, as the condition is tested before waiting.
    r.idle.wait(lock, [&] { return !r.running; });
}

void reset() {
    // Comes first: a worker still busy would put meshes and a desired map back after they were
    // cleared. Installed hooks are left as they are.
    wait_refill_idle();
    {
        std::lock_guard lock(refill().mutex);
        refill().passes = 0;
    }
    {
        RenderCache& cache = render_cache();
        std::lock_guard lock(cache.mutex);
        cache.clear();
        cache.limit = CACHE_LIMIT;
    }
    {
        std::lock_guard lock(rows_state().mutex);
        rows_state().rows.clear();
    }
    {
        std::lock_guard lock(desired_state().mutex);
        desired_state().map.clear();
    }
}

Hooks hooks() {
    return installed_hooks();
}

void set_cache_limit(std::uint64_t bytes) {
    RenderCache& cache = render_cache();
    std::lock_guard lock(cache.mutex);
    cache.limit = bytes;
    // A lower limit takes effect at once, though the newest entry stays even with a limit of 0.
    cache.evict_to_limit();
}

std::uint64_t cache_bytes() {
    RenderCache& cache = render_cache();
    std::lock_guard lock(cache.mutex);
    return cache.bytes;
}

std::size_t cache_entries() {
    RenderCache& cache = render_cache();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

std::vector<Row> last_rows() {
    return rows_copy();
}

std::uint64_t refill_passes() {
    std::lock_guard lock(refill().mutex);
    // A pass is counted when it is finished, so after wait_refill_idle the number includes the
    // last one.
    return refill().passes;
}

} // namespace testing

} // namespace quovix::native_demesh
