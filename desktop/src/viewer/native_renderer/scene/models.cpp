// The model commands on the renderer thread: the prologue every command runs, the twelve arms,
// and publishing the loaded-model list (to hub keys and as a window event).
//
// Not built yet: drawing point chunks (a chunk is admitted, registered, bounded, counted and kept
// in the point set, which nothing draws yet) and the point check.
#include "base/logging/logging.hpp"
#include "base/runtime/runtime.hpp"
#include "state/panel_state/forwarding.hpp"
#include "state/panel_state/publishers.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/scene/fitting.hpp"
#include "viewer/native_renderer/scene/models_internal.hpp"
#include "viewer/native_renderer/thread.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace quovix::native_renderer {

using namespace models_detail;

namespace {

constexpr std::string_view MODELS_EVENT = "native-renderer-models";
constexpr std::uint64_t POINT_BYTES = 20;
constexpr std::uint64_t CHUNK_BYTES = 64;
// About this many fit samples per point chunk.
constexpr std::size_t CHUNK_FIT_SAMPLES = 128;

std::string_view state_text(const ModelInfo& info) {
    if (info.complete) return "ready";
    if (info.finished) return "building";
    return "loading";
}

Vec3 point_position(const native_points::Point& point) { return {point.x, point.y, point.z}; }

// A Begin starts the model's load afresh: a record left from an earlier load of the same id
// would otherwise answer the new loader.
void discard_done_records(std::uint32_t model_id) {
    std::lock_guard lock(MODEL_DONE.mutex);
    std::erase_if(MODEL_DONE.records, [&](const ModelDone& d) { return d.model_id == model_id; });
}

} // namespace

struct NativeRenderer::ModelArms {
    NativeRenderer& r;

    void operator()(model_command::Points& c) {
        const auto it = r.models_.find(c.model_id);
        if (it == r.models_.end()) return;
        const std::uint64_t points = c.chunk.points.size();
        const std::uint64_t needed = POINT_BYTES * points + CHUNK_BYTES;
        // Admission: point clouds are pinned geometry that must fit the budget together;
        // evictable batches and groups make room for them. Then the guard.
        if (!r.admit_points(c.model_id, needed)) return;
        if (r.vram_refuses(c.model_id, needed)) return;

        const Slot slot = c.slot;
        r.register_entities(std::span<const Slot>(&slot, 1));
        const auto [box, inserted] =
            r.element_bounds_.try_emplace(slot, ElementBox{c.chunk.min, c.chunk.max, 1});
        if (!inserted) {
            for (int a = 0; a < 3; ++a) {
                box->second.min[a] = std::min(box->second.min[a], c.chunk.min[a]);
                box->second.max[a] = std::max(box->second.max[a], c.chunk.max[a]);
            }
        }
        if (r.extend_bounds(c.model_id, c.chunk.min, c.chunk.max) && !load::REMESHING.load() &&
            !r.camera_placed_)
            if (std::ranges::all_of(c.chunk.min, [](float v) { return std::isfinite(v); }) &&
                std::ranges::all_of(c.chunk.max, [](float v) { return std::isfinite(v); }))
                fitting::frame_box(r.camera_, c.chunk.min, c.chunk.max, r.aspect_ratio());

        // extend_bounds does not remove models, but look the record up again all the same.
        const auto held = r.models_.find(c.model_id);
        if (held == r.models_.end()) return;
        ModelInfo& info = held->second;
        info.gpu_bytes += needed;
        info.point_count += points;
        const std::size_t step = std::max<std::size_t>(1, points / CHUNK_FIT_SAMPLES);
        for (std::size_t i = 0; i < points; i += step)
            info.fit_samples.push_back(point_position(c.chunk.points[i]));
        // Drawn by the point renderer, which keeps the chunk for its cut and for thinning.
        r.points_.add(r.gpu_.device, r.queue_, c.model_id, slot, std::move(c.chunk));
        BATCHES_ADDED.fetch_add(1, std::memory_order_relaxed);
    }

    void operator()(model_command::ScanInfo& c) {
        if (const auto it = r.models_.find(c.model_id); it != r.models_.end()) {
            it->second.scan_info = std::make_shared<const nlohmann::json>(nlohmann::json{
                {"declaredCount", c.declared_count},
                {"stride", c.stride},
                {"originOffset", {c.origin_offset[0], c.origin_offset[1], c.origin_offset[2]}},
                {"hasColor", c.has_color},
                {"hasIntensity", c.has_intensity},
                {"hasClassification", c.has_classification}});
        }
        r.emit_models();
    }

