/*
 * Gathers process-wide figures on uploaded batches and reports them as JSON. Each upload raises
 * the maxima, is sorted by its longest side into regular or oversized, and is checked against the
 * size limits; nothing is rejected or changed here. The cells are independent relaxed atomics, so
 * uploads can be recorded from several threads without a lock, but a report taken meanwhile may
 * show only part of one upload.
 */
#include "native_chunks/native_chunks.hpp"

#include "native_renderer/env.hpp"
#include "native_renderer/stat_counters.hpp"

#include <nlohmann/json.hpp>

#include <bit>

namespace quovix::native_chunks {

std::atomic<std::uint64_t> SPLIT_INPUTS{0};
std::atomic<std::uint64_t> UPLOADS{0};
std::atomic<std::uint64_t> MAX_VERTICES{0};
std::atomic<std::uint64_t> MAX_TRIANGLES{0};
std::atomic<std::uint64_t> MAX_BYTES{0};
std::atomic<std::uint64_t> MAX_REGULAR_EXTENT{0}; // the bits of 0.0
std::atomic<std::uint64_t> MAX_ATOMIC_EXTENT{0};
std::atomic<std::uint64_t> ATOMIC_TRIANGLES{0};
std::atomic<std::uint64_t> ATOMIC_EDGES{0};
std::atomic<std::uint64_t> VIOLATIONS{0};

namespace {

constexpr std::uint64_t MAX_CHUNK_INDICES = 300'002;
constexpr const char* SCOPE = "initial flat GPU uploads; atomic oversized source primitives are "
                              "isolated spatial exceptions; CPU BVH and instanced groups are "
                              "separate";

using native_renderer::stat_counters::raise_max;
using native_renderer::stat_counters::raise_max_f64;

// Affects only the "enabled" entry of the report; `record` counts and checks the same either way.
bool legacy_chunks() {
    return native_renderer::env_equals("QUOVIX_NATIVE_D27_LEGACY_CHUNKS", "1");
}

} // namespace

void record(const UploadRecord& upload) {
    UPLOADS.fetch_add(1, std::memory_order_relaxed);
    raise_max(MAX_VERTICES, upload.vertices);
    raise_max(MAX_TRIANGLES, upload.triangles);
    raise_max(MAX_BYTES, upload.gpu_bytes);

    // The longest side of the box, so 70 by 10 by 3 gives 70. The corners are widened before
    // subtracting, which keeps float rounding out of the comparison with the limit.
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double d = static_cast<double>(upload.max[a]) - static_cast<double>(upload.min[a]);
        if (d > extent) extent = d; // NaN and empty boxes count as no extent
    }
    // Strictly greater: a batch of exactly 64 is still regular.
    if (extent > static_cast<double>(MAX_CHUNK_EXTENT)) {
        raise_max_f64(MAX_ATOMIC_EXTENT, extent);
        // Two indices make one edge. A lone edge (2 indices, no triangles) sums to 1 below and
        // passes, while one triangle with one edge sums to 2 and is a violation.
        const std::uint64_t edges = upload.edge_indices / 2;
        // Adds the whole batch's triangles, also when the batch is then counted as a violation.
        ATOMIC_TRIANGLES.fetch_add(upload.triangles, std::memory_order_relaxed);
        ATOMIC_EDGES.fetch_add(edges, std::memory_order_relaxed);
        // A single primitive that is itself wider than a chunk cannot be cut further.
        if (upload.triangles + edges != 1) VIOLATIONS.fetch_add(1, std::memory_order_relaxed);
    } else {
        raise_max_f64(MAX_REGULAR_EXTENT, extent);
    }
    // Counts once however many of these limits are exceeded, but separately from the extent check,
    // so one upload can add two violations.
    if (upload.gpu_bytes > MAX_CHUNK_BYTES || upload.vertices > MAX_CHUNK_VERTICES ||
        upload.opaque_transparent_indices > MAX_CHUNK_INDICES)
        VIOLATIONS.fetch_add(1, std::memory_order_relaxed);
}

nlohmann::json stats() {
    // The extent cells hold the bits of a double, so their loaded values must go through
    // `bit_cast`; a plain conversion would report a huge integer.
    const auto load = [](const std::atomic<std::uint64_t>& cell) {
        return cell.load(std::memory_order_relaxed);
    };
    nlohmann::json limits = {
        {"extentMetres", static_cast<double>(MAX_CHUNK_EXTENT)},
        {"gpuBytes", MAX_CHUNK_BYTES},
        {"triangles", MAX_CHUNK_TRIANGLES},
        {"vertices", MAX_CHUNK_VERTICES},
    };
    // nlohmann::json keeps object keys sorted, as every statistics object must be.
    return nlohmann::json{
        {"enabled", !legacy_chunks()},
        {"flatUploads", load(UPLOADS)},
        {"limits", std::move(limits)},
        {"maxAtomicExtentMetres", std::bit_cast<double>(load(MAX_ATOMIC_EXTENT))},
        {"maxGpuBytes", load(MAX_BYTES)},
        {"maxRegularExtentMetres", std::bit_cast<double>(load(MAX_REGULAR_EXTENT))},
        {"maxTriangles", load(MAX_TRIANGLES)},
        {"maxVertices", load(MAX_VERTICES)},
        {"oversizedAtomicEdges", load(ATOMIC_EDGES)},
        {"oversizedAtomicTriangles", load(ATOMIC_TRIANGLES)},
        {"policyViolations", load(VIOLATIONS)},
        {"scope", SCOPE},
        {"splitInputBatches", load(SPLIT_INPUTS)},
    };
}

} // namespace quovix::native_chunks
