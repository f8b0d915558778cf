// Rebuilding the scene after a device loss, and the recovery rehearsal that empties and reloads
// the scene without losing it. All models in the hub's registry get queued to load again,
// except when memory is short or frames were already too slow for this device: then the reload
// is declined and the reason reported (log, the hub's "renderer.memoryAdvice" and, for memory,
// a notice). Either way a recovery opens a new load epoch: all jobs queued earlier go stale and
// all running loads are cancelled.
//
// Runs on the renderer thread: ahead of creating the replacement renderer after a loss, or
// inside the running one for the rehearsal. `recovery::cancel_active_loads` lives with the load
// state (load_state.hpp), which the load workers share.
#pragma once

#include "viewer/native_renderer/load/load_state.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::native_renderer::recovery {

// A number replaces the recent frame cost (tests drive the slow-device refusal with it).
inline constexpr std::string_view FRAME_MS_ENV = "QUOVIX_NATIVE_TEST_FRAME_MS";
// Frames this slow (ms) mean the device was overloaded: reloading would only lose it again.
inline constexpr double HEAVY_FRAME_MS = 500.0;

inline constexpr std::string_view OUT_OF_MEMORY_REASON =
    "gpu: graphics memory was exhausted; automatic model reload was stopped";
inline constexpr std::string_view LOW_MEMORY_REASON =
    "commit: available system memory is too low to reload the models safely";
inline constexpr std::string_view MEMORY_NOTICE =
    "Not enough memory. Automatic model reload was stopped; free memory before reopening models.";
inline constexpr std::string_view REHEARSAL_NOTICE =
    "Recovery rehearsal: the viewer is rebuilding the loaded models.";
inline constexpr std::string_view BACKEND_NAME = "Vulkan";
// When models were open but none of them could be queued again.
inline constexpr std::string_view REHEARSAL_FAILED_NOTICE =
    "Recovery rehearsal: the loaded models could not be rebuilt.";

// "gpu: the graphics device was reset at {:.0} ms per frame".
std::string reset_reason(double frame_ms);
// "The graphics device was lost; the viewer restarted on {backend} and is reloading the models."
std::string restarted_notice(std::string_view backend);
// "The graphics device was lost; the viewer restarted on {backend} but could not reload the
// models. Open them again."
std::string not_reloaded_notice(std::string_view backend);

// Queues the models of the registry again, or refuses (see the file's head). `app` null: no
// hub, so nothing to reload and nothing published.
void recover_scene(shell::App* app, bool rehearsal);
// Gives up the reload: the load queue reset, the end of recovery published, the federation's
// models out of the hub, the warning logged and the memory advice written (with "kind":
// "heavy" when the graphics device is the cause).
void refuse_recovery_scene(shell::App* app, bool graphics_cause, std::string_view reason);

// The recovery as the renderer thread calls it: with the application the renderer publishes
// to (APP_HANDLE).
void recover_scene_for_app(bool rehearsal);

namespace testing {
// Replaces the load queue's enqueue_job_as (path, hidden, model); empty: the queue's own.
using Enqueue = std::function<std::expected<void, std::string>(const std::string& path, bool hidden,
                                                               std::optional<std::uint32_t> model)>;
void set_enqueue(Enqueue enqueue);
} // namespace testing

} // namespace quovix::native_renderer::recovery