    void operator()(model_command::Clear& c) {
        // A detail change reloads every model in place: the view, its placement, the focus
        // pivot and the clash markers outlive the clear.
        const device::CameraRecord view = r.camera();
        const std::optional<Vec3> pivot = r.fields_.focus_pivot;
        std::vector<Vec3> markers = std::exchange(r.fields_.clash_markers, {});
        r.primary_selection_ = 0;
        r.clear_models_inner(std::numeric_limits<std::uint32_t>::max(), false);
        // The surroundings stay wanted: they return with the origin the reload keeps, if any.
        r.reconcile_context();
        r.set_camera(view);
        r.fields_.focus_pivot = pivot;
        r.fields_.clash_markers = std::move(markers);
        raise_cleared_epoch(c.epoch);
        // A requester that stopped waiting is not told.
        (void)c.reply.send({});
    }

    void operator()(model_command::ClearFederation& c) {
        r.clear_models(c.last_model_id);
        raise_cleared_epoch(c.epoch);
    }

    void operator()(model_command::Begin& c) {
        // Queued before the queue was reset: its job is gone, and so are its later commands.
        if (c.epoch != QUEUE_EPOCH.load()) return;
        logging::info(LOG_TARGET, "native model load started: " + c.path);
        const bool remeshing = load::REMESHING.load();
        if (r.models_.empty() && !remeshing) r.camera_placed_ = false;
        // The empty-scene view gives way to the start view; a start pose from the capture
        // switches never left that view in place, so it keeps its camera.
        if (r.empty_scene_view_ && !remeshing) {
            camera::Camera& cam = r.camera_;
            cam.orbit_pivot.reset();
            cam.zoom_pivot.reset();
            cam.scene_bounds.reset();
            cam.yaw = -0.75f;
            cam.pitch = 0.55f;
            cam.distance = 18.0f;
            cam.target = {0.0f, 0.0f, 1.0f};
            cam.fov_y = camera::DEFAULT_FOV_Y;
            cam.orthographic = r.app_ ? panel_state::orthographic_projection(*r.app_) : false;
            r.fields_.orthographic = cam.orthographic;
        }
        r.empty_scene_view_ = false;
        const std::uint64_t revision = load::GEOMETRY_REVISION.fetch_add(1) + 1;
        // Grids carried across a device loss belong to the models the recovery loads again,
        // and every loaded copy gets a new revision: the grids follow the copy of their model.
        if (RECOVERING.load()) r.carry_grids(c.model_id, c.path, revision);
        discard_done_records(c.model_id);
        ModelInfo info;
        info.path = std::move(c.path);
        info.revision = revision;
        r.models_.insert_or_assign(c.model_id, std::move(info));
        MODEL_READY.store(false, std::memory_order_relaxed);
        BATCHES_ADDED.store(0, std::memory_order_relaxed);
        ENTITY_TOTAL.store(0, std::memory_order_relaxed);
        ENTITY_HIDDEN.store(0, std::memory_order_relaxed);
        ENTITY_COUNT_AT_COMMAND.store(0, std::memory_order_relaxed);
        // A model added to the scene leaves the measurements on the others as they are.
        r.emit_models();
    }

    void operator()(model_command::Batches& c) {
        if (!r.models_.contains(c.model_id)) return;
        for (packing::NativeModelBatch& batch : c.batches) {
            // An upload may have made the guard refuse (and remove) the model.
            if (DEVICE_LOST.load() || !r.models_.contains(c.model_id)) return;
            r.add_model_batch(c.model_id, std::move(batch));
        }
    }

    void operator()(model_command::Instanced& c) {
        if (DEVICE_LOST.load() || !r.models_.contains(c.model_id)) return;
        r.add_instanced_group(c.model_id, std::move(c.group));
    }

    void operator()(model_command::QueryGeometry& c) {
        profile::IntakeTimer timer;
        const auto it = r.models_.find(c.model_id);
        if (it == r.models_.end()) return;
        c.geometry.model = c.model_id;
        // A batch that breaks the lists' contract is left out of the queries rather than read
        // out of bounds; the model is told about it once, and still completes.
        if (auto fault = r.scene_geometry_.add_batch(std::move(c.geometry));
            fault && !it->second.bad_query_geometry_told) {
            it->second.bad_query_geometry_told = true;
            logging::warn(LOG_TARGET, printf_text("native model query geometry left out of the "
                                                  "queries: model=%u (%s)",
                                                  c.model_id, fault->c_str()));
        }
        it->second.received_query_geometries += 1;
        timer.mark("query_geometry");
        r.maybe_complete(c.model_id);
    }

