#include "viewer/native_renderer/renderer.hpp"

#include "base/logging/logging.hpp"
#include "base/memory/memory.hpp"
#include "base/runtime/runtime.hpp"
#include "state/panel_state/forwarding.hpp"
#include "state/panel_state/publishers.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/commands.hpp"
#include "state/renderer_settings/store.hpp"
#include "viewer/native_renderer/device/init.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/frame/frame_updates.hpp"
#include "viewer/native_renderer/frame/frame_work.hpp"
#include "viewer/native_renderer/harness.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/entity_sync.hpp"
#include "viewer/native_renderer/scene/fitting.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/scene/scene_shader.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/stats.hpp"
#include "windows/native_panels/layout.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace quovix::native_renderer {

void release_batch(gpu::Device& d, const NativeGpuBatch& b) {
    if (b.vertex_buffer) d.destroy(b.vertex_buffer);
    for (gpu::Buffer i : b.indices)
        if (i) d.destroy(i);
    if (b.position_decode) {
        d.destroy(b.position_decode->bind_group);
        d.destroy(b.position_decode->buffer);
    }
}

namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::init";
constexpr double MIB = 1024.0 * 1024.0;
std::atomic<bool> OIT_UNAVAILABLE_OVERRIDE{false};

std::string_view lost_reason(gpu::DeviceLostReason reason) {
    return reason == gpu::DeviceLostReason::destroyed ? "destroyed" : "unknown";
}

std::uint32_t clamp_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

PassPipelines pass_pipelines(const gpu::VertexPipelines& set) {
    return {set.full, set.compact, set.dictionary};
}

RendererConfig RendererConfig::from_stored(shell::App* app) {
    const renderer_settings::StoredSettings stored = renderer_settings::stored_settings();
    RendererConfig c;
    c.antialiasing = renderer_settings::antialiasing_setting();
    c.edges = renderer_settings::edge_enhancement_setting() == "crease";
    c.shadows_requested = renderer_settings::shadow_setting() == "directional";
    c.ssao_requested = renderer_settings::ambient_occlusion_setting() == "ssao";
    c.backend_setting = renderer_settings::backend_setting();
    c.unlit = stored.unlit;
    c.calm_presentation = stored.color_presentation == "calm";
    c.motion_fps = stored.motion_fps;
    c.surface_zoom = stored.surface_zoom;
    c.shadow_resolution = stored.shadow_resolution;
    c.dark_theme = app ? panel_state::theme_is_dark(*app) : true;
    c.lighting = gpu::LightingSettings::from_saved();
    // The capture switches' camera pose places the start camera. An unreadable or invalid pose
    // file is kept as its error and fails the construction: a capture from the welcome view
    // would otherwise pass with the wrong picture.
    if (auto pose = capture::camera_pose_from_env(); !pose)
        c.start_pose_error = std::move(pose.error());
    else if (*pose)
        c.start_pose = std::move(**pose);
    return c;
}

camera::Camera welcome_camera(std::uint32_t viewport_height, float scale) {
    camera::Camera c;
    c.orthographic = true;
    c.target = {0.0f, 0.0f, 0.0f};
    c.yaw = -std::numbers::pi_v<float> / 2.0f;
    c.pitch = std::numbers::pi_v<float> / 2.0f;
    c.fov_y = camera::DEFAULT_FOV_Y;
    c.distance =
        0.5f *
        (static_cast<float>(std::max<std::uint32_t>(viewport_height, 1)) / std::max(scale, 0.5f)) /
        fitting::TAN_HALF_EMPTY_FOV;
    return c;
}

std::expected<std::unique_ptr<NativeRenderer>, std::string>
NativeRenderer::create(const platform::linux::NativeWindow* window, const layout::Layout& layout,
                       CreateOptions options) {
    std::unique_ptr<NativeRenderer> renderer(new NativeRenderer());
    // On failure the renderer's destructor releases what was made so far.
    if (auto built = renderer->build(window, layout, std::move(options)); !built)
        return std::unexpected(std::move(built.error()));
    return renderer;
}

