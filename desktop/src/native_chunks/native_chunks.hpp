// The chunk limits every flat batch on the GPU keeps, and the process-wide statistics of the
// batches uploaded against them. The spatial partition that cuts an oversized batch is not
// built yet: such a batch passes whole (as with QUOVIX_NATIVE_D27_LEGACY_CHUNKS=1).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstdint>

namespace quovix::native_chunks {

inline constexpr std::uint64_t MAX_CHUNK_VERTICES = 150'000;
inline constexpr std::uint64_t MAX_CHUNK_TRIANGLES = 100'000;
inline constexpr std::uint64_t MAX_CHUNK_BYTES = 8'388'608;
inline constexpr float MAX_CHUNK_EXTENT = 64.0f;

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

} // namespace quovix::native_chunks
