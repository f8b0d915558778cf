// The frame: NativeRenderer::render and the stages it keeps here (the frame's start and inputs,
// the CPU and GPU visibility, the submit and present, the after-present bookkeeping), and the
// flat-batch draws every scene pass shares.
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/camera/camera_values.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/frame/frame_updates.hpp"
#include "viewer/native_renderer/frame/frame_work.hpp"
#include "viewer/native_renderer/load/job.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/thread.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::frame";
constexpr std::string_view FRAME_LABEL = "native renderer frame";
constexpr std::string_view OCCLUDER_PASS_LABEL = "native same-frame occluder depth";

// A test's answer in place of the switch: -1 none, else 0 or 1.
std::atomic<int> HIZ_OFF_OVERRIDE{-1};

// QUOVIX_NATIVE_HIZ exactly "0" turns the occluder pass off, once per process.
bool hiz_off() {
    if (const int forced = HIZ_OFF_OVERRIDE.load(); forced >= 0) return forced == 1;
    static EnvCell cell;
    return env_is(cell, "QUOVIX_NATIVE_HIZ", "0");
}

gpu::RenderPipeline pipeline_for(const PassPipelines& p, VertexLayout layout) {
    switch (layout) {
    case VertexLayout::compact:
        return p.compact;
    case VertexLayout::dictionary:
        return p.dictionary;
    case VertexLayout::full:
        break;
    }
    return p.full;
}

// What an instanced group draws with its occurrence records: the far level chosen for it, else
// its template.
struct DrawnTemplate {
    gpu::Buffer vertices;
    gpu::Buffer indices;
    gpu::Buffer edges;
    std::uint32_t index_count = 0;
    std::uint32_t edge_count = 0;
    VertexLayout layout = VertexLayout::full;
    gpu::IndexFormat index_format = gpu::IndexFormat::uint16;
    const gpu::PositionTable* position_decode = nullptr;
};

DrawnTemplate drawn_template(const InstancedGpuGroup& g) {
    DrawnTemplate d;
    if (g.far_level && *g.far_level < g.far_levels.size()) {
        const InstancedLodLevel& level = g.far_levels[*g.far_level];
        d.vertices = level.vertices;
        d.indices = level.indices;
        d.edges = level.edges;
        d.index_count = level.index_count;
        d.edge_count = level.edge_count;
        d.layout = level.layout;
        d.index_format = level.index_format;
        if (level.position_decode) d.position_decode = &*level.position_decode;
        return d;
    }
    d.vertices = g.template_vertices;
    d.indices = g.template_indices;
    d.edges = g.template_edges;
    d.index_count = g.template_index_count;
    d.edge_count = g.edge_count;
    d.layout = g.layout;
    d.index_format = g.index_format;
    if (g.position_decode) d.position_decode = &*g.position_decode;
    return d;
}

} // namespace

namespace frame {

void draw_flat_batches(gpu::RenderPassEncoder& pass, std::span<const NativeGpuBatch> batches,
                       std::span<const CoarseModelGroup> coarse_groups,
                       const std::vector<bool>* visible, const PassPipelines& pipelines,
                       IndexKind kind, gpu::Buffer indirect) {
    const auto k = static_cast<std::size_t>(kind);
    const auto batch_visible = [&](std::size_t b) {
        return visible ? (b < visible->size() && (*visible)[b]) : !batches[b].lod_hidden;
    };
    pass.set_pipeline(pipelines.full);
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const NativeGpuBatch& batch = batches[b];
        if (!batch_visible(b)) continue;
        if (!batch.vertex_buffer || !batch.indices[k]) continue;
        pass.set_pipeline(pipeline_for(pipelines, batch.layout));
        if (batch.layout != VertexLayout::full && batch.position_decode)
            pass.set_bind_group(1, batch.position_decode->bind_group);
        pass.set_vertex_buffer(0, batch.vertex_buffer);
        pass.set_index_buffer(batch.indices[k], batch.index_format);
        if (indirect)
            pass.draw_indexed_indirect(indirect, flat_record_offset(b, kind));
        else
            pass.draw_indexed(batch.index_counts[k], 1, 0, 0, 0);
    }
    if (coarse_groups.empty()) return;
    pass.set_pipeline(pipelines.full);
    for (const CoarseModelGroup& group : coarse_groups) {
        if (!group.indices[k]) continue;
        std::vector<CoarseEntry> entries;
        entries.reserve(group.parts.size());
        for (const CoarsePart& part : group.parts)
            entries.push_back({part.start(kind), part.count(kind),
                               part.batch_index < batches.size() &&
                                   batch_visible(std::size_t(part.batch_index))});
        const std::vector<IndexRange> ranges = coarse_draws(entries);
        if (ranges.empty()) continue;
        pass.set_vertex_buffer(0, group.vertex_buffer);
        pass.set_index_buffer(group.indices[k], gpu::IndexFormat::uint32);
        for (const IndexRange& r : ranges) pass.draw_indexed(r.count, 1, r.first, 0, 0);
    }
}