std::expected<void, std::string> NativeRenderer::build(const platform::linux::NativeWindow* window,
                                                       const layout::Layout& layout,
                                                       CreateOptions options) {
    const auto started = std::chrono::steady_clock::now();
    config_ = std::move(options.config);
    clock_ = std::move(options.clock);
    capture_gate_ = capture::CaptureGate(options.capture_give_up);
    if (harness::bench_enabled()) bench_.emplace();
    app_ = options.app;
    last_telemetry_ = now();
    layout_ = layout;
    fields_.dark_theme = config_.dark_theme;
    fields_.unlit = config_.unlit;
    fields_.color_presentation = config_.calm_presentation ? 1 : 0;
    fields_.surface_zoom = config_.surface_zoom;
    fields_.lighting = {};

    // 1. The GPU.
    auto opened = device::open_gpu(window, options.open);
    if (!opened) return std::unexpected(std::move(opened.error()));
    gpu_ = std::move(*opened);
    queue_ = gpu_.device.queue();
    gpu::Device& d = gpu_.device;
    layout_ = fit_to_device(layout);

    // 2. Video memory.
    init::VideoMemory memory;
    if (auto heaps = gpu_.adapter.memory_heaps()) {
        memory = init::video_memory(*heaps);
        if (auto line = init::video_memory_line(memory)) logging::info(LOG_TARGET, *line);
        {
            std::lock_guard lock(VRAM_PROBE.mutex);
            // Later loads repeat the driver's query through the adapter (any thread may).
            VRAM_PROBE.probe =
                VramProbe{memory.total, memory.budget - std::min(memory.budget, memory.in_use),
                          [adapter = gpu_.adapter]() -> std::optional<VramHeapSums> {
                              auto now = adapter.memory_heaps();
                              if (!now) return std::nullopt;
                              const init::VideoMemory m = init::video_memory(*now);
                              return VramHeapSums{m.total, m.budget, m.in_use};
                          }};
        }
        if (memory.total != 0)
            renderer_settings::configure_auto_residency(double(memory.total) / MIB,
                                                        double(memory.budget) / MIB,
                                                        double(memory.in_use) / MIB);
    }
    // 3.
    logging::info(LOG_TARGET, init::gpu_line(gpu_.adapter.info()));
    // 4.
    install_device_callbacks();

    // 5. Surface format (offscreen: the sRGB format the surfaces usually offer).
    gpu::SurfaceCapabilities caps;
    if (gpu_.surface) {
        caps = gpu_.surface->capabilities(gpu_.adapter);
        auto format = init::choose_surface_format(caps.formats);
        if (!format) return std::unexpected(std::move(format.error()));
        surface_format_ = *format;
        if (caps.alpha_modes.empty())
            return std::unexpected(std::string("native renderer: the window surface offers no "
                                               "alpha mode"));
    } else {
        surface_format_ = gpu::TextureFormat::bgra8_unorm_srgb;
    }

    // 6-8. Effects and the sample count.
    const init::EffectAvailability available =
        init::effect_availability(gpu_.adapter, d.features(), surface_format_);
    edges_ = config_.edges;
    ssao_ = config_.ssao_requested && available.ssao;
    ao_available_ = available.ssao;
    oit_available_ = available.oit && !OIT_UNAVAILABLE_OVERRIDE.load();
    oit_in_use_ = oit_available_;
    msaa_possible_ = {available.color_x4 && available.depth_x4,
                      available.adapter_specific && available.color_x8 && available.depth_x8};
    shadows_ = config_.shadows_requested;
    const init::SampleCount samples =
        init::scene_sample_count(config_.antialiasing, available, surface_format_);
    sample_count_ = samples.count;
    if (samples.warning) logging::warn(LOG_TARGET, *samples.warning);
    if (auto warning = init::ssao_warning(config_.ssao_requested, available))
        logging::warn(LOG_TARGET, *warning);

    // 9. The active renderer.
    renderer_settings::set_active(renderer_settings::ActiveRenderer{
        .backend = std::string(init::BACKEND_NAME),
        .adapter = gpu_.adapter.info().name,
        .memory_mib =
            memory.total ? std::optional<double>(double(memory.total) / MIB) : std::nullopt,
        .setting = config_.backend_setting,
        .antialiasing = sample_count_ == 8   ? "msaa8"
                        : sample_count_ == 4 ? "msaa4"
                                             : "off",
        .edge_enhancement = edges_ ? "crease" : "off",
        .shadows = shadows_ ? "directional" : "off",
        .ambient_occlusion = ssao_ ? "ssao" : "off"});
    if (options.app)
        panel_state::publish_renderer(*options.app, init::BACKEND_NAME, gpu_.adapter.info().name);

    // 10. The surface.
    if (gpu_.surface) {
        surface_config_.usage = gpu::TextureUsage::render_attachment;
        if (caps.usages.has(gpu::TextureUsage::copy_src))
            surface_config_.usage = surface_config_.usage | gpu::TextureUsage::copy_src;
        surface_config_.format = surface_format_;
        surface_config_.present_mode = gpu::PresentMode::auto_vsync;
        if (env_equals("QUOVIX_NATIVE_RENDERER_BENCH", "1")) {
            const auto offers = [&](gpu::PresentMode m) {
                return std::ranges::find(caps.present_modes, m) != caps.present_modes.end();
            };
            surface_config_.present_mode =
                offers(gpu::PresentMode::immediate) ? gpu::PresentMode::immediate
                : offers(gpu::PresentMode::mailbox) ? gpu::PresentMode::mailbox
                                                    : gpu::PresentMode::auto_vsync;
        }
        surface_config_.desired_maximum_frame_latency = 2;
        surface_config_.alpha_mode = caps.alpha_modes.front();
    }
    configure_surface();

    // 11. Targets.
    create_size_targets();
    shadow_side_ = gpu::shadow_map_side(shadows_, config_.shadow_resolution,
                                        d.limits().max_texture_dimension_2d);
    shadow_map_ = gpu::create_shadow_map(d, shadow_side_);
    // The dispatcher re-makes the map only when a shadow command differs from these.
    fields_.shadows_enabled = shadows_;
    fields_.shadow_resolution =
        std::min(config_.shadow_resolution, d.limits().max_texture_dimension_2d);

    // 12. The scene program.
    program_.module = gpu::create_scene_shader_module(d);
    program_.surface_format = surface_format_;
    program_.scene_sample_count = sample_count_;

    // 13. The start camera.
    const std::uint32_t vw = layout_.viewport_width;
    const std::uint32_t vh = layout_.viewport_height();
    if (config_.start_pose_error) return std::unexpected(*config_.start_pose_error);
    if (config_.start_pose) {
        if (auto fits = init::check_start_pose(*config_.start_pose, vw, vh); !fits)
            return std::unexpected(std::move(fits.error()));
        auto posed = camera::Camera::from_pose(*config_.start_pose);
        if (!posed) return std::unexpected(std::move(posed.error()));
        camera_ = *posed;
        logging::info(LOG_TARGET, init::pose_applied_line(*config_.start_pose));
    } else {
        // The empty scene's welcome view: the first model's Begin turns to the start view.
        camera_ = welcome_camera(vh, layout_.scale);
        empty_scene_view_ = true;
    }
    fields_.orthographic = camera_.orthographic;

    // 14-15. Camera buffer, layouts, entity state and bind groups.
    camera_buffer_ = gpu::create_camera_buffer(d);
    camera_layout_ = gpu::create_camera_layout(d);
    shadow_layout_ = gpu::create_shadow_scene_state_layout(d);
    state_entries_ = gpu::INITIAL_STATE_ENTRIES;
    state_buffer_ = gpu::create_state_buffer(d, state_entries_);
    create_effect_objects();
    rebuild_camera_bind_groups();
    program_.pipeline_layout = gpu::create_scene_pipeline_layout(d, camera_layout_);
    program_.shadow_layout = gpu::create_shadow_pipeline_layout(d, shadow_layout_);
    environment_ =
        native_surface::environment_pipeline(d, camera_layout_, surface_format_, sample_count_);
    write_camera_uniform(vh ? float(vw) / float(vh) : 1.0f);

    // 16. The stored appearance; an absent, unreadable or refused one leaves the default.
    if (options.app) {
        if (auto state = panel_state::shared_state(*options.app)) {
            const auto value = state->with_hub(
                [](panel_state::StateHub& hub) { return hub.value_ptr("native.appearance"); });
            if (value) (void)apply_appearance(*value);
        }
    }
    // The hub's walk settings, else how the last renderer walked (walk_frame.cpp).
    start_walk();

    // 17. Pipeline sets in table order, the overlay vertices after the overlay set.
    const std::span<const gpu::PipelineSetSpec> table = gpu::scene_pipeline_table();
    for (const gpu::PipelineSetSpec& spec : table.first(table.size() - 1)) {
        sets_[std::string(spec.label)] = gpu::create_pipeline_set(d, program_, spec);
        if (spec.label == "native renderer overlay pipeline")
            overlay_vertices_ = gpu::create_overlay_vertex_buffer(d);
    }
    oit_overlay_lines_ = gpu::create_oit_overlay_lines(d, program_);
    // The BCF bitmap planes, drawn in the main pass at the scene's sample count.
    bitmaps_ = native_bitmap::Renderer(d, camera_layout_, surface_format_, sample_count_);
    // The point clouds, drawn in the main pass at the scene's sample count.
    points_ = native_points::Renderer(d, camera_layout_, surface_format_, sample_count_);
    points_.resize(d, layout_.width, layout_.height);
    // The screen overlays' objects, once for the renderer's life.
    auto gizmo = native_gizmo::Gpu::create(d, queue_, surface_format_);
    if (!gizmo) return std::unexpected("native renderer: " + gizmo.error());
    gizmo_ = std::move(*gizmo);
    // The text overlay draws into the frame's own format; without it the scene still draws.
    if (auto text = ::quovix::native_text::Renderer::create(d, queue_, surface_format_))
        text_overlay_.emplace(std::move(*text));
    else
        logging::error(LOG_TARGET, "native text overlay unavailable: " + text.error());
    // The empty scene's lettering, for the start layout, theme and language.
    refresh_welcome();

    // 18.
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    logging::info(LOG_TARGET, init::resources_ready_line({.elapsed_ms = elapsed_ms,
                                                          .sample_count = sample_count_,
                                                          .edges = edges_,
                                                          .shadows = shadows_,
                                                          .shadow_side = shadow_side_,
                                                          .ao = ssao_,
                                                          .viewport_width = vw,
                                                          .viewport_height = vh,
                                                          .oit = oit_available_}));

    // 20. Visibility.
    visibility_ = native_visibility::Visibility::create(d, init::visibility_side(vw, vh));
    sets_[std::string(table.back().label)] = gpu::create_pipeline_set(d, program_, table.back());

    // 21.
    logging::info(LOG_TARGET, std::string("native renderer startup theme: ") +
                                  (fields_.dark_theme ? "dark" : "light"));

    // The spill reader: without its thread nothing evicted comes back, yet the renderer draws
    // what stays resident.
    native_residency::ReadFn read = options.residency_read
                                        ? std::move(options.residency_read)
                                        : native_residency::ReadFn(native_residency::read_checked);
    if (auto reader = native_residency::Reader::create(std::move(read)))
        reader_ = std::move(*reader);
    else
        logging::error(LOG_TARGET, reader.error());

    // 22. The mouse bindings and the markup document the hub holds, so that a renderer made
    // again after a lost device goes on with the user's bindings and the open markup.
    if (options.app) {
        if (auto state = panel_state::shared_state(*options.app)) {
            auto [mouse, markup] = state->with_hub([](panel_state::StateHub& hub) {
                return std::pair{hub.value_ptr("input.mouse"), hub.value_ptr("markup")};
            });
            if (mouse) fields_.mouse_bindings = std::move(mouse);
            if (markup) apply_markup(*markup);
        }
    }

    // 23.
    index_ = entities::shared_entity_index();
    fields_.cull = culling::CullSettings::from_env();
    // Orbit and zoom turn about what the cursor points at.
    install_pixel_ray_cast();
    return {};
}

