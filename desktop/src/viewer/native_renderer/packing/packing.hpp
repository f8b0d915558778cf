// The CPU side of a model's flat geometry on its way to the GPU: `NativeModelBatch` (welded
// vertices in the model frame relative to the model origin, opaque, transparent and crease-edge
// index lists, its slots, camera-fit samples, the CPU copy for picking, and what preparation
// adds), its builders from engine meshes, the bounding of batches into chunks, the preparation
// of upload bytes off the renderer thread, and the robust bounds the camera fit uses.
//
// Everything here is pure apart from the process-wide counters it names; it runs on the packet
// workers and the work-stealing pool. Built without floating-point contraction.
#pragma once

#include "viewer/native_renderer/residency/residency.hpp"
#include "viewer/native_renderer/packing/vertex.hpp"
#include "viewer/native_renderer/scene/world_frame.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessik::processing {
struct MeshData;
}

namespace quovix::native_renderer::packing {

using vertex::SceneVertex;
using Vec3f = std::array<float, 3>;

// What the device allows and the edge setting asks, published by the renderer thread.
struct UploadPolicy {
    std::uint64_t max_buffer_size = 0;
    std::uint64_t max_storage_buffer_binding_size = 0;
    bool crease_edges = false;
    bool operator==(const UploadPolicy&) const = default;
};

struct UploadPolicyCell {
    std::mutex mutex;
    std::optional<UploadPolicy> policy; // none until the renderer starts
};
extern UploadPolicyCell UPLOAD_POLICY;
std::optional<UploadPolicy> upload_policy();
void publish_upload_policy(std::optional<UploadPolicy> policy);

// Packet ids: each full-detail batch takes one (the first is 1; 0 means none yet).
extern std::atomic<std::uint64_t> NEXT_PACKET;

// Far detail levels: level k (1 to 5) clusters on cells of FAR_LOD_CELL_SIZES[k - 1] metres, which
// is also its `lod_threshold`.
inline constexpr std::array<float, 5> FAR_LOD_CELL_SIZES{0.1f, 0.3f, 0.9f, 2.7f, 8.1f};
// Triangles and batches packed since the last totals line, index 0 full detail, k level k.
extern std::array<std::atomic<std::uint64_t>, 6> FAR_LOD_TRIANGLES;
extern std::array<std::atomic<std::uint64_t>, 6> FAR_LOD_PACKETS;

// One entity slot's share of a batch.
struct ElementFact {
    std::uint32_t slot = 0;
    Vec3f min{};
    Vec3f max{};
    std::uint32_t vertices = 0;
    std::uint32_t triangles = 0; // triangles whose first corner carries the slot
    bool operator==(const ElementFact&) const = default;
};

struct PreparedBatch {
    std::vector<std::uint8_t> opaque_index_bytes;
    std::vector<std::uint8_t> transparent_index_bytes;
    std::vector<std::uint8_t> edge_index_bytes; // empty when crease edges are off
    std::vector<ElementFact> elements;          // ascending slot
    std::optional<vertex::EncodedVertices> encoded;
    std::optional<residency::SpillRef> spill;
    UploadPolicy policy;
    bool u32_indices = false;
};

// The CPU copy for picking and queries: one position per vertex, all opaque then all
// transparent triangles, the slot of each triangle's first corner.
struct QueryGeometryLists {
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> triangle_slots;
};

// The vertex encoding cache: not computed, computed with no encoding, or computed.
struct NotEncoded {};
struct NoEncoding {};
using EncodedCache = std::variant<NotEncoded, NoEncoding, vertex::EncodedVertices>;

struct NativeModelBatch {
    std::vector<SceneVertex> vertices;
    std::vector<std::uint32_t> opaque_indices;
    std::vector<std::uint32_t> transparent_indices; // mesh alpha below 0.99
    std::vector<std::uint32_t> edge_indices;        // two per edge
    std::vector<std::uint32_t> slots;
    std::vector<Vec3f> fit_samples;
    std::optional<QueryGeometryLists> query_geometry;
    EncodedCache encoded = NotEncoded{};
    std::optional<PreparedBatch> prepared;
    std::uint64_t lod_group = 0;
    float lod_threshold = 0.0f; // 0: full detail
    Vec3f bounds_min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::infinity()};
    Vec3f bounds_max{-std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity()};
    bool exact = false;
};

