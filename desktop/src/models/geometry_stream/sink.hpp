// The streaming batch: what the engine sink adapter does with each engine batch of a web stream.
// The batch's meshes become packed-shard meshes in the viewer frame (Y up), one record per
// element and colour; with instancing on, repeated meshes whose occurrences really rebuild from
// their template leave the shard and travel as an instanced-shard blob instead. Each batch that
// yields meshes or a blob is one shard: written to the stream's disk-cache entry, pushed into the
// stream registry and announced as "native-shard-ready".
#pragma once

#include "models/geometry_stream/shard.hpp"
#include "models/ifc_engine/run.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quovix::geometry_stream {

using tessik::processing::MeshData;

inline constexpr std::string_view INSTANCING_ENV = "QUOVIX_INSTANCING";
// The largest distance, in model units, between an occurrence's vertex and its template's vertex
// carried by the occurrence's transform, for the occurrence to count as rebuilt.
inline constexpr double RECONSTRUCTION_TOLERANCE = 0.001;

// True only when QUOVIX_INSTANCING is exactly "1"; read once per process.
bool instancing_enabled();

// The mesh in the viewer frame: positions (x, y, z) plus the f64 origin become
// (x + ox, z + oz, -(y + oy)), normals (x, z, -y); indices, colour and express id copied.
PackMesh to_pack_mesh(const MeshData& mesh);

// Whether the template, carried by `transform` (row-major 3 x 4, translation in the fourth
// column), lands on the occurrence: same vertex count, and every template vertex (position plus
// origin, in f64) within RECONSTRUCTION_TOLERANCE of the occurrence's vertex. A non-finite value
// anywhere fails.
bool group_reconstructs(const MeshData& template_mesh, const MeshData& occurrence,
                        const std::array<float, 12>& transform);

// A batch's instanced-shard blob and which of the batch's meshes it carries.
struct InstancedBatch {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> carried; // by the batch's mesh index
};

// Groups the batch's opaque element meshes (kind 0, with positions, alpha at least 0.99) by their
// instancing records, keeps the groups whose every occurrence rebuilds from its template, and
// encodes those as a blob. Nothing when no group is kept.
std::optional<InstancedBatch> collate_batch(std::span<const MeshData> meshes);

// The express ids of the blob's occurrences; empty for a malformed blob.
std::set<std::uint32_t> instanced_ids(std::span<const std::uint8_t> blob);

// Joins meshes of one express id and bit-identical colour into one record (positions and
// normals appended, appended indices raised by the vertices before them), in first-occurrence
// order.
std::vector<PackMesh> merge_by_element(std::vector<PackMesh> meshes);

// What one shard of a stream hands to the registry and the page.
struct ShardOut {
    std::uint32_t index = 0;
    std::vector<std::uint8_t> packed;
    std::optional<std::vector<std::uint8_t>> instanced;
    std::size_t jobs_done = 0;
    std::size_t jobs_total = 0;
};

// The state one stream's batches share; it belongs to the stream's own call.
struct StreamBatchState {
    // The entry directory of the disk cache, and whether shards are still written to it.
    std::optional<std::filesystem::path> directory;
    bool disk_writing = false;
    // Whether batches are collated into instanced blobs; with a directory, every shard then
    // gets an instanced file beside it (empty when its batch has none), and the entry carries
    // INSTANCED_MARKER_FILE.
    bool instancing = false;
    // The next shard's index and the running totals of the merged meshes.
    std::uint32_t shard_index = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t meshes = 0;
    const ifc_engine::run::FrameSlot* frame = nullptr;
    // Takes the finished shard (the registry's slots) and announces it; called once per shard,
    // in order.
    std::function<void(ShardOut)> publish;
};

// The streaming batch routine: one call per engine batch.
void streaming_batch(StreamBatchState& state, std::span<const MeshData> meshes,
                     std::size_t jobs_done, std::size_t jobs_total);

// Present in an entry whose stream ran with instancing on, which keeps an instanced file beside
// every shard.
inline constexpr std::string_view INSTANCED_MARKER_FILE = ".instanced";
// entry/"instanced_" + index zero-padded to at least 5 digits + ".bin".
std::filesystem::path instanced_path(const std::filesystem::path& entry, std::uint32_t index);
// Writes a blob (possibly empty) under its ".tmp" name and renames it into place.
std::expected<void, std::string> write_instanced(const std::filesystem::path& entry,
                                                 std::uint32_t index,
                                                 std::span<const std::uint8_t> bytes);

namespace testing {
// Replaces the process's instancing switch; nothing gives the environment's back.
void set_instancing(std::optional<bool> enabled);
} // namespace testing

} // namespace quovix::geometry_stream