void NativeRenderer::install_device_callbacks() {
    gpu_.device.set_device_lost_callback([](gpu::DeviceLostReason reason, std::string_view msg) {
        logging::error(LOG_TARGET, "native renderer: graphics device lost (" +
                                       std::string(lost_reason(reason)) + "): " + std::string(msg));
        DEVICE_LOST = true;
    });
    gpu_.device.set_uncaptured_error_handler([](const gpu::Error& error) {
        if (error.type == gpu::ErrorType::out_of_memory) {
            GPU_OUT_OF_MEMORY = true;
            DEVICE_LOST = true;
            std::lock_guard lock(CANCEL_FLAGS.mutex);
            for (const RunningLoad& load : CANCEL_FLAGS.loads)
                if (load.cancel) *load.cancel = true;
        }
        logging::error(LOG_TARGET, "native renderer: uncaptured error of the GPU abstraction: " +
                                       error.message);
    });
}

gpu::Extent3d NativeRenderer::frame_size() const {
    return {std::max<std::uint32_t>(layout_.width, 1), std::max<std::uint32_t>(layout_.height, 1),
            1};
}

void NativeRenderer::configure_surface() {
    const gpu::Extent3d size = frame_size();
    if (gpu_.surface) {
        surface_config_.width = size.width;
        surface_config_.height = size.height;
        gpu_.surface->configure(gpu_.device, surface_config_);
        return;
    }
    if (offscreen_) gpu_.device.destroy(offscreen_);
    offscreen_ = gpu_.device.create_texture(
        {.label = "native offscreen frame",
         .size = size,
         .format = surface_format_,
         .usage = gpu::TextureUsage::render_attachment | gpu::TextureUsage::copy_src});
}

