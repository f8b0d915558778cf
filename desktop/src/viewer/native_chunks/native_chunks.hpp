// The chunk limits every flat batch on the GPU keeps, the spatial partition that cuts a batch
// exceeding them into bounded chunks, and the process-wide statistics of the batches uploaded
// against the limits.
//
// The partition groups primitives by the 32 m cell of their box centre, so neighbouring geometry
// lands in one chunk; a primitive wider than the extent limit is a chunk of its own (it cannot
// be cut further), and transparent triangles keep their order for blending. Pure apart from the
// counters; runs on the packet workers.
#pragma once

#include "viewer/native_renderer/packing/vertex.hpp"

#include <nlohmann/json_fwd.hpp>
#include <tessik/geometry/flat_map.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quovix::native_chunks {

inline constexpr std::uint64_t MAX_CHUNK_VERTICES = 150'000;
inline constexpr std::uint64_t MAX_CHUNK_TRIANGLES = 100'000;
inline constexpr std::uint64_t MAX_CHUNK_BYTES = 8'388'608;
inline constexpr float MAX_CHUNK_EXTENT = 64.0f;

// The limits of one partition. A valid policy admits at least one triangle (3 vertices, 84
// bytes) and a positive finite extent.
struct ChunkPolicy {
    std::uint64_t max_vertices = MAX_CHUNK_VERTICES;
    std::uint64_t max_triangles = MAX_CHUNK_TRIANGLES;
    std::uint64_t max_bytes = MAX_CHUNK_BYTES; // 24 per vertex, 4 per index
    float max_extent = MAX_CHUNK_EXTENT;       // metres, per axis
};

// The primitive kinds, numbered as the partition's input lists; a lone vertex is a point no
// primitive references.
enum class PrimitiveKind : std::uint8_t { opaque = 0, transparent = 1, edge = 2, lone_vertex = 3 };

using Vec3f = std::array<float, 3>;

struct Chunk {
    std::vector<std::uint32_t> vertices; // batch vertex indices, in order of first use
    std::vector<std::uint32_t> opaque;   // local indices, three per triangle
    std::vector<std::uint32_t> transparent;
    std::vector<std::uint32_t> edges; // two per edge
    Vec3f min{};
    Vec3f max{};
};

// A chunk under construction.
struct Pending {
    std::vector<std::uint32_t> vertices;
    std::vector<std::uint32_t> opaque;
    std::vector<std::uint32_t> transparent;
    std::vector<std::uint32_t> edges;
    Vec3f min{};
    Vec3f max{};
    // Batch vertex index -> local index; open addressing, as a chunk holds up to 150,000.
    tessik::geometry::FlatMap<std::uint64_t, std::uint32_t> local;

    Pending();
    bool empty() const { return vertices.empty(); }
    // Whether the primitive (`corners.size()` is 1, 2 or 3) can join without breaking a limit.
    bool fits(std::span<const std::uint32_t> corners, PrimitiveKind kind, const Vec3f& lo,
              const Vec3f& hi, const ChunkPolicy& policy) const;
    void append(std::span<const std::uint32_t> corners, PrimitiveKind kind, const Vec3f& lo,
                const Vec3f& hi);
    Chunk finish() &&;
};

// The chunks of a batch of `vertex_count` vertices (only positions are read), or the first
// error met: "Invalid native chunk policy", "Incomplete native chunk primitive", "Native chunk
// index out of range", "Non-finite native chunk position", "Native chunk vertex count exceeds
// u32". Order: oversized primitives and full chunks as they arose, then the cell chunks by cell
// (x, y, z), then the transparent chunks.
std::expected<std::vector<Chunk>, std::string>
partition(std::size_t vertex_count, std::span<const native_renderer::vertex::SceneVertex> vertices,
          std::span<const std::uint32_t> opaque, std::span<const std::uint32_t> transparent,
          std::span<const std::uint32_t> edges, const ChunkPolicy& policy);

extern std::atomic<std::uint64_t> SPLIT_INPUTS;
extern std::atomic<std::uint64_t> UPLOADS;
extern std::atomic<std::uint64_t> MAX_VERTICES;
extern std::atomic<std::uint64_t> MAX_TRIANGLES;
extern std::atomic<std::uint64_t> MAX_BYTES;
extern std::atomic<std::uint64_t> MAX_REGULAR_EXTENT; // f64 bits
extern std::atomic<std::uint64_t> MAX_ATOMIC_EXTENT;  // f64 bits
extern std::atomic<std::uint64_t> ATOMIC_TRIANGLES;
extern std::atomic<std::uint64_t> ATOMIC_EDGES;
extern std::atomic<std::uint64_t> VIOLATIONS;

// One uploaded full-detail batch.
struct UploadRecord {
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t gpu_bytes = 0;
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    std::uint64_t edge_indices = 0;
    std::uint64_t opaque_transparent_indices = 0;
};
void record(const UploadRecord& upload);

// The statistics object, keys sorted ("enabled", "flatUploads", "limits", ...).
nlohmann::json stats();

namespace testing {
// Sets every statistics counter back to zero, so a test can read the maxima of its own loads.
void reset_stats();
} // namespace testing

} // namespace quovix::native_chunks
