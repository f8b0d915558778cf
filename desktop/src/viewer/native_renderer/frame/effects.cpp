// Ambient occlusion and order-independent transparency in the frame, their targets, the video
// memory they hold, and the live graphics refresh that rebuilds what a changed setting shapes.
#include "viewer/native_renderer/frame/effects.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/frame/frame_work.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/renderer_settings/store.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace quovix::native_renderer {

// ---- the rules ---------------------------------------------------------------------------------

namespace effects {

// Falls back downwards and does not raise a request: "msaa8" on a device with four samples but not
// eight gives 4, and with neither gives 1. A text other than the two names also gives 1.
std::uint32_t effective_sample_count(std::string_view antialiasing, SamplePossibility possible) {
    if (antialiasing == "msaa8") return possible.eight ? 8 : possible.four ? 4 : 1;
    if (antialiasing == "msaa4") return possible.four ? 4 : 1;
    return 1;
}

// The way back from a count to a setting's name, so that the panel shows what runs: "msaa8"
// lowered to four samples is reported as "msaa4". Counts other than 8 and 4 read as "off".
std::string_view antialiasing_name(std::uint32_t samples) {
    return samples == 8 ? "msaa8" : samples == 4 ? "msaa4" : "off";
}

// An estimate from sizes and switches; it asks the device nothing. Example: a 1920 x 1080 surface
// at 4 samples is 2073600 x 4 x 4 bytes, doubled to 66355200, so 63.28 MiB; a shadow side of 2048
// adds 16 MiB.
EffectMemory effect_memory_of(const MemoryInputs& in) {
    // The reciprocal of a mebibyte, so byte sums are multiplied by it. The sizes are widened to
    // double before they are multiplied, which keeps large products from wrapping in 32 bits.
    constexpr double MIB = 1.0 / 1048576.0;
    const double surface = double(in.surface_width) * double(in.surface_height);
    const double viewport = double(in.viewport_width) * double(in.viewport_height);
    const double s = double(in.samples);
    // Colour and depth each hold the samples once there is more than one.
    double multisample = 4.0 * surface * s;
    if (in.samples >= 2) multisample *= 2.0;
    const double side = double(in.shadow_side);
    const double shadow = in.shadows ? side * side * 4.0 : 0.0;
    // Occlusion is counted over the viewport, whereas transparency is counted over the whole
    // surface, as their targets are created at those sizes.
    const double occlusion = in.ambient_occlusion ? viewport * 26.0 : 0.0;
    const double transparency = in.oit_in_use ? 10.0 * surface : 0.0;
    // This figure follows what the device can do, not what is switched on, so it stays the same
    // when the sample count changes. The 32 bytes per pixel equal the multisample term at four
    // samples: 4 x 4 x 2.
    const double light =
        (in.four_possible ? 32.0 : 4.0) * surface + (in.oit_available ? 10.0 * surface : 0.0);
    return {.effects_mib = (multisample + shadow + occlusion + transparency) * MIB,
            .light_mib = light * MIB};
}

// Works on its own copy of the record: four fields are rewritten from what the renderer really
// runs, and the other fields pass through as they came.
renderer_settings::ActiveRenderer active_after_refresh(renderer_settings::ActiveRenderer active,
                                                       std::uint32_t samples, bool ao, bool shadows,
                                                       bool edges) {
    active.antialiasing = std::string(antialiasing_name(samples));
    active.ambient_occlusion = ao ? "ssao" : "off";
    active.shadows = shadows ? "directional" : "off";
    active.edge_enhancement = edges ? "crease" : "off";
    return active;
}

// Builds the text without logging it. `requested` is the stored preset's name while the other
// fields are effective values, so the two may differ on a device that cannot honour the preset.
std::string graphics_live_line(const LiveLine& line) {
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    return "native graphics live: requested=" + line.preset +
           " effective_samples=" + std::to_string(line.samples) + " ao=" + flag(line.ao) +
           " shadows=" + flag(line.shadows) + " oit=" + flag(line.oit) +
           " motion_fps=" + std::to_string(line.motion_fps);
}

} // namespace effects

