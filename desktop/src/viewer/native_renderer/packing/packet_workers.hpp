// The packet workers of one IFC load: the engine bridge pushes each built batch with its
// progress label as a packet; the workers ("native-packets-0", ...) take packets from a bounded
// queue of four and pack them off the renderer thread: the packet's CPU query geometry first,
// then the packet bounded into chunk batches, each with its far levels, encoded and (once the
// renderer has published its upload policy) prepared, sent on the model channel as
// transport-sized Batches commands. The pool keeps the load's first failure and measures where
// the time went; `finish` closes the queue, joins the workers and reports.
//
// Back-pressure: a worker blocks while the model channel is full, the engine blocks in `push`
// while four packets wait. A failure or a closed model channel sets the load's cancel flag, after
// which every remaining packet is dropped unpacked.
#pragma once

#include "viewer/native_geometry_cache/format.hpp"
#include "viewer/native_renderer/load/cache_write.hpp"
#include "viewer/native_renderer/scene/model_commands.hpp"
#include "base/runtime/channel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quovix::native_renderer {

inline constexpr std::size_t PACKET_QUEUE_CAPACITY = 4;
inline constexpr std::string_view PACKET_THREAD_PREFIX = "native-packets-";
// One Batches command carries at most this many packet groups and about this many bytes.
inline constexpr std::uint64_t TRANSPORT_MAX_BYTES = 8'388'608;
inline constexpr std::uint64_t TRANSPORT_MAX_GROUPS = 1024;

inline constexpr std::string_view WORKER_PANICKED = "native packet worker panicked";

namespace load {
class CaptureOffset;
}
namespace entities {
class SharedEntityIndex;
}

// Where a load that writes the native geometry cache sends its packet groups: the writer
// thread's channel, the set-once capture offset the batch intake decides (nothing is captured
// before it is set, nor after it was set to none), and the entity index that turns slots back
// into express ids.
struct CacheCaptureConfig {
    runtime::Sender<load::CacheWriteMsg> writer;
    std::shared_ptr<const load::CaptureOffset> origin;
    std::shared_ptr<entities::SharedEntityIndex> entities;
};

// What the workers of one load share.
struct PacketShared {
    std::mutex failure_mutex;
    std::optional<std::string> failure;      // the load's first failure; later ones are dropped
    std::atomic<std::uint64_t> vertices{0};  // of the full-detail batches sent
    std::atomic<std::uint64_t> triangles{0}; // of the full-detail batches sent
    // Also counted here: the QueryGeometry commands actually sent, which the loader's Finished
    // must announce exactly, or the model's completion would wait for one that never comes.
    std::atomic<std::uint64_t> query_geometries{0};
    std::atomic<std::uint64_t> packing_nanos{0};
    std::atomic<std::uint64_t> far_level_nanos{0};
    std::atomic<std::uint64_t> queue_wait_nanos{0};

    // Records `message` unless a failure is recorded already.
    void record_failure(std::string message);
    bool failed();
};

struct PacketReport {
    std::optional<std::string> failure;
    std::chrono::nanoseconds packing{0};
    std::chrono::nanoseconds far_levels{0};
    std::chrono::nanoseconds queue_wait{0};
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t query_geometries = 0;
    std::uint64_t workers = 0; // worker threads started
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class PacketWorkers {
public:
    // Starts `workers` threads; with none started every packet is packed on the pushing thread.
    static PacketWorkers start(std::uint32_t model_id, runtime::Sender<ModelCommand> commands,
                               CancelFlag cancel, unsigned workers,
                               std::optional<CacheCaptureConfig> capture);

    PacketWorkers(PacketWorkers&&) noexcept;
    PacketWorkers& operator=(PacketWorkers&&) = delete;
    PacketWorkers(const PacketWorkers&) = delete;
    PacketWorkers& operator=(const PacketWorkers&) = delete;
    // Finishes if `finish` was not called (the report is lost).
    ~PacketWorkers();

    // Blocks while four packets wait. Dropped when every worker has ended, or (inline) when the
    // load is cancelled.
    void push(packing::NativeModelBatch batch, std::string_view label);

    // Closes the queue, lets the workers drain it, joins them in start order and reports.
    PacketReport finish() &&;

    // The load's shared failure and counters (the loader's packet callback reads the failure).
    const std::shared_ptr<PacketShared>& shared() const { return shared_; }

private:
    struct Packet {
        packing::NativeModelBatch batch;
        std::string label;
    };
    struct InlineTarget {
        std::uint32_t model_id = 0;
        runtime::Sender<ModelCommand> commands;
        CancelFlag cancel;
        std::optional<CacheCaptureConfig> capture;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> panicked;
    };

    PacketWorkers() = default;
    PacketReport join_and_report();

    std::optional<runtime::Sender<Packet>> queue_;
    std::optional<InlineTarget> inline_target_;
    std::vector<Worker> handles_;
    std::shared_ptr<PacketShared> shared_;
    bool finished_ = false;
};

namespace packing {

// Packs one packet and sends what it becomes on `commands`: the optional QueryGeometry, then one
// Batches command per transport range. A chunking failure is recorded in `shared` and sets
// `cancel`, as does a closed channel.
void pack_and_send(NativeModelBatch batch, std::string_view label, std::uint32_t model_id,
                   const runtime::Sender<ModelCommand>& commands, std::atomic<bool>& cancel,
                   PacketShared& shared, const std::optional<CacheCaptureConfig>& capture);

// The packet groups of one packet as the geometry cache stores them (same order, one cached
// packet per batch): each vertex block in the batch's own encoding (a far level without one
// gets a dictionary when that is smaller), positions, bounds and fit samples shifted by
// `offset`, each vertex's slot replaced by its element's express id (0 for none), and index
// lists in 16 bits unless 32-bit indices are forced or the batch has over 65,536 vertices.
// Holds the entity index's read lock only while mapping slots.
native_geometry_cache::CachedPacketGroup
capture_packet_group(std::span<const std::vector<NativeModelBatch>> groups, const Vec3f& offset,
                     const entities::SharedEntityIndex& entities);

// The estimated transport size of a packet group: 24 bytes per vertex, 4 per index and slot,
// 12 per fit sample.
std::uint64_t packet_group_bytes(std::span<const NativeModelBatch> group);

// What one packet step leaves to other parts of the system, replaceable for tests: the
// chunking of a packet and the far levels of one chunk batch. By default chunking is
// `bounded_model_batches`, and far levels are `far_lod_levels` while `far_lod_enabled` holds; a
// test's level generator runs whatever the switch says.
namespace testing {
using Chunker =
    std::function<std::expected<std::vector<NativeModelBatch>, std::string>(NativeModelBatch)>;
using FarLevels = std::function<std::vector<NativeModelBatch>(const NativeModelBatch& full)>;
// An empty function restores the default.
void set_chunker(Chunker chunker);
void set_far_levels(FarLevels levels);
} // namespace testing

} // namespace packing

} // namespace quovix::native_renderer
