// The transparency and ambient occlusion passes on lavapipe at 1280 x 720 over a simple scene (a
// floor and 400 boxes in perspective, every tenth box translucent), as `name: value` lines: the
// median milliseconds of a plain opaque pass, of the transparency steps after it (accumulation
// and composite) and of the occlusion steps (geometry pass and the three filter passes), each
// also as a ratio to the plain pass. Run by hand: `ninja quovix_effects_bench && <build>/desktop/
// quovix_effects_bench`.
#include "../tests/gui/effects_scene.hpp"
#include "system/gpu/gpu.hpp"
#include "viewer/native_renderer/ao/ao_filter.hpp"
#include "viewer/native_renderer/camera/mat4_inverse.hpp"
#include "viewer/native_renderer/oit/oit_targets.hpp"
#include "viewer/native_renderer/device/pipelines.hpp"
#include "viewer/native_renderer/device/targets.hpp"
#include "quovix_effects_test_shaders.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace g = quovix::native_renderer::gpu;
namespace scene = quovix::native_renderer::effects_scene;
namespace shaders = quovix::effects_test_shaders;
using Clock = std::chrono::steady_clock;

// The targets, the camera's aspect and the viewport uniform share this size, so a change here
// moves them together. The GPU times grow with the pixel count, so figures from different sizes
// don't compare.
constexpr std::uint32_t W = 1280;
constexpr std::uint32_t H = 720;
// An odd count gives a true middle value: 15 sorted times put the median at index 7.
constexpr int RUNS = 15;