namespace {

constexpr std::string_view INIT_TARGET = "native_renderer::init";
constexpr std::string_view AO_PASS_LABEL = "native SSAO geometry pass";
constexpr std::string_view ACCUM_PASS_LABEL = "native OIT accum pass";
constexpr std::string_view COMPOSITE_PASS_LABEL = "native OIT composite pass";

// The sets whose pipelines draw at the scene's sample count, under the keys the frame looks
// them up by, and the labels a refresh gives their new pipelines.
struct LiveSet {
    // Serves both to find the pipeline set's specification and to store the result in `sets_`, so
    // it has to stay the same across refreshes; the label alone changes.
    std::string_view key;
    std::string_view label;
};
// A set that draws in a pass at the scene's sample count must be listed here, or a refresh leaves
// it at the old count, which no longer matches its pass. The SSAO and OIT sets are not listed and
// survive a refresh untouched.
constexpr std::array<LiveSet, 7> LIVE_SETS = {{
    {"native renderer cube pipeline", "live opaque"},
    {"native renderer transparent pipeline", "live transparent"},
    {"native renderer crease-edge pipeline", "live edges"},
    {"native renderer overlay pipeline", "live measurement overlay"},
    {"native renderer instanced pipeline", "live instances"},
    {"native renderer instanced transparent pipeline", "live transparent instances"},
    {"native renderer instanced crease-edge pipeline", "live instance edges"},
}};

// One pipeline per vertex layout; the three are made together as a set and must go together.
void release_set(gpu::Device& d, const gpu::VertexPipelines& set) {
    d.destroy(set.full);
    d.destroy(set.compact);
    d.destroy(set.dictionary);
}

void release_environment(gpu::Device& d, const native_surface::EnvironmentPipeline& e) {
    d.destroy(e.pipeline);
    d.destroy(e.layout);
    d.destroy(e.module);
}

// A pass's viewport and scissor over a rectangle of the surface.
void cover(gpu::RenderPassEncoder& pass, const layout::Bounds& r) {
    // The viewport maps clip space onto the rectangle with the full 0 to 1 depth range; the
    // scissor cuts off fragments outside it, so neighbouring parts of the surface are not drawn
    // over.
    pass.set_viewport(float(r.x), float(r.y), float(r.width), float(r.height), 0, 1);
    pass.set_scissor_rect(r.x, r.y, r.width, r.height);
}

} // namespace

// ---- targets -----------------------------------------------------------------------------------

void NativeRenderer::create_effect_objects() {
    // Needs the camera buffer, the occlusion geometry target and the scene depth to exist already,
    // since the filter and the transparency targets are built on them. The camera bind group comes
    // after this, because it samples the filtered view set here.
    gpu::Device& d = gpu_.device;
    ao_filter_ =
        native_ao::AoFilter::create(d, camera_buffer_, ao_targets_.geometry, layout_.viewport_width,
                                    layout_.viewport_height(), ssao_);
    // The scene's camera group samples the filter's result (1 x 1 while occlusion is off).
    ao_filtered_view_ = ao_filter_.filtered;
    oit_ =
        native_oit::OitTargets::create(d, camera_buffer_, scene_depth_, surface_format_,
                                       layout_.width, layout_.height, sample_count_, oit_in_use_);
}

// The members are reset to empty after the release, so no stale handle is left behind.
// `ao_filtered_view_` is a copy of the filter's handle and is cleared along with it.
void NativeRenderer::release_effect_objects() {
    gpu::Device& d = gpu_.device;
    ao_filter_.release(d);
    oit_.release(d);
    ao_filter_ = {};
    oit_ = {};
    ao_filtered_view_ = {};
}

// ---- the frame ---------------------------------------------------------------------------------

