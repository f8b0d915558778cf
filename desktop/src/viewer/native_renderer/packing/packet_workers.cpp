/*
 * Turns model batches into transport messages, normally on a pool of threads fed by one queue.
 * Each packet may first send its query geometry, is then split into chunks, given far levels and
 * vertex encoding, offered to the geometry cache and sent in size-limited messages. If no thread
 * could be started, push does the same work on the caller's thread. The workers share a cancel
 * flag, through which one failed send or split stops the others, and a PacketShared that gathers
 * counters and the first failure. Finishing closes the queue, joins the threads and only then
 * reads those totals.
 */
#include "viewer/native_renderer/packing/packet_workers.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_residency/native_residency.hpp"

#include <tessik/core/worker_pool.hpp>

#include <pthread.h>

#include <exception>
#include <system_error>
#include <utility>

namespace quovix::native_renderer {

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::packet_workers";

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so the difference is not negative when it is cast to
// unsigned.
std::uint64_t nanos_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// The replaceable steps of pack_and_send. Setters and readers take the mutex; readers get a copy,
// so a hook runs without the lock held and may be replaced while a packet is still using the old
// one.
struct Hooks {
    std::mutex mutex;
    packing::testing::Chunker chunker;
    packing::testing::FarLevels far_levels;
};
Hooks& hooks() {
    static Hooks h;
    return h;
}

packing::testing::Chunker chunker_hook() {
    std::lock_guard lock(hooks().mutex);
    return hooks().chunker;
}
packing::testing::FarLevels far_levels_hook() {
    std::lock_guard lock(hooks().mutex);
    return hooks().far_levels;
}

std::uint64_t triangles_of(const packing::NativeModelBatch& batch) {
    return (batch.opaque_indices.size() + batch.transparent_indices.size()) / 3;
}

// Vertex encoding for a full-detail batch, then its preparation once the renderer has said what
// the device allows. Far levels stay as they are: the residency pass uploads them on demand.
void encode_and_prepare(packing::NativeModelBatch& batch,
                        const std::optional<packing::UploadPolicy>& policy) {
    const std::span<const std::uint32_t> lists[] = {batch.opaque_indices,
                                                    batch.transparent_indices};
    if (auto encoded = vertex::encoded_vertices(batch.vertices, lists, batch.exact, 1.0f))
        batch.encoded = std::move(*encoded);
    else
        batch.encoded = packing::NoEncoding{};
    // Comes after the encoding is stored, since prepare_batch is handed the batch with that result
    // in it. Without a policy the batch travels unprepared.
    if (policy) batch.prepared = packing::prepare_batch(batch, *policy);
}

} // namespace

// ---- PacketShared ------------------------------------------------------------------------------

void PacketShared::record_failure(std::string message) {
    std::lock_guard lock(failure_mutex);
    // The first failure is kept; later ones, often only consequences of it, are dropped.
    if (!failure) failure = std::move(message);
}

bool PacketShared::failed() {
    std::lock_guard lock(failure_mutex);
    return failure.has_value();
}

// ---- pack_and_send -----------------------------------------------------------------------------