// The draws of the instanced groups for one pass: opaque or transparent occurrences of the
// template or of its chosen far level, or the crease edges of the opaque ones; each group draws
// its record after the `batch_count` flat batches' records.
void draw_instanced_groups(gpu::RenderPassEncoder& pass, std::span<const InstancedGpuGroup> groups,
                           const std::vector<bool>& visible, const PassPipelines& pipelines,
                           IndexKind kind, gpu::Buffer indirect, std::size_t batch_count) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const InstancedGpuGroup& group = groups[g];
        if (g >= visible.size() || !visible[g] || !group.resident()) continue;
        const bool blended = kind == IndexKind::transparent;
        const gpu::Buffer instances = blended ? group.blended_instances : group.opaque_instances;
        const std::uint32_t instance_count = blended ? group.blended_count : group.opaque_count;
        const DrawnTemplate drawn = drawn_template(group);
        const bool edges = kind == IndexKind::crease_edges;
        const gpu::Buffer indices = edges ? drawn.edges : drawn.indices;
        const std::uint32_t index_count = edges ? drawn.edge_count : drawn.index_count;
        if (!instances || !drawn.vertices || !indices || index_count == 0) continue;
        pass.set_pipeline(pipeline_for(pipelines, drawn.layout));
        if (drawn.layout != VertexLayout::full && drawn.position_decode)
            pass.set_bind_group(1, drawn.position_decode->bind_group);
        pass.set_vertex_buffer(0, drawn.vertices);
        pass.set_vertex_buffer(1, instances);
        pass.set_index_buffer(indices, drawn.index_format);
        if (indirect)
            pass.draw_indexed_indirect(indirect, group_record_offset(batch_count, g, kind));
        else
            pass.draw_indexed(index_count, instance_count, 0, 0, 0);
    }
}

} // namespace frame

void NativeRenderer::write_camera_uniform_with(bool culling, float aspect) {
    CameraInputs in;
    in.camera = camera_;
    in.camera.orthographic = fields_.orthographic;
    // The robust bounds again when the fit elements changed, at most every 500 ms while loads
    // are pending; the scene box stands in while there are none.
    robust_refresh_.key = robust_bounds_key_;
    if (robust_refresh_.due(element_bounds_.size() + instance_points_.size(), PENDING_JOBS.load(),
                            robust_box_.has_value(), now())) {
        robust_bounds_key_ = robust_refresh_.key;
        const auto robust = robust_model_bounds();
        robust_box_ = robust
                          ? std::optional<camera::Bounds>(camera::Bounds{robust->min, robust->max})
                          : std::nullopt;
    }
    in.model_bounds = robust_box_ ? robust_box_ : scene_bounds_;
    in.section = section_.resolve(in.model_bounds);
    in.selected_slot = primary_selection_;
    in.cull = fields_.cull;
    in.lighting = config_.lighting;
    in.unlit = fields_.unlit;
    in.shadows = shadows_;
    in.shadow_map_size = shadow_side_;
    in.ambient_occlusion = ssao_;
    in.effects_paused = effects_pause_.paused();
    in.calm_presentation = fields_.color_presentation != 0;
    in.first_texel = static_cast<std::uint32_t>(entity_state_.words().size());
    in.oit = oit_in_use_;
    in.sample_count = sample_count_;
    in.layout = layout_;
    const CameraUniform u = camera_values(in, surface_.appearance, culling, aspect);
    queue_.write_buffer(camera_buffer_, 0, std::as_bytes(std::span(&u, 1)));
    written_camera_ = u;
}

// A whole frame: submitted, then presented once the GPU has drawn it.
OpResult NativeRenderer::render() {
    if (OpResult submitted = submit_frame(); !submitted) return submitted;
    return present_frame();
}

