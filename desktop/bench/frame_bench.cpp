// The native renderer's frame on lavapipe without a window (1280 x 720 offscreen), printed as
// `name: value` lines. Run by hand in a release build: `ninja quovix_frame_bench`, then
// `<build>/desktop/quovix_frame_bench [100k] [1m] [batches] [wall]` (no argument: all four
// parts).
// LP_NUM_THREADS is 4 unless the caller set it; QUOVIX_NATIVE_HIZ=0 in the caller's environment
// turns the renderer's same-frame occluder pass off, which shows that pass's share.
//
// The scene is a square grid of boxes (12 triangles and 12 crease edges each, one entity slot
// per box) fed through the batch intake, seen obliquely in perspective so that it fills the
// view. For 100k and 1M triangles in one batch it measures the steady frame interval (the
// median time from the start of a frame's call to the GPU's end of that frame) of
// `NativeRenderer::render` at 1 sample with effects off, at 4 samples, and with crease edges,
// against the floor: one plain indexed draw of the same vertex and index buffers with the
// renderer's opaque scene pipeline into a target of the same size, nothing else in the frame.
// The variants draw in turns, one frame each per round, so that other load on the machine falls
// on each alike; each ratio is printed as the ratio of the medians and as the median of the
// per-round ratios (`_paired`).
// Then 1M triangles in 1,000 batches: the CPU time of `render`, read from the calling thread's
// CPU clock around the call, with the GPU idle when the call starts. The renderer does not wait
// for the GPU inside `render`, and lavapipe executes submitted work on its own threads.
//
// Lines (per size `<n>` = 100k or 1m):
//   frame_<n>_triangles, frame_<n>_coverage_percent  the mesh and the share of pixels it covers
//   frame_<n>_floor_differing_percent                 of those, the share the floor shows otherwise
//   frame_<n>_render_ms, frame_<n>_floor_ms           median intervals of render and the floor
//   frame_<n>_render_over_floor[_paired]              their ratio (target at most 1.5)
//   frame_<n>_msaa4_ms, frame_<n>_msaa4_over_1x[_paired]  4 samples, against 1 sample
//   frame_<n>_edges_ms, frame_<n>_edges_over_off[_paired]  crease edges, against edges off
//   frame_<n>_render_cpu_p50_ms                       the calling thread's CPU time in render
//   frame_1m_1000_batches_render_cpu_{p50,p99}_ms     the same in 1,000 batches (target < 2)
//   frame_1m_1000_batches_render_wall_p50_ms          the call's wall time
//   frame_1m_1000_batches_render_ms                   the frame interval in 1,000 batches
//   frame_1m_behind_wall_{occlusion,no_occlusion}_ms   the same batches behind a wall, the
//   frame_1m_behind_wall_occlusion_over_off[_paired]  occluder pass and pyramid on and off
//                                                     (target at most 0.5)
#include "system/gpu/readback.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/camera/camera_values.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include "box_grid.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace g = quovix::native_renderer::gpu;
using Clock = std::chrono::steady_clock;
using quovix::bench::box_grid::make_mesh;
using quovix::bench::box_grid::make_tiled_mesh;
using quovix::bench::box_grid::Mesh;

constexpr std::uint32_t WIDTH = 1280;
constexpr std::uint32_t HEIGHT = 720;
constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr g::Color DARK_CLEAR{0.006941255775099664, 0.007985828676399813, 0.010336017834127133,
                              1.0};
// Frames per variant, drawn in turns (one frame of each variant per round), after a warm-up.
constexpr int ROUNDS = 30;
constexpr int WARM_UP_FRAMES = 3;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0.0;
    in >> one;
    return one;
}

nr::CameraPoseV1 box_grid_pose(const Mesh& mesh) {
    return quovix::bench::box_grid::pose_for(mesh, WIDTH, HEIGHT);
}

nr::layout::Layout bench_layout() {
    nr::layout::Layout l;
    l.width = WIDTH;
    l.height = HEIGHT;
    l.viewport_width = WIDTH;
    return l;
}

struct Variant {
    std::string name;
    std::function<void()> frame; // draws one frame and waits for the GPU
    std::vector<double> intervals_ms;
    std::vector<double> cpu_ms;  // thread CPU time in render (renderer variants)
    std::vector<double> wall_ms; // wall time in render
};