namespace packing {

// Size of a full batch and its far levels together, used to plan messages. It counts the plain
// arrays, not the encoded or prepared data: 1,000 vertices, 3,000 indices, 1,000 slots and 10 fit
// samples give 24,000 + 16,000 + 120 = 40,120 bytes. It must run before the batches are moved out,
// or the arrays no longer have their sizes.
std::uint64_t packet_group_bytes(std::span<const NativeModelBatch> group) {
    std::uint64_t bytes = 0;
    for (const NativeModelBatch& b : group)
        bytes += 24 * b.vertices.size() +
                 4 * (b.opaque_indices.size() + b.transparent_indices.size() +
                      b.edge_indices.size() + b.slots.size()) +
                 12 * b.fit_samples.size();
    return bytes;
}

void pack_and_send(NativeModelBatch batch, std::string_view label, std::uint32_t model_id,
                   const runtime::Sender<ModelCommand>& commands, std::atomic<bool>& cancel,
                   PacketShared& shared, const std::optional<CacheCaptureConfig>& capture) {
    if (cancel.load()) return;

    // Query geometry goes out ahead of the packet's render batches. It is taken out of the batch
    // first, so the chunks made below do not carry it.
    if (batch.query_geometry) {
        QueryGeometryLists lists = std::move(*batch.query_geometry);
        batch.query_geometry.reset();
        BatchGeometry geometry = BatchGeometry::build(
            std::move(lists.positions), std::move(lists.indices), std::move(lists.triangle_slots));
        geometry.model = model_id;
        if (cancel.load()) return;
        if (!commands.send(model_command::QueryGeometry{std::move(geometry), model_id})) {
            // A failed send means nobody receives the commands any more, so the shared flag stops
            // the other workers too.
            cancel.store(true);
            return;
        }
        shared.query_geometries.fetch_add(1);
    }

    const Clock::time_point packing_start = Clock::now();
    const testing::Chunker chunk = chunker_hook();
    auto chunks = chunk ? chunk(std::move(batch)) : bounded_model_batches(std::move(batch));
    if (!chunks) {
        // The failure is recorded before the flag is raised, so whoever sees this cancellation can
        // already find its reason.
        shared.record_failure(std::move(chunks.error()));
        cancel.store(true);
        return;
    }

    // Read once per packet, so all its chunks are prepared under the same policy.
    const std::optional<UploadPolicy> policy = upload_policy();
    const testing::FarLevels level_hook = far_levels_hook();
    const bool far_levels = level_hook || far_lod_enabled();

    std::vector<NativeModelBatch>& full = *chunks;
    std::vector<std::vector<NativeModelBatch>> groups(full.size());
    // Indices may run in parallel: each call touches just its own full[i] and groups[i], while the
    // packet number and the counters are atomic.
    tessik::core::worker_pool::for_each_index(full.size(), [&](std::size_t i) {
        NativeModelBatch& b = full[i];
        b.lod_group = NEXT_PACKET.fetch_add(1);
        std::vector<NativeModelBatch> levels;
        if (far_levels) {
            const Clock::time_point start = Clock::now();
            levels = level_hook ? level_hook(b) : far_lod_levels(b, b.lod_group);
            // Summed over all chunks, so with parallel chunks this can exceed the elapsed time.
            // The same work also falls inside packing_nanos, so the two must not be added
            // together.
            shared.far_level_nanos.fetch_add(nanos_since(start));
        }
        std::vector<NativeModelBatch>& group = groups[i];
        group.reserve(1 + levels.size());
        group.push_back(std::move(b));
        for (NativeModelBatch& level : levels) {
            // The number is read from group.front() because b has been moved from by now. Sharing
            // it ties the far levels to their full-detail batch, whatever number they arrived
            // with.
            level.lod_group = group.front().lod_group;
            group.push_back(std::move(level));
        }
        // A threshold of exactly 0 marks full detail, here and in the counts further down.
        for (NativeModelBatch& member : group)
            if (member.lod_threshold == 0.0f) encode_and_prepare(member, policy);
    });
    full.clear();
    shared.packing_nanos.fetch_add(nanos_since(packing_start));

    // A copy for the geometry cache, once the intake has decided where cached positions are
    // relative to; a closed writer channel only loses the entry.
    if (capture && capture->origin && !cancel.load()) {
        // The copy has to be made before the sending loop, which moves the batches out of groups.
        // Without an offset no entry is written, and the load goes on as usual.
        if (const std::optional<Vec3f> offset = capture->origin->offset()) {
            if (capture->entities)
                (void)capture->writer.send(load::CacheWriteMsg{load::CacheWriteGroups{
                    capture_packet_group(groups, *offset, *capture->entities)}});
        }
    }

    // One size per group, in the same order, so the ranges index groups directly. Planning by
    // group keeps a full batch and its far levels in one message.
    std::vector<std::uint64_t> sizes;
    sizes.reserve(groups.size());
    for (const auto& group : groups) sizes.push_back(packet_group_bytes(group));
    const auto ranges =
        native_residency::transport_ranges(sizes, TRANSPORT_MAX_BYTES, TRANSPORT_MAX_GROUPS);

    for (const auto& [begin, end] : ranges) {
        // Checked before each message; those already sent are not taken back.
        if (cancel.load()) return;
        std::vector<NativeModelBatch> batches;
        std::uint64_t meshes = 0, vertices = 0, triangles = 0;
        for (std::size_t g = begin; g < end; ++g)
            for (NativeModelBatch& b : groups[g]) {
                // Far levels repeat the same surface more coarsely, so counting them would inflate
                // the totals.
                if (b.lod_threshold == 0.0f) {
                    meshes += 1;
                    vertices += b.vertices.size();
                    triangles += triangles_of(b);
                }
                batches.push_back(std::move(b));
            }
        shared.vertices.fetch_add(vertices);
        // fetch_add returns the value before the addition, so this message's share is added again:
        // 900 triangles before and 100 now report 1,000. The total covers all workers, unlike the
        // log line, which gives this message alone.
        const std::uint64_t total = shared.triangles.fetch_add(triangles) + triangles;
        logging::info(LOG_TARGET, "native model transport: " + std::string(label) + " meshes; " +
                                      "packets=" + std::to_string(meshes) +
                                      "; vertices=" + std::to_string(vertices) +
                                      "; triangles=" + std::to_string(triangles));
        emit_load_status("loading", "Meshing: " + std::string(label) + " elements, " +
                                        std::to_string(total) + " triangles");
        // Only the send is timed, which keeps waiting on the receiving side apart from packing
        // time.
        const Clock::time_point wait_start = Clock::now();
        const bool sent = commands.send(model_command::Batches{std::move(batches), model_id});
        shared.queue_wait_nanos.fetch_add(nanos_since(wait_start));
        if (!sent) {
            cancel.store(true);
            return;
        }
    }
}

namespace testing {
void set_chunker(Chunker chunker) {
    std::lock_guard lock(hooks().mutex);
    hooks().chunker = std::move(chunker);
}
void set_far_levels(FarLevels levels) {
    std::lock_guard lock(hooks().mutex);
    hooks().far_levels = std::move(levels);
}
} // namespace testing

} // namespace packing