bool NativeRenderer::surface_behind_layout() const {
    if (!gpu_.surface) return false;
    const std::optional<gpu::SurfaceConfiguration> in_use = gpu_.surface->configuration();
    const gpu::Extent3d want = frame_size();
    return in_use && (in_use->width != want.width || in_use->height != want.height);
}

void NativeRenderer::create_size_targets() {
    gpu::Device& d = gpu_.device;
    const std::uint32_t w = layout_.width;
    const std::uint32_t h = layout_.height;
    single_depth_ = gpu::create_depth_view(d, w, h, 1);
    scene_depth_ = gpu::create_depth_view(d, w, h, sample_count_);
    msaa_color_ = gpu::create_msaa_color_view(d, w, h, surface_format_, sample_count_);
    ao_targets_ =
        gpu::create_ao_targets(d, layout_.viewport_width, layout_.viewport_height(), ssao_);
    entity_ids_ = gpu::create_entity_id_target(d, w, h);
    pick_depth_ = gpu::create_pick_depth_view(d, w, h);
    points_.resize(d, w, h);
}

void NativeRenderer::release_size_targets() {
    gpu::Device& d = gpu_.device;
    for (gpu::TextureView v : {single_depth_, scene_depth_, ao_targets_.geometry, ao_targets_.depth,
                               entity_ids_.view, pick_depth_})
        if (v) d.destroy(v);
    if (msaa_color_) d.destroy(*msaa_color_);
    if (entity_ids_.texture) d.destroy(entity_ids_.texture);
    single_depth_ = scene_depth_ = pick_depth_ = {};
    msaa_color_.reset();
    ao_targets_ = {};
    entity_ids_ = {};
}

