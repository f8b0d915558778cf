// Removing one model's data from the renderer and leaving the rest of the scene consistent.
#include "base/logging/logging.hpp"
#include "models/native_ifcx/native_ifcx.hpp"
#include "models/native_scan_cache/store.hpp"
#include "viewer/native_geometry_cache/directory.hpp"
#include "viewer/native_renderer/scene/models_internal.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace quovix::native_renderer {

using namespace models_detail;

void NativeRenderer::drop_batches(const std::function<bool(std::uint32_t model)>& gone) {
    constexpr std::size_t REMOVED = static_cast<std::size_t>(-1);
    std::vector<std::size_t> moved_to(batches_.size(), REMOVED);
    bool any = false;
    for (const NativeGpuBatch& b : batches_) any = any || gone(b.model_id);
    if (!any) return;
    gpu::Device& d = gpu_.device;
    // Frames in flight may still read the buffers.
    d.poll(true);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < batches_.size(); ++i) {
        if (gone(batches_[i].model_id)) {
            release_batch(d, batches_[i]);
            continue;
        }
        moved_to[i] = kept;
        if (kept != i) batches_[kept] = std::move(batches_[i]);
        ++kept;
    }
    batches_.resize(kept);
    // A coarse part follows its placeholder to the new place, or goes with it. The parts of the
    // pools still waiting are renumbered too: a model that is still loading keeps pooling while
    // another one goes, and its group must name its own placeholders once it is flushed.
    const auto renumber = [&](std::vector<CoarsePart>& parts) {
        std::erase_if(parts, [&](CoarsePart& part) {
            if (part.batch_index >= moved_to.size() || moved_to[part.batch_index] == REMOVED)
                return true;
            part.batch_index = moved_to[part.batch_index];
            return false;
        });
    };
    for (CoarseModelGroup& group : coarse_groups_) renumber(group.parts);
    for (auto& [key, pool] : pending_coarse_) renumber(pool.parts);
}

void NativeRenderer::drop_instanced_groups(const std::function<bool(std::uint32_t model)>& gone) {
    if (std::ranges::none_of(instanced_groups_,
                             [&](const InstancedGpuGroup& g) { return gone(g.model_id); }))
        return;
    gpu::Device& d = gpu_.device;
    // Frames in flight may still read the buffers.
    d.poll(true);
    std::erase_if(instanced_groups_, [&](const InstancedGpuGroup& g) {
        if (!gone(g.model_id)) return false;
        release_instanced_group(d, g);
        return true;
    });
}

void NativeRenderer::remove_model_data(std::uint32_t model) {
    // Its simplified-element overlays go first, so that no pair names a slot released below.
    // An overlay model itself has none.
    if (model < FIRST_OVERLAY_ID)
        drop_demesh_groups([model](const DemeshGroup& g) { return g.source_model == model; });
    resident_total_.reset();
    // Its cache entries may be pruned again: the geometry cache's and a scan's replay file.
    native_geometry_cache::release(model);
    native_scan_cache::release(model);
    points_.remove_model(gpu_.device, model);
    std::optional<std::string> path;
    if (const auto found = models_.find(model); found != models_.end()) path = found->second.path;
    const bool held = models_.erase(model) > 0;
    // The composed IFCX document of its file goes once no open model reads that file any more
    // (two models may come from one file); its stable ids are kept.
    if (path && native_ifcx::is_path(*path) &&
        std::ranges::none_of(models_, [&](const auto& entry) { return entry.second.path == *path; }))
        native_ifcx::forget(*path);
    // Its grids stay: they are drawn again when a model of the same id, path and revision
    // returns, and the overlay's cache key sees the model go.
    // The model's coarse pools and groups go before its batches, whose
    // removal renumbers the parts of the others.
    drop_coarse([model](std::uint32_t m) { return m == model; });
    drop_batches([model](std::uint32_t m) { return m == model; });
    drop_instanced_groups([model](std::uint32_t m) { return m == model; });
    scene_geometry_.remove_models([&](std::uint32_t m) { return m == model; });
    std::vector<Slot> released;
    {
        auto index = index_->write();
        released = index->release_model(model);
    }
    entity_state_.release(released);
    const std::unordered_set<Slot> gone(released.begin(), released.end());
    for (Slot s : released) {
        element_bounds_.erase(s);
        element_triangles_.erase(s);
        instance_points_.erase(s);
    }
    if (!clearing_all_models_) forget_measurements_on(model);
    std::erase_if(fields_.selection, [&](Slot s) { return gone.contains(s); });
    if (fields_.hover && gone.contains(*fields_.hover)) fields_.hover.reset();
    if (primary_selection_ != 0 && gone.contains(primary_selection_))
        apply_selection(0, true, false);
    scene_bounds_.reset();
    for (const auto& [id, info] : models_) {
        if (!info.bounds) continue;
        if (!scene_bounds_) {
            scene_bounds_ = camera::Bounds{info.bounds->min, info.bounds->max};
            continue;
        }
        for (int a = 0; a < 3; ++a) {
            scene_bounds_->min[a] = std::min(scene_bounds_->min[a], info.bounds->min[a]);
            scene_bounds_->max[a] = std::max(scene_bounds_->max[a], info.bounds->max[a]);
        }
    }
    camera_.scene_bounds = camera_scene_bounds();
    // An empty scene shows the empty-scene view.
    if (models_.empty()) {
        camera_placed_ = false;
        fit_camera(false);
    }
    MODEL_READY.store(std::ranges::any_of(models_, [](const auto& m) { return m.second.finished; }),
                      std::memory_order_relaxed);
    // Dropped buffers are reclaimed without waiting.
    gpu_.device.poll(false);
    if (held)
        logging::info(LOG_TARGET, "native model " + std::to_string(model) + " removed: " +
                                      std::to_string(released.size()) + " entity slots released");
    emit_models();
}

} // namespace quovix::native_renderer