// ---- PacketWorkers -----------------------------------------------------------------------------

PacketWorkers PacketWorkers::start(std::uint32_t model_id, runtime::Sender<ModelCommand> commands,
                                   CancelFlag cancel, unsigned workers,
                                   std::optional<CacheCaptureConfig> capture) {
    PacketWorkers pool;
    pool.shared_ = std::make_shared<PacketShared>();
    auto [tx, rx] = runtime::channel<Packet>(PACKET_QUEUE_CAPACITY);
    struct SharedReceiver {
        std::mutex mutex;
        runtime::Receiver<Packet> rx;
    };
    // Only the worker threads hold on to the receiver once start returns. When the last of them
    // ends it is destroyed, which is what makes a later push fail instead of filling a queue
    // nobody reads.
    auto receiver = std::make_shared<SharedReceiver>();
    receiver->rx = std::move(rx);
    // The load's progress epoch: a worker's status lines count for the load that started it.
    const std::optional<std::uint64_t> epoch = load::current_job_epoch();

    for (unsigned i = 0; i < workers; ++i) {
        auto panicked = std::make_shared<std::atomic<bool>>(false);
        const std::string name = std::string(PACKET_THREAD_PREFIX) + std::to_string(i);
        try {
            std::thread thread([receiver, shared = pool.shared_, model_id, commands, cancel,
                                capture, epoch, panicked, name] {
                // Linux keeps 15 bytes of a thread's name.
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                try {
                    for (;;) {
                        // Set up again for each packet and alive until the end of the iteration,
                        // so it covers the status lines that pack_and_send emits.
                        std::optional<load::JobEpochScope> scope;
                        if (epoch) scope.emplace(*epoch);
                        std::optional<Packet> packet;
                        {
                            // The lock is held while waiting: one worker waits on the channel and
                            // the others on the mutex. It is released before packing, so packets
                            // are still packed in parallel.
                            std::lock_guard lock(receiver->mutex);
                            packet = receiver->rx.recv();
                        }
                        // An empty result means that the sender is gone and the queue is drained,
                        // the normal end of a worker.
                        if (!packet) return;
                        // After a cancellation the worker keeps taking packets and discards them,
                        // so the queue still empties until the sender closes.
                        if (cancel->load()) continue;
                        packing::pack_and_send(std::move(packet->batch), packet->label, model_id,
                                               commands, *cancel, *shared, capture);
                    }
                } catch (...) {
                    // An exception leaving a thread function would terminate the process. The flag
                    // carries it to join_and_report instead, which turns it into a failure.
                    panicked->store(true);
                }
            });
            pool.handles_.push_back(Worker{std::move(thread), std::move(panicked)});
        } catch (const std::system_error& e) {
            logging::warn(LOG_TARGET, "native packet worker not started: " + std::string(e.what()));
        }
    }

    // One started thread is enough to use the queue. With none, or with workers = 0, tx is dropped
    // here and push packs inline.
    if (!pool.handles_.empty()) {
        pool.queue_.emplace(std::move(tx));
    } else {
        pool.inline_target_.emplace(
            InlineTarget{model_id, std::move(commands), std::move(cancel), std::move(capture)});
    }
    return pool;
}