bool NativeRenderer::decide_transparency(const std::vector<bool>& flat_visible,
                                         const std::vector<bool>& group_visible) {
    // Looks for one visible thing with blended triangles and stops the loops once it is found. The
    // answer is kept in two members that draw_transparency reads later, so this has to run first
    // in each frame.
    constexpr auto T = static_cast<std::size_t>(frame::IndexKind::transparent);
    const auto batch_visible = [&](std::uint64_t b) {
        // A batch index beyond the visibility list counts as hidden, so a list shorter than the
        // batches is not read past its end.
        return b < flat_visible.size() && flat_visible[b];
    };
    bool visible = false;
    for (std::size_t b = 0; b < batches_.size() && !visible; ++b)
        visible = batch_visible(b) && batches_[b].vertex_buffer && batches_[b].indices[T];
    // A coarse group draws parts of several batches from shared index buffers, so it counts when
    // at least one of its parts has blended indices and belongs to a visible batch.
    for (std::size_t g = 0; g < coarse_groups_.size() && !visible; ++g) {
        const CoarseModelGroup& group = coarse_groups_[g];
        if (!group.indices[T]) continue;
        for (const CoarsePart& part : group.parts)
            if (batch_visible(part.batch_index) && part.blended_count != 0) visible = true;
    }
    for (std::size_t g = 0; g < instanced_groups_.size() && !visible; ++g) {
        const InstancedGpuGroup& group = instanced_groups_[g];
        // Besides being visible, a group must be resident and have both instances and indices to
        // blend; a group failing one of these has nothing to add to the transparency pass.
        visible = g < group_visible.size() && group_visible[g] && group.resident() &&
                  group.blended_instances && group.blended_count != 0;
    }
    frame_transparent_visible_ = visible;
    // A translucent scene asks for the pass even when no blended geometry is visible, because its
    // opaque geometry then has to accumulate as well. If the transparency targets are not in use,
    // the answer is false whatever the scene holds.
    frame_use_oit_ = oit_in_use_ && (visible || translucent_scene_);
    return frame_use_oit_;
}

void NativeRenderer::draw_ambient_occlusion(gpu::CommandEncoder& encoder,
                                            const std::vector<bool>& flat_visible,
                                            const std::vector<bool>& group_visible, gpu::Buffer) {
    // On these early returns nothing is recorded and the occlusion targets keep their former
    // contents.
    if (!ssao_ || effects_pause_.paused()) return;
    if (batches_.empty() && instanced_groups_.empty()) return;
    const std::uint32_t vw = layout_.viewport_width;
    const std::uint32_t vh = layout_.viewport_height();
    gpu::RenderPassDesc desc;
    desc.label = std::string(AO_PASS_LABEL);
    desc.color_attachments = {{.view = ao_targets_.geometry,
                               .load_op = gpu::LoadOp::clear,
                               .store_op = gpu::StoreOp::store,
                               .clear_value = {0.0, 0.0, 0.0, 0.0}}};
    // The pass has a depth target of its own, cleared to the far value 1, so it does not depend on
    // the scene's depth and can run before the main pass.
    desc.depth_stencil_attachment =
        gpu::RenderPassDepthStencilAttachment{.view = ao_targets_.depth,
                                              .depth_load_op = gpu::LoadOp::clear,
                                              .depth_store_op = gpu::StoreOp::store,
                                              .depth_clear_value = 1.0f};
    desc.timestamp_writes = pass_timestamps(profile::gpu_pass::ao);
    {
        gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
        // Starts at 0, 0 although the viewport may lie elsewhere on the surface: the occlusion
        // targets are as large as the viewport, not the surface.
        cover(pass, {0, 0, vw, vh});
        pass.set_bind_group(0, shadow_group_);
        // The CPU verdicts only: the visibility records are written for the main pass's view.
        const PassPipelines flat = pass_pipelines(sets_.at("native SSAO geometry pipeline"));
        frame::draw_flat_batches(pass, batches_, coarse_groups_, &flat_visible, flat,
                                 frame::IndexKind::opaque, {});
        // Section caps belong to no batch, so they are drawn separately; without them the cut
        // faces would be missing from the occlusion geometry.
        draw_section_caps(pass, flat.full);
        frame::draw_instanced_groups(
            pass, instanced_groups_, group_visible,
            pass_pipelines(sets_.at("native instanced SSAO geometry pipeline")),
            frame::IndexKind::opaque, {}, batches_.size());
        pass.end();
    }
    // Runs once the geometry pass has ended, since it reads the target that pass has just written
    // and an encoder takes one open pass at a time.
    ao_filter_.render(encoder);
}

