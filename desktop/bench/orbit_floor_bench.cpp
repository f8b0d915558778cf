// The floor under the orbit benchmark: a model's triangles as our engine meshes them, drawn bare
// through the GPU layer on lavapipe while the camera circles them, printed as `name: value` lines.
// `desktop/bench/orbit_bench.py` runs it after the program's own orbit benchmark on the same
// model, so that both see the same machine; by hand:
// `ninja quovix_orbit_floor_bench`, then `quovix_orbit_floor_bench MODEL [WIDTH HEIGHT]`
// (a release build; default 1600 x 1000, the size of the viewport being measured).
//
// Every triangle goes into one vertex and one index buffer (one entity slot, the meshes' own
// colours and normals), drawn with one indexed draw of the renderer's opaque scene pipeline into
// an offscreen target of the given size: no culling, no effects, no transparency, no overlays.
// The camera orbits as the benchmark's step orbit does (yaw 0.009 rad a frame) around the
// model's bounds; each frame is submitted and waited for, so a frame's time is its interval.
// 3 s of warm-up, then 15 s measured, as the benchmark's warm-up and measurement are long.
//
// Lines: floor_triangles, floor_width, floor_height, floor_geometry_mb (vertex and index bytes),
// floor_coverage_percent (the first frame's pixels the model covers),
// floor_frames, floor_fps, floor_p50_ms, floor_p95_ms, floor_p99_ms, floor_max_ms,
// load_average_1min_start/_end.
#include "system/gpu/readback.hpp"
#include "viewer/native_renderer/camera/camera_values.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "models/ifc_engine/run.hpp"

#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace g = quovix::native_renderer::gpu;
using Clock = std::chrono::steady_clock;

constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr g::Color DARK_CLEAR{0.006941255775099664, 0.007985828676399813, 0.010336017834127133,
                              1.0};
constexpr auto WARM_UP = std::chrono::seconds(3);
constexpr auto MEASURE = std::chrono::seconds(15);
// The benchmark's default orbit step (1.5) times the camera's 0.006 rad per unit.
constexpr float YAW_PER_FRAME = 0.009f;
constexpr std::uint32_t MODEL = 9201;

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0.0;
    in >> one;
    return one;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(std::llround(q * double(v.size() - 1))))];
}

std::int8_t snorm(float v) {
    return static_cast<std::int8_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f));
}

// Every triangle of the file in one batch, positions relative to the first vertex.
nr::batch_intake::SceneBatch model_batch(const std::string& bytes, nr::Slot slot) {
    nr::batch_intake::SceneBatch batch;
    batch.model = MODEL;
    batch.slots = {slot};
    bool based = false;
    std::array<double, 3> base{};
    quovix::ifc_engine::run::Sink sink(
        [&](std::span<const tessik::processing::MeshData> meshes, std::size_t, std::size_t) {
            for (const auto& m : meshes) {
                if (m.kind == 1 || m.indices.empty()) continue; // type-object geometry
                if (!based && m.positions.size() >= 3) {
                    for (int a = 0; a < 3; ++a) base[a] = m.origin[a] + m.positions[a];
                    based = true;
                }
                const auto first = std::uint32_t(batch.vertices.size());
                const std::array<std::uint8_t, 4> colour{
                    std::uint8_t(std::lround(std::clamp(m.color[0], 0.0f, 1.0f) * 255)),
                    std::uint8_t(std::lround(std::clamp(m.color[1], 0.0f, 1.0f) * 255)),
                    std::uint8_t(std::lround(std::clamp(m.color[2], 0.0f, 1.0f) * 255)), 255};
                for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3) {
                    nr::batch_intake::SceneVertex v;
                    for (int a = 0; a < 3; ++a)
                        v.position[a] = float(m.origin[a] - base[a] + m.positions[i + a]);
                    v.color = colour;
                    if (i + 2 < m.normals.size())
                        v.normal = {snorm(m.normals[i]), snorm(m.normals[i + 1]),
                                    snorm(m.normals[i + 2]), 0};
                    v.slot = slot;
                    batch.vertices.push_back(v);
                }
                for (std::uint32_t index : m.indices) batch.indices[0].push_back(first + index);
            }
        });
    (void)tessik::processing::process(bytes, tessik::processing::ProcessingRequest{}, sink);
    return batch;
}

