// Uploading one packed model batch: checks against the device buffer limit, the residency
// budget and the VRAM guard; packing statistics; entities and element facts; immutable buffers;
// the model's bytes and fit samples; and framing the first geometry of an empty scene. Also the
// upload policy the packers prepare batches for.
#include "base/logging/logging.hpp"
#include "state/panel_state/shared_state.hpp"
#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/device/vram_guard.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/scene/fitting.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_vertex/native_vertex.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::models";
constexpr std::string_view SPILL_MISSING = "Cannot write native residency backing data";

// QUOVIX_NATIVE_D29_TEST exactly "1", once per process: the residency self-check uploads far
// levels like full-detail batches.
bool residency_self_check() {
    static EnvCell cell;
    return env_is(cell, "QUOVIX_NATIVE_D29_TEST", "1");
}

gpu::Buffer index_buffer(gpu::Device& d, std::string_view label,
                         const std::vector<std::uint8_t>& bytes) {
    return d.create_buffer_init(std::string(label), gpu::BufferUsage::index,
                                std::as_bytes(std::span(bytes)));
}

} // namespace

packing::UploadPolicy NativeRenderer::current_upload_policy() const {
    if (auto published = packing::upload_policy()) return *published;
    const gpu::Limits& limits = gpu_.device.limits();
    return {.max_buffer_size = limits.max_buffer_size,
            .max_storage_buffer_binding_size = limits.max_storage_buffer_binding_size,
            .crease_edges = edges_};
}

void NativeRenderer::refresh_upload_policy() {
    const gpu::Limits& limits = gpu_.device.limits();
    packing::publish_upload_policy(packing::UploadPolicy{.max_buffer_size = limits.max_buffer_size,
                                                         .max_storage_buffer_binding_size =
                                                             limits.max_storage_buffer_binding_size,
                                                         .crease_edges = edges_});
}

