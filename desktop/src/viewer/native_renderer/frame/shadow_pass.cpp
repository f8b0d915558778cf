// Sun shadows: the shadow casters drawn into the shadow map before the main pass, and the map
// itself, re-made when the shadow setting changes.
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <optional>
#include <string>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::frame";
constexpr std::string_view SHADOW_PASS_LABEL = "native directional shadow pass";
constexpr const char* SHADOW_SET = "native directional shadow pipeline";
constexpr const char* INSTANCED_SHADOW_SET = "native instanced directional shadow pipeline";

} // namespace

bool NativeRenderer::shadow_pass_due() const {
    return shadows_ && !effects_pause_.paused() &&
           (!batches_.empty() || !instanced_groups_.empty());
}

frame::ShadowInputs NativeRenderer::shadow_inputs() {
    frame::ShadowInputs in = frame::shadow_inputs_of(written_camera_);
    // What the pass below draws, as handles and counts: a buffer made again is a new handle, a
    // level switched or an instance set replaced changes its entry.
    frame::Digest casters;
    casters.add(batches_.size());
    for (const NativeGpuBatch& b : batches_) {
        casters.add(b.vertex_buffer.id);
        casters.add((std::uint64_t(b.indices[0].id) << 32) | b.index_counts[0]);
        casters.add((std::uint64_t(b.lod_hidden) << 8) | std::uint64_t(b.layout));
        casters.add(b.position_decode ? b.position_decode->bind_group.id : 0);
    }
    casters.add(coarse_groups_.size());
    for (const CoarseModelGroup& g : coarse_groups_) {
        casters.add((std::uint64_t(g.vertex_buffer.id) << 32) | g.indices[0].id);
        casters.add(g.parts.size());
    }
    casters.add(instanced_groups_.size());
    for (const InstancedGpuGroup& g : instanced_groups_) {
        casters.add((std::uint64_t(g.template_vertices.id) << 32) | g.opaque_instances.id);
        casters.add((std::uint64_t(g.opaque_count) << 32) |
                    (g.far_level ? std::uint32_t(*g.far_level) + 1 : 0));
    }
    casters.add((std::uint64_t(caps_buffer_.id) << 32) | caps_vertex_count_);
    casters.add(caps_writes_);
    in.casters = casters.value();
    // The casting bits change far less often than the state (selection, hover): the digest is
    // taken again only after an upload.
    if (casting_states_of_ != state_uploads_) {
        casting_states_ =
            frame::casting_state_digest(entity_state_.words(), entity_state_.alphas());
        casting_states_of_ = state_uploads_;
    }
    in.states = casting_states_;
    in.map = shadow_map_.view.id;
    in.side = shadow_side_;
    in.viewport_width = layout_.viewport_width;
    in.viewport_height = layout_.viewport_height();
    return in;
}

void NativeRenderer::draw_shadow_pass(gpu::CommandEncoder& encoder) {
    if (!shadow_pass_due()) return;
    // A map drawn from the same casters, light and section is still right, whatever the camera
    // did since; its pass would cost as much as the main pass.
    const frame::ShadowInputs inputs = shadow_inputs();
    if (!shadow_reuse_.redraw_due(inputs)) return;
    shadow_reuse_.drawn(inputs);
    gpu::RenderPassDesc desc;
    desc.label = std::string(SHADOW_PASS_LABEL);
    desc.depth_stencil_attachment =
        gpu::RenderPassDepthStencilAttachment{.view = shadow_map_.view,
                                              .depth_load_op = gpu::LoadOp::clear,
                                              .depth_store_op = gpu::StoreOp::store,
                                              .depth_clear_value = 1.0f};
    desc.timestamp_writes = pass_timestamps(profile::gpu_pass::shadows);
    gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
    // The depth-only group: the camera block, whose light matrix the shadow vertex entry points
    // read, and the entity state, which drops hidden elements from the map as from the frame.
    pass.set_bind_group(0, shadow_group_);
    // Every caster, not only what the camera sees: a wall behind the viewer still throws its
    // shadow into the view. Levels their chunk does not draw stay out (no `visible` list: the
    // batch's own level flag decides).
    const PassPipelines flat = pass_pipelines(sets_.at(SHADOW_SET));
    frame::draw_flat_batches(pass, batches_, coarse_groups_, nullptr, flat,
                             frame::IndexKind::opaque, {});
    draw_section_caps(pass, flat.full);
    // The opaque occurrences of every resident group, in the level each group draws.
    const std::vector<bool> every_group(instanced_groups_.size(), true);
    frame::draw_instanced_groups(pass, instanced_groups_, every_group,
                                 pass_pipelines(sets_.at(INSTANCED_SHADOW_SET)),
                                 frame::IndexKind::opaque, {}, batches_.size());
    pass.end();
}

void NativeRenderer::recreate_shadow_map(std::uint32_t size) {
    gpu::Device& d = gpu_.device;
    // The stored resolutions are 1024 to 4096 texels, so a one-texel map is asked for exactly
    // when shadows go off.
    const bool on = size > 1;
    const std::uint32_t side = gpu::shadow_map_side(on, size, d.limits().max_texture_dimension_2d);
    d.push_error_scope(gpu::ErrorFilter::out_of_memory);
    d.push_error_scope(gpu::ErrorFilter::validation);
    gpu::ShadowMap made = gpu::create_shadow_map(d, side);
    const auto invalid = d.pop_error_scope();
    const auto exhausted = d.pop_error_scope();
    const auto failure = [](const auto& scope) -> std::optional<std::string> {
        if (!scope) return scope.error();
        if (*scope) return (*scope)->message;
        return std::nullopt;
    };
    std::optional<std::string> why = failure(invalid);
    if (!why) why = failure(exhausted);
    if (why) {
        // The frame keeps drawing with the map it has.
        d.destroy(made.view);
        d.destroy(made.sampler);
        logging::warn(LOG_TARGET, "native shadow map of " + std::to_string(side) + " x " +
                                      std::to_string(side) + " could not be made: " + *why);
        return;
    }
    // Frames in flight keep the old map alive until they finish.
    d.destroy(shadow_map_.view);
    d.destroy(shadow_map_.sampler);
    shadow_map_ = made;
    shadow_reuse_.forget();
    shadow_side_ = side;
    shadows_ = on;
    rebuild_camera_bind_groups();
}

} // namespace quovix::native_renderer
