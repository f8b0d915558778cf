// What a model load costs and what the machine has left: the video-memory reading, the resource
// snapshot, the per-megabyte estimator that learns from loads that ran alone, the percentile and
// total-memory helpers, the serialised records the guard and the federation report share, and
// the memory sampler that watches free memory while one load runs (its brake cancels the load).
//
// The machine's figures come from `proc_root()` ("/proc" in the program; a test points it at a
// folder of fixture files holding "meminfo" and "self/statm"). Every figure is a mebibyte held
// as f64 unless a name says bytes.
#pragma once

#include "base/memory/memory.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quovix::native_renderer::load {

// ---- readings -------------------------------------------------------------------------------

// The folder the machine's memory figures are read from.
std::filesystem::path proc_root();
// meminfo under proc_root(); every figure missing when it cannot be read.
memory::MemoryStatus read_memory_status();
// self/statm under proc_root(); nothing when it cannot be read.
std::optional<std::uint64_t> read_resident_bytes();

// Free system memory as the brake sees it: availCommit less commitGrowth (at least 0), else
// availPhys, else nothing.
std::optional<std::uint64_t> emergency_free_bytes(const memory::MemoryStatus& status);
// totalCommit, else totalPhys, in bytes.
std::optional<std::uint64_t> total_bytes(const memory::MemoryStatus& status);

struct VramInfo {
    double total_mb = 0.0;
    double budget_mb = 0.0;
    double used_mb = 0.0;
};
// The renderer's probe repeated now (its query outside VRAM_PROBE's lock); nothing without a
// probe or without device-local memory.
std::optional<VramInfo> vram_info();

struct ResourceSnapshot {
    std::optional<double> available_physical_ram_mb;
    std::optional<double> process_working_set_mb;
    double process_commit_mb = 0.0;
    std::optional<double> avail_commit_mb;
    std::optional<double> total_commit_mb;
    std::optional<double> vram_total_mb; // the three VRAM figures are all present or all absent
    std::optional<double> vram_budget_mb;
    std::optional<double> vram_usage_mb;
    bool operator==(const ResourceSnapshot&) const = default;
};
// Assembled from readings already taken.
ResourceSnapshot snapshot_from(const memory::MemoryStatus& status,
                               std::optional<std::uint64_t> resident,
                               const std::optional<VramInfo>& vram);
// From fresh readings.
ResourceSnapshot resource_snapshot();

// ---- records --------------------------------------------------------------------------------

struct Prediction {
    double peak_commit_mb = 0.0;
    double steady_commit_mb = 0.0;
    double gpu_mb = 0.0;
    bool operator==(const Prediction&) const = default;
};

struct Rates {
    double peak_commit_per_mb = 0.0;
    double steady_commit_per_mb = 0.0;
    double gpu_per_mb = 0.0;
    bool operator==(const Rates&) const = default;
};

struct ModelStats {
    std::uint64_t order = 0;
    std::uint32_t model = 0;
    std::string name;
    std::string path;
    std::string status; // "loaded", "refused", "failed" or "cancelled"
    std::optional<std::string> reason;
    double file_mb = 0.0;
    double load_s = 0.0;
    bool queries = false;
    bool instancing = false;
    std::uint64_t meshes = 0;
    std::uint64_t triangles = 0;
    std::uint64_t instanced_triangles = 0;
    std::uint64_t occurrences = 0;
    std::uint64_t entities = 0;
    double gpu_mb = 0.0;
    double query_mb = 0.0;
    double peak_commit_mb = 0.0;
    double steady_commit_mb = 0.0;
    double process_commit_after_mb = 0.0;
    std::optional<double> sys_avail_commit_before_mb;
    std::optional<double> sys_avail_commit_after_mb;
    std::optional<double> sys_min_avail_commit_mb;
    std::optional<double> vram_free_before_mb;
    std::optional<double> vram_free_after_mb;
    std::optional<Prediction> predicted;
    bool operator==(const ModelStats&) const = default;
};

// Keys in the order of the fields above; a missing value is null, a non-finite number too.
nlohmann::ordered_json to_json(const ResourceSnapshot& snapshot);
nlohmann::ordered_json to_json(const Prediction& prediction);
nlohmann::ordered_json to_json(const Rates& rates);
nlohmann::ordered_json to_json(const ModelStats& stats);
// "ModelStats { order: 1, model: 2, name: \"a.ifc\", ... }": every field in order.
std::string debug_string(const ModelStats& stats);

// ---- estimator ------------------------------------------------------------------------------

// The fixed part of a load's peak that the per-megabyte samples stand above.
inline constexpr double PEAK_BASE_MB = 600.0;
// Files smaller than this teach the estimator nothing.
inline constexpr double MIN_LEARN_FILE_MB = 20.0;

struct Estimator {
    std::vector<double> peak;
    std::vector<double> steady;
    std::vector<double> gpu;
    double default_peak = 3.5;
    double default_steady = 3.0;
    double default_gpu = 2.0;

    void observe(double file_mb, double peak_commit_mb, double steady_commit_mb, double gpu_mb);
    // The 0.9 percentile of the peaks and the medians of the rest, or the defaults.
    Rates rates() const;
};

struct EstimatorCell {
    std::mutex mutex;
    std::optional<Estimator> estimator;
};
extern EstimatorCell ESTIMATOR;
// A copy of the shared estimator (created with the defaults on first use).
Estimator estimator();
// Teaches the shared estimator one load.
void learn(double file_mb, double peak_commit_mb, double steady_commit_mb, double gpu_mb);

// ---- sampler --------------------------------------------------------------------------------

struct SamplerResult {
    std::optional<std::uint64_t> min_free_commit; // bytes; none when memory could not be read
    std::uint64_t peak_resident = 0;              // bytes
    bool braked = false;
};

// The thread "native-memory-sampler": samples the resident size and free memory every period
// until finished; the first free reading below a non-zero threshold calls the brake once.
class MemorySampler {
public:
    static std::expected<MemorySampler, std::string>
    start_with_brake(std::chrono::milliseconds period, std::uint64_t threshold_bytes,
                     std::function<void()> brake);
    MemorySampler(MemorySampler&&) noexcept;
    MemorySampler& operator=(MemorySampler&&) noexcept;
    ~MemorySampler(); // stops and joins a sampler that was not finished
    // Stops, joins and returns what the thread saw (empty when it ended abnormally).
    SamplerResult finish() &&;

    struct Shared; // the stop flag and the result, shared with the thread

private:
    MemorySampler() = default;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// The text a load cancelled by the brake ends with (the loader sends it with `Failed`).
std::string brake_reason_text(double threshold_mb);
// None when the brake did not fire; else the record's reason, or "commit brake".
std::optional<std::string> brake_reason(const ModelStats& stats, bool braked);

namespace testing {
// Reads the machine's figures from `root` instead of "/proc"; an empty path restores it.
void set_proc_root(std::filesystem::path root);
// The next sampler starts fail as a thread that cannot be created would.
void fail_sampler_spawn(bool fail);
// No estimator.
void reset_estimator();
} // namespace testing

} // namespace quovix::native_renderer::load

namespace quovix::native_federation {
// The value at round(p × (n − 1)) of the values sorted by IEEE total order; the caller gives at
// least one value.
double percentile_of(std::vector<double> values, double p);
// totalCommit, else totalPhys, in MiB.
std::optional<double> system_total_commit_mb();
} // namespace quovix::native_federation