// The frame, stage by stage, up to its submission; README.md lists the stages with the file each
// lives in, and a test holds that list to this body. A stage that can end the frame says so in
// its result. The frame then stays in flight until present_frame.
OpResult NativeRenderer::submit_frame() {
    // One frame at a time: a frame still unpresented goes to the screen before the next begins.
    if (in_flight_)
        if (OpResult presented = present_frame(); !presented) return presented;
    auto work = std::make_unique<frame::FrameWork>();
    frame::FrameWork& f = *work;
    // Without a drawable area there is no frame.
    if (!start_frame(f)) return {};
    update_frame_inputs(f);
    // A frame without a target ends here, with what the surface answered.
    if (std::optional<OpResult> ended = acquire_frame_target(f)) return *ended;
    // What is resident, what is visible, and the GPU visibility's draw records.
    update_frame_residency(f);
    cull_on_cpu(f);
    plan_draw_items(f);
    draw_occluder_depth(f);
    encode_gpu_visibility(f);
    // The passes: the effects before the main pass, transparency and the overlays after it.
    draw_effect_passes(f);
    draw_main_pass(f);
    draw_transparency_pass(f);
    draw_screen_overlays(f);
    submit_frame_work(f);
    in_flight_ = std::move(work);
    return {};
}

bool NativeRenderer::frame_finished() {
    if (!in_flight_) return true;
    // Runs the finished-work callbacks, the frame's among them, without waiting.
    gpu_.device.poll(false);
    return *in_flight_->gpu_done || gpu_.device.is_lost();
}

OpResult NativeRenderer::present_frame() {
    if (!in_flight_) return {};
    std::unique_ptr<frame::FrameWork> work = std::move(in_flight_);
    present_submitted(*work);
    finish_frame(*work);
    if (std::optional<layout::Layout> resized = std::exchange(pending_resize_, std::nullopt))
        resize(*resized);
    return {};
}

void NativeRenderer::mark_phase(frame::FrameWork& f, std::string_view phase) {
    if (f.profile) f.profile->mark(phase, now());
}

bool NativeRenderer::start_frame(frame::FrameWork& f) {
    // A frame needs somewhere to draw. Without it nothing waits for the window either, and no
    // frame is wanted until the layout changes.
    if (!frame::has_drawable_area(layout_)) {
        waiting_for_window_ = false;
        return false;
    }
    f.start = now();
    f.profile = start_frame_profile();
    f.vw = layout_.viewport_width;
    f.vh = layout_.viewport_height();
    f.aspect = float(f.vw) / float(f.vh);
    bench_camera();
    camera_.orthographic = fields_.orthographic;
    f.eye = camera_.eye();
    if (auto line = effects_pause_.update(
            {.now = now(),
             .camera = {camera_.yaw, camera_.pitch, camera_.distance, camera_.target[0],
                        camera_.target[1], camera_.target[2], camera_.fov_y,
                        camera_.orthographic ? 1.0f : 0.0f},
             .capture = fields_.pending_screenshot.has_value() ||
                        fields_.pending_bcf_capture.has_value() ||
                        capture::capture_path().has_value(),
             .effects_on = shadows_ || ssao_,
             .effects_in_motion = frame::effects_in_motion()}))
        logging::info(LOG_TARGET, *line);
    return true;
}

void NativeRenderer::update_frame_inputs(frame::FrameWork& f) {
    // The section caps and the walk step, the hover snap, then the pending click to picking or to
    // the active tool, then the overlay lines and the entity state, before anything is drawn.
    refresh_caps();
    mark_phase(f, "setup");
    walk_step(); // the walk moves the camera with its input, before the frame
    mark_phase(f, "walk");
    step_point_check(); // its codes are queued before this frame's point pass reads them
    hover_snap_step();
    take_pending_click();
    mark_phase(f, "hover");
    update_overlay_lines();
    refresh_grid_overlay();
    mark_phase(f, "overlay");
    sync_entity_state();
    write_camera_uniform(f.aspect);
    mark_phase(f, "entity_state");
}

void NativeRenderer::cull_on_cpu(frame::FrameWork& f) {
    f.view_proj = camera_.view_projection(f.aspect);
    const float t = std::tan(camera_.fov_y * 0.5f);
    f.p11 = camera_.orthographic ? 1.0f / t / std::fmax(camera_.distance, 0.001f) : 1.0f / t;
    f.flat_visible = std::vector<bool>(batches_.size());
    for (std::size_t b = 0; b < batches_.size(); ++b) {
        const NativeGpuBatch& batch = batches_[b];
        // Only batches of the level their chunk draws that have something to draw: their own
        // buffers, or the coarse group that holds a placeholder's ranges.
        f.flat_visible[b] =
            (batch.vertex_buffer || batch.coarse_covered) && !batch.lod_hidden &&
            !culling::sphere_culled(batch.centre, batch.radius, f.view_proj, fields_.cull.frustum,
                                    camera_.orthographic, f.p11, float(f.vh), fields_.cull.min_px);
    }
    mark_phase(f, "cull");
}