void NativeRenderer::rebuild_camera_bind_groups() {
    gpu::Device& d = gpu_.device;
    if (camera_group_) d.destroy(camera_group_);
    if (shadow_group_) d.destroy(shadow_group_);
    camera_group_ =
        gpu::create_camera_bind_group(d, camera_layout_, camera_buffer_, state_buffer_,
                                      shadow_map_.view, shadow_map_.sampler, ao_filtered_view_);
    shadow_group_ =
        gpu::create_shadow_scene_state_bind_group(d, shadow_layout_, camera_buffer_, state_buffer_);
}

NativeRenderer::~NativeRenderer() {
    {
        // The probe's query holds the adapter, and with it the GPU instance: it must not outlive
        // the renderer that installed it (the figures it last read stay).
        std::lock_guard lock(VRAM_PROBE.mutex);
        if (VRAM_PROBE.probe) VRAM_PROBE.probe->query = nullptr;
    }
    if (!gpu_.device) return;
    gpu::Device& d = gpu_.device;
    d.poll(true);
    for (NativeGpuBatch& b : batches_) release_batch(d, b);
    for (const InstancedGpuGroup& g : instanced_groups_) release_instanced_group(d, g);
    for (const CoarseModelGroup& g : coarse_groups_) release_coarse_group(d, g);
    visibility_.release(d);
    bitmaps_.release(d);
    points_.release(d);
    release_effect_objects();
    release_size_targets();
    if (offscreen_) d.destroy(offscreen_);
    // The surface goes before the device it was configured with.
    gpu_.surface.reset();
}

std::chrono::steady_clock::time_point NativeRenderer::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