// Every variant's warm-up, then rounds of one frame each, so that other load on the machine
// falls on all variants alike. A frame's interval runs from the start of its call to the GPU's
// end of it: the frames of one variant back to back would follow each other at that interval.
void run_rounds(std::span<Variant> variants, int rounds) {
    for (Variant& v : variants)
        for (int i = 0; i < WARM_UP_FRAMES; ++i) v.frame();
    for (Variant& v : variants) {
        v.intervals_ms.clear();
        v.cpu_ms.clear();
        v.wall_ms.clear();
    }
    for (int round = 0; round < rounds; ++round)
        for (Variant& v : variants) {
            const auto started = Clock::now();
            v.frame();
            v.intervals_ms.push_back(millis(Clock::now() - started));
        }
}

// The median of the per-round ratios a / b: each pair drawn within the same round.
double paired_ratio(const Variant& a, const Variant& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.intervals_ms.size(), b.intervals_ms.size()); ++i)
        r.push_back(a.intervals_ms[i] / b.intervals_ms[i]);
    return quantile(std::move(r), 0.5);
}

// A renderer on lavapipe without a window; the error says why there is none.
std::expected<std::unique_ptr<nr::NativeRenderer>, std::string>
open_renderer(const std::string& antialiasing, bool edges, const nr::CameraPoseV1& pose) {
    nr::CreateOptions options;
    options.config.antialiasing = antialiasing;
    options.config.edges = edges;
    options.config.start_pose = pose;
    return nr::NativeRenderer::create(nullptr, bench_layout(), std::move(options));
}

// A renderer variant: render, then wait for the GPU; the CPU and wall time of the call recorded.
void make_renderer_frame(Variant& v, nr::NativeRenderer& r) {
    v.frame = [&v, &r] {
        const double c0 = thread_cpu_ms();
        const auto t0 = Clock::now();
        auto done = r.render();
        const auto t1 = Clock::now();
        const double c1 = thread_cpu_ms();
        if (!done) {
            std::fprintf(stderr, "render failed: %s\n", done.error().c_str());
            std::exit(1);
        }
        v.cpu_ms.push_back(c1 - c0);
        v.wall_ms.push_back(millis(t1 - t0));
        r.device().poll(true);
    };
}

// The floor on the renderer's device: its own camera and entity state (the same values the
// renderer writes), the opaque scene pipeline of the renderer's table, the same target size and
// viewport, and one indexed draw of batch 0's vertex and opaque index buffers.
class Floor {
public:
    Floor(nr::NativeRenderer& r, const nr::NativeGpuBatch& batch) : r_(r), batch_(batch) {
        g::Device& d = r.device();
        camera_layout_ = g::create_camera_layout(d);
        program_.module = g::create_scene_shader_module(d);
        program_.pipeline_layout = g::create_scene_pipeline_layout(d, camera_layout_);
        shadow_layout_ = g::create_shadow_scene_state_layout(d);
        program_.shadow_layout = g::create_shadow_pipeline_layout(d, shadow_layout_);
        program_.surface_format = r.surface_format();
        program_.scene_sample_count = 1;
        pipelines_ = g::create_pipeline_set(d, program_,
                                            *g::pipeline_set_spec("native renderer cube pipeline"));

        camera_buffer_ = g::create_camera_buffer(d);
        const std::span<const std::uint32_t> words = r.entity_state().words();
        state_buffer_ = g::create_state_buffer(d, std::max<std::size_t>(words.size(), 1));
        std::vector<nr::EntityAppearance> records(words.size());
        for (std::size_t s = 0; s < words.size(); ++s) {
            records[s].word = words[s] & ~nr::REPLACED_BIT;
            records[s].alpha = -1.0f;
        }
        g::Queue queue = d.queue();
        if (!records.empty())
            queue.write_buffer(state_buffer_, 0, std::as_bytes(std::span(records)));
        shadow_map_ = g::create_shadow_map(d, 1);
        ao_ = d.create_texture({.label = "native bench SSAO stand-in",
                                .size = {1, 1, 1},
                                .format = g::TextureFormat::rgba32_float,
                                .usage = g::TextureUsage::texture_binding});
        ao_view_ = d.create_view(ao_);
        group_ = g::create_camera_bind_group(d, camera_layout_, camera_buffer_, state_buffer_,
                                             shadow_map_.view, shadow_map_.sampler, ao_view_);

        nr::CameraInputs in;
        in.camera = r.camera_state();
        in.model_bounds = batch.box;
        in.cull = {0.0f, true};
        in.first_texel = std::uint32_t(words.size());
        in.layout = r.layout();
        const float aspect = float(WIDTH) / float(HEIGHT);
        const nr::CameraUniform u =
            nr::camera_values(in, nr::native_surface::Appearance{}, true, aspect);
        queue.write_buffer(camera_buffer_, 0, std::as_bytes(std::span(&u, 1)));

        target_ = d.create_texture(
            {.label = "native bench floor frame",
             .size = {WIDTH, HEIGHT, 1},
             .format = r.surface_format(),
             .usage = g::TextureUsage::render_attachment | g::TextureUsage::copy_src});
        target_view_ = d.create_view(target_);
        depth_ = g::create_depth_view(d, WIDTH, HEIGHT, 1);
        d.poll(true);
    }