using SlotOf = std::function<std::uint32_t(std::uint32_t express_id)>;

// One batch of `meshes` in the model frame (kinds 1 and 2 and meshes without positions or
// indices left out); `origin` is set from the first qualifying mesh when absent. None when
// nothing qualifies, a mesh has under three position floats, or no triangle remains.
std::optional<NativeModelBatch>
native_model_batch_in_frame(std::span<const tessik::processing::MeshData* const> meshes,
                            std::optional<std::array<double, 3>>& origin, const WorldFrame& frame,
                            const SlotOf& slot_of);
// Appends `source` to `target`.
void merge_model_batch(NativeModelBatch& target, NativeModelBatch source);
// Contiguous groups of at most 1,500,000 vertices (a larger mesh alone), as [begin, end).
std::vector<std::pair<std::size_t, std::size_t>>
split_by_vertex_budget(std::span<const tessik::processing::MeshData> meshes);

// Two indices per kept edge: open boundaries, non-manifold edges and creases over 30 degrees,
// between vertices welded by position and slot; ascending.
std::vector<std::uint32_t> crease_edge_indices(std::span<const SceneVertex> vertices,
                                               std::span<const std::uint32_t> triangles);

// Encoding, index bytes, spill record and element facts; takes the batch's encoding cache.
PreparedBatch prepare_batch(NativeModelBatch& batch, const UploadPolicy& policy);

// The batch, or its chunks when it exceeds the chunk limits; "Non-finite native chunk
// position", "Invalid native chunk topology" or the partition's error.
std::expected<std::vector<NativeModelBatch>, std::string>
bounded_model_batches(NativeModelBatch batch);
// The far detail levels of one full-detail chunk batch, coarsest last, each with `lod_group`:
// none below 65 triangles; a level is kept when it at most halves the last kept triangle count.
// Counts the batch and its levels in FAR_LOD_TRIANGLES and FAR_LOD_PACKETS. The caller decides
// whether levels are wanted at all (`far_lod_enabled`).
std::vector<NativeModelBatch> far_lod_levels(const NativeModelBatch& full, std::uint64_t lod_group);
// Counts a packet group that did not pass through `far_lod_levels` (one replayed from a cache):
// its full-detail triangles and each level of a known cell size.
void record_far_lod_stats(std::uint64_t full_triangles, std::span<const NativeModelBatch> levels);
// Takes the totals (resetting them whatever follows) and logs "native far levels: full detail
// {} triangles in {} packets; {}" unless nothing was packed or far levels are off; returns the
// line logged.
std::optional<std::string> log_far_lod_totals();

// QUOVIX_NATIVE_RENDERER_CHUNK_CELL (metres, default 32, negative or NaN 0), read every call.
float chunk_cell_size();
std::array<std::int32_t, 3> chunk_cell_in_frame(const tessik::processing::MeshData& mesh,
                                                const WorldFrame& frame, float cell);

// At most 2048 samples of one engine batch's vertices, relative to the model origin.
std::vector<Vec3f> run_fit_samples_in_frame(std::span<const tessik::processing::MeshData> meshes,
                                            const std::array<double, 3>& model_origin,
                                            const WorldFrame& frame);

struct FitElement {
    Vec3f lo{};
    Vec3f hi{};
    float weight = 0.0f;
};
struct RobustBounds {
    Vec3f min{};
    Vec3f max{};
    std::uint64_t excluded = 0;
};
// The union of the elements after peeling far-away ones off each end of each axis; none for
// fewer than three elements, no weight or a non-finite union.
std::optional<RobustBounds> robust_element_bounds(std::span<const FitElement> elements);

} // namespace quovix::native_renderer::packing
