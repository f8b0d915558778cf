/*
 * Streams geometry into a pending cache file while a model loads, builds the closing tail and
 * moves the finished file into place. A session pairs a channel with one writer thread, which
 * handles messages in arrival order and hands the finished file back through a oneshot carried by
 * the finish message. Ending a session drops its sender first and joins the thread second. The
 * tail is built without the session, from the engine's templates and instance records, and a tail
 * with a non-finite value is refused as a whole. The commit runs on a detached thread that owns
 * the finished file.
 */
#include "viewer/native_renderer/load/cache_write.hpp"

#include "bridge/ipc/join.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_geometry_cache/directory.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/load/text_fill.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/packing/vertex.hpp"
#include "viewer/native_renderer/scene/world_frame.hpp"
#include "state/renderer_settings/store.hpp"

#include <tessik/processing/processor.hpp>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

namespace quovix::native_renderer::load {
namespace {

namespace tp = tessik::processing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ipc::join;

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::cache_write";

// Both thread names here shorten to "native-geometry", so they look alike in a thread list. A name
// over the limit would make the call fail and leave the thread unnamed, and the std::string
// supplies the terminating zero a string_view lacks.
void name_thread(std::string_view name) {
    // Linux keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

// The writer thread: messages in arrival order; after the first failure it only drains.
void write_loop(runtime::Receiver<CacheWriteMsg> rx, ngc::CacheWriter writer) {
    name_thread(CACHE_WRITE_THREAD);
    // Once false it stays false. Messages are still received after a failure, so that senders on
    // the bounded channel are not left blocked by a full queue.
    bool healthy = true;
    while (std::optional<CacheWriteMsg> message = rx.recv()) {
        if (auto* header = std::get_if<CacheWriteHeader>(&message->body)) {
            if (healthy && !writer.write_header(header->header)) healthy = false;
        } else if (auto* groups = std::get_if<CacheWriteGroups>(&message->body)) {
            if (healthy && !writer.write_packet_group(groups->groups)) healthy = false;
        } else if (auto* finish = std::get_if<CacheWriteFinish>(&message->body)) {
            // Stays empty when an earlier write failed or when finish itself fails; the reply is
            // sent in each case, so the waiting side always gets an answer to its message.
            std::optional<ngc::FinishedCache> done;
            if (healthy) {
                auto finished = std::move(writer).finish(finish->tail);
                if (finished) done.emplace(std::move(*finished));
            }
            (void)finish->reply.send(std::move(done));
            // Finish is terminal: the writer has been consumed, so a message queued behind it is
            // never written.
            return;
        }
    }
    // Closed without a finish: the writer goes with its pending file.
}

std::vector<std::uint8_t> index_bytes(std::span<const std::uint32_t> indices, bool u16) {
    return ngc::encode_index_bytes(indices, u16);
}

} // namespace

// ---- header ------------------------------------------------------------------------------------

ngc::CachedHeader cache_header(const std::array<double, 16>& basis,
                               const std::optional<std::array<double, 3>>& model_origin) {
    ngc::CachedHeader header;
    header.world_frame = basis;
    // The flag tells a known origin of 0, 0, 0 from no origin at all, which the three values alone
    // could not do.
    if (model_origin) {
        header.reserved = *model_origin;
        header.reserved_flag = 1;
    }
    return header;
}

// Transposes the frame: `forward` is column-major, so the element at row 0, column 3 is read from
// forward[12] and stored in rows[3].
std::array<double, 16> frame_basis(const WorldFrame& frame) {
    std::array<double, 16> rows{};
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) rows[4 * r + c] = frame.forward[4 * c + r];
    return rows;
}

// ---- the session -------------------------------------------------------------------------------

struct CacheWriteSession::State {
    // Empty once the session has been finished or abandoned; send_header and finish test it to
    // turn late calls into no-ops.
    std::optional<runtime::Sender<CacheWriteMsg>> tx;
    std::thread thread;

