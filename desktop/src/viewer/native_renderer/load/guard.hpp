// The memory and video-memory guard every model load passes before its file is read: it
// predicts the load's peak system memory and its video memory, admits the load under LOAD_SLOTS
// when what is free after the reserves and the other loads' reservations covers the prediction
// (reserving it while the load runs), and otherwise refuses it with the texts the user and the
// log read. While an admitted load runs, its memory sampler brakes (cancels) it when free
// system memory falls below the emergency threshold.
//
// What the guard needs of modules built elsewhere (the federation origin, the ordered start,
// the federation report, the IFCX composition cache, the interface language) comes through
// GuardHooks; unset hooks stand for "origin fixed", "no loaded model", "nothing to record".
#pragma once

#include "viewer/native_renderer/load/memory.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quovix::native_renderer {
struct ModelDone;
}

namespace quovix::native_renderer::load {

// Switched off only by exactly "off".
inline constexpr std::string_view GUARD_ENV = "QUOVIX_NATIVE_RENDERER_GUARD";
// A decimal number of MB replaces the computed commit reserve (at least 0).
inline constexpr std::string_view RESERVE_ENV = "QUOVIX_NATIVE_GUARD_RESERVE_MB";

// Read on every call.
bool guard_enabled();
// The rule over the variable's value (none: unset).
bool guard_enabled_for(std::optional<std::string_view> value);

struct GuardPolicy {
    double commit_reserve_mb = 4096.0;
    double vram_reserve_mb = 512.0;
    bool operator==(const GuardPolicy&) const = default;
};
// The policy the readings and the reserve variable's value (none: unset) give.
GuardPolicy policy_from(const memory::MemoryStatus& status, const std::optional<VramInfo>& vram,
                        std::optional<std::string_view> reserve_env);
// Computed on the first call (and logged once), then the same for the whole process.
GuardPolicy guard_policy();
// The guard policy as one "native guard policy:" log line, all in MB: the commit and VRAM
// reserves and the commit brake, then the commit limit, RAM and pagefile growth of `status`.
std::string policy_line(const GuardPolicy& policy, const memory::MemoryStatus& status);

// Free memory below this (MB) brakes a load; 3 % of the total within 256..1536, else 1536.
double brake_threshold_mb(const memory::MemoryStatus& status);
// The sampler's threshold: 0 (no brake) when the guard is off.
std::uint64_t brake_threshold_bytes(const memory::MemoryStatus& status, bool guard_on);

// A model file of `file_mb` at the estimator's `rates`; with GPU residency on, at most 8 MB of
// video memory stays with the model.
Prediction predict_model(double file_mb, const Rates& rates, bool residency_budget);
// A point cloud that keeps `kept` points.
Prediction predict_points(std::uint64_t kept);
// The size of `path` in MB; 0 when it cannot be read.
double file_mb_of(const std::string& path);

// ---- load slots -----------------------------------------------------------------------------

// Under LOAD_SLOTS: the admitted loads and what they reserved.
struct LoadSlotState {
    std::uint64_t active = 0;
    double reserved_commit_mb = 0.0;
    double reserved_gpu_mb = 0.0;
    std::uint64_t admissions = 0;
};
extern LoadSlotState LOAD_SLOT_STATE;

// The memory one admitted load holds; released (once) when dropped.
class LoadSlot {
public:
    LoadSlot() = default;
    LoadSlot(double commit_mb, double gpu_mb, std::uint64_t admission, bool alone);
    LoadSlot(LoadSlot&& other) noexcept;
    LoadSlot& operator=(LoadSlot&& other) noexcept;
    ~LoadSlot();
    double commit_mb() const { return commit_mb_; }
    double gpu_mb() const { return gpu_mb_; }
    std::uint64_t admission() const { return admission_; }
    bool alone() const { return alone_; }
    // Another load was admitted while this one ran (or it did not start alone).
    bool overlapped() const;
    void release();

private:
    double commit_mb_ = 0.0;
    double gpu_mb_ = 0.0;
    std::uint64_t admission_ = 0;
    bool alone_ = false;
    bool held_ = false;
};

// ---- admission ------------------------------------------------------------------------------

struct GuardHooks {
    std::function<bool()> origin_fixed{};           // FEDERATION_ORIGIN is set
    std::function<std::uint64_t()> frame_turn{};    // FRAME_TURN
    std::function<bool()> scene_has_loaded_model{}; // a FED_REPORT record is "loaded"
    std::function<void(const ModelStats&)> record_stats{};
    std::function<void(const std::string& path)> forget_ifcx{};
    std::function<bool()> spanish{}; // the interface language is "es"
};
void set_guard_hooks(GuardHooks hooks);
// A copy of the hooks set now, for the job's steps around the guard's own (its records, its
// interface language).
GuardHooks guard_hooks();

struct AdmissionRequest {
    std::uint64_t epoch = 0;
    std::uint64_t order = 0;
    std::string name;
    std::string path;
    double file_mb = 0.0;
    Prediction prediction;
    bool queries = false;
};

// One attempt's readings.
struct AttemptReadings {
    memory::MemoryStatus status;
    std::optional<std::uint64_t> resident;
    std::optional<VramInfo> vram;
    std::optional<double> free_mb; // availCommit, else availPhys
    std::optional<double> free_vram_mb;
};
AttemptReadings take_readings();

struct Refusal {
    std::string kind; // "commit" or "vram"
    std::string message;
    bool emergency = false; // below the brake: never waived for an empty scene
    bool operator==(const Refusal&) const = default;
};

// The commit, VRAM and emergency checks of one attempt (guard on), with `emergency` the second
// reading of the machine's memory.
std::optional<Refusal> check(const Prediction& prediction, const GuardPolicy& policy,
                             const AttemptReadings& readings, const LoadSlotState& slots,
                             const memory::MemoryStatus& emergency);

struct Admitted {
    LoadSlot slot;
    AttemptReadings readings;
};
struct Refused {
    Refusal refusal;
    AttemptReadings readings;
};
struct Skipped {};
using Admission = std::variant<Admitted, Refused, Skipped>;

// Waits for its turn and for memory while other loads run; see the header comment.
Admission admit(const AdmissionRequest& request);

// "{} was not opened: {}" with the short reason the user reads.
std::string refusal_notice(std::string_view name, const Refusal& refusal,
                           const Prediction& prediction, std::optional<double> free_mb,
                           double commit_reserve_mb, bool spanish);
// A refused load's record, log, status, failure report, memory advice and statistics.
ModelStats refuse(const AdmissionRequest& request, const Refused& refused);

// ---- the admitted load's watch --------------------------------------------------------------

// The resident size before the load and the sampler whose brake sets `cancel`.
struct LoadWatch {
    std::uint64_t resident_before = 0;
    MemorySampler sampler;
    std::chrono::steady_clock::time_point started;
};
// Fails with "spawn memory sampler: {}" when the sampler's thread cannot start; the job then
// refuses the load, since nothing could brake it.
std::expected<LoadWatch, std::string>
start_watch(std::shared_ptr<std::atomic<bool>> cancel,
            std::chrono::milliseconds period = std::chrono::milliseconds(100));

// The text of a load the brake cancelled, with the threshold as the guard computes it now. The
// loader ends such a load with `Failed` and this text, so the user's notice names the brake.
std::string brake_text();

// An admitted load's record before its loader runs: the refused record's fields with the model
// id, status and reason left for the end.
ModelStats admitted_stats(const AdmissionRequest& request, const AttemptReadings& readings,
                          std::uint32_t model);
// The status text while a model parses: its name, its size in whole MB and a warning that the
// first batch may be slow for big files; English, or Spanish when `spanish`.
std::string parsing_status(std::string_view name, double file_mb, bool spanish);
// The end of an admitted load: finishes the sampler, drops the model's cancel flag, measures
// what the load cost, fills the outcome from the completion record (none: cancelled, by the
// brake or otherwise), teaches the estimator from a clean model load, logs and records.
void finish_load(ModelStats& stats, LoadWatch&& watch, const std::optional<ModelDone>& done,
                 const LoadSlot& slot, bool point_cloud);

namespace testing {
// No slots, no reservations, no hooks; the policy is computed afresh on next use.
void reset_guard();
// Waits of the admission loop shortened by this factor (1: as in the program).
void set_wait_scale(double scale);
} // namespace testing

} // namespace quovix::native_renderer::load