layout::Layout NativeRenderer::fit_to_device(const layout::Layout& layout) const {
    const std::uint32_t limit = gpu_.device.limits().max_texture_dimension_2d;
    const layout::Layout fitted = layout::fit_to_texture_limit(layout, limit);
    if (fitted == layout) return fitted;
    // A window system may keep the surface at the window's size whatever is asked (X11 does),
    // so the window itself is asked to shrink to what the device draws; once per size.
    static std::atomic<std::uint64_t> asked{0};
    const std::uint64_t size = (std::uint64_t{layout.width} << 32) | layout.height;
    if (asked.exchange(size) == size) return fitted;
    logging::warn(LOG_TARGET, "native renderer: the window (" + std::to_string(layout.width) + "x" +
                                  std::to_string(layout.height) +
                                  ") is larger than the graphics device draws; shrinking it to " +
                                  std::to_string(fitted.width) + "x" +
                                  std::to_string(fitted.height));
    if (auto window = layout::viewer_window())
        runtime::post_main([window, to = layout::WindowSize{fitted.width, fitted.height}] {
            if (window->unmaximize) (void)window->unmaximize();
            if (window->set_inner_size) (void)window->set_inner_size(to);
        });
    return fitted;
}

void NativeRenderer::resize(const layout::Layout& requested) {
    // A frame in flight holds a texture of the surface and targets of the old size: the resize
    // waits for its present (present_frame applies it) instead of waiting for the GPU here.
    if (in_flight_) {
        pending_resize_ = requested;
        return;
    }
    pending_resize_.reset();
    const layout::Layout layout = fit_to_device(requested);
    // The window relays its size whenever a panel settles, mostly unchanged. Rebuilding the
    // targets and the lettering for the same size would only queue uploads, and before the
    // first frame nothing recycles them: each repeat held another 20 MB.
    if (layout == layout_) return;
    layout_ = layout;
    // A minimised window keeps its surface and targets; frames wait for a drawable area.
    if (layout.width == 0 || layout.height == 0) return;
    refresh_welcome();
    // With nothing loaded the welcome view keeps one world unit to a logical pixel, unless a
    // start pose fixed the camera.
    if (models_.empty() && !config_.start_pose) {
        camera_ = welcome_camera(layout_.viewport_height(), layout_.scale);
        fields_.orthographic = true;
        empty_scene_view_ = true;
    }
    configure_surface();
    release_effect_objects();
    release_size_targets();
    create_size_targets();
    create_effect_objects();
    // The camera group binds the ambient-occlusion result of the new size.
    rebuild_camera_bind_groups();
    update_effect_memory();
}

void NativeRenderer::publish_telemetry_if_due() {
    const auto at = now();
    if (at - last_telemetry_ < std::chrono::seconds(1)) return;
    const std::optional<std::uint32_t> fps = frame_rate_.fps();
    last_telemetry_ = at;
    bool visible = false;
    {
        std::lock_guard lock(layout::PANEL_VISIBILITY.mutex);
        visible = layout::PANEL_VISIBILITY.record.telemetry_visible;
    }
    if (!visible || app_ == nullptr) return;

    // What the models hold, whatever is resident at the moment: eviction under a budget must
    // not make the count jump. Under a budget the bytes are what the residency pass keeps.
    std::uint64_t triangles = 0;
    std::uint64_t payload = 0;
    for (const auto& [id, info] : models_) {
        triangles += info.triangles + info.unmaterialized_triangles;
        payload += info.gpu_bytes;
    }
    if (native_residency::residency_budget_bytes() != 0)
        payload = native_residency::RESIDENT_PAYLOAD.load(std::memory_order_relaxed);
    panel_state::set_shared(*app_, "renderer.residency", native_residency::residency_stats(),
                            panel_state::HUB_ORIGIN);
    const std::optional<std::uint64_t> resident = memory::process_resident_bytes();
    panel_state::publish_telemetry(*app_,
                                   {.fps = fps,
                                    // Idle before the first frame, and while the scene is static:
                                    // a stale rate would read as a slow viewer.
                                    .idle = !first_frame_ || meter_idle_,
                                    .triangles = triangles,
                                    .gpu_mb = clamp_u32(payload >> 20),
                                    .process_mb = resident ? clamp_u32(*resident >> 20) : 0});
}

