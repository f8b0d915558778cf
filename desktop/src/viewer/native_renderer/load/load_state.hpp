// The load queue's shared state that more than the load pipeline touches: the progress every web
// view shows, the queue's epochs, the cancel flags of the loads that run, the application handle
// the progress is published with, and the load-slot signal the workers wait on.
//
// Lock order: LOAD_PROGRESS, then CANCEL_FLAGS, then APP_HANDLE, then the hub's lock; each held
// briefly. The epochs are atomic.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::native_renderer {

// JSON (hub key "loadProgress"): {"epoch", "revision", "fileBytes", "busy", "cancelled",
// "total", "finished", "errors", "fileName", "message"}.
struct LoadProgress {
    std::uint64_t epoch = 0;      // the queue epoch this progress belongs to
    std::uint64_t revision = 0;   // raised on every change the page should notice
    std::uint64_t file_bytes = 0; // the largest file queued in the epoch
    bool busy = false;
    bool cancelled = false;
    std::uint64_t total = 0;
    std::uint64_t finished = 0;
    std::uint64_t errors = 0;
    std::string file_name;
    std::string message;
    bool operator==(const LoadProgress&) const = default;
};

nlohmann::json load_progress_json(const LoadProgress& progress);

struct LoadProgressCell {
    std::mutex mutex;
    std::optional<LoadProgress> progress; // none before the first load
};
extern LoadProgressCell LOAD_PROGRESS;

// Jobs are stamped with QUEUE_EPOCH when queued; a job whose epoch is not above CLEARED_EPOCH
// is abandoned. CLEARED_EPOCH only ever rises.
extern std::atomic<std::uint64_t> QUEUE_EPOCH;
extern std::atomic<std::uint64_t> CLEARED_EPOCH;

// Load jobs queued or running; while any are, the renderer thread waits at most 8 ms a turn so
// their model commands keep flowing.
extern std::atomic<std::uint64_t> PENDING_JOBS;

// One running load: its renderer model number and the flag that asks it to stop.
struct RunningLoad {
    std::uint32_t model = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
};
struct CancelFlags {
    std::mutex mutex;
    std::vector<RunningLoad> loads;
};
extern CancelFlags CANCEL_FLAGS;

// The application the renderer publishes to; none until the renderer starts.
struct AppHandle {
    std::mutex mutex;
    shell::App* app = nullptr;
};
extern AppHandle APP_HANDLE;

namespace load {
// A model's label in the load progress and the notices: the path's final component, invalid
// UTF-8 replaced; the whole path when it ends in ".." or is a root (defined in load/job.cpp).
std::string file_label(std::string_view path);

// Load workers wait here for a free load slot, and for a cancel.
extern std::mutex LOAD_SLOTS;
extern std::condition_variable LOAD_SLOTS_CV;
} // namespace load

namespace recovery {
// Asks every running load to stop (the device they load onto is gone).
void cancel_active_loads();
} // namespace recovery

namespace testing {
// No progress, epochs 0, no pending or running loads, no application handle.
void reset_load_state();
} // namespace testing

} // namespace quovix::native_renderer