    // The sender must go before the join: the thread may be waiting in recv, and with the channel
    // still open the join would not return. A second call does nothing, since the sender is empty
    // and the thread no longer joinable.
    void close_and_join() {
        tx.reset();
        if (thread.joinable()) thread.join();
    }
};

CacheWriteSession::CacheWriteSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
CacheWriteSession::CacheWriteSession(CacheWriteSession&&) noexcept = default;
CacheWriteSession& CacheWriteSession::operator=(CacheWriteSession&& other) noexcept {
    if (this != &other) {
        // The old thread is joined before its state is replaced, because destroying a joinable
        // std::thread ends the process. The self-check keeps an assignment to itself from closing
        // a live session.
        if (state_) state_->close_and_join();
        state_ = std::move(other.state_);
    }
    return *this;
}
CacheWriteSession::~CacheWriteSession() {
    // A moved-from session has no state and nothing to join.
    if (state_) state_->close_and_join();
}

std::optional<CacheWriteSession> CacheWriteSession::start(const fs::path& directory) {
    // The file comes first, so a directory that cannot be written costs no thread.
    auto writer = ngc::CacheWriter::create(directory);
    if (!writer) return std::nullopt;
    auto [tx, rx] = runtime::channel<CacheWriteMsg>(CACHE_WRITE_CAPACITY);
    auto state = std::make_unique<State>();
    try {
        state->thread = std::thread(write_loop, std::move(rx), std::move(*writer));
    } catch (const std::system_error&) {
        // The writer went with the failed thread's arguments, and its pending file with it.
        return std::nullopt;
    }
    // Stored only after the thread exists. If the thread could not start, the state is destroyed
    // with no thread to join.
    state->tx.emplace(std::move(tx));
    return CacheWriteSession(std::move(state));
}

// Requires a live session, neither moved from, finished nor abandoned, as the optional is
// dereferenced directly. The result is a separate handle, which close_and_join does not reset.
runtime::Sender<CacheWriteMsg> CacheWriteSession::sender() const {
    return *state_->tx;
}

void CacheWriteSession::send_header(const ngc::CachedHeader& header) const {
    if (state_ && state_->tx) (void)state_->tx->send(CacheWriteMsg{CacheWriteHeader{header}});
}

std::optional<ngc::FinishedCache> CacheWriteSession::finish(ngc::CachedTail tail) {
    if (!state_ || !state_->tx) return std::nullopt;
    auto [reply, answer] = runtime::oneshot<std::optional<ngc::FinishedCache>>();
    // The result is kept rather than acted on at once, so that the thread is joined even when the
    // message could not be delivered.
    const bool sent =
        state_->tx->send(CacheWriteMsg{CacheWriteFinish{std::move(tail), std::move(reply)}});
    state_->close_and_join();
    if (!sent) return std::nullopt;
    // The thread has ended by now, so any reply is already there. Two layers are unwrapped: the
    // outer is empty when no reply came, the inner when a write failed.
    auto finished = answer.wait();
    if (!finished) return std::nullopt;
    return std::move(*finished);
}

void CacheWriteSession::abandon() {
    if (state_) state_->close_and_join();
}

// ---- the commit --------------------------------------------------------------------------------

void commit_in_background(ngc::FinishedCache cache, fs::path final_path, std::uint32_t model_id) {
    // The lambda owns the cache and the path because the thread outlives this call. It is mutable
    // because commit consumes the captured cache.
    auto body = [cache = std::move(cache), final_path = std::move(final_path), model_id]() mutable {
        name_thread(CACHE_COMMIT_THREAD);
        const auto started = Clock::now();
        const ngc::Status committed = std::move(cache).commit(final_path);
        // A failed commit leaves here, before the sealed count, the protected size, the pruning
        // and the published settings are touched.
        if (!committed) {
            logging::warn(LOG_TARGET, join({SEAL_SKIPPED, committed.error().message}));
            return;
        }
        // Measures the commit alone; the size refresh and the pruning come after the clock is
        // read.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        native_geometry_cache::CACHE_SEALED.fetch_add(1);
        native_geometry_cache::refresh_protected_size(model_id, final_path);
        native_geometry_cache::prune_shared_budget();
        logging::info(LOG_TARGET, join({"native geometry cache MISS sealed: ", final_path.string(),
                                        " (", fixed(ms, 0), " ms commit in background)"}));
        // The pointer is copied under the lock and used after its release, so publish_settings
        // runs without holding APP_HANDLE.mutex. With no app there is nothing to publish to.
        shell::App* app = nullptr;
        {
            std::lock_guard lock(APP_HANDLE.mutex);
            app = APP_HANDLE.app;
        }
        if (app) renderer_settings::publish_settings(*app);
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        // The finished file is deleted with the lambda that could not run.
        logging::warn(LOG_TARGET, join({SEAL_SKIPPED, e.what()}));
    }
}

// ---- the tail ----------------------------------------------------------------------------------

std::optional<ngc::CachedTail> build_cache_tail(const TailInputs& in) {
    ngc::CachedTail tail;
    // A copy, because intern below may add types and the caller's table must not change. Without a
    // table the tail starts from an empty one.
    TypeTable types = in.types ? *in.types : TypeTable{};
    tail.mesh_count = in.meshes;
    tail.first_express_id = in.first_express;
    tail.parse_ms = in.parse_ms;
    tail.geometry_ms = in.geometry_ms;
    tail.total_ms = in.total_ms;

    const WorldFrame frame = in.frame ? *in.frame : WorldFrame::identity();
    std::set<ngc::uint128> seen;
    for (const tp::MeshData& mesh : in.templates) {
        // Tested before the key is recorded, so a mesh without a vertex or an instance block
        // cannot keep a later usable mesh with the same key out.
        if (mesh.positions.size() < 3 || !mesh.instance_block) continue;
        const ngc::uint128 key = mesh.instance_block->key();
        if (!seen.insert(key).second) continue;
        // Whole vertices only: 10 floats give 3 vertices, and the tenth float is dropped from the
        // stored positions.
        const std::size_t count = mesh.positions.size() / 3;
        ngc::CachedTemplate t;
        t.key = key;
        t.express_id = mesh.express_id;
        t.color = mesh.color;
        t.origin = mesh.origin;
        t.positions.assign(mesh.positions.begin(),
                           mesh.positions.begin() + std::ptrdiff_t(3 * count));
        t.normals.reserve(count);
        // The crease edges come from the template as the model frame shows it; slot 0 throughout.
        std::vector<vertex::SceneVertex> shown(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t normal = vertex::mesh_normal_in_frame(mesh, k, frame);
            t.normals.push_back(normal);
            // The origin is added in double before narrowing. Near 500000 neighbouring floats are
            // 0.03125 apart, so a float sum would shift vertices and distort the edge test. The
            // stored positions stay relative to the mesh origin.
            const auto w = frame.world({double(mesh.positions[3 * k]) + mesh.origin[0],
                                        double(mesh.positions[3 * k + 1]) + mesh.origin[1],
                                        double(mesh.positions[3 * k + 2]) + mesh.origin[2]});
            for (int a = 0; a < 3; ++a) shown[k].position[a] = static_cast<float>(w[a]);
            shown[k].normal = vertex::normal_bytes(normal);
        }
        // A trailing partial triangle, or one naming a vertex the template lacks, would make the
        // whole file unreadable: whole, valid triangles only.
        std::vector<std::uint32_t> triangles;
        triangles.reserve(mesh.indices.size());
        // With 8 indices the loop runs at 0 and 3 and leaves the last two out; with fewer than 3
        // it does not run.
        for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
            const std::uint32_t a = mesh.indices[i], b = mesh.indices[i + 1],
                                c = mesh.indices[i + 2];
            if (a < count && b < count && c < count) triangles.insert(triangles.end(), {a, b, c});
        }
        // Takes the filtered triangles, so every index it receives has an entry in `shown`.
        const std::vector<std::uint32_t> edges = packing::crease_edge_indices(shown, triangles);
        // The vertex count decides the width, not the number of indices, and triangles and edges
        // share it. The input flag forces 32 bits even for a small template.
        t.u16_indices = count <= ngc::MAX_U16_VERTICES && !in.u32_indices;
        // The first value counts indices, not triangles: two triangles store 6.
        t.triangles = {static_cast<std::uint32_t>(triangles.size()),
                       index_bytes(triangles, t.u16_indices)};
        t.edges = {static_cast<std::uint32_t>(edges.size()), index_bytes(edges, t.u16_indices)};
        tail.templates.push_back(std::move(t));
    }