// The renderer's opaque scene pipeline and camera state on its device, drawing one batch.
class BareDraw {
public:
    BareDraw(nr::NativeRenderer& r, const nr::NativeGpuBatch& batch, std::uint32_t width,
             std::uint32_t height)
        : r_(r), batch_(batch), width_(width), height_(height) {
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
        if (!records.empty())
            d.queue().write_buffer(state_buffer_, 0, std::as_bytes(std::span(records)));
        shadow_map_ = g::create_shadow_map(d, 1);
        ao_ = d.create_texture({.label = "orbit floor SSAO stand-in",
                                .size = {1, 1, 1},
                                .format = g::TextureFormat::rgba32_float,
                                .usage = g::TextureUsage::texture_binding});
        ao_view_ = d.create_view(ao_);
        group_ = g::create_camera_bind_group(d, camera_layout_, camera_buffer_, state_buffer_,
                                             shadow_map_.view, shadow_map_.sampler, ao_view_);
        target_ = d.create_texture(
            {.label = "orbit floor frame",
             .size = {width, height, 1},
             .format = r.surface_format(),
             .usage = g::TextureUsage::render_attachment | g::TextureUsage::copy_src});
        target_view_ = d.create_view(target_);
        depth_ = g::create_depth_view(d, width, height, 1);
        d.poll(true);
    }

