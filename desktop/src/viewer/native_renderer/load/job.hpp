// One load job from its admission to its statistics record, on the load worker that took it
// (run_load_job, the queue's job runner), and the small pieces the job and the loaders share:
// the failure notice (report_failure, declared in vram_guard.hpp for the renderer's callers),
// the failure sequence every loader ends a failed load with (report_load_error), the reset of
// a model whose cache replay broke off, the loader table and the process-wide load state.
//
// The queue has already skipped a stale job and waited for the cleared scene before the job
// runs, and after it returns the queue raises FRAME_TURN past the job's order and wakes every
// waiter on LOAD_SLOTS_CV, on every path. The job itself releases what it holds on every path:
// its cancel flag, its load slot and, for a point cloud, SCAN_LOAD_LOCK.
//
// A job ends one of these ways (the statistics record's status in brackets):
// - skipped: the epoch changed while the guard waited (none);
// - refused: by the memory guard, or because no memory sampler could start, since nothing
//   would brake the load then ("refused", with the notice);
// - failed: no model channel ("failed", "the native renderer is not running", no notice);
// - abandoned: the epoch changed at registration, or the load was cancelled or Begin could not
//   be sent before the loader ran (none);
// - cancelled: the cancel flag was set (the user, a scene change, the commit brake, the video
//   memory guard) or no done record came within 1200 s ("cancelled"; the job itself tells the
//   user nothing, whatever the loader or the brake said stands);
// - failed: the done record carries an error ("failed", with that text);
// - loaded: the done record carries success ("loaded", with its counts; a hidden model is then
//   hidden).
//
// Loaders never return an error: they end a failed load with report_load_error (the log line,
// the "error" status, the "{} could not be opened: {}" notice and ModelCommand::Failed), and a
// cancelled one without a word. A kind whose loader is not installed (as in tests that install
// only some) fails so, saying which loader is missing.
#pragma once

#include "viewer/native_renderer/load/queue.hpp"
#include "viewer/native_renderer/scene/model_commands.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"
#include "viewer/native_renderer/device/vram_guard.hpp"
#include "base/runtime/channel.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::load {

inline constexpr std::string_view NOT_RUNNING_REASON = "the native renderer is not running";
inline constexpr std::string_view LOAD_CANCELLED = "Load cancelled";
inline constexpr std::string_view CACHE_RECOVERY_STOPPED =
    "native renderer stopped during cache recovery";
inline constexpr std::string_view GLB_LOADER_MISSING = "the glTF, GLB and IFCX loader is not installed";
inline constexpr std::string_view SCAN_LOADER_MISSING = "the point-cloud loader is not installed";
inline constexpr std::string_view IFC_LOADER_MISSING = "the IFC loader is not installed";

// How long a job waits for its model's done record.
inline constexpr std::chrono::seconds DONE_WAIT{1200};
// After a cancel, how long the job still takes a done record the loader's last command is
// about to produce, so that none is left behind in MODEL_DONE.
inline constexpr std::chrono::milliseconds LATE_RECORD_WAIT{100};

// What a loader is handed. The loader returns once it has sent its last command.
struct LoadArgs {
    std::string path;
    std::uint32_t model = 0;
    runtime::Sender<ModelCommand> sender;
    CancelFlag cancel;
    bool queries = true;      // also build CPU query geometry
    std::uint8_t detail = 2;  // geometry detail 0..4
    std::uint64_t epoch = 0;  // the job's queue epoch
    std::uint64_t stride = 1; // point clouds: keep every stride-th point
};

// glTF, GLB and IFCX files go to `glb`, point clouds to `scan`, everything else (IFC, IFCZIP)
// to `ifc`. An empty loader stands for one not built or not installed: the load fails.
struct Loaders {
    std::function<void(const LoadArgs&)> ifc{};
    std::function<void(const LoadArgs&)> glb{};
    std::function<void(const LoadArgs&)> scan{};
};
void set_loaders(Loaders loaders);

enum class LoaderKind { ifc, glb, scan };
LoaderKind loader_kind(std::string_view path);

// The body of every load job (the queue's JobRunner); see the header comment.
void run_load_job(LoadJob& job);

// How a loader ends a failed load: logs "native model load failed for PATH: ERROR", emits the
// "error" status with the error, reports "LABEL could not be opened: ERROR" (its Spanish twin
// while the interface is Spanish) and sends Failed with the error (a closed channel ignored).
void report_load_error(const runtime::Sender<ModelCommand>& sender, std::uint32_t model,
                       const std::string& path, const std::string& error);

// Undoes what a broken cache replay sent for `model` so the loader can load it afresh: Remove,
// then Begin again. Errors: LOAD_CANCELLED when `cancel` is set, CACHE_RECOVERY_STOPPED when
// the renderer is gone.
std::expected<void, std::string>
reset_model_after_cache_error(const runtime::Sender<ModelCommand>& sender, std::uint64_t epoch,
                              std::uint32_t model, const std::string& path,
                              const CancelFlag& cancel);

// Admits one point-cloud load at a time; a point-cloud job holds it from before its admission
// to its end. It protects no data.
extern std::mutex SCAN_LOAD_LOCK;

// When each model's load started and, once a frame has shown its geometry, how many seconds
// that took (the frame fills them in; the load report reads them).
struct FrameTime {
    std::chrono::steady_clock::time_point start;
    std::optional<double> seconds;
};
struct ModelFrameTimes {
    std::mutex mutex;
    std::map<std::uint32_t, FrameTime> models;
};
extern ModelFrameTimes MODEL_FRAME_TIMES;
// After a frame was presented: each of `shown` (models drawn with geometry in it) whose load
// has a start and no first-frame time yet gets the seconds since its start.
void note_geometry_presented(const std::vector<std::uint32_t>& shown);
// MODEL_FRAME_TIMES as the load report writes it: model id (decimal text) to seconds or null.
nlohmann::json first_geometry_seconds();

namespace testing {
// The stand-ins everywhere: no IFC loader.
void reset_loaders();
// The done record's wait (none: DONE_WAIT).
void set_done_wait(std::optional<std::chrono::milliseconds> wait);
// No frame times.
void reset_frame_times();
} // namespace testing

} // namespace quovix::native_renderer::load