    void operator()(model_command::Finished& c) {
        const auto it = r.models_.find(c.model_id);
        if (it == r.models_.end()) return;
        // Every far level of the model has arrived: its pools go up as coarse groups. A refusal
        // of the video-memory guard removes the model on the way.
        r.flush_pending_coarse(c.model_id);
        if (!r.models_.contains(c.model_id)) return;
        // No point chunk is drawn whose style would follow the model's height range.
        ModelInfo& info = it->second;
        info.finished = true;
        info.meshes = c.meshes;
        info.triangles = c.triangles;
        info.unmaterialized_triangles = c.unmaterialized_triangles;
        info.occurrences = c.occurrences;
        info.expected_query_geometries = c.query_geometries;
        if (c.ready) {
            info.ready_status = std::move(c.ready->message);
            info.ready_epoch = c.ready->epoch;
        }

        if (!load::REMESHING.load() && !r.camera_placed_) {
            const auto finished =
                std::ranges::count_if(r.models_, [](const auto& m) { return m.second.finished; });
            // Only the scene's first finished model frames the camera.
            if (finished == 1) r.fit_camera(false);
        }

        ENTITY_TOTAL.store(r.entity_total(), std::memory_order_relaxed);
        ENTITY_HIDDEN.store(hidden_count(r.entity_state_.words()), std::memory_order_relaxed);
        MODEL_READY.store(true, std::memory_order_relaxed);

        if (logging::installed()) log_finished(c);
        r.maybe_complete(c.model_id);
        r.emit_models();
        // A model loaded again (a detail change, a reopened file) gets its simplified overlays
        // back without waiting for the next publication of the edits.
        r.demesh_model_finished(c.model_id);
    }

    void operator()(model_command::Failed& c) {
        logging::error(LOG_TARGET, "native model renderer load failed: " + c.message);
        r.remove_model_data(c.model_id);
        model::publish_done({.error = std::move(c.message), .model_id = c.model_id});
        profile::intake_log("model " + std::to_string(c.model_id));
    }

    void operator()(model_command::Remove& c) { r.remove_model_data(c.model_id); }

    void operator()(model_command::Visible& c) {
        std::vector<Slot> slots;
        {
            const auto index = r.index_->read();
            slots = slots_of_model(*index, c.model_id);
        }
        if (const auto it = r.models_.find(c.model_id); it != r.models_.end())
            it->second.visible = c.visible;
        if (c.visible)
            r.entity_state_.apply(entities::Show{std::move(slots)});
        else
            r.entity_state_.apply(entities::Hide{std::move(slots)});
        ENTITY_HIDDEN.store(hidden_count(r.entity_state_.words()), std::memory_order_relaxed);
        r.emit_models();
    }

    // The entity table, residency and ready lines of a finished model.
    void log_finished(const model_command::Finished& c) {
        const ModelInfo& info = r.models_.at(c.model_id);
        {
            const auto index = r.index_->read();
            const auto table = index->entities();
            const std::size_t free = index->free_slots().size();
            const std::uint64_t live = table.size() > free + 1 ? table.size() - free - 1 : 0;
            std::uint32_t max_express = 0;
            for (const ElementPair& e : table) max_express = std::max(max_express, e.local);
            const double slot_kb =
                double(r.entity_state_.words().size() + r.surface_.texels.size()) * 8.0 / 1024.0;
            logging::info(LOG_TARGET,
                          printf_text("native model entity table: entities=%llu "
                                      "max_express_id=%u slot_table_kb=%.0f (an id-indexed table "
                                      "would be %.0f kb)",
                                      static_cast<unsigned long long>(live), max_express, slot_kb,
                                      (double(max_express) + 1.0) * 4.0 / 1024.0));
        }
        std::uint64_t flat = 0;
        std::uint64_t edges = 0;
        for (const NativeGpuBatch& b : r.batches_) {
            if (b.model_id != c.model_id) continue;
            ++flat;
            if (b.indices[2]) edges += b.index_counts[2] / 2;
        }
        std::uint64_t instances = 0;
        std::uint64_t instance_triangles = 0;
        for (const InstancedGeometry& g : r.scene_geometry_.instanced) {
            instances += g.instances.size();
            instance_triangles += g.instances.size() * g.template_geometry.triangle_count();
        }
        logging::info(
            LOG_TARGET,
            printf_text("native model residency: model=%u gpu_mb=%.2f flat_batches=%llu "
                        "instanced_groups=0 edge_segments=%llu occurrences=%llu "
                        "triangles_not_materialized=%llu (query bvh: %llu occurrences, %llu "
                        "triangles)",
                        c.model_id, double(info.gpu_bytes) / MIB,
                        static_cast<unsigned long long>(flat),
                        static_cast<unsigned long long>(edges),
                        static_cast<unsigned long long>(c.occurrences),
                        static_cast<unsigned long long>(c.unmaterialized_triangles),
                        static_cast<unsigned long long>(instances),
                        static_cast<unsigned long long>(instance_triangles)));
        const double elapsed_ms = double(c.elapsed.count()) / 1e6;
        logging::info(LOG_TARGET,
                      "native model ready: path=" + info.path +
                          printf_text("; meshes=%llu; vertices=%llu; triangles=%llu; "
                                      "elapsed_ms=%.0f; gpu_batches=%llu",
                                      static_cast<unsigned long long>(c.meshes),
                                      static_cast<unsigned long long>(c.vertices),
                                      static_cast<unsigned long long>(c.triangles), elapsed_ms,
                                      static_cast<unsigned long long>(flat)));
    }
};

