// Far detail levels of full-detail chunk batches and the process-wide level statistics.
//
// Every level is clustered from the full-detail batch itself on a grid three times coarser than
// the one before; a level is kept only when it at least halves the triangles of the last kept
// one, so a group holds at most about twice its full-detail triangles, and generation stops once
// a level is small enough (64 triangles) that a coarser one would gain nothing.
#include "base/logging/logging.hpp"
#include "viewer/native_cluster/native_cluster.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/packing/packing.hpp"

#include <algorithm>
#include <string>

namespace quovix::native_renderer::packing {

std::array<std::atomic<std::uint64_t>, 6> FAR_LOD_TRIANGLES{};
std::array<std::atomic<std::uint64_t>, 6> FAR_LOD_PACKETS{};

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::packing";
// The shortest decimal texts of FAR_LOD_CELL_SIZES, for the totals line.
constexpr std::array<std::string_view, 5> CELL_TEXTS{"0.1", "0.3", "0.9", "2.7", "8.1"};
// Batches of fewer triangles than this are not worth analysing; levels at or below the
// previous value end generation.
constexpr std::uint64_t FEWEST_TRIANGLES = 65;
constexpr std::uint64_t SMALL_LEVEL = 64;

std::uint64_t triangles_of(const NativeModelBatch& batch) {
    return (batch.opaque_indices.size() + batch.transparent_indices.size()) / 3;
}

void count(std::size_t level, std::uint64_t triangles) {
    FAR_LOD_TRIANGLES[level].fetch_add(triangles, std::memory_order_relaxed);
    FAR_LOD_PACKETS[level].fetch_add(1, std::memory_order_relaxed);
}

NativeModelBatch level_batch(const NativeModelBatch& full, native_cluster::Clustered&& c,
                             std::uint64_t lod_group, float cell) {
    NativeModelBatch level;
    level.vertices.reserve(c.positions.size());
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
        SceneVertex v = full.vertices[c.source_vertices[i]];
        v.position = c.positions[i];
        level.vertices.push_back(v);
    }
    level.opaque_indices = std::move(c.opaque_indices);
    level.transparent_indices = std::move(c.transparent_indices);
    level.edge_indices = crease_edge_indices(level.vertices, level.opaque_indices);
    // Clusters come in triangle order, so one element's mostly follow each other: runs are
    // skipped before sorting.
    for (const SceneVertex& v : level.vertices)
        if (level.slots.empty() || level.slots.back() != v.slot) level.slots.push_back(v.slot);
    std::sort(level.slots.begin(), level.slots.end());
    level.slots.erase(std::unique(level.slots.begin(), level.slots.end()), level.slots.end());
    level.lod_group = lod_group;
    level.lod_threshold = cell;
    // The full batch's box, not the level's own: clustering pulls corners inwards, and the
    // residency pass compares the levels of one chunk by the same bounds.
    level.bounds_min = full.bounds_min;
    level.bounds_max = full.bounds_max;
    level.exact = false;
    return level;
}

} // namespace