void NativeRenderer::draw_transparency(gpu::CommandEncoder& encoder, gpu::TextureView frame_view,
                                       const std::vector<bool>& flat_visible,
                                       const std::vector<bool>& group_visible,
                                       gpu::Buffer records) {
    // Relies on decide_transparency having run for this frame. Without the pass,
    // `oit_accumulated_` keeps the false that draw_transparency_pass gave it.
    if (!frame_use_oit_) return;
    const layout::Bounds viewport = layout_.viewport();
    // 1. After a multisampled scene the single-sample passes test against its nearest depth.
    const bool resolved = sample_count_ >= 2;
    // With one sample the scene depth can be attached directly. With more, its sample count would
    // not match the single-sample accumulation targets, so the passes below use the resolved
    // `single_depth_`.
    if (resolved)
        oit_.resolve_depth(encoder, single_depth_,
                           {viewport.x, viewport.y, viewport.width, viewport.height},
                           pass_timestamps(profile::gpu_pass::oit_depth));

    // 2. The accumulation.
    {
        const auto attachments = oit_.accumulation_attachments();
        gpu::RenderPassDesc desc;
        desc.label = std::string(ACCUM_PASS_LABEL);
        desc.color_attachments = {attachments.begin(), attachments.end()};
        // The loaded depth lets opaque surfaces hide what lies behind them. It is discarded at the
        // end of the pass, so nothing later in the frame may count on its contents, and with one
        // sample that is the scene depth itself.
        desc.depth_stencil_attachment =
            gpu::RenderPassDepthStencilAttachment{.view = resolved ? single_depth_ : scene_depth_,
                                                  .depth_load_op = gpu::LoadOp::load,
                                                  .depth_store_op = gpu::StoreOp::discard};
        desc.timestamp_writes = pass_timestamps(profile::gpu_pass::oit_accum);
        gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
        cover(pass, viewport);
        pass.set_bind_group(0, camera_group_);
        if (!models_.empty()) {
            const PassPipelines flat = pass_pipelines(sets_.at("native OIT flat pipeline"));
            const PassPipelines instanced =
                pass_pipelines(sets_.at("native OIT instanced pipeline"));
            // May be false although the pass runs, when the translucent scene alone called for it;
            // then the blended index ranges are skipped.
            if (frame_transparent_visible_) {
                frame::draw_flat_batches(pass, batches_, coarse_groups_, &flat_visible, flat,
                                         frame::IndexKind::transparent, records);
                frame::draw_instanced_groups(pass, instanced_groups_, group_visible, instanced,
                                             frame::IndexKind::transparent, records,
                                             batches_.size());
            }
            // X-ray, ghosting and opacity overrides make opaque geometry translucent: its
            // fragments below full opacity accumulate here (the main pass dropped them).
            if (translucent_scene_) {
                frame::draw_flat_batches(pass, batches_, coarse_groups_, &flat_visible, flat,
                                         frame::IndexKind::opaque, records);
                draw_section_caps(pass, flat.full);
                frame::draw_instanced_groups(pass, instanced_groups_, group_visible, instanced,
                                             frame::IndexKind::opaque, records, batches_.size());
            }
        }
        pass.end();
    }

    // 3. The composite over the frame, then the grid and overlay lines on top of it.
    gpu::RenderPassDesc desc;
    desc.label = std::string(COMPOSITE_PASS_LABEL);
    // Loads the frame instead of clearing it, because the main pass's picture is what the
    // transparency is blended onto.
    desc.color_attachments = {
        {.view = frame_view, .load_op = gpu::LoadOp::load, .store_op = gpu::StoreOp::store}};
    desc.timestamp_writes = pass_timestamps(profile::gpu_pass::oit_comp);
    // Tells draw_transparency_pass that the stage really ran, so that its time is marked under
    // "oit".
    oit_accumulated_ = true;
    gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
    cover(pass, viewport);
    oit_.composite(pass);
    // The grid and overlay lines over the composite, with the single-sample line pipeline.
    pass.set_bind_group(0, camera_group_);
    // This pass has no depth attachment, so the order of the draws decides what lies on top:
    // composite first, then the grid, then the overlay lines.
    draw_grid_lines_with(pass, oit_overlay_lines_);
    if (overlay_vertices_ && overlay_vertex_count_ != 0) {
        pass.set_pipeline(oit_overlay_lines_);
        pass.set_vertex_buffer(0, overlay_vertices_);
        pass.draw(overlay_vertex_count_, 1, 0, 0);
    }
    pass.end();
}

