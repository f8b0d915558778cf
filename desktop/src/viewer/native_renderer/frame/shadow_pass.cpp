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

void NativeRenderer::draw_shadow_pass(gpu::CommandEncoder& encoder) {
    if (!shadow_pass_due()) return;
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
    shadow_side_ = side;
    shadows_ = on;
    rebuild_camera_bind_groups();
}

} // namespace quovix::native_renderer