    void frame() {
        g::Device& d = r_.device();
        g::CommandEncoder encoder = d.create_command_encoder({.label = "native bench floor"});
        g::RenderPassColorAttachment color;
        color.view = target_view_;
        color.load_op = g::LoadOp::clear;
        color.store_op = g::StoreOp::store;
        color.clear_value = DARK_CLEAR;
        g::RenderPassDesc desc;
        desc.label = "native bench floor pass";
        desc.color_attachments = {color};
        desc.depth_stencil_attachment =
            g::RenderPassDepthStencilAttachment{.view = depth_,
                                                .depth_load_op = g::LoadOp::clear,
                                                .depth_store_op = g::StoreOp::store,
                                                .depth_clear_value = 1.0f};
        g::RenderPassEncoder pass = encoder.begin_render_pass(desc);
        const auto viewport = r_.layout().viewport();
        pass.set_viewport(float(viewport.x), float(viewport.y), float(viewport.width),
                          float(viewport.height), 0, 1);
        pass.set_scissor_rect(viewport.x, viewport.y, viewport.width, viewport.height);
        pass.set_bind_group(0, group_);
        pass.set_pipeline(pipelines_.full);
        pass.set_vertex_buffer(0, batch_.vertex_buffer);
        pass.set_index_buffer(batch_.indices[0], batch_.index_format);
        pass.draw_indexed(batch_.index_counts[0], 1, 0, 0, 0);
        pass.end();
        d.queue().submit(encoder.finish());
        d.poll(true);
    }

    g::Texture target() const { return target_; }

private:
    nr::NativeRenderer& r_;
    const nr::NativeGpuBatch& batch_;
    g::BindGroupLayout camera_layout_;
    g::BindGroupLayout shadow_layout_;
    g::SceneProgram program_;
    g::VertexPipelines pipelines_;
    g::Buffer camera_buffer_;
    g::Buffer state_buffer_;
    g::ShadowMap shadow_map_;
    g::Texture ao_;
    g::TextureView ao_view_;
    g::BindGroup group_;
    g::Texture target_;
    g::TextureView target_view_;
    g::TextureView depth_;
};

quovix::gpu::Image read_or_exit(g::Device& d, g::Texture texture) {
    auto image = quovix::gpu::read_texture(d, texture);
    if (!image || image->width == 0) {
        std::fprintf(stderr, "frame read-back failed: %s\n",
                     image ? "empty" : image.error().c_str());
        std::exit(1);
    }
    return std::move(*image);
}

bool same_rgb(std::array<std::uint8_t, 4> a, std::array<std::uint8_t, 4> b, int tolerance) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(int(a[k]) - int(b[k])) > tolerance) return false;
    return true;
}

// The share of pixels differing from the background (the corner shows the sky above the grid).
double coverage_percent(const quovix::gpu::Image& image) {
    const auto background = image.rgba8(0, 0);
    std::uint64_t covered = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            if (!same_rgb(image.rgba8(x, y), background, 0)) ++covered;
    return 100.0 * double(covered) / (double(image.width) * double(image.height));
}

// The share of the mesh's pixels in `a` (those off its background) that `b` shows otherwise
// (more than 2 levels off in a channel): the floor draws the same picture when this is near 0.
double differing_percent(const quovix::gpu::Image& a, const quovix::gpu::Image& b) {
    const auto background = a.rgba8(0, 0);
    std::uint64_t covered = 0;
    std::uint64_t differing = 0;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x) {
            if (same_rgb(a.rgba8(x, y), background, 0)) continue;
            ++covered;
            if (!same_rgb(a.rgba8(x, y), b.rgba8(x, y), 2)) ++differing;
        }
    return covered ? 100.0 * double(differing) / double(covered) : 0.0;
}

void add_mesh(nr::NativeRenderer& r, const Mesh& mesh) {
    for (const auto& batch : mesh.batches)
        r.add_batch(nr::batch_intake::upload(r.device(), batch), batch.slots);
    r.device().poll(true);
}

