/*
 * Builds and records three full-screen passes that turn a geometry image into blurred occlusion
 * visibility. Creation runs from images to layout and shader, then pipelines and bind groups,
 * because each step uses handles made before it. Index i names the same pass in PASS_ENTRIES,
 * pipelines, groups and the target list in render, so a change of order must be made in all four.
 * The camera buffer and geometry view are borrowed: release destroys only what create made.
 */
#include "viewer/native_renderer/ao/ao_filter.hpp"
#include "viewer/native_renderer/device/targets.hpp"

#include "quovix_ao_shaders.hpp"

#include <algorithm>
#include <string>

namespace quovix::native_renderer::native_ao {

namespace {

using gpu::BindGroupEntry;
using gpu::BindGroupLayoutEntry;
using gpu::ShaderStage;

} // namespace

AoFilter AoFilter::create(gpu::Device& device, gpu::Buffer camera, gpu::TextureView geometry,
                          std::uint32_t width, std::uint32_t height, bool enabled) {
    AoFilter f;
    f.size = gpu::effect_image_size(width, height, enabled);
    f.filtered = gpu::create_effect_image(device, FILTERED_LABEL, f.size, IMAGE_FORMAT);
    f.raw = gpu::create_effect_image(device, RAW_LABEL, f.size, IMAGE_FORMAT);
    f.horizontal = gpu::create_effect_image(device, HORIZONTAL_LABEL, f.size, IMAGE_FORMAT);

    // One layout serves all three passes: camera at 0, geometry at 1, the pass's source image at
    // 2. Changing an entry here means changing the groups below and the shader bindings too.
    f.owned.layout = device.create_bind_group_layout(
        {.label = std::string(BINDINGS_LABEL),
         .entries = {
             BindGroupLayoutEntry::of_buffer(0, ShaderStage::fragment, {}),
             BindGroupLayoutEntry::of_texture(1, ShaderStage::fragment, gpu::unfilterable_2d()),
             BindGroupLayoutEntry::of_texture(2, ShaderStage::fragment, gpu::unfilterable_2d())}});
    f.owned.shader = device.create_shader_module(
        {.label = std::string(SHADER_LABEL),
         .spirv = {spirv::fullscreen, spirv::evaluate, spirv::horizontal, spirv::vertical}});
    f.owned.pipeline_layout = device.create_pipeline_layout(
        {.label = std::string(PIPELINE_LAYOUT_LABEL), .bind_group_layouts = {f.owned.layout}});

    for (std::size_t i = 0; i < PASS_ENTRIES.size(); ++i) {
        gpu::RenderPipelineDesc desc;
        desc.label = std::string(PASS_ENTRIES[i]);
        desc.layout = f.owned.pipeline_layout;
        desc.vertex = {.module = f.owned.shader, .entry_point = "fullscreen"};
        desc.primitive.topology = gpu::PrimitiveTopology::triangle_list;
        desc.multisample.count = 1;
        // No blending: each pass replaces what its target held, so nothing carries over from the
        // frame before.
        desc.fragment = gpu::FragmentState{.module = f.owned.shader,
                                           .entry_point = std::string(PASS_ENTRIES[i]),
                                           .targets = {{.format = IMAGE_FORMAT,
                                                        .blend = std::nullopt,
                                                        .write_mask = gpu::ColorWrite::all}}};
        f.pipelines[i] = device.create_render_pipeline(desc);
    }

    // Paired by index with the targets in render: raw is written from filtered, horizontal from
    // raw, filtered from horizontal. No pass binds the image it draws into, which a render pass
    // may not do; that is why the first group takes filtered although its pass reads no source.
    const std::array<gpu::TextureView, 3> sources = {f.filtered, f.raw, f.horizontal};
    for (std::size_t i = 0; i < sources.size(); ++i)
        f.groups[i] = device.create_bind_group(
            {.label = std::string(SOURCE_GROUP_LABEL),
             .layout = f.owned.layout,
             .entries = {BindGroupEntry::of_buffer(0, camera), BindGroupEntry::of_view(1, geometry),
                         BindGroupEntry::of_view(2, sources[i])}});
    return f;
}

void AoFilter::render(gpu::CommandEncoder& encoder) const {
    // The order matters, since each blur reads what the pass before it has stored.
    const std::array<gpu::TextureView, 3> targets = {raw, horizontal, filtered};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        gpu::RenderPassDesc desc;
        desc.label = std::string(PASS_LABEL);
        desc.color_attachments = {{.view = targets[i],
                                   .load_op = gpu::LoadOp::clear,
                                   .store_op = gpu::StoreOp::store,
                                   .clear_value = {1.0, 1.0, 1.0, 1.0}}};
        gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
        pass.set_pipeline(pipelines[i]);
        pass.set_bind_group(0, groups[i]);
        // Three vertices make one triangle; no vertex buffer is bound, so the vertex stage has to
        // place them itself.
        pass.draw(3, 1);
        pass.end();
    }
}

std::uint64_t AoFilter::memory_bytes() const {
    // Widening the first factor keeps the whole product in 64 bits. At 1920 x 1080, with two bytes
    // per R16 texel, the three images take 12,441,600 bytes.
    return std::uint64_t{size.width} * size.height * gpu::texel_size(IMAGE_FORMAT) * 3;
}

// Destroys the groups and pipelines before the images, layouts and shader they were built from,
// then resets every member so that no old handle stays behind in the struct.
void AoFilter::release(gpu::Device& device) {
    for (gpu::BindGroup g : groups) device.destroy(g);
    for (gpu::RenderPipeline p : pipelines) device.destroy(p);
    device.destroy(filtered);
    device.destroy(raw);
    device.destroy(horizontal);
    device.destroy(owned.layout);
    device.destroy(owned.pipeline_layout);
    device.destroy(owned.shader);
    *this = {};
}

} // namespace quovix::native_renderer::native_ao
