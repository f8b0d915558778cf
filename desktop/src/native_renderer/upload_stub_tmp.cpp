// TEMPORARY: trivial bodies of the upload, entity-state and fitting operations so that the model
// registry links and its tests run before the real ones arrive. Dropped when they land.
#include "native_renderer/renderer.hpp"

#include <algorithm>

namespace quovix::native_renderer {

void NativeRenderer::add_model_batch(std::uint32_t, packing::NativeModelBatch) {}

void NativeRenderer::register_entities(std::span<const Slot>) {}

void NativeRenderer::sync_entity_state() {}

bool NativeRenderer::extend_bounds(std::uint32_t, const Vec3&, const Vec3&) {
    return false;
}

void NativeRenderer::fit_camera(bool) {
    if (!scene_bounds_) empty_scene_view_ = true;
}

float NativeRenderer::aspect_ratio() const {
    return float(layout_.viewport_width) /
           float(std::max<std::uint32_t>(layout_.viewport_height(), 1));
}

} // namespace quovix::native_renderer
