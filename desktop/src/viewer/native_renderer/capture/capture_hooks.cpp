// The frame's capture hooks: the pending BCF capture and screenshot, and the scripted capture of
// the capture switch, each from the image the frame has just submitted.
#include "base/logging/logging.hpp"
#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/capture/capture.hpp"
#include "viewer/native_renderer/capture/readback.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/stats.hpp"
#include "viewer/native_vertex/native_vertex.hpp"
#include "state/panel_state/forwarding.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <cstdio>

namespace quovix::native_renderer {
namespace {

using Json = nlohmann::json;

// Moves the value into an immutable object behind a shared pointer, the form the JsonPtr fields of
// ReportInputs and the BCF answer take, so passing it on copies a pointer and not the JSON tree.
std::shared_ptr<const Json> shared(Json value) {
    return std::make_shared<const Json>(std::move(value));
}

// A missing memory size is written as an explicit null, so the memoryMib key is present either
// way. The Json wrappers give both arms of the conditional one type.
Json active_renderer_json(const renderer_settings::ActiveRenderer& a) {
    // The braces become a JSON object only because every element is a pair that starts with a
    // string; an entry of any other shape would turn the whole value into an array.
    return {{"backend", a.backend},
            {"adapter", a.adapter},
            {"memoryMib", a.memory_mib ? Json(*a.memory_mib) : Json(nullptr)},
            {"setting", a.setting},
            {"antialiasing", a.antialiasing},
            {"edgeEnhancement", a.edge_enhancement},
            {"shadows", a.shadows},
            {"ambientOcclusion", a.ambient_occlusion}};
}

} // namespace

// Reads only the viewport rectangle of the current layout out of the frame's image, and blocks
// until the GPU has delivered it. The layout must still be the one the image was drawn with, or
// the rectangle cuts out the wrong part.
std::expected<capture::RgbImage, std::string>
NativeRenderer::read_viewport_rgb(gpu::Texture image) {
    return capture::read_viewport_rgb(gpu_.device, image, layout_.viewport());
}

// Serves the waiting requests from one and the same image, each with its own readback. The
// scripted capture comes last because capture_frame may set the camera from the pose file; run
// earlier, it would make the camera recorded in a BCF reply differ from the picture sent with it.
void NativeRenderer::capture_hooks(gpu::Texture image) {
    if (fields_.pending_bcf_capture) {
        command::BcfCapture request = std::move(*fields_.pending_bcf_capture);
        // Moving out of the optional leaves it engaged, so without the reset the next frame would
        // enter this branch again with an emptied request.
        fields_.pending_bcf_capture.reset();
        (void)request.answer.send(bcf_capture_reply(image));
    }
    if (fields_.pending_screenshot) {
        command::Screenshot request = std::move(*fields_.pending_screenshot);
        fields_.pending_screenshot.reset();
        // The result is logged first and then moved into the answer, so the requester gets the
        // same error text as the log. A failure ends this request; it is not tried again on a
        // later frame.
        auto info = write_screenshot(image, request.path);
        if (info)
            logging::info(capture::LOG_TARGET, "native screenshot: " + std::to_string(info->width) +
                                                   "x" + std::to_string(info->height) +
                                                   " viewport written to " + info->path);
        else
            logging::error(capture::LOG_TARGET, "native screenshot failed: " + info.error());
        (void)request.answer.send(std::move(info));
    }
    capture_frame(image);
}

// Runs readback, PNG encoding and file replacement in turn and stops at the first failure, passing
// on that step's text. Nothing touches the disk until the whole PNG is in memory, so a failed
// readback or encoding leaves an existing file at the path as it was.
std::expected<ScreenshotInfo, std::string>
NativeRenderer::write_screenshot(gpu::Texture image, const std::string& path) {
    auto rgb = read_viewport_rgb(image);
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    auto png = capture::encode_png_rgb(rgb->width, rgb->height, rgb->bytes);
    if (!png) return std::unexpected(std::move(png.error()));
    if (auto written = capture::replace_file(path, *png); !written)
        return std::unexpected(std::string(capture::SCREENSHOT_SAVE_FAILED) + written.error());
    return ScreenshotInfo{path, rgb->width, rgb->height};
}

// None means that no alpha is recorded for the slot, which differs from a recorded alpha of 255;
// the BCF reply then keeps its own default of 255.
std::optional<std::uint8_t> NativeRenderer::slot_opacity(Slot slot) const {
    const auto& alphas = entity_state_.alphas();
    if (auto it = alphas.find(slot); it != alphas.end()) return it->second;
    return std::nullopt;
}

// Builds the viewpoint from the renderer's present state, so it must run before anything moves the
// camera or changes the section after the image was drawn. A failed readback or encoding returns
// its error before any of that state is collected.
std::expected<SharedJson, std::string> NativeRenderer::bcf_capture_reply(gpu::Texture image) {
    auto rgb = read_viewport_rgb(image);
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    auto png = capture::encode_png_rgb(rgb->width, rgb->height, rgb->bytes);
    if (!png) return std::unexpected(std::move(png.error()));

    capture::BcfReplyInputs in;
    in.camera = camera_to_pose();
    // The pose carries the size of the picture itself, so that camera and PNG agree on the aspect
    // ratio.
    in.camera.viewport = {rgb->width, rgb->height};
    in.origin = federation_origin();
    // The robust box wins over the full scene bounds when there is one; with neither, the bounds
    // held by the camera are used to resolve the section.
    const std::optional<camera::Bounds> bounds = robust_box_ ? robust_box_ : scene_bounds_;
    const section::ResolvedSection resolved =
        section_.resolve(bounds ? bounds : camera_.scene_bounds);
    // An inactive plane or box stays unset and its key is left out of the reply, so a reader can
    // tell no clipping from a plane of zeros.
    if (resolved.flags & section::PLANE_ACTIVE) in.plane = resolved.plane;
    if (resolved.flags & section::BOX_ACTIVE)
        in.clip_box = std::array<Vec3, 2>{
            Vec3{resolved.box_min[0], resolved.box_min[1], resolved.box_min[2]},
            Vec3{resolved.box_max[0], resolved.box_max[1], resolved.box_max[2]}};
    // The viewpoint's lines: the BCF lines shown, then the ends of every segment of the finished
    // measurements and of the markup items, so that what the user drew travels with it.
    in.lines.assign(bcf_lines_.begin(), bcf_lines_.end());
    // The list is flat: points 0 and 1 form the first segment, 2 and 3 the second, so two segments
    // add four points. Both ends must be pushed together, or every later pair would shift by one.
    for (const native_measure::Drawing& drawing : measure_.drawings)
        for (const native_measure::Segment& s : drawing.lines) {
            in.lines.push_back(s[0]);
            in.lines.push_back(s[1]);
        }
    for (const native_markup::Item& item : markup_.document.items)
        for (const native_markup::Segment& s : item.segments()) {
            in.lines.push_back(s.first);
            in.lines.push_back(s.second);
        }
    // Only a view of the PNG is stored, so the local png has to outlive the bcf_reply call at the
    // end.
    in.png = *png;
    for (const native_bitmap::Bitmap& b : bitmaps_.bitmaps())
        in.bitmaps.push_back(native_bitmap::bitmap_to_json(b).dump());

    // The colour map and the model registry under the hub lock, then the slots under the
    // entity index's read lock.
    std::vector<std::pair<std::int64_t, std::uint32_t>> colours;
    // Runs parallel to colours: elements[i] is the element that colours[i] refers to, or none when
    // its id resolves to none.
    std::vector<std::optional<ElementPair>> elements;
    const std::shared_ptr<panel_state::SharedState> hub =
        app_ ? panel_state::shared_state(*app_) : panel_state::shared_state();
    // Without a hub both lists stay empty and the reply has an empty colour list; the capture
    // itself still succeeds.
    if (hub)
        hub->with_hub([&](panel_state::StateHub& h) {
            // The three channels are packed as 0xRRGGBB: red 255, green 128, blue 0 gives
            // 0xFF8000.
            for (const auto& [id, rgb8] : h.colour_overrides()) {
                colours.emplace_back(id, std::uint32_t{rgb8[0]} << 16 |
                                             std::uint32_t{rgb8[1]} << 8 | rgb8[2]);
            }
            // Gives the reply ascending keys whatever order the overrides are iterated in. It has
            // to happen before elements is filled, since the two lists are matched by position.
            std::ranges::sort(colours);
            elements.reserve(colours.size());
            for (const auto& c : colours)
                elements.push_back(panel_state::renderer_element(h.models(), c.first));
        });
    in.colors.reserve(colours.size());
    {
        // Taken after the hub callback has returned, so the hub lock and the index lock are not
        // held together here.
        const auto index = index_->read();
        for (std::size_t i = 0; i < colours.size(); ++i) {
            // Opaque unless the id resolves to an element, the element to a slot and the slot to a
            // recorded alpha; a gap anywhere in that chain keeps the colour entry with opacity
            // 255.
            std::uint8_t opacity = 255;
            if (elements[i])
                if (auto slot = index->slot_in(elements[i]->model, elements[i]->local))
                    if (auto alpha = slot_opacity(*slot)) opacity = *alpha;
            in.colors.push_back({colours[i].first, colours[i].second, opacity});
        }
    }
    return shared(capture::bcf_reply(in));
}

// Copies the state as it is at the call. The width and height are those of the image read back,
// while the window size is taken from the configured surface, or from the layout when there is no
// surface.
capture::ReportInputs NativeRenderer::capture_report_inputs(std::uint32_t width,
                                                            std::uint32_t height) const {
    capture::ReportInputs in;
    if (auto active = renderer_settings::active()) in.gpu = shared(active_renderer_json(*active));
    in.scale_factor = layout_.scale;
    in.width = width;
    in.height = height;
    in.window_width = gpu_.surface ? surface_config_.width : layout_.width;
    in.window_height = gpu_.surface ? surface_config_.height : layout_.height;
    in.pose = camera_to_pose();
    // The camera's pose is given the captured image's size, so that the recorded pose belongs to
    // that picture.
    in.pose.viewport = {width, height};
    in.eye = camera_.eye();
    in.target = camera_.target;
    in.yaw = camera_.yaw;
    in.pitch = camera_.pitch;
    in.distance = camera_.distance;
    in.orthographic = fields_.orthographic;
    in.fov_y = camera_.fov_y;
    in.sample_count = sample_count_;
    in.crease_edges = edges_;
    in.shadows = shadows_;
    // Zero stands for shadows switched off, even though the configuration still holds a
    // resolution.
    in.shadow_map_size = shadows_ ? config_.shadow_resolution : 0;
    in.shadow_radius_scale = config_.lighting.shadow_radius;
    in.ambient_occlusion = ssao_;
    in.light_direction = config_.lighting.direction;
    in.ambient = config_.lighting.ambient;
    in.diffuse = config_.lighting.diffuse;
    in.exposure = config_.lighting.exposure;
    in.softness = config_.lighting.softness;
    in.surface_zoom = fields_.surface_zoom;
    in.index_uploads = shared(native_index::stats());
    in.vertex_uploads = shared(native_vertex::stats());
    in.chunk_uploads = shared(native_chunks::stats());
    in.residency = shared(native_residency::residency_stats());
    const std::optional<camera::Bounds> bounds = robust_box_ ? robust_box_ : scene_bounds_;
    const section::ResolvedSection resolved = section_.resolve(bounds);
    in.section_flags = resolved.flags;
    in.plane = resolved.plane;
    in.box_min = resolved.box_min;
    in.box_max = resolved.box_max;
    // The totals cover all loaded models. The paths are appended in the iteration order of
    // models_, which therefore has to be by ascending id, as ReportInputs promises.
    for (const auto& [id, model] : models_) {
        in.triangles += model.triangles;
        in.gpu_bytes += model.gpu_bytes;
        in.models.push_back(model.path);
    }
    in.flat_batches = batches_.size();
    in.instanced_groups = scene_geometry_.instanced.size();
    return in;
}

// Runs each frame but returns at once unless a capture path is set and nothing has finished yet.
// Past that, the gate decides; setting BENCH_DONE is what ends the attempts, so every final
// outcome below, good or bad, sets it.
void NativeRenderer::capture_frame(gpu::Texture image) {
    const std::optional<std::string> path = capture::capture_path();
    if (!path || BENCH_DONE.load()) return;

    capture::GateInputs in;
    in.now = now();
    in.model_ready = MODEL_READY.load();
    in.pending_jobs = PENDING_JOBS.load();
    in.residency_pending = residency_pending_;
    in.viewport_width = layout_.viewport_width;
    in.viewport_height = layout_.viewport_height();
    // camera_pose_from_env reads the file again at each call, so this condition keeps frames from
    // touching the disk while models load and once the gate no longer wants the pose.
    if (in.model_ready && in.pending_jobs == 0 && capture_gate_.pose_wanted()) {
        // An unreadable or invalid pose file is ignored here; the start reported it.
        auto pose = capture::camera_pose_from_env();
        if (pose && *pose) in.pose = std::move(**pose);
    }
    const capture::GateDecision decision = capture_gate_.step(in);
    // The pose is dereferenced unchecked, so the gate may ask for it only when the inputs held
    // one. The image was submitted before this point, so the new camera shows only in later
    // frames.
    if (decision.apply_pose) (void)camera_from_pose(*in.pose);
    switch (decision.step) {
    case capture::GateStep::wait:
        return;
    case capture::GateStep::give_up:
        logging::error(capture::LOG_TARGET,
                       std::string(capture::GAVE_UP_PREFIX) + capture_gate_.give_up_reason());
        // Stops the waiting for good; otherwise the gate would be asked again on every following
        // frame.
        BENCH_DONE = true;
        return;
    case capture::GateStep::capture:
        break;
    }

    auto rgb = read_viewport_rgb(image);
    if (!rgb) {
        logging::error(capture::LOG_TARGET, "native capture: " + rgb.error());
        return; // the next frame tries again
    }
    // The image is written before the report, so a report from this run implies that its image is
    // complete. A failed write is final, unlike a failed readback, which leaves BENCH_DONE unset.
    if (auto written = capture::replace_file(*path, capture::ppm_bytes(*rgb)); !written) {
        logging::error(capture::LOG_TARGET,
                       "native capture: write " + *path + " failed: " + written.error());
        BENCH_DONE = true;
        return;
    }
    // The suffix is appended, not substituted: "view.ppm" gets the report "view.ppm.json".
    const std::string report_path = *path + ".json";
    const std::string text = capture::report_text(
        capture::capture_report(capture_report_inputs(rgb->width, rgb->height)));
    // A view into text, which must stay alive and unchanged until replace_file has returned.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    if (auto written = capture::replace_file(report_path, bytes); written)
        logging::info(capture::LOG_TARGET,
                      "native capture: " + std::to_string(rgb->width) + "x" +
                          std::to_string(rgb->height) + ", " + std::to_string(sample_count_) +
                          "x MSAA written to " + *path + " (+ " + report_path + ")");
    else
        logging::error(capture::LOG_TARGET,
                       "native capture: write " + report_path + " failed: " + written.error());
    // Set even when the report could not be written, since the image is already in place.
    BENCH_DONE = true;
}

} // namespace quovix::native_renderer

