/*
 * Reports finished models from the renderer to the loaders waiting for them. maybe_complete checks
 * whether a model has everything it was promised, marks it complete, totals its memory and
 * entities and hands a record to publish_done; wait_done blocks a loader until a record with its
 * id turns up and removes it. The record list is guarded by MODEL_DONE.mutex, while the progress
 * figures are independent atomics.
 */
#include "viewer/native_renderer/scene/model.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/scene/models_internal.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace quovix::native_renderer {

ModelDoneList MODEL_DONE;

// Each figure is its own atomic, so a reader taking several may see values from different moments.
std::atomic<bool> MODEL_READY{false};
std::atomic<std::uint64_t> BATCHES_ADDED{0};
std::atomic<std::uint64_t> ENTITY_HIDDEN{0};
std::atomic<std::uint64_t> FED_MODELS{0};
std::atomic<std::uint64_t> FED_ENTITIES{0};
std::atomic<std::uint64_t> FED_GPU_BYTES{0};
std::atomic<std::uint64_t> FED_TABLE{0};

namespace load {
std::atomic<std::uint64_t> GEOMETRY_REVISION{0};
std::atomic<bool> REMESHING{false};
} // namespace load

namespace model {

void publish_done(ModelDone done) {
    {
        std::lock_guard lock(MODEL_DONE.mutex);
        MODEL_DONE.records.push_back(std::move(done));
    }
    // Waiters for different models share this condition variable. Waking just one could pick a
    // loader whose record this is not, leaving the right one asleep until its next timed look.
    MODEL_DONE.cv.notify_all();
}

std::optional<ModelDone> wait_done(std::uint32_t model_id, const std::atomic<bool>* cancel,
                                   std::chrono::steady_clock::duration deadline) {
    // The end time is fixed once, so wake-ups for other models do not extend the wait.
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::unique_lock lock(MODEL_DONE.mutex);
    for (;;) {
        auto& records = MODEL_DONE.records;
        const auto it = std::ranges::find(records, model_id, &ModelDone::model_id);
        // The list is checked before cancel and deadline, so a record that is already there is
        // returned even after a cancel or with a deadline of zero. A record published before the
        // wait began is found the same way.
        if (it != records.end()) {
            ModelDone done = std::move(*it);
            records.erase(it);
            return done;
        }
        if (cancel && cancel->load()) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return std::nullopt;
        // A cancel raises no notification: look again at least every 200 ms.
        MODEL_DONE.cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                         until - now, std::chrono::milliseconds(200)));
    }
}

} // namespace model

void NativeRenderer::maybe_complete(std::uint32_t model_id) {
    using namespace models_detail;
    const auto it = models_.find(model_id);
    if (it == models_.end()) return;
    ModelInfo& info = it->second;
    // Callers may ask repeatedly: an unfinished model is left for a later call, and a completed
    // one never publishes a second record.
    if (info.complete || !info.finished) return;
    // More query geometry is on its way.
    if (info.expected_query_geometries &&
        info.received_query_geometries < *info.expected_query_geometries)
        return;
    // Two of three expected geometries would have returned above; a model without an expected
    // count does not wait for any.
    info.complete = true;

    // Point chunks are counted, not kept, so they hold no CPU memory here.
    std::uint64_t cpu_bytes = 0;
    // Summed even without logging, since the figure also goes into the done record.
    for (const BatchGeometry& g : scene_geometry_.batches)
        if (g.model == model_id) cpu_bytes += g.cpu_bytes();
    for (const InstancedGeometry& g : scene_geometry_.instanced)
        if (g.model == model_id) cpu_bytes += g.cpu_bytes();

    if (logging::installed()) {
        std::uint64_t triangles = 0;
        std::uint64_t all_bytes = 0;
        for (const BatchGeometry& g : scene_geometry_.batches) {
            triangles += g.triangle_count();
            all_bytes += g.cpu_bytes();
        }
        for (const InstancedGeometry& g : scene_geometry_.instanced) all_bytes += g.cpu_bytes();
        logging::info(LOG_TARGET,
                      printf_text("native model query geometry ready: model=%u cpu_mb=%.0f (all "
                                  "models: %llu triangles, %.0f MB)",
                                  model_id, double(cpu_bytes) / MIB,
                                  static_cast<unsigned long long>(triangles),
                                  double(all_bytes) / MIB));
    }

    std::uint64_t entities = 0;
    {
        // The read guard lives only in this block, so it is released before the record is
        // published and emit_models runs.
        const auto index = index_->read();
        entities = slots_of_model(*index, model_id).size();
    }
    // A waiting loader can continue as soon as the record is in the list, while the rest of this
    // function is still running.
    model::publish_done({.error = std::nullopt,
                         .meshes = info.meshes,
                         .triangles = info.triangles,
                         .unmaterialized_triangles = info.unmaterialized_triangles,
                         .occurrences = info.occurrences,
                         .entities = entities,
                         .gpu_bytes = info.gpu_bytes,
                         .cpu_bytes = cpu_bytes,
                         .model_id = model_id});
    // The render thread's share of the load, with profiling on.
    profile::intake_log("model " + std::to_string(model_id));
    emit_models();
}

namespace testing {

// Touches process-wide state only: a renderer's own models keep their flags, and a loader already
// in wait_done is not notified.
void reset_model_state() {
    {
        std::lock_guard lock(MODEL_DONE.mutex);
        MODEL_DONE.records.clear();
    }
    MODEL_READY = false;
    BATCHES_ADDED = 0;
    ENTITY_TOTAL = 0;
    ENTITY_HIDDEN = 0;
    ENTITY_COUNT_AT_COMMAND = 0;
    FED_MODELS = 0;
    FED_ENTITIES = 0;
    FED_GPU_BYTES = 0;
    FED_TABLE = 0;
    load::GEOMETRY_REVISION = 0;
    load::REMESHING = false;
}

} // namespace testing

} // namespace quovix::native_renderer
