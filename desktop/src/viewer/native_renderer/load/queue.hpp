// The one process-wide load queue of the native renderer and its workers. Every model load is a
// LoadJob queued with enqueue_job_as from any thread; a fixed pool of workers
// ("native-load-queue-" + index, created on the first enqueue and kept for the rest of the
// process) takes the jobs in order. The queue keeps the shared load progress ("loadProgress",
// through load_progress.hpp), counts PENDING_JOBS and runs on_queue_idle once each time the
// count drops back to 0.
//
// Epochs: every job carries the QUEUE_EPOCH of its enqueue. Replacing the scene, a detail change,
// cancelling every load and device-loss recovery start a new epoch. Before a job's body runs, the
// worker skips it when its epoch is no longer current and otherwise waits (up to 10 s) until the
// renderer thread has carried out the scene clear of that epoch (CLEARED_EPOCH). Skipping logs
// "native load skipped (federation was replaced): PATH" and leaves nothing behind: no model
// command, no done record, no progress error.
//
// The job body (admission, model id, Begin, the loader, the wait for the done record, the
// statistics) is a hook, JobRunner, set by the program's wiring; it begins once the scene of
// the job's epoch is clear and must release whatever it holds before it returns. After every
// job, skipped or not, the worker raises FRAME_TURN past the job's order and wakes every waiter
// on LOAD_SLOTS_CV, so the next job in order may be admitted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::native_renderer::load {

inline constexpr std::string_view PARALLEL_LOADS_ENV = "QUOVIX_NATIVE_PARALLEL_LOADS";
// Query geometry is built unless this is exactly "0" (read at each enqueue).
inline constexpr std::string_view QUERIES_ENV = "QUOVIX_NATIVE_RENDERER_QUERIES";
// Any value, the empty text included, writes the load report after every drain.
inline constexpr std::string_view REPORT_ENV = "QUOVIX_NATIVE_RENDERER_REPORT";
// Exactly "1": the program exits 2 s after the queue drains.
inline constexpr std::string_view EXIT_WHEN_IDLE_ENV = "QUOVIX_NATIVE_RENDERER_EXIT_WHEN_IDLE";

inline constexpr std::string_view WORKER_NAME_PREFIX = "native-load-queue-";
inline constexpr unsigned DEFAULT_PARALLEL_LOADS = 2;
inline constexpr unsigned MAX_PARALLEL_LOADS = 8;

inline constexpr std::string_view QUEUE_POISONED = "load queue is poisoned";
inline constexpr std::string_view QUEUE_START_FAILED = "start the load queue: ";
inline constexpr std::string_view QUEUE_STOPPED = "the load queue stopped";
inline constexpr std::string_view SKIPPED_LINE = "native load skipped (federation was replaced): ";
inline constexpr std::string_view RESTORED_NOTICE = "The 3D view has been restored.";

// How long a job waits for the renderer to clear the previous scene before it goes on anyway.
inline constexpr std::chrono::seconds CLEARED_SCENE_WAIT{10};
// The RenderCommand::Tool action that fits the camera to the scene unless the user fitted it.
inline constexpr std::uint8_t FIT_SCENE_ACTION = 6;

// One queued load.
struct LoadJob {
    std::string path;                   // as the caller passed it
    std::optional<std::uint32_t> model; // a preset model id; none: the job draws one
    std::uint64_t order = 0;            // enqueue order since start or the last federation clear
    std::uint64_t epoch = 0;            // QUEUE_EPOCH at enqueue
    bool queries = true;                // the loaders also build CPU query geometry
    bool hidden = false;                // hide the model once it has loaded
    std::uint8_t detail = 2;            // geometry detail 0..4 at enqueue
    // Called on the worker once the job has ended, skipped or not (a streamed batch feeds its
    // next member from it).
    std::function<void()> on_end{};
};

// The order of the next job; back to 0 with every federation clear.
extern std::atomic<std::uint64_t> NEXT_ORDER;
// Until a federation origin is fixed, only the job with this order may start next. It never
// goes down, except that clearing the federation resets it to 0.
extern std::atomic<std::uint64_t> FRAME_TURN;
// The highest model id handed out (a registry model's is its index + 1).
extern std::atomic<std::uint32_t> MODEL_COUNTER;
// A federation is being opened (or the scene recovered): the drain writes the load report.
extern std::atomic<bool> FEDERATION_ACTIVE;

// The worker count for a value of QUOVIX_NATIVE_PARALLEL_LOADS (none: unset or not valid
// UTF-8): 2 unless it is an unsigned decimal number (digits, an optional leading "+", nothing
// else), which is clamped to 1..8.
unsigned parallel_loads_for(std::optional<std::string_view> value);
// The same for the environment as it is now.
unsigned parallel_loads_from_env();
// The worker count, read from the environment once per process.
unsigned parallel_loads();

// Queues the load of `path`. Errors: QUEUE_POISONED, QUEUE_START_FAILED + the system's text
// (nothing queued, the progress untouched), QUEUE_STOPPED (the job counted as finished with an
// error).
std::expected<void, std::string> enqueue_job_as(const std::string& path, bool hidden,
                                                std::optional<std::uint32_t> model);
// The same with a call for the job's end; on an error it is never called.
std::expected<void, std::string> enqueue_job_as(const std::string& path, bool hidden,
                                                std::optional<std::uint32_t> model,
                                                std::function<void()> on_end);

// The end-of-queue work, once per drain: the drain line, the far-level totals, the scene fit
// (not after a detail change), the federation report, the end of a recovery, the idle exit.
// The workers call it when PENDING_JOBS drops to 0; a detail change when its own count does.
void on_queue_idle();

// Steps 1 and 2 of a job on its worker: false when the job's epoch is stale, before or during
// the wait for the cleared scene (the skip line is logged); true once CLEARED_EPOCH has reached
// the job's epoch, or after the wait's deadline (a warning is logged).
bool await_cleared_scene(const LoadJob& job);

// The body of a job whose scene is clear (run_load_job). Empty: the job ends at once.
using JobRunner = std::function<void(LoadJob& job)>;
void set_job_runner(JobRunner runner);
// Writes the federation load report. Empty: nothing is written.
void set_report_writer(std::function<void()> writer);
// The far-level totals line of the packing (packing::log_far_lod_totals). Empty: none.
void set_far_lod_totals_logger(std::function<void()> logger);

// Before the process exits: closes the queue (a later enqueue fails with QUEUE_STOPPED),
// cancels the running loads and waits at most `limit` for its workers to end, each after the
// jobs still queued, which fail at once with the renderer gone. True when no worker runs any more,
// at once when none started: a worker still at work would find the exit's teardown under it.
bool stop_for_exit(std::chrono::milliseconds limit);

namespace testing {
// Drops the queue's sender, waits until every worker has ended and forgets the queue start, so
// the next enqueue starts new workers; a queue stopped for the exit opens again. NEXT_ORDER,
// FRAME_TURN, MODEL_COUNTER and the flags go back to their start values; the hooks stay.
void stop_queue();
// The cleared-scene wait's deadline (none: CLEARED_SCENE_WAIT).
void set_cleared_scene_wait(std::optional<std::chrono::milliseconds> wait);
// The worker count of the next queue start (none: parallel_loads()). With 0 the jobs stay
// queued until stop_queue drops them.
void set_worker_count(std::optional<unsigned> count);
// How many load workers run now.
unsigned running_workers();
} // namespace testing

} // namespace quovix::native_renderer::load
