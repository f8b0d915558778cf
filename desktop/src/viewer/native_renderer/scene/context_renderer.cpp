// The renderer's side of context meshes: one batch under the context pseudo model, rebuilt from
// the desired set on every reconcile and placed relative to the federation origin. It stores no
// query geometry, so picks and ray casts never hit the surroundings.
#include "viewer/native_renderer/scene/context_meshes.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <chrono>
#include <cstdio>
#include <unordered_set>

namespace quovix::native_renderer {

void NativeRenderer::drop_context_meshes() {
    const auto context = [](std::uint32_t model) { return model == context::CONTEXT_MODEL_ID; };
    drop_batches(context);
    std::vector<Slot> released;
    {
        auto index = index_->write();
        released = index->release_model(context::CONTEXT_MODEL_ID);
    }
    if (released.empty()) return;
    for (Slot s : released) {
        element_bounds_.erase(s);
        element_triangles_.erase(s);
    }
    const std::unordered_set<Slot> gone(released.begin(), released.end());
    std::erase_if(fields_.selection, [&](Slot s) { return gone.contains(s); });
    if (fields_.hover && gone.contains(*fields_.hover)) fields_.hover.reset();
    entity_state_.release(released);
    entity_state_dirty_ = true;
}

void NativeRenderer::reconcile_context() {
    const auto started = std::chrono::steady_clock::now();
    drop_context_meshes();
    const std::vector<context::MeshPtr> meshes = context::desired_meshes();
    if (!meshes.empty()) {
        // Without an origin no model is loaded yet: the meshes wait for the next reconcile.
        if (const std::optional<Origin> origin = federation_origin()) {
            std::vector<const tessik::processing::MeshData*> records;
            records.reserve(meshes.size());
            for (const context::MeshPtr& m : meshes) records.push_back(m.get());
            std::optional<std::array<double, 3>> relative_to = *origin;
            std::optional<packing::NativeModelBatch> batch;
            {
                auto index = index_->write();
                const packing::SlotOf slot_of = [&](std::uint32_t express_id) {
                    return index->assign_in(context::CONTEXT_MODEL_ID, express_id);
                };
                batch = packing::native_model_batch_in_frame(records, relative_to,
                                                             WorldFrame::identity(), slot_of);
            }
            if (batch) {
                batch->query_geometry.reset();
                add_model_batch(context::CONTEXT_MODEL_ID, std::move(*batch));
                // When the meshes are on the device, for the map's round trip.
                std::size_t triangles = 0;
                for (const context::MeshPtr& m : meshes) triangles += m->indices.size() / 3;
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - started)
                                      .count();
                char line[128];
                std::snprintf(line, sizeof line,
                              "native context batch: %zu meshes, %zu triangles uploaded in %.1f ms",
                              meshes.size(), triangles, ms);
                logging::info("native_renderer::context", line);
            }
        }
    }
    refresh_scene_effects();
    entity_state_dirty_ = true;
}

} // namespace quovix::native_renderer