void NativeRenderer::plan_draw_items(frame::FrameWork& f) {
    gpu::Device& d = gpu_.device;
    // The visibility objects follow the viewport's power-of-two size.
    std::uint32_t side = 1;
    while (side < std::max(f.vw, f.vh)) side *= 2;
    if (side != visibility_.side()) {
        visibility_.release(d);
        visibility_ = native_visibility::Visibility::create(d, side);
    }

    f.encoder.emplace(d.create_command_encoder({.label = std::string(FRAME_LABEL)}));
    std::vector<frame::FlatSource> sources;
    sources.reserve(batches_.size());
    for (std::size_t b = 0; b < batches_.size(); ++b) {
        const NativeGpuBatch& batch = batches_[b];
        frame::FlatSource s{.centre = batch.centre,
                            .radius = batch.radius,
                            .index_counts = {},
                            .has_vertices = bool(batch.vertex_buffer),
                            .visible = f.flat_visible[b]};
        for (std::size_t k = 0; k < 3; ++k)
            s.index_counts[k] = batch.indices[k] ? batch.index_counts[k] : 0;
        sources.push_back(s);
    }
    f.group_visible = std::vector<bool>(instanced_groups_.size());
    std::vector<frame::GroupSource> group_sources;
    group_sources.reserve(instanced_groups_.size());
    for (std::size_t g = 0; g < instanced_groups_.size(); ++g) {
        const InstancedGpuGroup& group = instanced_groups_[g];
        f.group_visible[g] =
            group.resident() &&
            !culling::sphere_culled(group.centre, group.radius, f.view_proj, fields_.cull.frustum,
                                    camera_.orthographic, f.p11, float(f.vh), fields_.cull.min_px);
        // The records count the indices of the level the group draws.
        const DrawnTemplate drawn = drawn_template(group);
        group_sources.push_back({.centre = group.centre,
                                 .radius = group.radius,
                                 .template_indices = drawn.index_count,
                                 .edge_indices = drawn.edges ? drawn.edge_count : 0,
                                 .opaque_instances = group.opaque_count,
                                 .transparent_instances = group.blended_count,
                                 .has_geometry = group.resident(),
                                 .visible = f.group_visible[g]});
    }
    f.items = frame::draw_items(sources, group_sources);
    mark_phase(f, "draw_items");
}

void NativeRenderer::draw_occluder_depth(frame::FrameWork& f) {
    // The nearest opaque batches into the occluder depth.
    f.occlusion = !f.items.empty() && !hiz_off();
    if (f.occlusion) {
        std::vector<frame::OccluderCandidate> candidates;
        candidates.reserve(batches_.size());
        for (std::size_t b = 0; b < batches_.size(); ++b) {
            const NativeGpuBatch& batch = batches_[b];
            candidates.push_back({.batch = b,
                                  .centre = batch.centre,
                                  .opaque_indices = batch.index_counts[0],
                                  .exclusion = batch.occluder_exclusion,
                                  .has_buffers = batch.vertex_buffer && batch.indices[0],
                                  .visible = f.flat_visible[b]});
        }
        const std::vector<std::size_t> order = frame::occluder_order(candidates, f.eye);
        gpu::RenderPassDesc desc;
        desc.label = std::string(OCCLUDER_PASS_LABEL);
        desc.depth_stencil_attachment =
            gpu::RenderPassDepthStencilAttachment{.view = visibility_.hiz_depth(),
                                                  .depth_load_op = gpu::LoadOp::clear,
                                                  .depth_store_op = gpu::StoreOp::store,
                                                  .depth_clear_value = 1.0f};
        desc.timestamp_writes = pass_timestamps(profile::gpu_pass::hiz);
        gpu::RenderPassEncoder pass = f.encoder->begin_render_pass(desc);
        pass.set_viewport(0, 0, float(f.vw), float(f.vh), 0, 1);
        pass.set_scissor_rect(0, 0, f.vw, f.vh);
        pass.set_bind_group(0, shadow_group_);
        const PassPipelines occluders = pass_pipelines(sets_.at("native same-frame occluders"));
        for (std::size_t b : order) {
            const NativeGpuBatch& batch = batches_[b];
            pass.set_pipeline(pipeline_for(occluders, batch.layout));
            if (batch.layout != VertexLayout::full && batch.position_decode)
                pass.set_bind_group(1, batch.position_decode->bind_group);
            pass.set_vertex_buffer(0, batch.vertex_buffer);
            pass.set_index_buffer(batch.indices[0], batch.index_format);
            pass.draw_indexed(batch.index_counts[0], 1, 0, 0, 0);
        }
        pass.end();
    }
    mark_phase(f, "hiz");
}