    // One frame at the camera's current pose, waited for.
    void frame(const nr::camera::Camera& camera) {
        g::Device& d = r_.device();
        nr::CameraInputs in;
        in.camera = camera;
        in.model_bounds = batch_.box;
        in.cull = {0.0f, true};
        in.first_texel = std::uint32_t(r_.entity_state().words().size());
        in.layout = r_.layout();
        const nr::CameraUniform u = nr::camera_values(in, nr::native_surface::Appearance{}, true,
                                                      float(width_) / float(height_));
        d.queue().write_buffer(camera_buffer_, 0, std::as_bytes(std::span(&u, 1)));

        g::CommandEncoder encoder = d.create_command_encoder({.label = "orbit floor"});
        g::RenderPassColorAttachment color;
        color.view = target_view_;
        color.load_op = g::LoadOp::clear;
        color.store_op = g::StoreOp::store;
        color.clear_value = DARK_CLEAR;
        g::RenderPassDesc desc;
        desc.label = "orbit floor pass";
        desc.color_attachments = {color};
        desc.depth_stencil_attachment =
            g::RenderPassDepthStencilAttachment{.view = depth_,
                                                .depth_load_op = g::LoadOp::clear,
                                                .depth_store_op = g::StoreOp::store,
                                                .depth_clear_value = 1.0f};
        g::RenderPassEncoder pass = encoder.begin_render_pass(desc);
        pass.set_viewport(0, 0, float(width_), float(height_), 0, 1);
        pass.set_scissor_rect(0, 0, width_, height_);
        pass.set_bind_group(0, group_);
        pass.set_pipeline(pipelines_.full);
        pass.set_vertex_buffer(0, batch_.vertex_buffer);
        pass.set_index_buffer(batch_.indices[0], batch_.index_format);
        pass.draw_indexed(batch_.index_counts[0], 1, 0, 0, 0);
        pass.end();
        d.queue().submit(encoder.finish());
        d.poll(true);
    }

private:
    nr::NativeRenderer& r_;
    const nr::NativeGpuBatch& batch_;
    std::uint32_t width_, height_;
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

public:
    // The share of the frame's pixels off the clear colour: the model is in view when it is
    // well above 0.
    double coverage_percent() {
        auto image = quovix::gpu::read_texture(r_.device(), target_);
        if (!image || image->width == 0) return -1.0;
        const auto background = image->rgba8(image->width - 1, 0);
        std::uint64_t covered = 0;
        for (std::uint32_t y = 0; y < image->height; ++y)
            for (std::uint32_t x = 0; x < image->width; ++x)
                if (image->rgba8(x, y) != background) ++covered;
        return 100.0 * double(covered) / (double(image->width) * double(image->height));
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s MODEL [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const std::uint32_t width = argc == 4 ? std::uint32_t(std::atoi(argv[2])) : 1600;
    const std::uint32_t height = argc == 4 ? std::uint32_t(std::atoi(argv[3])) : 1000;
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
        std::fprintf(stderr, "a size from 1 to 16384, please\n");
        return 2;
    }
    if (std::getenv("VK_ICD_FILENAMES") == nullptr && std::filesystem::exists(LAVAPIPE_ICD))
        ::setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
    std::printf("load_average_1min_start: %.2f\n", load_average());

    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (!in && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const nr::Slot slot = nr::entities::shared_entity_index()->write()->assign_in(MODEL, 1);
    const nr::batch_intake::SceneBatch batch = model_batch(bytes, slot);
    if (batch.indices[0].empty()) {
        std::fprintf(stderr, "the engine made no triangles of %s\n", argv[1]);
        return 1;
    }

    nr::layout::Layout layout;
    layout.width = width;
    layout.height = height;
    layout.viewport_width = width;
    nr::CreateOptions options;
    options.config.antialiasing = "off";
    options.config.edges = false;
    auto made = nr::NativeRenderer::create(nullptr, layout, std::move(options));
    if (!made) {
        std::fprintf(stderr, "no renderer on lavapipe: %s\n", made.error().c_str());
        return 1;
    }
    nr::NativeRenderer& r = **made;
    r.add_batch(nr::batch_intake::upload(r.device(), batch), batch.slots);
    r.device().poll(true);
    const nr::NativeGpuBatch& gpu_batch = r.batches().front();
    BareDraw bare(r, gpu_batch, width, height);

    // Around the bounds' centre, far enough to see all of them, looking down a little.
    nr::camera::Camera camera = r.camera_state();
    const auto& box = gpu_batch.box;
    camera.target = {(box.min[0] + box.max[0]) * 0.5f, (box.min[1] + box.max[1]) * 0.5f,
                     (box.min[2] + box.max[2]) * 0.5f};
    camera.distance = std::max(gpu_batch.radius, 0.1f) / std::sin(camera.fov_y * 0.5f);
    camera.pitch = 0.5f;

    camera.yaw += YAW_PER_FRAME;
    bare.frame(camera);
    std::printf("floor_coverage_percent: %.1f\n", bare.coverage_percent());

    std::vector<double> measured;
    const auto start = Clock::now();
    auto last = start;
    std::optional<Clock::time_point> measuring;
    for (;;) {
        camera.yaw += YAW_PER_FRAME;
        bare.frame(camera);
        const auto now = Clock::now();
        if (!measuring) {
            if (now - start >= WARM_UP) measuring = now;
        } else {
            measured.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            if (now - *measuring >= MEASURE) break;
        }
        last = now;
    }
    const double seconds = std::chrono::duration<double>(last - *measuring).count();
    const std::uint64_t geometry_bytes =
        batch.vertices.size() * sizeof(nr::batch_intake::SceneVertex) + batch.indices[0].size() * 4;
    std::printf("floor_triangles: %zu\n", batch.indices[0].size() / 3);
    std::printf("floor_width: %u\nfloor_height: %u\n", width, height);
    std::printf("floor_geometry_mb: %.1f\n", double(geometry_bytes) / 1048576.0);
    std::printf("floor_frames: %zu\n", measured.size());
    std::printf("floor_fps: %.2f\n", double(measured.size()) / std::max(seconds, 1e-9));
    std::printf("floor_p50_ms: %.2f\n", quantile(measured, 0.5));
    std::printf("floor_p95_ms: %.2f\n", quantile(measured, 0.95));
    std::printf("floor_p99_ms: %.2f\n", quantile(measured, 0.99));
    std::printf("floor_max_ms: %.2f\n", quantile(measured, 1.0));
    std::printf("load_average_1min_end: %.2f\n", load_average());
    return 0;
}
