// Quantised positions of one slot group: a per-axis power-of-two grid of 16-bit coordinates that
// keeps every vertex within 1e-4 m, escaping (keeping exact) what it cannot hold and what would
// turn a triangle's normal or change its area. Also the process-wide statistics of the vertex
// encodings uploaded, for the capture and federation reports. Built without floating-point
// contraction: the decode is the shader's.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quovix::native_vertex {

// The largest distance a quantised vertex may lie from its exact position, in metres.
inline constexpr float ERROR_LIMIT_METRES = 1e-4f;

struct PackedPositions {
    std::vector<std::array<std::uint16_t, 4>> quantised; // x, y, z, 0 per vertex
    std::vector<bool> escaped;
    std::array<float, 3> origin{};
    std::array<float, 3> step{};
    float max_error = 0.0f; // metres, after the world scale
};

// None when the group cannot be quantised (fewer than 9 vertices, a bad scale, non-finite data,
// a coordinate off the grid, an index out of range, triangles still bad after three repairs).
std::optional<PackedPositions> pack(std::span<const std::array<float, 3>> positions,
                                    std::span<const std::span<const std::uint32_t>> triangles,
                                    float world_scale);

// Statistics over the process's initial uploads.
extern std::atomic<std::uint64_t> DICTIONARY;
extern std::atomic<std::uint64_t> QUANTIZED;
extern std::atomic<std::uint64_t> COMPACT;
extern std::atomic<std::uint64_t> ESCAPES;
extern std::atomic<std::uint64_t> FALLBACK;
extern std::atomic<std::uint64_t> BYTES;
extern std::atomic<std::uint64_t> ORIGINAL;
extern std::atomic<std::uint64_t> ERROR; // bits of an f64

// One uploaded vertex block: `encoded` none for plain records; `uploaded_bytes` = vertex bytes
// plus 4 per table float.
struct UploadRecord {
    bool encoded = false;
    bool dictionary = false;
    std::uint64_t escaped = 0;
    float max_error = 0.0f;
    std::uint64_t uploaded_bytes = 0;
    std::uint64_t vertex_count = 0;
};
void record(const UploadRecord& upload);

// {"compactBatches", "dictionaryBatches", "encodedBytesIncludingDecode", "errorLimitMetres",
// "escapedVertices", "f32EquivalentBytes", "fallbackBatches", "maxWorldErrorMetres",
// "quantizedBatches", "savedBytes", "scope"}, keys sorted.
nlohmann::json stats();

} // namespace quovix::native_vertex