namespace quovix::native_renderer {
namespace {

// The benchmark's start camera from a world pose file: the federation origin taken off its eye
// and target in double precision, so a georeferenced pose lands in the renderer's local frame.
std::expected<camera::Camera, std::string> bench_world_pose(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string("read ") + path + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    auto pose = camera_pose_from_text(text.str());
    if (!pose) return std::unexpected(pose.error());
    // The subtraction is done in double and only the small difference is narrowed: an eye
    // coordinate of 500010.5 with an origin of 500000.25 becomes 10.25. Without an origin the pose
    // is taken as already local.
    if (const auto origin = federation_origin()) {
        for (int i = 0; i < 3; ++i) {
            pose->eye[i] = static_cast<float>(double(pose->eye[i]) - (*origin)[i]);
            pose->target[i] = static_cast<float>(double(pose->target[i]) - (*origin)[i]);
        }
    }
    return camera::Camera::from_pose(*pose);
}

} // namespace

// Moves the camera only once a model is ready and no job is pending, so the orbit's clock does not
// run during loading; after BENCH_DONE the camera is left alone.
void NativeRenderer::bench_camera() {
    if (!bench_ || !MODEL_READY.load() || PENDING_JOBS.load() != 0 || BENCH_DONE.load()) return;
    // The name is a string_view, which does not promise a terminating zero, so it is copied into a
    // string for getenv. The returned pointer refers to the environment, not to that temporary.
    const char* rate_text = std::getenv(std::string(bench::RADIANS_PER_SECOND_ENV).c_str());
    const auto rate = bench::timed_orbit_rate(
        rate_text ? std::optional<std::string_view>(rate_text) : std::nullopt);
    if (!rate) {
        // Without a rate the camera turns one step per call, so the angle reached depends on the
        // number of frames and not on time.
        camera_.orbit(bench::orbit_step(), 0.0f);
        return;
    }
    // Start time and start camera are fixed once, on the first frame that gets here, and the start
    // camera comes from the pose file when one is named.
    if (!bench_orbit_) {
        camera::Camera base = camera_;
        if (const char* pose_path = std::getenv(std::string(bench::WORLD_POSE_ENV).c_str())) {
            auto based = bench_world_pose(pose_path);
            if (!based) {
                // The orbit starts on a later frame, once the file reads.
                logging::error(bench::LOG_TARGET, "native bench world pose: " + based.error());
                return;
            }
            base = *based;
        }
        bench_orbit_ = BenchOrbit{now(), base, *rate, rate_text};
    }
    // The yaw is computed from the start each time instead of being added up, so it depends on the
    // elapsed time alone and rounding does not build up: at 0.5 radians per second, 4 seconds give
    // the start yaw plus 2.0 on a slow machine and a fast one alike.
    const double elapsed = std::chrono::duration<double>(now() - bench_orbit_->start).count();
    camera_ = bench_orbit_->base;
    camera_.yaw = bench_orbit_->base.yaw + static_cast<float>(elapsed * bench_orbit_->rate);
}

// Feeds the time of a presented frame to the benchmark, which answers with at most one event. It
// dereferences bench_ unchecked, so it may be called only while a benchmark exists.
void NativeRenderer::bench_frame() {
    switch (bench_->presented(now())) {
    case bench::BenchState::Event::none:
        return;
    case bench::BenchState::Event::measurement_started: {
        logging::info(bench::LOG_TARGET, bench_->warmup_line());
        // The draw counts start with the measured frames; the residency counters only grow.
        bench_draws_ = {};
        if (auto zoom = bench::zoom_factor()) camera_.distance *= static_cast<float>(*zoom);
        std::vector<float> radii;
        radii.reserve(batches_.size());
        for (const NativeGpuBatch& b : batches_) radii.push_back(b.radius);
        // The distance is read after the zoom factor has been applied, so the logged line
        // describes the measured view.
        logging::info(bench::LOG_TARGET,
                      bench::radius_line(std::move(radii), camera_.distance, camera_.target));
        return;
    }
    case bench::BenchState::Event::finished:
        break;
    }
    bench::FinishFacts facts;
    facts.batches = batches_.size();
    facts.groups = scene_geometry_.instanced.size();
    for (const auto& [id, model] : models_) facts.gpu_bytes += model.gpu_bytes;
    facts.cull = culling::debug_text(fields_.cull);
    // Only batches and groups that hold their geometry now count as resident, whereas gpu_bytes
    // above sums the models' totals regardless of residency.
    for (const NativeGpuBatch& b : batches_)
        if (b.vertex_buffer) facts.resident_bytes += b.payload_bytes;
    for (const InstancedGpuGroup& g : instanced_groups_)
        if (g.resident()) facts.resident_bytes += g.payload_bytes;
    facts.residency_budget_bytes = native_residency::residency_budget_bytes();
    facts.evicted_bytes = native_residency::EVICTED_BYTES.load();
    facts.reloaded_bytes = native_residency::RELOADED_BYTES.load();
    bench::set_draw_averages(facts, bench_draws_);
    facts.viewport_width = layout_.viewport_width;
    facts.viewport_height = layout_.viewport_height();
    // Records the start camera of the orbit, not the angle it ended at, together with the rate
    // text, so that the run can be repeated.
    if (bench_orbit_)
        facts.timed_orbit = bench::FinishFacts::TimedOrbit{
            bench_orbit_->base.to_pose(facts.viewport_width, facts.viewport_height),
            bench_orbit_->rate_text, federation_origin().value_or(Origin{})};
    for (const std::string& line : bench::finish_lines(*bench_, facts))
        logging::info(bench::LOG_TARGET, line);
    {
        // The metrics are published under their lock before BENCH_DONE is set, so a reader that
        // sees the flag finds them in place.
        std::lock_guard lock(BENCH_METRICS.mutex);
        BENCH_METRICS.value =
            std::make_shared<const nlohmann::json>(bench::metrics(*bench_, facts));
    }
    BENCH_DONE = true;
}

} // namespace quovix::native_renderer