std::unique_ptr<nr::NativeRenderer> open_or_exit(const std::string& antialiasing, bool edges,
                                                 const Mesh& mesh) {
    auto made = open_renderer(antialiasing, edges, box_grid_pose(mesh));
    if (!made) {
        std::fprintf(stderr, "no native renderer on lavapipe: %s\n", made.error().c_str());
        std::exit(1);
    }
    add_mesh(**made, mesh);
    return std::move(*made);
}

// Frame intervals of the single-batch mesh: render at 1 and 4 samples and with crease edges,
// and the floor, in interleaved blocks.
void bench_size(const char* tag, std::uint32_t model, std::uint64_t triangles) {
    const Mesh mesh = make_mesh(model, triangles, 1);
    std::printf("frame_%s_triangles: %llu\n", tag, static_cast<unsigned long long>(mesh.triangles));
    auto plain = open_or_exit("off", false, mesh);
    auto msaa4 = open_or_exit("msaa4", false, mesh);
    auto edges = open_or_exit("off", true, mesh);
    std::printf("frame_%s_msaa4_samples: %u\n", tag, msaa4->sample_count());
    Floor floor(*plain, plain->batches().front());

    std::vector<Variant> variants(4);
    variants[0].name = "render";
    make_renderer_frame(variants[0], *plain);
    variants[1].name = "msaa4";
    make_renderer_frame(variants[1], *msaa4);
    variants[2].name = "edges";
    make_renderer_frame(variants[2], *edges);
    variants[3].name = "floor";
    variants[3].frame = [&floor] { floor.frame(); };

    variants[0].frame();
    const quovix::gpu::Image drawn = read_or_exit(plain->device(), plain->offscreen_frame());
    floor.frame();
    const quovix::gpu::Image floor_drawn = read_or_exit(plain->device(), floor.target());
    std::printf("frame_%s_coverage_percent: %.1f\n", tag, coverage_percent(drawn));
    std::printf("frame_%s_floor_coverage_percent: %.1f\n", tag, coverage_percent(floor_drawn));
    std::printf("frame_%s_floor_differing_percent: %.2f\n", tag,
                differing_percent(drawn, floor_drawn));

    run_rounds(variants, ROUNDS);

    const double render_ms = quantile(variants[0].intervals_ms, 0.5);
    const double msaa4_ms = quantile(variants[1].intervals_ms, 0.5);
    const double edges_ms = quantile(variants[2].intervals_ms, 0.5);
    const double floor_ms = quantile(variants[3].intervals_ms, 0.5);
    std::printf("frame_%s_frames_per_variant: %zu\n", tag, variants[0].intervals_ms.size());
    std::printf("frame_%s_load_average_1min: %.2f\n", tag, load_average());
    std::printf("frame_%s_render_ms: %.2f\n", tag, render_ms);
    std::printf("frame_%s_floor_ms: %.2f\n", tag, floor_ms);
    std::printf("frame_%s_render_over_floor: %.3f\n", tag, render_ms / floor_ms);
    std::printf("frame_%s_render_over_floor_paired: %.3f\n", tag,
                paired_ratio(variants[0], variants[3]));
    std::printf("frame_%s_msaa4_ms: %.2f\n", tag, msaa4_ms);
    std::printf("frame_%s_msaa4_over_1x: %.3f\n", tag, msaa4_ms / render_ms);
    std::printf("frame_%s_msaa4_over_1x_paired: %.3f\n", tag,
                paired_ratio(variants[1], variants[0]));
    std::printf("frame_%s_edges_ms: %.2f\n", tag, edges_ms);
    std::printf("frame_%s_edges_over_off: %.3f\n", tag, edges_ms / render_ms);
    std::printf("frame_%s_edges_over_off_paired: %.3f\n", tag,
                paired_ratio(variants[2], variants[0]));
    std::printf("frame_%s_render_cpu_p50_ms: %.3f\n", tag, quantile(variants[0].cpu_ms, 0.5));
    std::printf("frame_%s_render_wall_p50_ms: %.3f\n", tag, quantile(variants[0].wall_ms, 0.5));
    std::fflush(stdout);
}

