#include "viewer/native_renderer/device/recovery.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/memory.hpp"
#include "viewer/native_renderer/load/queue.hpp"
#include "viewer/native_renderer/load/stats.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/publishers.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace quovix::native_renderer::recovery {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::recovery";
constexpr double MIB = 1024.0 * 1024.0;

std::mutex ENQUEUE_MUTEX;
testing::Enqueue ENQUEUE;

std::expected<void, std::string> enqueue(const std::string& path, std::uint32_t model) {
    testing::Enqueue hook;
    {
        std::lock_guard lock(ENQUEUE_MUTEX);
        hook = ENQUEUE;
    }
    if (hook) return hook(path, false, model);
    return load::enqueue_job_as(path, false, model);
}

std::vector<panel_state::ModelRecord> registry(shell::App* app) {
    if (!app) return {};
    auto state = panel_state::shared_state(*app);
    if (!state) return {};
    return state->with_hub([](panel_state::StateHub& hub) { return hub.models(); });
}

// A decimal number, as strtod reads it whole; none for anything else.
std::optional<double> number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || errno == ERANGE || std::isnan(value))
        return std::nullopt;
    return value;
}

std::optional<double> recent_frame_cost_ms() {
    // Taken in any case, so a stale figure does not judge a later recovery.
    const std::optional<float> measured = profile::take_recent_frame_cost_ms();
    if (auto injected = number(env_text(FRAME_MS_ENV))) return injected;
    if (measured) return double(*measured);
    return std::nullopt;
}

// Never lowered: a concurrent clear that raised it further stays.
void raise_cleared_epoch(std::uint64_t epoch) {
    std::uint64_t seen = CLEARED_EPOCH.load();
    while (seen < epoch && !CLEARED_EPOCH.compare_exchange_weak(seen, epoch)) {
    }
}

// Every job queued before is stale, every running load stops, and the federation starts over.
void reset_load_queue() {
    const std::uint64_t epoch = QUEUE_EPOCH.fetch_add(1) + 1;
    raise_cleared_epoch(epoch);
    cancel_active_loads();
    clear_federation_origin();
    load::clear_fed_report();
    load::NEXT_ORDER = 0;
    load::FRAME_TURN = 0;
    load::MODEL_COUNTER = 0;
    MODEL_READY = false;
}

// Whether the carried view has a camera the user placed (the session is stored before the
// scene is rebuilt, for a loss and for the rehearsal alike).
bool carried_camera_placed() {
    std::lock_guard lock(SESSION.mutex);
    return SESSION.session && SESSION.session->camera.placed;
}

void publish_recovery(shell::App* app, bool active, std::uint64_t total) {
    if (app) panel_state::publish_recovery(*app, active, total);
}

void notice(shell::App* app, std::string_view text) {
    if (app) panel_state::post_notice_text(*app, text);
}

} // namespace

std::string reset_reason(double frame_ms) {
    char text[96];
    std::snprintf(text, sizeof text, "gpu: the graphics device was reset at %.0f ms per frame",
                  frame_ms);
    return text;
}

std::string restarted_notice(std::string_view backend) {
    return "The graphics device was lost; the viewer restarted on " + std::string(backend) +
           " and is reloading the models.";
}

std::string not_reloaded_notice(std::string_view backend) {
    return "The graphics device was lost; the viewer restarted on " + std::string(backend) +
           " but could not reload the models. Open them again.";
}

void refuse_recovery_scene(shell::App* app, bool graphics_cause, std::string_view reason) {
    const std::vector<panel_state::ModelRecord> models = registry(app);
    const std::string first = models.empty() ? std::string() : models.front().path;
    reset_load_queue();
    RECOVERING = false;
    publish_recovery(app, false, 0);
    if (app) panel_state::clear_federation_models(*app);
    logging::warn(LOG_TARGET, "native renderer: " + std::to_string(models.size()) +
                                  " model(s) not reopened: " + std::string(reason));
    nlohmann::json advice = {
        {"path", first}, {"models", models.size()}, {"reason", std::string(reason)}};
    if (graphics_cause) advice["kind"] = "heavy";
    if (app) panel_state::set_shared(*app, MEMORY_ADVICE_KEY, std::move(advice), "hub");
}

void recover_scene(shell::App* app, bool rehearsal) {
    const bool out_of_memory = GPU_OUT_OF_MEMORY.exchange(false);
    if (!rehearsal) {
        if (out_of_memory) {
            refuse_recovery_scene(app, true, OUT_OF_MEMORY_REASON);
            notice(app, MEMORY_NOTICE);
            return;
        }
        const memory::MemoryStatus status = load::read_memory_status();
        if (status.avail_phys) {
            const double available_mb =
                double(status.avail_commit.value_or(*status.avail_phys)) / MIB;
            if (load::guard_policy().commit_reserve_mb >= available_mb) {
                refuse_recovery_scene(app, false, LOW_MEMORY_REASON);
                notice(app, MEMORY_NOTICE);
                return;
            }
        }
    }
    if (const std::optional<double> cost = recent_frame_cost_ms();
        cost && *cost >= HEAVY_FRAME_MS) {
        refuse_recovery_scene(app, true, reset_reason(*cost));
        return;
    }

    const std::vector<panel_state::ModelRecord> models = registry(app);
    reset_load_queue();
    if (models.empty()) {
        publish_recovery(app, false, 0);
        return;
    }
    RECOVERING = true;
    publish_recovery(app, true, models.size());
    load::FEDERATION_ACTIVE = true;
    // The models come back into an empty scene, which would frame the camera again: a camera
    // the user placed stays where it is, as while a detail change rebuilds the models. One
    // never placed is framed again by the reload, which gives the same view.
    const bool keep_camera = carried_camera_placed();
    if (keep_camera) load::REMESHING = true;
    std::size_t queued = 0;
    for (const panel_state::ModelRecord& record : models) {
        if (auto done = enqueue(record.path, record.model_index + 1); !done) {
            logging::error(LOG_TARGET, "native renderer: could not queue " + record.path +
                                           " again: " + done.error());
            continue;
        }
        ++queued;
    }
    logging::info(LOG_TARGET,
                  "native renderer: " + std::to_string(queued) + " model(s) queued again " +
                      (rehearsal ? "for the recovery rehearsal" : "after the device loss"));
    if (queued == 0) {
        // Nothing will load, so nothing will end the recovery: end it here, and say that the
        // models are not coming back rather than that they are reloading.
        RECOVERING = false;
        if (keep_camera) load::REMESHING = false;
        publish_recovery(app, false, 0);
        notice(app, rehearsal ? std::string(REHEARSAL_FAILED_NOTICE)
                              : not_reloaded_notice(BACKEND_NAME));
        return;
    }
    notice(app, rehearsal ? std::string(REHEARSAL_NOTICE) : restarted_notice(BACKEND_NAME));
}

void recover_scene_for_app(bool rehearsal) {
    shell::App* app = nullptr;
    {
        std::lock_guard lock(APP_HANDLE.mutex);
        app = APP_HANDLE.app;
    }
    recover_scene(app, rehearsal);
}

namespace testing {

void set_enqueue(Enqueue enqueue) {
    std::lock_guard lock(ENQUEUE_MUTEX);
    ENQUEUE = std::move(enqueue);
}

} // namespace testing
} // namespace quovix::native_renderer::recovery