void NativeRenderer::add_model_batch(std::uint32_t model_id, packing::NativeModelBatch batch) {
    // With profiling on, where the render thread's time on a batch goes.
    profile::IntakeTimer timer;
    // 1. The limits the batch is held to: those published for the packers, which are this
    // device's.
    const packing::UploadPolicy policy = current_upload_policy();
    const std::uint64_t limit = policy.max_buffer_size;
    const bool far_level = batch.lod_threshold > 0.0f;

    // 2. Far detail levels pool into their model's and level's coarse group; only a placeholder
    // joins the batch list. The residency self-check uploads them like full-detail batches.
    if (far_level && !residency_self_check()) return pool_far_level(model_id, batch);

    // 4. A batch prepared for another policy (the settings or the device changed since it was
    // packed) is prepared again.
    std::optional<packing::PreparedBatch> taken = std::move(batch.prepared);
    batch.prepared.reset();
    packing::PreparedBatch prepared = taken && taken->policy == policy
                                          ? std::move(*taken)
                                          : packing::prepare_batch(batch, policy);

    // 5.
    const std::optional<vertex::EncodedVertices>& encoded = prepared.encoded;
    const std::uint64_t vertex_bytes =
        encoded ? encoded->bytes.size() : std::uint64_t(batch.vertices.size()) * 24;
    const std::uint64_t table_bytes = encoded ? encoded->packed.position_table.size() * 4 : 0;
    timer.mark("prepare");

    // 6. Too large for the device: logged, and the user told once per model.
    if (vertex_bytes > limit) {
        logging::error(LOG_TARGET, "native model batch skipped: " + std::to_string(vertex_bytes) +
                                       " byte vertex buffer exceeds the device limit " +
                                       std::to_string(limit));
        if (oversized_batch_told_.insert(model_id).second) {
            const auto model = models_.find(model_id);
            const std::string name = model != models_.end() && !model->second.path.empty()
                                         ? load::file_label(model->second.path)
                                         : std::string("the model");
            const std::string notice =
                "Part of " + name + " is too large for this graphics device and is not shown.";
            if (app_)
                panel_state::post_notice_text(*app_, notice);
            else
                post_notice(notice);
        }
        return;
    }

    // 7.
    const std::uint64_t edge_count = policy.crease_edges ? batch.edge_indices.size() : 0;

    // 8. With a budget a batch must be able to leave the GPU, so it needs its spill record.
    const std::uint64_t budget = native_residency::residency_budget_bytes();
    if (budget != 0 && !prepared.spill) return residency_failure(model_id, SPILL_MISSING);

    // 9-10. A batch the budget has no room for is recorded without buffers; the residency pass
    // loads it from its spill record once it is wanted and fits.
    const std::uint64_t payload = vertex_bytes + table_bytes + prepared.opaque_index_bytes.size() +
                                  prepared.transparent_index_bytes.size() +
                                  prepared.edge_index_bytes.size();
    const bool admitted = admits_gpu(payload);
    if (admitted && vram_refuses(model_id, payload)) return;
    timer.mark("guard");

    // 12. Full detail only: statistics, entities and element facts.
    if (!far_level) {
        const std::uint64_t triangle_indices =
            batch.opaque_indices.size() + batch.transparent_indices.size();
        native_chunks::record({.vertices = batch.vertices.size(),
                               .triangles = triangle_indices / 3,
                               .gpu_bytes = payload,
                               .min = batch.bounds_min,
                               .max = batch.bounds_max,
                               .edge_indices = batch.edge_indices.size(),
                               .opaque_transparent_indices = triangle_indices});
        const std::span<const std::uint32_t> edges =
            std::span(batch.edge_indices).first(edge_count);
        const std::span<const std::uint32_t> lists[3] = {batch.opaque_indices,
                                                         batch.transparent_indices, edges};
        native_index::record(lists, prepared.u32_indices);
        native_vertex::record({.encoded = encoded.has_value(),
                               .dictionary = encoded && encoded->packed.dictionary,
                               .escaped = encoded ? encoded->packed.escaped : 0,
                               .max_error = encoded ? encoded->packed.max_error_metres : 0.0f,
                               .uploaded_bytes = vertex_bytes + table_bytes,
                               .vertex_count = batch.vertices.size()});
        timer.mark("records");

        register_entities(batch.slots);
        timer.mark("register");

        for (const packing::ElementFact& fact : prepared.elements) {
            if (fact.slot == 0) continue;
            auto [entry, fresh] =
                element_bounds_.try_emplace(fact.slot, ElementBox{fact.min, fact.max, 0});
            ElementBox& box = entry->second;
            if (!fresh)
                for (int a = 0; a < 3; ++a) {
                    box.min[a] = std::min(box.min[a], fact.min[a]);
                    box.max[a] = std::max(box.max[a], fact.max[a]);
                }
            box.vertices += fact.vertices;
            if (fact.triangles != 0) element_triangles_[fact.slot] += fact.triangles;
        }
        BATCHES_ADDED.fetch_add(1, std::memory_order_relaxed);
        timer.mark("element_facts");
    }

    // 14. The buffers, each made once with its contents.
    NativeGpuBatch gpu_batch;
    gpu::Device& d = gpu_.device;
    if (admitted) {
        if (encoded) {
            gpu_batch.layout =
                encoded->packed.dictionary ? VertexLayout::dictionary : VertexLayout::compact;
            gpu_batch.vertex_buffer =
                d.create_buffer_init("native IFC vertices", gpu::BufferUsage::vertex,
                                     std::as_bytes(std::span(encoded->bytes)));
            gpu_batch.position_decode = gpu::position_decode_raw(
                d, encoded->packed.position_table, static_cast<std::uint8_t>(gpu_batch.layout));
        } else if (!batch.vertices.empty()) {
            gpu_batch.layout = VertexLayout::full;
            gpu_batch.vertex_buffer =
                d.create_buffer_init("native IFC vertices", gpu::BufferUsage::vertex,
                                     std::as_bytes(std::span(batch.vertices)));
        }
        if (!batch.opaque_indices.empty() && !prepared.opaque_index_bytes.empty()) {
            gpu_batch.indices[0] =
                index_buffer(d, "native IFC opaque indices", prepared.opaque_index_bytes);
            gpu_batch.index_counts[0] = static_cast<std::uint32_t>(batch.opaque_indices.size());
        }
        if (!batch.transparent_indices.empty() && !prepared.transparent_index_bytes.empty()) {
            gpu_batch.indices[1] =
                index_buffer(d, "native IFC transparent indices", prepared.transparent_index_bytes);
            gpu_batch.index_counts[1] =
                static_cast<std::uint32_t>(batch.transparent_indices.size());
        }
        if (edge_count != 0 && !prepared.edge_index_bytes.empty()) {
            gpu_batch.indices[2] =
                index_buffer(d, "native IFC crease-edge indices", prepared.edge_index_bytes);
            gpu_batch.index_counts[2] = static_cast<std::uint32_t>(edge_count);
        }
        if (resident_total_) *resident_total_ += payload;
    }
    timer.mark("gpu_buffers");

    // 16. The record.
    gpu_batch.spill = prepared.spill;
    gpu_batch.vertex_count = static_cast<std::uint32_t>(batch.vertices.size());
    gpu_batch.index_format =
        prepared.u32_indices ? gpu::IndexFormat::uint32 : gpu::IndexFormat::uint16;
    gpu_batch.box = {batch.bounds_min, batch.bounds_max};
    for (int a = 0; a < 3; ++a)
        gpu_batch.centre[a] = (batch.bounds_min[a] + batch.bounds_max[a]) * 0.5f;
    {
        float squared = 0.0f;
        for (int a = 0; a < 3; ++a) {
            const float e = batch.bounds_max[a] - batch.bounds_min[a];
            squared += e * e;
        }
        gpu_batch.radius =
            0.5f * std::sqrt(squared) + (encoded ? encoded->packed.max_error_metres : 0.0f);
    }
    gpu_batch.payload_bytes = payload;
    gpu_batch.lod_group = batch.lod_group != 0
                              ? batch.lod_group
                              : packing::NEXT_PACKET.fetch_add(1, std::memory_order_relaxed);
    gpu_batch.model_id = model_id;
    gpu_batch.lod_threshold = batch.lod_threshold;
    gpu_batch.near = true;
    gpu_batch.visible = true;
    gpu_batch.lod_hidden = batch.lod_threshold != 0.0f;
    gpu_batch.lod_wanted = batch.lod_threshold == 0.0f;
    gpu_batch.coarse_covered = false;
    batches_.push_back(std::move(gpu_batch));
    fields_.redraw_requested = true;

    // 17.
    if (auto model = models_.find(model_id); model != models_.end()) {
        model->second.gpu_bytes += payload;
        model->second.fit_samples.insert(model->second.fit_samples.end(), batch.fit_samples.begin(),
                                         batch.fit_samples.end());
    }

    timer.mark("tail");

    // 18. The first geometry of an empty scene is framed at once, unless the user placed the
    // camera or the models are being rebuilt.
    if (far_level) return;
    if (!extend_bounds(model_id, batch.bounds_min, batch.bounds_max)) return;
    if (load::REMESHING.load() || camera_placed_ || !scene_bounds_) return;
    if (!fitting::finite_box(scene_bounds_->min, scene_bounds_->max)) return;
    fitting::frame_box(camera_, scene_bounds_->min, scene_bounds_->max, aspect_ratio());
}

} // namespace quovix::native_renderer
