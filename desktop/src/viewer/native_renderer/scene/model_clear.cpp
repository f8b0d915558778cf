// Emptying the scene: the common clear (every model up to an id, and the per-scene state), the
// federation clear around it, and the camera record a clear keeps aside.
//
// Not built yet, and so nothing to reset here: the point check.
#include "viewer/native_renderer/scene/context_meshes.hpp"
#include "viewer/native_renderer/scene/models_internal.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <vector>

namespace quovix::native_renderer {

using namespace models_detail;

device::CameraRecord NativeRenderer::camera() const {
    return {.fitted = false,
            .placed = camera_placed_,
            .view = camera_,
            .empty_scene_view = empty_scene_view_};
}

void NativeRenderer::set_camera(device::CameraRecord record) {
    camera_placed_ = record.placed;
    empty_scene_view_ = record.empty_scene_view;
    if (record.view) {
        camera_ = *record.view;
        fields_.orthographic = camera_.orthographic;
    }
}

void NativeRenderer::clear_models_inner(std::uint32_t up_to, bool publish_selection) {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, info] : models_)
        if (id <= up_to) ids.push_back(id);
    clearing_all_models_ = true;
    for (std::uint32_t id : ids) remove_model_data(id);
    clearing_all_models_ = false;

    std::vector<Slot> freed;
    {
        auto index = index_->write();
        freed = index->release_models_up_to(up_to);
    }
    entity_state_.release(freed);
    // The index also freed the slots of models the registry does not hold (the overlay and
    // context ids lie above every loaded model): their batches and query geometry go too, so no
    // drawn batch keeps a slot that may be handed out again.
    const auto freed_model = [up_to](std::uint32_t model) { return model != 0 && model <= up_to; };
    drop_coarse(freed_model);
    drop_batches(freed_model);
    drop_instanced_groups(freed_model);
    scene_geometry_.remove_models(freed_model);

    element_bounds_.clear();
    element_triangles_.clear();
    instance_points_.clear();

    fields_.selection.clear();
    fields_.hover.reset();
    entity_state_.clear();
    entity_state_dirty_ = true;

    scene_bounds_.reset();
    camera_.scene_bounds.reset();

    fields_.clash_markers.clear();
    fields_.focus_pivot.reset();
    bitmaps_.clear(gpu_.device);
    // The viewpoint's lines marked the models that go.
    bcf_lines_.clear();

    // The selection publishes itself; only a federation clear tells the hub.
    apply_selection(0, publish_selection, false);

    MODEL_READY.store(false, std::memory_order_relaxed);
    emit_models();
}

void NativeRenderer::clear_models(std::uint32_t up_to) {
    // Overlays of models loaded after the clear was asked for stay with their models.
    drop_demesh_groups([up_to](const DemeshGroup& g) { return g.source_model <= up_to; });
    // The surroundings belong to the scene that goes: a new one starts without them.
    drop_context_meshes();
    context::clear_desired();
    clear_models_inner(up_to, true);
    // Measured points lay on the models that went: the new scene starts without them.
    clear_measurements();
    if (models_.empty()) {
        camera_placed_ = false;
        fit_camera(false);
    }
}

} // namespace quovix::native_renderer
