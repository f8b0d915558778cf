// The progress of the native loads that every web view shows, and the memory advice that
// explains why a model was refused.
//
// The load queue and its workers call the updates below at the fixed points of a job; each runs
// under LOAD_PROGRESS's lock and, while the application handle is known, publishes the record
// as hub key "loadProgress" from under that lock, so the hub sees the updates in record order.
// The short status event "native-renderer-load" {state, message} goes to every web view after
// the lock is released. Without an application handle nothing is published or emitted.
//
// A worker's updates carry the epoch of its job: an update of an older epoch than the record's
// (a job that outlived a cancel and a new open) leaves the record alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::native_renderer {

inline constexpr std::string_view LOAD_EVENT = "native-renderer-load";
inline constexpr std::string_view LOAD_PROGRESS_KEY = "loadProgress";
inline constexpr std::string_view MEMORY_ADVICE_KEY = "renderer.memoryAdvice";

inline constexpr std::string_view WAITING_MESSAGE = "Waiting in the load queue…";
inline constexpr std::string_view PREPARING_MESSAGE = "Preparing model…";
inline constexpr std::string_view FINALIZING_MESSAGE = "Finalizing geometry…";

namespace load {

// A job of the current epoch was queued: `path` is its file (its size on disk and its display
// label are read from it).
void job_queued(const std::string& path);
// A job could not be queued after job_queued counted it.
void job_not_queued();
// On the worker: the job of `epoch` with display label `label` starts, ends, has ended with
// `status` ("loaded", "refused", ...). A result other than "loaded" counts one error when the
// record belongs to `epoch`; none (a thread outside a load worker) counts nothing. The record
// is published in every case.
void job_started(std::string_view label, std::uint64_t epoch);
void job_finished(std::uint64_t epoch);
void job_result(std::string_view status, std::optional<std::uint64_t> epoch);

// On the loader's worker, once the load has handed the renderer its last geometry: the record of
// the worker's epoch, while busy, says "Finalizing geometry…" until the renderer has shown it.
void job_finalizing();

// The epoch of the job the calling thread runs, which emit_load_status compares with the
// record's; none outside a load worker. A worker sets it for the span of one job.
std::optional<std::uint64_t> current_job_epoch();
class JobEpochScope {
public:
    explicit JobEpochScope(std::uint64_t epoch);
    ~JobEpochScope();
    JobEpochScope(const JobEpochScope&) = delete;
    JobEpochScope& operator=(const JobEpochScope&) = delete;

private:
    std::optional<std::uint64_t> previous_;
};

} // namespace load

// `state` is "loading", "ready" or "error". A "loading" status less than a second after the
// last one that went through does nothing. Otherwise the record of the calling worker's epoch,
// while busy, takes the message ("Finalizing geometry…" for "ready") and a new revision, and
// the event carries the given state and message.
void emit_load_status(std::string_view state, std::string_view message);
// The "ready" status of the load job of `epoch` (none: no job), emitted from another thread (the
// renderer's, after the frame that shows the model) as that job's own.
void emit_ready_status(std::optional<std::uint64_t> epoch, std::string_view message);

// What the memory guard that refused a model measured, in bytes; a figure it could not read is
// nothing.
struct MemoryGuardFigures {
    std::uint64_t geometry_bytes = 0;    // the model's estimated geometry
    std::uint64_t peak_commit_bytes = 0; // the load's estimated peak
    std::optional<std::uint64_t> vram_free_bytes;
    std::optional<std::uint64_t> vram_budget_bytes;
};

// Hub key "renderer.memoryAdvice" (origin "hub"): {"path", "reason", "geometryMb",
// "peakCommitMb", "effectsMb", "lightSavingsMb", "availableRamMb", "availableCommitMb",
// "vramFreeMb", "vramBudgetMb"}, the figures in MiB (null where unknown), with the renderer's
// effect memory and the machine's memory now.
void publish_memory_advice(std::string_view path, std::string_view reason,
                           const MemoryGuardFigures& figures);
// Null under "renderer.memoryAdvice"; a load was admitted.
void clear_memory_advice();

namespace testing {
// The clock of the "loading" throttle; nothing puts the steady clock back. Also forgets the
// last "loading" emission.
void set_load_status_clock(std::function<std::chrono::steady_clock::time_point()> clock);
} // namespace testing

} // namespace quovix::native_renderer