// The frame's stages around the main pass. Before it: this frame's transparency decision (with
// weighted blended transparency in use, the translucent surfaces go to its pass after the main
// pass), the sun shadows and the ambient occlusion.
void NativeRenderer::draw_effect_passes(frame::FrameWork& f) {
    // Comes before the other stages and the main pass, since `use_oit` settles which pass gets the
    // translucent surfaces.
    f.use_oit = decide_transparency(f.flat_visible, f.group_visible);
    draw_shadow_pass(*f.encoder);
    mark_phase(f, "shadows");
    draw_ambient_occlusion(*f.encoder, f.flat_visible, f.group_visible, f.records);
}

// After it: order-independent transparency and its composite.
void NativeRenderer::draw_transparency_pass(frame::FrameWork& f) {
    // Cleared each frame; otherwise a frame without transparency would be marked with the phase of
    // an earlier one.
    oit_accumulated_ = false;
    draw_transparency(*f.encoder, f.view, f.flat_visible, f.group_visible, f.records);
    if (oit_accumulated_) mark_phase(f, "oit");
}

// ---- memory ------------------------------------------------------------------------------------

void NativeRenderer::update_effect_memory() {
    // Computed from the members as they stand, so it has to be called after a change to the
    // layout, sample count, shadow side or effect switches.
    set_effect_memory(effects::effect_memory_of({.surface_width = layout_.width,
                                                 .surface_height = layout_.height,
                                                 .viewport_width = layout_.viewport_width,
                                                 .viewport_height = layout_.viewport_height(),
                                                 .samples = sample_count_,
                                                 .shadows = shadows_,
                                                 .shadow_side = shadow_side_,
                                                 .ambient_occlusion = ssao_,
                                                 .oit_in_use = oit_in_use_,
                                                 .oit_available = oit_available_,
                                                 .four_possible = msaa_possible_[0]}));
}

// ---- the live refresh --------------------------------------------------------------------------

namespace {

// The objects one refresh makes; every member left empty shares the renderer's current one.
struct Fresh {
    // The module and layout serve to build this refresh's pipelines and are destroyed on success
    // as well as on failure; the renderer does not take them over.
    gpu::ShaderModule module;
    gpu::PipelineLayout layout;
    std::optional<native_surface::EnvironmentPipeline> environment;
    std::vector<std::pair<std::string_view, gpu::VertexPipelines>> sets;
    std::optional<gpu::TextureView> depth;
    // The outer optional says whether the refresh made a new answer, the inner whether that answer
    // has a multisampled colour view. An empty inner value is a result too, and the commit then
    // leaves `msaa_color_` empty.
    std::optional<std::optional<gpu::TextureView>> msaa;
    std::optional<native_oit::OitTargets> oit;
    std::optional<gpu::ShadowMap> shadow;
    std::optional<gpu::AoTargets> ao_targets;
    std::optional<native_ao::AoFilter> ao_filter;
    gpu::BindGroup camera_group;
    gpu::RenderPipeline bitmap_pipeline; // the BCF planes at the new sample count
    gpu::RenderPipeline point_pipeline;  // the point clouds at the new sample count