std::vector<NativeModelBatch> far_lod_levels(const NativeModelBatch& full,
                                             std::uint64_t lod_group) {
    std::vector<NativeModelBatch> levels;
    const std::uint64_t total = triangles_of(full);
    count(0, total);
    if (total < FEWEST_TRIANGLES) return levels;

    std::vector<std::uint32_t> element_of;
    const std::vector<native_cluster::Frame> frames =
        native_cluster::frames_by_slot(full.vertices, element_of);
    const native_cluster::BatchClusterer clusterer(full.vertices, element_of, frames,
                                                   full.opaque_indices, full.transparent_indices);

    // A size's count is the sum of its elements' counts, and an element clusters alike at two
    // sizes when its grid is the same at both (and at every size when its vertices all sit at
    // its extremes: a box). So each size counts only the elements whose grid differs from the
    // one they were last counted on, and a level is clustered in full only once it is accepted.
    // A size is only asked whether it keeps few enough triangles: counting stops as soon as it
    // keeps too many, and the elements it did count are kept for the sizes after it.
    const std::size_t elements = frames.size();
    std::vector<std::uint32_t> latest(elements, 0);
    std::vector<std::uint8_t> have(elements, 0);
    std::vector<std::array<std::uint32_t, 3>> counted_on(elements);
    std::vector<std::array<std::uint32_t, 3>> last_grid;
    std::vector<std::uint8_t> recount(elements, 0);
    std::uint64_t current = total;
    for (std::size_t k = 0; current > SMALL_LEVEL && k < FAR_LOD_CELL_SIZES.size(); ++k) {
        const float cell = FAR_LOD_CELL_SIZES[k];
        std::vector<std::array<std::uint32_t, 3>> grid = native_cluster::grid_cells(frames, cell);
        // No grid changed: the size clusters as the one before, which was either discarded
        // (and would be again, against the same count) or accepted (and cannot halve itself).
        if (k > 0 && grid == last_grid) break;
        std::uint64_t known = 0;
        for (std::size_t e = 0; e < elements; ++e) {
            // An element counted once has its places taken, so asking whether it is fixed is
            // cheap.
            recount[e] = !have[e] || (grid[e] != counted_on[e] &&
                                      !clusterer.fixed(static_cast<std::uint32_t>(e)))
                             ? 1
                             : 0;
            if (!recount[e]) known += latest[e];
        }
        // The most triangles a level may keep: float(t) <= 0.5 float(current) holds for a
        // prefix of the counts.
        std::uint64_t most = current / 2;
        const auto passes = [&](std::uint64_t t) {
            return static_cast<float>(t) <= 0.5f * static_cast<float>(current);
        };
        while (passes(most + 1)) ++most;
        while (most > 0 && !passes(most)) --most;
        const std::vector<std::uint32_t> counts =
            clusterer.kept_by_element(cell, recount, known, most);
        std::uint64_t t = known + counts.back(); // triangles across elements
        bool whole = true;
        for (std::size_t e = 0; e < elements; ++e) {
            if (!recount[e]) continue;
            if (counts[e] == native_cluster::BatchClusterer::NOT_COUNTED) {
                whole = false;
                continue;
            }
            latest[e] = counts[e];
            have[e] = 1;
            counted_on[e] = grid[e];
            t += counts[e];
        }
        last_grid = std::move(grid);
        if (!whole || t > most) continue; // too many kept: try the next size
        if (t == 0) break;                // nothing left: no coarser size is tried
        native_cluster::Clustered c = clusterer.cluster(cell);
        count(k + 1, t);
        levels.push_back(level_batch(full, std::move(c), lod_group, cell));
        current = t;
    }
    return levels;
}

void record_far_lod_stats(std::uint64_t full_triangles, std::span<const NativeModelBatch> levels) {
    count(0, full_triangles);
    for (const NativeModelBatch& level : levels) {
        const auto* at =
            std::find(FAR_LOD_CELL_SIZES.begin(), FAR_LOD_CELL_SIZES.end(), level.lod_threshold);
        if (at == FAR_LOD_CELL_SIZES.end()) continue;
        count(1 + static_cast<std::size_t>(at - FAR_LOD_CELL_SIZES.begin()), triangles_of(level));
    }
}

std::optional<std::string> log_far_lod_totals() {
    std::array<std::uint64_t, 6> triangles{};
    std::array<std::uint64_t, 6> packets{};
    for (std::size_t k = 0; k < 6; ++k) {
        triangles[k] = FAR_LOD_TRIANGLES[k].exchange(0);
        packets[k] = FAR_LOD_PACKETS[k].exchange(0);
    }
    if (packets[0] == 0 || !far_lod_enabled()) return std::nullopt;
    std::string line = "native far levels: full detail " + std::to_string(triangles[0]) +
                       " triangles in " + std::to_string(packets[0]) + " packets; ";
    for (std::size_t k = 1; k < 6; ++k) {
        if (k > 1) line += "; ";
        line += std::string(CELL_TEXTS[k - 1]) + " m: " + std::to_string(triangles[k]) +
                " triangles in " + std::to_string(packets[k]) + " packets";
    }
    logging::info(LOG_TARGET, line);
    return line;
}

} // namespace quovix::native_renderer::packing
