// How much more the machine could take after a federation has loaded: extra megabytes of IFC
// and extra models like the loaded ones, before system memory (commit) or video memory runs
// out, and which limit binds first. A pure computation over figures the caller gathers; it
// reads nothing else.
//
// The load statistics records and the memory readings belong to the memory module; this one
// takes only the few figures it needs as plain inputs (CapacityRecord, CapacitySnapshot), so
// the wiring copies them across.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quovix::native_federation {

inline constexpr std::string_view LOADED = "loaded";
inline constexpr std::string_view LIMIT_COMMIT = "commit (system memory)";
inline constexpr std::string_view LIMIT_VRAM = "VRAM";
// Only models at least this large tell a meaningful peak-per-MB ratio.
inline constexpr double PEAK_RATIO_MIN_FILE_MB = 20.0;

// The figures of one load's statistics that the estimate reads (MiB unless noted).
struct CapacityRecord {
    std::string status; // only "loaded" counts
    double file_mb = 0.0;
    double gpu_mb = 0.0;
    double query_mb = 0.0;
    double steady_commit_mb = 0.0; // negative when memory shrank while loading
    double peak_commit_mb = 0.0;
    std::uint64_t triangles = 0;
    std::uint64_t instanced_triangles = 0;
};

// The memory readings at report time; a figure that could not be read is nothing.
struct CapacitySnapshot {
    std::optional<double> avail_commit_mb;
    std::optional<double> vram_budget_mb;
    std::optional<double> vram_usage_mb;
};

struct Capacity {
    std::uint64_t loaded_models = 0;
    double total_file_mb = 0.0;
    double total_gpu_mb = 0.0;
    double total_query_mb = 0.0;
    std::uint64_t total_triangles = 0;
    std::uint64_t total_instanced_triangles = 0;
    double gpu_mb_per_file_mb = 0.0;
    double query_mb_per_file_mb = 0.0;
    double steady_commit_mb_per_file_mb = 0.0;
    double worst_peak_commit_mb_per_file_mb = 0.0;
    double avg_file_mb = 0.0;
    double median_file_mb = 0.0;
    double largest_file_mb = 0.0;
    std::optional<double> commit_headroom_mb;
    std::optional<double> vram_headroom_mb;
    std::optional<double> extra_file_mb_by_commit;
    std::optional<double> extra_file_mb_by_vram;
    std::optional<double> extra_file_mb;
    std::optional<std::string> binding_limit;
    std::optional<double> extra_models_like_average;
    std::optional<double> extra_models_like_median;
    std::optional<bool> largest_model_fits_transiently;
    double avg_gpu_mb_per_model = 0.0;
    double avg_query_mb_per_model = 0.0;
    double avg_steady_commit_mb_per_model = 0.0;
    std::optional<double> extra_models_by_commit;
    std::optional<double> extra_models_by_vram;
    std::optional<double> extra_models;
    std::optional<std::string> binding_limit_per_model;

    bool operator==(const Capacity&) const = default;
};

// The estimate over the records whose status is "loaded" (in their order), the snapshot and
// the guard's two reserves. No loaded record gives the empty estimate (numbers 0, optional
// values nothing). Divisions are plain floating point: a zero total file size gives infinite
// or NaN ratios, which the report writes as null. Where both limits give a value the smaller
// binds; a tie goes to commit.
Capacity capacity(std::span<const CapacityRecord> records, const CapacitySnapshot& snapshot,
                  double commit_reserve_mb, double vram_reserve_mb);

// Every field under its own name; an optional value that is nothing is null.
nlohmann::json to_json(const Capacity& capacity);

} // namespace quovix::native_federation