// 1M triangles in 1,000 batches: the CPU time of render with the GPU idle at each call.
void bench_batches(std::uint32_t model) {
    const Mesh mesh = make_mesh(model, 1'000'000, 1000);
    auto r = open_or_exit("off", false, mesh);
    std::printf("frame_1m_1000_batches_count: %zu\n", r->batches().size());
    Variant v;
    v.name = "batches";
    make_renderer_frame(v, *r);
    run_rounds(std::span(&v, 1), 100);
    std::printf("frame_1m_1000_batches_frames: %zu\n", v.intervals_ms.size());
    std::printf("frame_1m_1000_batches_render_cpu_p50_ms: %.3f\n", quantile(v.cpu_ms, 0.5));
    std::printf("frame_1m_1000_batches_render_cpu_p99_ms: %.3f\n", quantile(v.cpu_ms, 0.99));
    std::printf("frame_1m_1000_batches_render_wall_p50_ms: %.3f\n", quantile(v.wall_ms, 0.5));
    std::printf("frame_1m_1000_batches_render_ms: %.2f\n", quantile(v.intervals_ms, 0.5));
    std::fflush(stdout);
}

// 1M triangles in tiles of 9 x 9 boxes (about 1,000 batches) behind a wall across the whole
// view (one box between the eye and the grid): the frame interval with the occluder pass and
// the depth pyramid on against off, drawn in turns.
void bench_wall(std::uint32_t model) {
    Mesh mesh = make_tiled_mesh(model, 1'000'000, 9);
    std::printf("frame_1m_behind_wall_batches: %zu\n", mesh.batches.size());
    const nr::CameraPoseV1 pose = box_grid_pose(mesh);
    const float s = float(mesh.side);
    nr::batch_intake::SceneBatch wall;
    wall.model = model;
    const float y = pose.eye[1] + 0.05f * s;
    nr::batch_intake::append_box(wall, {-3 * s, y, -3 * s}, {4 * s, y + 0.01f * s, 4 * s},
                                 {200, 200, 200, 255},
                                 nr::entities::shared_entity_index()->write()->assign_in(
                                     model, std::uint32_t(mesh.triangles / 12 + 1)));
    mesh.batches.push_back(std::move(wall));
    auto r = open_or_exit("off", false, mesh);
    std::vector<Variant> variants(2);
    for (std::size_t i = 0; i < 2; ++i) {
        const bool occlusion = i == 0;
        variants[i].name = occlusion ? "occlusion" : "no occlusion";
        make_renderer_frame(variants[i], *r);
        variants[i].frame = [render = variants[i].frame, occlusion] {
            nr::testing::override_hiz_off(!occlusion);
            render();
        };
    }
    run_rounds(variants, ROUNDS);
    nr::testing::override_hiz_off(std::nullopt);
    const double on = quantile(variants[0].intervals_ms, 0.5);
    const double off = quantile(variants[1].intervals_ms, 0.5);
    std::printf("frame_1m_behind_wall_occlusion_ms: %.2f\n", on);
    std::printf("frame_1m_behind_wall_no_occlusion_ms: %.2f\n", off);
    std::printf("frame_1m_behind_wall_occlusion_over_off: %.3f\n", on / off);
    std::printf("frame_1m_behind_wall_occlusion_over_off_paired: %.3f\n",
                paired_ratio(variants[0], variants[1]));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> parts(argv + 1, argv + argc);
    if (parts.empty()) parts = {"100k", "1m", "batches", "wall"};
    const auto wanted = [&](std::string_view p) {
        return std::find(parts.begin(), parts.end(), p) != parts.end();
    };
    if (std::getenv("VK_ICD_FILENAMES") == nullptr && std::filesystem::exists(LAVAPIPE_ICD))
        ::setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
    ::setenv("LP_NUM_THREADS", "4", 0);
    std::printf("lp_num_threads: %s\n", std::getenv("LP_NUM_THREADS"));
    std::printf("width: %u\nheight: %u\n", WIDTH, HEIGHT);
    std::printf("load_average_1min_start: %.2f\n", load_average());
    std::fflush(stdout);

    constexpr std::uint32_t MODEL_100K = 9101;
    constexpr std::uint32_t MODEL_1M = 9102;
    constexpr std::uint32_t MODEL_BATCHES = 9103;
    constexpr std::uint32_t MODEL_WALL = 9104;
    if (wanted("100k")) bench_size("100k", MODEL_100K, 100'000);
    if (wanted("1m")) bench_size("1m", MODEL_1M, 1'000'000);
    if (wanted("batches")) bench_batches(MODEL_BATCHES);
    if (wanted("wall")) bench_wall(MODEL_WALL);
    std::printf("load_average_1min_end: %.2f\n", load_average());
    return 0;
}