// The median wall time of `record` submitted and waited for, after one warm-up run.
double median_ms(g::Device& device, const std::function<void(g::CommandEncoder&)>& record) {
    std::vector<double> times;
    // Sixteen passes for 15 samples: pass 0 is not recorded, so one-time costs of a first
    // submission stay out of the median.
    for (int i = 0; i <= RUNS; ++i) {
        // The clock starts before the encoder exists, so creating it, recording, finishing and
        // submitting all count along with the GPU's work.
        const auto t = Clock::now();
        g::CommandEncoder e = device.create_command_encoder({.label = "bench"});
        record(e);
        device.queue().submit(e.finish());
        // Waits for the submitted work. Without it the time would cover little more than recording
        // and submission, and the next pass would start on a busy queue.
        device.poll(true);
        if (i > 0)
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main() {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    auto instance = g::Instance::create({});
    if (!instance) {
        std::fprintf(stderr, "no Vulkan: %s\n", instance.error().c_str());
        return 1;
    }
    auto adapter =
        instance->request_adapter({g::PowerPreference::high_performance, false, nullptr});
    if (!adapter) return 1;
    auto opened = adapter->request_device({.label = "Quovix native renderer device"});
    if (!opened) return 1;
    g::Device device = *opened;
    // An error raised after this point is only printed: the run goes on and still prints its
    // figures, so read stderr before using them.
    device.set_uncaptured_error_handler(
        [](const g::Error& e) { std::fprintf(stderr, "gpu error: %s\n", e.message.c_str()); });

    // One module carries all the stages, and each pipeline picks its own by entry point name.
    const g::ShaderModule module = device.create_shader_module(
        {.label = "bench shaders",
         .spirv = {shaders::box_vs, shaders::opaque_fs, shaders::accum_fs, shaders::geometry_fs}});
    const g::Buffer camera = g::create_camera_buffer(device);
    // Visible to both stages. The pipeline layout and the bind group below are built from this
    // same layout, which is what lets one camera group serve every pipeline here.
    const g::BindGroupLayout camera_layout = device.create_bind_group_layout(
        {.label = "bench camera layout",
         .entries = {g::BindGroupLayoutEntry::of_buffer(
             0, g::ShaderStage::vertex | g::ShaderStage::fragment, {})}});
    const g::PipelineLayout layout = device.create_pipeline_layout(
        {.label = "bench layout", .bind_group_layouts = {camera_layout}});
    const g::BindGroup camera_group =
        device.create_bind_group({.label = "bench camera",
                                  .layout = camera_layout,
                                  .entries = {g::BindGroupEntry::of_buffer(0, camera)}});

    const scene::Perspective view = scene::front_camera(W, H);
    nr::CameraUniform u;
    u.view_proj = view.view_proj;
    // Has to be the inverse of the very matrix set above; if one changes without the other,
    // positions rebuilt from the screen no longer match the drawn scene.
    u.inv_view_proj = nr::inverse4<float>(view.view_proj).m;
    u.eye = {view.eye[0], view.eye[1], view.eye[2], view.scale};
    u.viewport = {0, 0, float(W), float(H)};
    u.ao = {1.0f, 1.5f, 0.3f, 0.02f};
    u.oit = {1.0f, 4.0f, 1.0f, 0.0f};
    // Written once, before anything is submitted. The camera stays still, so all runs draw the
    // same image, and the transparency targets and the filter are given this same buffer.
    device.queue().write_buffer(camera, 0, std::as_bytes(std::span(&u, 1)));

    std::vector<scene::Vertex> opaque, translucent;
    scene::add_face(opaque, -3, -3, 3, 3, 0, {0.8f, 0.8f, 0.8f, 1});
    // A 20 by 20 grid, 0.29 apart with boxes 0.2 wide, so neighbours leave a gap of 0.09 and the
    // last box ends at 2.81, inside the floor's edge at 3. For i = 47 the column is 7 and the row
    // 2: x = -0.87, y = -2.32, and the height is 0.1 + 0.05 * 5 = 0.35.
    for (int i = 0; i < 400; ++i) {
        const float x = -2.9f + 0.29f * float(i % 20), y = -2.9f + 0.29f * float(i / 20);
        const float h = 0.1f + 0.05f * float(i % 7);
        // Gives 40 translucent boxes, in columns 0 and 10 of every row. They go to their own list
        // because they are drawn by another pipeline in a later pass.
        const bool glass = i % 10 == 0;
        scene::add_box(glass ? translucent : opaque, {x, y, 0}, {x + 0.2f, y + 0.2f, h},
                       {0.3f, 0.5f, 0.9f, glass ? 0.4f : 1.0f});
    }
    auto buffer = [&](const std::vector<scene::Vertex>& v) {
        return device.create_buffer_init("bench vertices", g::BufferUsage::vertex,
                                         std::as_bytes(std::span(v)));
    };
    const g::Buffer opaque_vertices = buffer(opaque);
    const g::Buffer translucent_vertices = buffer(translucent);

    // Builds the pipelines from the same vertex stage and layout, varying only the fragment entry,
    // the colour targets and whether depth is written. The targets must agree in order and format
    // with the attachments of the pass the pipeline is used in.
    auto pipeline = [&](std::string entry, std::vector<g::ColorTargetState> targets, bool write) {
        g::RenderPipelineDesc d;
        d.label = "bench " + entry;
        d.layout = layout;
        // The attributes are packed floats: three at byte 0, three at 12 and four at 24, ending at
        // byte 40. A change to the vertex struct has to be repeated in these offsets; only the
        // stride follows by itself.
        d.vertex = {.module = module,
                    .entry_point = "vs_box",
                    .buffers = {{.array_stride = sizeof(scene::Vertex),
                                 .step_mode = g::VertexStepMode::vertex,
                                 .attributes = {{g::VertexFormat::float32x3, 0, 0},
                                                {g::VertexFormat::float32x3, 12, 1},
                                                {g::VertexFormat::float32x4, 24, 2}}}}};
        d.depth_stencil = g::DepthStencilState{.format = g::TextureFormat::depth32_float,
                                               .depth_write_enabled = write,
                                               .depth_compare = g::CompareFunction::less};
        d.fragment = g::FragmentState{.module = module, .entry_point = entry, .targets = targets};
        return device.create_render_pipeline(d);
    };
    const g::TextureFormat color = g::TextureFormat::rgba8_unorm;
    const g::RenderPipeline opaque_pipeline = pipeline("fs_opaque", {{.format = color}}, true);
    // Tests against the opaque depth but writes none, so a translucent surface behind an opaque
    // one is dropped while translucent surfaces never hide one another. Both targets blend, so
    // overlapping layers add to the result instead of replacing it.
    const g::RenderPipeline accum_pipeline =
        pipeline("fs_accum",
                 {{.format = g::TextureFormat::rgba16_float, .blend = g::additive_blend()},
                  {.format = g::TextureFormat::r16_float, .blend = g::revealage_blend()}},
                 false);
    const g::RenderPipeline geometry_pipeline =
        pipeline("fs_geometry", {{.format = g::TextureFormat::rgba32_float}}, true);

    const g::TextureView frame =
        device.create_view(device.create_texture({.label = "bench frame",
                                                  .size = {W, H, 1},
                                                  .format = color,
                                                  .usage = g::TextureUsage::render_attachment}));
    // Shared by the plain pass and the transparency steps. The occlusion steps have a depth target
    // of their own, so they can run before the plain pass without disturbing this one.
    const g::TextureView depth = g::create_depth_view(device, W, H, 1);
    const g::AoTargets ao_targets = g::create_ao_targets(device, W, H, true);
    nr::native_oit::OitTargets oit =
        nr::native_oit::OitTargets::create(device, camera, depth, color, W, H, 1, true);
    nr::native_ao::AoFilter filter =
        nr::native_ao::AoFilter::create(device, camera, ao_targets.geometry, W, H, true);

    // Vertices are drawn without an index buffer, so n is the length of the vertex list.
    auto draw = [&](g::RenderPassEncoder& pass, g::RenderPipeline p, g::Buffer v, std::size_t n) {
        pass.set_pipeline(p);
        pass.set_bind_group(0, camera_group);
        pass.set_vertex_buffer(0, v);
        pass.draw(std::uint32_t(n));
    };
    auto plain = [&](g::CommandEncoder& e) {
        g::RenderPassEncoder pass = e.begin_render_pass(
            {.label = "bench plain",
             .color_attachments = {{.view = frame, .clear_value = {0.08, 0.09, 0.1, 1}}},
             .depth_stencil_attachment = g::RenderPassDepthStencilAttachment{.view = depth}});
        draw(pass, opaque_pipeline, opaque_vertices, opaque.size());
        pass.end();
    };
    // Must be recorded after the plain pass in the same encoder: accumulation loads the depth that
    // pass left, and the composite loads its colour and blends over it. Clearing either would lose
    // the opaque scene.
    auto transparency = [&](g::CommandEncoder& e) {
        const auto attachments = oit.accumulation_attachments();
        g::RenderPassEncoder accum =
            e.begin_render_pass({.label = "bench accumulation",
                                 .color_attachments = {attachments.begin(), attachments.end()},
                                 .depth_stencil_attachment = g::RenderPassDepthStencilAttachment{
                                     .view = depth, .depth_load_op = g::LoadOp::load}});
        draw(accum, accum_pipeline, translucent_vertices, translucent.size());
        accum.end();
        // A second pass, since the accumulation targets can't be read while they are still being
        // written. It needs no depth attachment.
        g::RenderPassEncoder composite = e.begin_render_pass(
            {.label = "bench composite",
             .color_attachments = {{.view = frame, .load_op = g::LoadOp::load}}});
        oit.composite(composite);
        composite.end();
    };
    // Only the opaque geometry is drawn here. The filter was created on this geometry target, and
    // it takes the encoder to record its own passes, so the geometry pass has to end first.
    auto occlusion = [&](g::CommandEncoder& e) {
        g::RenderPassEncoder pass =
            e.begin_render_pass({.label = "bench geometry",
                                 .color_attachments = {{.view = ao_targets.geometry}},
                                 .depth_stencil_attachment = g::RenderPassDepthStencilAttachment{
                                     .view = ao_targets.depth}});
        draw(pass, geometry_pipeline, opaque_vertices, opaque.size());
        pass.end();
        filter.render(e);
    };

    const double plain_ms = median_ms(device, plain);
    // The transparency steps need the plain pass's depth and colour, so they are timed together
    // with it and the plain median is subtracted when printing.
    const double with_oit = median_ms(device, [&](g::CommandEncoder& e) {
        plain(e);
        transparency(e);
    });
    // The opaque shader is given only the camera, so this covers producing the occlusion, not
    // applying it to the frame.
    const double with_ao = median_ms(device, [&](g::CommandEncoder& e) {
        occlusion(e);
        plain(e);
    });
    // Draws no geometry of its own and works on what the runs above left in the target, so it has
    // to come after them.
    const double filter_only = median_ms(device, [&](g::CommandEncoder& e) { filter.render(e); });
    std::printf("effects_triangles: %zu\n", (opaque.size() + translucent.size()) / 3);
    std::printf("effects_plain_pass_ms: %.2f\n", plain_ms);
    // A difference of two medians from separate runs, so noise goes straight into it. With 10 ms
    // plain and 14 ms together this prints 4.00, and the ratio below 0.40.
    std::printf("effects_oit_ms: %.2f\n", with_oit - plain_ms);
    std::printf("effects_oit_ratio: %.2f\n", (with_oit - plain_ms) / plain_ms);
    std::printf("effects_ao_ms: %.2f\n", with_ao - plain_ms);
    std::printf("effects_ao_ratio: %.2f\n", (with_ao - plain_ms) / plain_ms);
    std::printf("effects_ao_filter_ms: %.2f\n", filter_only);
    std::printf("effects_ao_filter_ratio: %.2f\n", filter_only / plain_ms);
    // Whole frame against the plain pass, so it is the step's own ratio plus one: 14 ms over 10 ms
    // prints 1.40.
    std::printf("effects_frame_with_oit_ratio: %.2f\n", with_oit / plain_ms);
    std::printf("effects_frame_with_ao_ratio: %.2f\n", with_ao / plain_ms);
    std::printf("effects_oit_mib: %.1f\n", double(oit.memory_bytes()) / (1 << 20));
    std::printf("effects_ao_mib: %.1f\n", double(filter.memory_bytes()) / (1 << 20));
    // Both need the device for their release, so this comes before it goes out of scope.
    oit.release(device);
    filter.release(device);
    device.poll(true);
    return 0;
}