    // Drops what the renderer did not take.
    void release(gpu::Device& d) {
        // Called on the failure path, before the renderer has taken a member. After a commit the
        // renderer holds the same handles, so calling it then would destroy objects in use.
        d.destroy(module);
        d.destroy(layout);
        if (environment) release_environment(d, *environment);
        for (const auto& [key, set] : sets) release_set(d, set);
        if (depth) d.destroy(*depth);
        if (msaa && *msaa) d.destroy(**msaa);
        if (oit) oit->release(d);
        if (shadow) {
            d.destroy(shadow->view);
            d.destroy(shadow->sampler);
        }
        if (ao_targets) {
            d.destroy(ao_targets->geometry);
            d.destroy(ao_targets->depth);
        }
        if (ao_filter) ao_filter->release(d);
        d.destroy(bitmap_pipeline);
        d.destroy(point_pipeline);
        d.destroy(camera_group);
    }
};

// The first error of the two scopes, validation first; the scopes are popped either way.
std::optional<std::string> pop_scopes(gpu::Device& d) {
    // Scopes come off in the reverse order of their pushing, so validation, pushed last, is popped
    // first. Both are popped before either is examined; an early return in between would leave one
    // on the device's stack.
    auto validation = d.pop_error_scope();
    auto memory = d.pop_error_scope();
    // A pop that itself fails counts as an error too, so the refresh is given up when its outcome
    // cannot be known.
    if (!validation) return validation.error();
    if (*validation) return (*validation)->message;
    if (!memory) return memory.error();
    if (*memory) return (*memory)->message;
    return std::nullopt;
}

} // namespace