    tail.occurrences.reserve(in.instances.size());
    for (const tp::InstanceRecord& r : in.instances) {
        ngc::CachedOccurrence o;
        o.express_id = r.express_id;
        o.template_express_id = r.template_express_id;
        o.template_key = r.template_key;
        o.color = r.color;
        o.transform = r.transform;
        o.geometry_item = r.geometry_item;
        // Every intern call must come before the table's names and entities are handed to the tail
        // below.
        o.type_index = types.intern(r.express_id, r.ifc_type_name);
        tail.occurrences.push_back(o);
    }
    // Covers float values; template origins are doubles and get their own test. Normals are packed
    // integers and need none.
    const auto finite = [](std::span<const float> values) {
        return std::ranges::all_of(values, [](float v) { return std::isfinite(v); });
    };
    // One bad value rejects the whole tail. The trimmed positions are tested, so a NaN in a
    // dropped trailing float does no harm.
    for (const ngc::CachedTemplate& t : tail.templates)
        if (!finite(t.color) || !finite(t.positions) ||
            !std::ranges::all_of(t.origin, [](double v) { return std::isfinite(v); }))
            return std::nullopt;
    for (const ngc::CachedOccurrence& o : tail.occurrences)
        if (!finite(o.color) || !finite(o.transform)) return std::nullopt;
    tail.type_names = std::move(types.names);
    tail.entity_types.reserve(types.entities.size());
    for (const auto& [express, index] : types.entities)
        tail.entity_types.push_back({express, index});
    return tail;
}

} // namespace quovix::native_renderer::load