// A moved-from optional still holds a value, so the resets are needed to leave the source without
// a queue or inline target. Setting its finished_ keeps its destructor from joining anything.
PacketWorkers::PacketWorkers(PacketWorkers&& other) noexcept
    : queue_(std::move(other.queue_)), inline_target_(std::move(other.inline_target_)),
      handles_(std::move(other.handles_)), shared_(std::move(other.shared_)),
      finished_(std::exchange(other.finished_, true)) {
    other.queue_.reset();
    other.inline_target_.reset();
    other.handles_.clear();
}

PacketWorkers::~PacketWorkers() {
    // Destroying a joinable std::thread terminates the process, so an unfinished pool joins here
    // and its report is discarded.
    if (!finished_) (void)join_and_report();
}

void PacketWorkers::push(packing::NativeModelBatch batch, std::string_view label) {
    if (queue_) {
        // A failed send means every worker has ended: the packet is dropped.
        (void)queue_->send(Packet{std::move(batch), std::string(label)});
        return;
    }
    // Also covers a pool that has finished or been moved from, where neither target is set: the
    // batch is dropped.
    if (!inline_target_ || inline_target_->cancel->load()) return;
    try {
        packing::pack_and_send(std::move(batch), label, inline_target_->model_id,
                               inline_target_->commands, *inline_target_->cancel, *shared_,
                               inline_target_->capture);
    } catch (...) {
        // What would abort a worker thread ends inline packing the same way.
        shared_->record_failure(std::string(WORKER_PANICKED));
        inline_target_->cancel->store(true);
    }
}

PacketReport PacketWorkers::finish() && {
    return join_and_report();
}

PacketReport PacketWorkers::join_and_report() {
    finished_ = true;
    // Must come before the joins: workers leave their loop only when the sender is closed, so
    // joining first would wait forever.
    queue_.reset();
    for (Worker& worker : handles_) {
        if (worker.thread.joinable()) worker.thread.join();
        // A failure the workers recorded earlier takes precedence over this message.
        if (worker.panicked->load()) shared_->record_failure(std::string(WORKER_PANICKED));
    }
    inline_target_.reset();
    PacketReport report;
    // A moved-from pool has no shared state and reports defaults.
    if (!shared_) return report;
    {
        std::lock_guard lock(shared_->failure_mutex);
        report.failure = std::exchange(shared_->failure, std::nullopt);
    }
    // The threads have ended, so these counters are final. The times are sums over the workers and
    // can exceed the load's duration.
    report.packing = std::chrono::nanoseconds(shared_->packing_nanos.load());
    report.far_levels = std::chrono::nanoseconds(shared_->far_level_nanos.load());
    report.queue_wait = std::chrono::nanoseconds(shared_->queue_wait_nanos.load());
    report.vertices = shared_->vertices.load();
    report.triangles = shared_->triangles.load();
    report.query_geometries = shared_->query_geometries.load();
    // Threads actually started, so 0 when the packing was done inline.
    report.workers = handles_.size();
    return report;
}

} // namespace quovix::native_renderer