void NativeRenderer::handle_model_command(ModelCommand command) {
    // Geometry changes make earlier point-check results stale.
    invalidate_point_check();
    ++scene_revision_;
    // The robust scene bounds are recomputed at the next frame.
    robust_bounds_key_ = ~std::uint64_t{0};
    std::visit(ModelArms{*this}, command);
}

bool NativeRenderer::model_loading(std::uint32_t model) const {
    const auto it = models_.find(model);
    return it != models_.end() && !it->second.complete;
}

std::optional<ModelSource> NativeRenderer::model_source(std::uint32_t model) const {
    const auto it = models_.find(model);
    if (it == models_.end()) return std::nullopt;
    return ModelSource{it->second.path, it->second.revision};
}

void NativeRenderer::emit_models() {
    std::size_t table = 0;
    std::size_t free = 0;
    {
        const auto index = index_->read();
        table = index->entities().size();
        free = index->free_slots().size();
    }
    std::uint64_t gpu_bytes = 0;
    for (const auto& [id, info] : models_) gpu_bytes += info.gpu_bytes;
    const std::uint64_t live = table > free + 1 ? table - free - 1 : 0;
    FED_MODELS.store(models_.size(), std::memory_order_relaxed);
    FED_GPU_BYTES.store(gpu_bytes, std::memory_order_relaxed);
    FED_ENTITIES.store(live, std::memory_order_relaxed);
    FED_TABLE.store(table > 0 ? table - 1 : 0, std::memory_order_relaxed);
    if (app_ == nullptr) return;

    std::vector<panel_state::RendererModel> listed;
    listed.reserve(models_.size());
    for (const auto& [id, info] : models_)
        listed.push_back({id, std::string(state_text(info)), info.path, info.revision});
    panel_state::publish_renderer_models(*app_, listed);

    std::vector<std::string> types;
    {
        const auto index = index_->read();
        const auto names = index->type_names();
        if (names.size() > 1) types.assign(names.begin() + 1, names.end());
    }
    std::ranges::stable_sort(types);
    panel_state::set_shared(*app_, "walk.availableTypes", nlohmann::json(types),
                            panel_state::HUB_ORIGIN);

    // No federation origin is kept yet: a scan without its own information sits at the origin.
    nlohmann::json scans = nlohmann::json::array();
    for (const auto& [id, info] : models_) {
        if (!info.scan_info && info.point_count == 0) continue;
        nlohmann::json entry;
        entry["info"] = info.scan_info ? *info.scan_info
                                       : nlohmann::json{{"declaredCount", info.point_count},
                                                        {"hasClassification", false},
                                                        {"hasIntensity", false},
                                                        {"originOffset", {0.0, 0.0, 0.0}},
                                                        {"stride", 1}};
        entry["model"] = id;
        entry["path"] = info.path;
        entry["pointCount"] = info.point_count;
        scans.push_back(std::move(entry));
    }
    panel_state::set_shared(*app_, "native.scans", std::move(scans), panel_state::HUB_ORIGIN);

    nlohmann::json models = nlohmann::json::array();
    for (const auto& [id, info] : models_) {
        models.push_back({{"gpuMb", double(info.gpu_bytes) / MIB},
                          {"id", id},
                          {"name", load::file_label(info.path)},
                          {"points", info.point_count},
                          {"state", state_text(info)},
                          {"triangles", info.triangles + info.unmaterialized_triangles},
                          {"visible", info.visible}});
    }
    const nlohmann::json payload{
        {"entities", live}, {"models", std::move(models)}, {"totalGpuMb", double(gpu_bytes) / MIB}};
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The web views of the viewer window hear it on the main loop; an emit error is ignored.
    shell::App* app = app_;
    runtime::post_main([app, text = std::move(text)] {
        for (const std::string& label : app->webview_labels()) {
            auto view = app->webview(label);
            if (view && view->window_label() == layout::VIEWER_WINDOW)
                view->emit(MODELS_EVENT, text);
        }
    });
}

} // namespace quovix::native_renderer