void NativeRenderer::encode_gpu_visibility(frame::FrameWork& f) {
    visibility_.prepare(gpu_.device, queue_, f.items, f.view_proj,
                        {float(f.vw), float(f.vh), fields_.cull.min_px}, f.occlusion,
                        fields_.cull.frustum);
    visibility_.encode(*f.encoder, f.items.size(), f.occlusion,
                       std::array<std::uint32_t, 2>{f.vw, f.vh});
    f.records = visibility_.draw_records();
    mark_phase(f, "visibility");
}

void NativeRenderer::submit_frame_work(frame::FrameWork& f) {
    resolve_gpu_profile(*f.encoder);
    queue_.submit(f.encoder->finish());
    request_gpu_profile_readback();
    // The fence the loop waits on while it serves commands: everything submitted so far, this
    // frame last.
    queue_.on_submitted_work_done([done = f.gpu_done] { *done = true; });
    mark_phase(f, "submit");
    // The capture hooks read the frame back before it is presented.
    capture_hooks(f.texture);
    mark_phase(f, "capture");
    // What this frame shows is fixed now: camera input and models finished by commands handled
    // while it is in flight are on screen only with the next one.
    f.camera_input = std::exchange(last_camera_input_, std::nullopt);
    for (const auto& [id, model] : models_)
        if (model.visible && model.gpu_bytes > 0) f.shown_models.push_back(id);
    for (auto& [id, model] : models_)
        if (auto status = std::exchange(model.ready_status, std::nullopt))
            f.ready_statuses.emplace_back(model.ready_epoch, std::move(*status));
    fields_.redraw_requested = false;
}

void NativeRenderer::present_submitted(frame::FrameWork& f) {
    // The GPU has normally finished the frame by now, so the present does not wait for it.
    if (gpu_.surface) gpu_.surface->present();
    gpu_.device.destroy(f.view);
    mark_phase(f, "present");
}

void NativeRenderer::finish_frame(frame::FrameWork& f) {
    ++PRESENTED_FRAMES;
    note_presented_frame(f.start, f.camera_input);
    // The first frame that shows each loading model's geometry, for the load report.
    load::note_geometry_presented(f.shown_models);
    // Every batch a finished model sent was applied before this frame: it is on screen now.
    for (auto& [epoch, status] : f.ready_statuses) emit_ready_status(epoch, status);
    frame_rate_.presented(now());
    meter_idle_ = false;
    publish_telemetry_if_due();
    if (bench_ && MODEL_READY.load() && PENDING_JOBS.load() == 0 && !BENCH_DONE.load()) {
        bench_draws_ += frame_draws(f);
        bench_frame();
    }
    finish_frame_profile(f.profile);
    if (!first_frame_) {
        first_frame_ = true;
        device::note_frame_shown();
        logging::info(LOG_TARGET, "native renderer first frame presented in centre viewport: x=" +
                                      std::to_string(layout_.left) + " width=" +
                                      std::to_string(f.vw) + " height=" + std::to_string(f.vh));
    }
}

bench::DrawCounters NativeRenderer::frame_draws(const frame::FrameWork& f) const {
    bench::DrawCounters d{.frames = 1, .batches = batches_.size(), .groups = instanced_groups_.size()};
    for (std::size_t b = 0; b < batches_.size() && b < f.flat_visible.size(); ++b) {
        if (!f.flat_visible[b]) continue;
        ++d.drawn_batches;
        const NativeGpuBatch& batch = batches_[b];
        for (frame::IndexKind k : {frame::IndexKind::opaque, frame::IndexKind::transparent})
            if (batch.indices[std::size_t(k)]) d.flat_triangles += batch.index_counts[std::size_t(k)] / 3;
    }
    for (std::size_t g = 0; g < instanced_groups_.size() && g < f.group_visible.size(); ++g)
        if (f.group_visible[g]) ++d.drawn_groups;
    return d;
}

namespace testing {

void override_hiz_off(std::optional<bool> off) {
    HIZ_OFF_OVERRIDE = off ? int(*off) : -1;
}

} // namespace testing

} // namespace quovix::native_renderer
