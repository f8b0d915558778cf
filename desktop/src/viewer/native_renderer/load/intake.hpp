// The batch intake of a native IFC load: the engine sink's batch handler that turns each engine
// batch into packets for the packet workers. Per engine batch it establishes the model's world
// frame (once), places it, labels the batch "done/total", cuts it by the packing vertex budget,
// registers the entity types, fixes the model and federation origins and the cache offset
// (once), groups the meshes by chunk cell, builds one model batch per cell in parallel and hands
// them on: batches without a cell at once, cell batches kept open per cell across engine batches
// and merged while they stay small, the rest pushed with "final" when the engine run ends.
//
// Runs on the loader's thread, between engine batches; holds only the per-load state below.
// Include this header where a load is wired; it pulls in the engine's mesh type.
#pragma once

#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"
#include "viewer/native_renderer/packing/packing.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessik::processing {
struct MeshData;
}

namespace quovix::native_renderer::entities {
class SharedEntityIndex;
}

namespace quovix::native_renderer::load {

using Cell = std::array<std::int32_t, 3>;
using packing::NativeModelBatch;

inline constexpr std::string_view FINAL_LABEL = "final";
// A cell's open batch takes a merge only while it stays within all three.
inline constexpr std::uint64_t CELL_MAX_VERTICES = 150'000;
inline constexpr std::uint64_t CELL_INDEX_LIMIT = 300'003; // all three index lists, exclusive
inline constexpr std::uint64_t CELL_MAX_BYTES = 8'388'608; // 24 per vertex, 4 per index
// The open cells' vertices together: past the high mark they are sent down to the low one.
inline constexpr std::uint64_t PENDING_HIGH_VERTICES = 2'000'000;
inline constexpr std::uint64_t PENDING_LOW_VERTICES = 1'000'000;
// Farther than this between the model origin and the federation origin, cached f32 positions
// lose too much: the cache entry is abandoned.
inline constexpr double CACHE_MAX_SHIFT = 10'000.0;
inline constexpr std::size_t MAX_TYPE_NAMES = 65'536;

// The first express id any model delivered in this process, and who delivered it.
extern std::atomic<std::uint32_t> FIRST_EXPRESS;
struct FirstExpressLog {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries; // (model id, express id)
};
extern FirstExpressLog FIRST_EXPRESS_LOG;

// The IFC types of the model's entities as the geometry cache stores them: names by u16 index
// (0 is the empty name), and each express id's index in first-seen order.
struct TypeTable {
    std::vector<std::string> names{std::string()};
    std::unordered_map<std::string, std::uint16_t> name_index;
    std::unordered_map<std::uint32_t, std::uint16_t> entity_index;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> entities;

    // The name's index, appending a new name while the table has room (else 0). Express id 0
    // is never recorded; a recorded 0 is upgraded, a recorded non-zero index kept.
    std::uint16_t intern(std::uint32_t express, std::string_view name);
};

// The set-once cache offset the packet workers shift captured positions by: undecided, decided
// with no offset (the cache entry is abandoned), or decided with one.
class CaptureOffset {
public:
    // False when already decided (the first decision stays).
    bool decide(std::optional<packing::Vec3f> offset);
    bool decided() const;
    std::optional<packing::Vec3f> offset() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::optional<packing::Vec3f>> value_;
};

// The cache header: the frame's basis (row-major, as received) and the model origin.
struct CacheHeader {
    Matrix4 basis{};
    Origin model_origin{};
};

// Where packets go: the packet workers' push and their failure flag.
struct PacketTarget {
    std::function<void(NativeModelBatch batch, std::string_view label)> push;
    std::function<bool()> failed;
};
PacketTarget packet_target(PacketWorkers& workers);

struct IntakeConfig {
    std::uint32_t model_id = 0;
    CancelFlag cancel;
    std::shared_ptr<entities::SharedEntityIndex> index;
    // The engine sink's once-set frame matrix (row-major); must outlive the intake.
    const std::optional<Matrix4>* on_frame = nullptr;
    Matrix4 placement = IDENTITY_MATRIX;
    float cell_size = 0.0f; // packing::chunk_cell_size(), read once per load
    bool keep_query_geometry = true;
    // Present only when the load writes the geometry cache: the header goes here, once.
    std::function<void(const CacheHeader&)> send_cache_header;
    std::shared_ptr<CaptureOffset> capture_offset;
};

struct IntakeDurations {
    std::chrono::nanoseconds entity_index{0};
    std::chrono::nanoseconds cells{0};
    std::chrono::nanoseconds batch_build{0};
};

// Whether `batch` may merge into a cell's open batch `open` and keep it within the cell limits.
bool merge_fits(const NativeModelBatch& open, const NativeModelBatch& batch);

class BatchIntake {
public:
    BatchIntake(IntakeConfig config, PacketTarget target);

    // The engine sink's batch routine.
    void on_engine_batch(std::span<const tessik::processing::MeshData> meshes, std::size_t done,
                         std::size_t total);
    // After the engine run: the cells' open batches, in cell order, with "final".
    void finish();

    // One batch to the packet workers; dropped once they failed. Its query geometry is kept
    // (and counted) only when the load keeps query geometry.
    void push_packet(NativeModelBatch batch, std::string_view label);

    // The frame error recorded (the load fails with it after the engine run), if any.
    const std::optional<std::string>& frame_error() const { return frame_error_; }
    const std::optional<WorldFrame>& frame() const { return frame_; }
    const std::optional<Origin>& model_origin() const { return model_origin_; }
    const std::optional<Origin>& federation_origin() const { return federation_origin_; }
    std::uint32_t first_express() const { return first_express_; }
    std::uint64_t meshes() const { return meshes_; }
    std::uint64_t query_geometry_batches() const { return query_batches_; }
    std::size_t open_cells() const { return pending_.size(); }
    std::uint64_t pending_vertices() const;
    const TypeTable& types() const { return types_; }
    const IntakeDurations& durations() const { return durations_; }

private:
    bool cancelled() const;
    void group(std::span<const tessik::processing::MeshData> meshes, const WorldFrame& placed,
               std::string_view label, std::vector<packing::Vec3f>& fit_samples);
    void fix_origins(std::span<const tessik::processing::MeshData> meshes,
                     const WorldFrame& placed);
    void decide_cache_header();
    void hand_on_cell(const Cell& cell, NativeModelBatch batch, std::string_view label);
    void bound_pending(std::string_view label);

    IntakeConfig config_;
    PacketTarget target_;
    std::optional<WorldFrame> frame_;
    std::optional<std::string> frame_error_;
    std::optional<Origin> model_origin_;
    std::optional<Origin> federation_origin_;
    bool header_decided_ = false;
    std::uint32_t first_express_ = 0;
    std::uint64_t meshes_ = 0;
    std::uint64_t query_batches_ = 0;
    TypeTable types_;
    std::map<Cell, NativeModelBatch> pending_;
    IntakeDurations durations_;
};

} // namespace quovix::native_renderer::load
