/*
 * Defines the globals that the load queue, its workers and the progress publisher share, turns a
 * progress record into JSON and asks running loads to stop. The record, the cancel flags and the
 * application handle each sit beside their own mutex, while the epochs and the job count are
 * atomics.
 */
#include "viewer/native_renderer/load/load_state.hpp"

#include <nlohmann/json.hpp>

namespace quovix::native_renderer {

LoadProgressCell LOAD_PROGRESS;
std::atomic<std::uint64_t> QUEUE_EPOCH{0};
std::atomic<std::uint64_t> CLEARED_EPOCH{0};
std::atomic<std::uint64_t> PENDING_JOBS{0};
CancelFlags CANCEL_FLAGS;
AppHandle APP_HANDLE;

namespace load {
std::mutex LOAD_SLOTS;
std::condition_variable LOAD_SLOTS_CV;
} // namespace load

nlohmann::json load_progress_json(const LoadProgress& p) {
    return {{"epoch", p.epoch},       {"revision", p.revision},   {"fileBytes", p.file_bytes},
            {"busy", p.busy},         {"cancelled", p.cancelled}, {"total", p.total},
            {"finished", p.finished}, {"errors", p.errors},       {"fileName", p.file_name},
            {"message", p.message}};
}

namespace recovery {

void cancel_active_loads() {
    std::lock_guard lock(CANCEL_FLAGS.mutex);
    // Only raises the flags; the entries stay in the list, and an entry without a flag is passed
    // over.
    for (const RunningLoad& load : CANCEL_FLAGS.loads)
        if (load.cancel) *load.cancel = true;
    load::LOAD_SLOTS_CV.notify_all(); // a worker waiting for a slot notices its cancel
}

} // namespace recovery

namespace testing {

// The locks are taken one after another, not together, so a thread still loading could see a
// half-reset state.
void reset_load_state() {
    {
        std::lock_guard lock(LOAD_PROGRESS.mutex);
        LOAD_PROGRESS.progress.reset();
    }
    QUEUE_EPOCH = 0;
    CLEARED_EPOCH = 0;
    PENDING_JOBS = 0;
    {
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        CANCEL_FLAGS.loads.clear();
    }
    std::lock_guard lock(APP_HANDLE.mutex);
    APP_HANDLE.app = nullptr;
}

} // namespace testing
} // namespace quovix::native_renderer