bool NativeRenderer::wants_continuous_frames() {
    const bool capture = capture::capture_path().has_value();
    const std::uint64_t pending = PENDING_JOBS.load();
    const bool done = BENCH_DONE.load();
    // A capture that waits for a model no load will bring (a failed one) or for a viewport the
    // layout never gives needs frames to reach its give-up time.
    return frame::wants_continuous_frames({.walk_in_motion = walk_.in_motion(),
                                           .point_check_running = point_check_.has_value(),
                                           .effects_paused = effects_pause_.paused(),
                                           .soak_configured = harness::soak_test_duration().has_value(),
                                           .model_ready = MODEL_READY.load(),
                                           .pending_jobs = pending,
                                           .bench_done = done,
                                           .bench_configured = harness::bench_enabled(),
                                           .capture_configured = capture}) ||
           (capture && !done && pending == 0) || residency_pending_ || waiting_for_window_;
}

void NativeRenderer::add_batch(NativeGpuBatch batch, std::span<const Slot> slots) {
    models_.try_emplace(batch.model_id);
    // The scene's extent grows as with a packed batch; the intake's callers place the camera.
    if (batch.vertex_buffer) (void)extend_bounds(batch.model_id, batch.box.min, batch.box.max);
    if (batch.vertex_buffer && resident_total_) *resident_total_ += batch.payload_bytes;
    batches_.push_back(std::move(batch));
    register_entities(slots);
    fields_.redraw_requested = true;
}

std::optional<Slot> NativeRenderer::resolve_slot(ElementPair element) const {
    return index_->read()->slot_in(element.model, element.local);
}

CameraPoseV1 NativeRenderer::camera_to_pose() const {
    return camera_.to_pose(layout_.viewport_width, layout_.viewport_height());
}

OpResult NativeRenderer::camera_from_pose(const CameraPoseV1& pose) {
    auto posed = camera::Camera::from_pose(pose);
    if (!posed) return std::unexpected(std::move(posed.error()));
    camera_ = *posed;
    fields_.orthographic = camera_.orthographic;
    return {};
}

std::vector<Slot> NativeRenderer::entity_slots(const EntityCommand& command) {
    resolved_entities_.reset();
    const auto sent = entities::command_of(command);
    if (!sent) return {};
    resolved_entities_ = entities::entity_command_to_slots(*index_->read(), *sent, command.model);
    return std::visit(
        [](const auto& c) -> std::vector<Slot> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, entities::IsolateResolved>)
                return c.slots;
            else if constexpr (requires { c.ids; })
                return std::vector<Slot>(c.ids.begin(), c.ids.end());
            else
                return {};
        },
        *resolved_entities_);
}

std::uint64_t NativeRenderer::entity_count() const {
    return index_->read()->entities().size();
}

void NativeRenderer::apply_entity_slots(const EntityCommand&, std::span<const Slot>) {
    if (!resolved_entities_) return;
    entity_state_.apply(*resolved_entities_);
    resolved_entities_.reset();
    // Hides and isolations made by command are counted like those that come from the hub.
    ENTITY_HIDDEN.store(static_cast<std::uint64_t>(std::ranges::count_if(
                            entity_state_.words(),
                            [](std::uint32_t w) { return (w & entity_sync::NOT_DRAWN_BITS) != 0; })),
                        std::memory_order_relaxed);
}

OpResult NativeRenderer::apply_appearance(const nlohmann::json& appearance) {
    if (auto applied = native_surface::apply_appearance(surface_, appearance); !applied)
        return std::unexpected(std::move(applied.error()));
    // The texels travel with the entity state.
    entity_state_dirty_ = true;
    return {};
}

bool NativeRenderer::has_modal() const {
    return quovix::native_panels::has_modal();
}

bool NativeRenderer::dismiss_transient() {
    return app_ && quovix::native_panels::dismiss_transient(*app_);
}

void NativeRenderer::set_lighting(const LightingSettings& lighting) {
    config_.lighting = gpu::LightingSettings::environment(
        lighting.lighting, lighting.sun, lighting.exposure, lighting.shadow_softness);
}

void NativeRenderer::set_clip_box(const Bounds& box, float margin) {
    section_.set_selection_box(
        {box.min[0], box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]}, margin);
}

void NativeRenderer::set_clip_margin(float margin) {
    if (section_.selection_box) section_.selection_box->margin = std::max(margin, 0.0f);
}

namespace testing {

void override_oit_unavailable(bool unavailable) {
    OIT_UNAVAILABLE_OVERRIDE = unavailable;
}

} // namespace testing

} // namespace quovix::native_renderer