// Applies changed graphics settings without rebuilding the renderer. New objects are gathered in
// `fresh` under two error scopes, and the members are replaced once both scopes come back empty;
// on an error the renderer goes on with its old objects and settings, and the caller gets the
// message.
OpResult NativeRenderer::refresh_graphics() {
    gpu::Device& d = gpu_.device;
    // 1-3. What the settings ask for, as this device can honour it.
    const renderer_settings::RendererSettings settings = renderer_settings::renderer_settings_get();
    const renderer_settings::StoredSettings& stored = settings.stored;
    const std::uint32_t samples = effects::effective_sample_count(
        renderer_settings::antialiasing_setting(), {msaa_possible_[0], msaa_possible_[1]});
    const bool ao = renderer_settings::ambient_occlusion_setting() == "ssao" && ao_available_;
    const bool shadows = renderer_settings::shadow_setting() == "directional";
    const std::uint32_t shadow_size =
        std::min(stored.shadow_resolution, d.limits().max_texture_dimension_2d);
    // Compared with the effective count, not the setting's text: going from "msaa4" to "msaa8" on
    // a device limited to four samples rebuilds no pipelines.
    const bool samples_change = samples != sample_count_;
    const std::uint32_t vw = layout_.viewport_width;
    const std::uint32_t vh = layout_.viewport_height();

    // 4.
    d.push_error_scope(gpu::ErrorFilter::out_of_memory);
    d.push_error_scope(gpu::ErrorFilter::validation);
    Fresh fresh;
    // 5. The scene program once for this refresh.
    fresh.module = gpu::create_scene_shader_module(d);
    fresh.layout = d.create_pipeline_layout(
        {.label = std::string(effects::LIVE_LAYOUT_LABEL), .bind_group_layouts = {camera_layout_}});
    // 6. What draws at the scene's sample count.
    if (samples_change) {
        fresh.environment =
            native_surface::environment_pipeline(d, camera_layout_, surface_format_, samples);
        // A copy, so that `program_` keeps its own module, layout and sample count if the refresh
        // fails.
        gpu::SceneProgram live = program_;
        live.module = fresh.module;
        live.pipeline_layout = fresh.layout;
        live.scene_sample_count = samples;
        for (const LiveSet& s : LIVE_SETS) {
            const gpu::PipelineSetSpec* row = gpu::pipeline_set_spec(s.key);
            if (row == nullptr) continue;
            gpu::PipelineSetSpec spec = *row;
            spec.label = s.label;
            fresh.sets.emplace_back(s.key, gpu::create_pipeline_set(d, live, spec));
        }
        fresh.depth = gpu::create_depth_view(d, layout_.width, layout_.height, samples);
        fresh.msaa =
            gpu::create_msaa_color_view(d, layout_.width, layout_.height, surface_format_, samples);
        fresh.bitmap_pipeline = native_bitmap::Renderer::make(d, camera_layout_, bitmaps_.layout(),
                                                              surface_format_, samples);
        fresh.point_pipeline = native_points::Renderer::make(
            d, camera_layout_, points_.point_layout(), surface_format_, samples,
            native_points::Renderer::Kind::main, points_.edl_layout());
    }
    // 7. The transparency targets follow the sample count (the switch is fixed by the device).
    if (samples_change)
        fresh.oit = native_oit::OitTargets::create(
            d, camera_buffer_, fresh.depth ? *fresh.depth : scene_depth_, surface_format_,
            layout_.width, layout_.height, samples, oit_in_use_);
    // 8. The shadow map when its switch or, while on, its size changes.
    if (shadows != shadows_ || (shadows && shadow_size != shadow_side_))
        fresh.shadow = gpu::create_shadow_map(d, shadows ? shadow_size : 1);
    // 9. The occlusion targets and filter when their switch changes.
    if (ao != ssao_) {
        // Made when occlusion is switched off as well, because the camera group needs a filtered
        // view to bind in either state.
        fresh.ao_targets = gpu::create_ao_targets(d, vw, vh, ao);
        fresh.ao_filter =
            native_ao::AoFilter::create(d, camera_buffer_, fresh.ao_targets->geometry, vw, vh, ao);
    }
    // 10.
    const gpu::ShadowMap& shadow = fresh.shadow ? *fresh.shadow : shadow_map_;
    // Rebuilt at every refresh, as a bind group holds fixed views: a new shadow map or filter
    // would not be seen through the old group. What did not change is bound from the renderer's
    // current objects.
    fresh.camera_group = gpu::create_camera_bind_group(
        d, camera_layout_, camera_buffer_, state_buffer_, shadow.view, shadow.sampler,
        fresh.ao_filter ? fresh.ao_filter->filtered : ao_filter_.filtered);
    // 11. All or nothing.
    if (const std::optional<std::string> error = pop_scopes(d)) {
        // No member has been touched up to here, so dropping the new objects is all the undoing
        // there is.
        fresh.release(d);
        return std::unexpected(std::string(effects::UNCHANGED_PREFIX) + *error);
    }

    // 12. Commit. Work in flight keeps what it uses until it is done.
    d.destroy(fresh.module);
    d.destroy(fresh.layout);
    if (fresh.environment) {
        release_environment(d, environment_);
        environment_ = *fresh.environment;
    }
    // The old set is released before its entry is overwritten, or its handles would be lost. The
    // key stays, so the frame's lookups find the new pipelines.
    for (const auto& [key, set] : fresh.sets) {
        auto& current = sets_[std::string(key)];
        release_set(d, current);
        current = set;
    }
    if (fresh.depth) {
        d.destroy(scene_depth_);
        scene_depth_ = *fresh.depth;
    }
    if (fresh.msaa) {
        if (msaa_color_) d.destroy(*msaa_color_);
        msaa_color_ = *fresh.msaa;
    }
    if (fresh.bitmap_pipeline) bitmaps_.adopt_pipeline(d, fresh.bitmap_pipeline);
    if (fresh.point_pipeline) points_.adopt_main_pipeline(d, fresh.point_pipeline);
    if (fresh.oit) {
        oit_.release(d);
        oit_ = std::move(*fresh.oit);
    }
    if (fresh.shadow) {
        d.destroy(shadow_map_.view);
        d.destroy(shadow_map_.sampler);
        shadow_map_ = *fresh.shadow;
        // The new map holds no drawn shadows yet, so the record that lets a frame reuse earlier
        // ones has to go with the old map.
        shadow_reuse_.forget();
    }
    // Targets and filter were created together, so the filter can be dereferenced without a test
    // of its own. They are swapped together as well, because the filter reads the geometry view of
    // its own targets.
    if (fresh.ao_targets) {
        d.destroy(ao_targets_.geometry);
        d.destroy(ao_targets_.depth);
        ao_targets_ = *fresh.ao_targets;
        ao_filter_.release(d);
        ao_filter_ = std::move(*fresh.ao_filter);
        ao_filtered_view_ = ao_filter_.filtered;
    }
    // The old group refers to views that may just have been destroyed, so it must be replaced
    // before the next frame binds it.
    d.destroy(camera_group_);
    camera_group_ = fresh.camera_group;
    // Set along with the pipelines and targets made for this count; a pass is valid only while all
    // of them agree.
    sample_count_ = samples;
    program_.scene_sample_count = samples;
    ssao_ = ao;
    shadows_ = shadows;
    // Follows the map rather than the setting. With shadows off, a change from 2048 to 4096 makes
    // no new map and the side stays 1; the chosen size takes effect when shadows are switched on.
    if (fresh.shadow) shadow_side_ = shadows ? shadow_size : 1;
    // The shadow command compares what it is asked with these.
    fields_.shadows_enabled = shadows;
    // The size after the device's limit, while `config_` on the next line keeps the stored wish:
    // with 8192 stored and a limit of 4096, this is 4096 and that is 8192.
    fields_.shadow_resolution = shadow_size;
    config_.shadow_resolution = stored.shadow_resolution;

    // 13. The packers' limits and crease switch.
    edges_ = renderer_settings::edge_enhancement_setting() == "crease";
    config_.edges = edges_;
    // Called after the new crease switch is in both `edges_` and `config_`, so the policy is not
    // worked out from the old one.
    refresh_upload_policy();
    // 14.
    config_.motion_fps = stored.motion_fps;
    config_.unlit = stored.unlit;
    fields_.unlit = stored.unlit;
    config_.lighting = gpu::LightingSettings::from_saved();
    // 15. What runs, as the settings panel shows it.
    if (settings.active)
        renderer_settings::set_active(
            effects::active_after_refresh(*settings.active, samples, ao, shadows, edges_));
    // 16.
    d.poll(true);
    // Has to follow the commit, since it reads the new sample count, shadow side and switches from
    // the members.
    update_effect_memory();
    logging::info(INIT_TARGET, effects::graphics_live_line({.preset = stored.graphics_preset,
                                                            .samples = samples,
                                                            .ao = ao,
                                                            .shadows = shadows,
                                                            .oit = oit_in_use_,
                                                            .motion_fps = stored.motion_fps}));
    // Asks for a frame, so the new settings show even if the camera and the scene stay still.
    fields_.redraw_requested = true;
    return {};
}

void NativeRenderer::publish_renderer_settings() {
    // Without an application handle there is nobody to publish to, and the call does nothing.
    if (app_) renderer_settings::publish_settings(*app_);
}

} // namespace quovix::native_renderer
