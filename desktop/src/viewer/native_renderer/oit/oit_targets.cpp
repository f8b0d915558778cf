/*
 * Builds the accumulation images with the pipelines and bind groups that read them, and records
 * their full-screen draws. In a frame, accumulation_attachments sets up the pass that fills accum
 * and reveal, and composite then draws from them inside a pass the caller has opened.
 * resolve_depth stands apart: it opens and ends a pass of its own. The bind groups hold the views
 * given to or made by create, so a changed view needs a new object.
 */
#include "viewer/native_renderer/oit/oit_targets.hpp"
#include "viewer/native_renderer/device/targets.hpp"

#include "quovix_oit_shaders.hpp"

#include <algorithm>
#include <string>

namespace quovix::native_renderer::native_oit {

namespace {

using gpu::BindGroupEntry;
using gpu::BindGroupLayoutEntry;
using gpu::ShaderStage;

} // namespace

OitTargets OitTargets::create(gpu::Device& device, gpu::Buffer camera, gpu::TextureView msaa_depth,
                              gpu::TextureFormat color_format, std::uint32_t width,
                              std::uint32_t height, std::uint32_t sample_count, bool enabled) {
    OitTargets t;
    // Both images share this size because they are attachments of one pass; it is kept for
    // memory_bytes.
    t.size = gpu::effect_image_size(width, height, enabled);
    t.accum = gpu::create_effect_image(device, ACCUM_LABEL, t.size, ACCUM_FORMAT);
    t.reveal = gpu::create_effect_image(device, REVEAL_LABEL, t.size, REVEAL_FORMAT);

    // Binding numbers must agree with composite_group below and with the shader. No sampler is
    // bound, so the shader has to fetch texels directly.
    t.owned.composite_layout = device.create_bind_group_layout(
        {.label = std::string(COMPOSITE_LAYOUT_LABEL),
         .entries = {
             BindGroupLayoutEntry::of_buffer(0, ShaderStage::fragment, {}),
             BindGroupLayoutEntry::of_texture(1, ShaderStage::fragment, gpu::unfilterable_2d()),
             BindGroupLayoutEntry::of_texture(2, ShaderStage::fragment, gpu::unfilterable_2d())}});
    t.owned.composite_shader =
        device.create_shader_module({.label = std::string(COMPOSITE_SHADER_LABEL),
                                     .spirv = {spirv::vs_fullscreen, spirv::fs_oit_composite}});
    t.owned.composite_pipeline_layout =
        device.create_pipeline_layout({.label = std::string(COMPOSITE_PIPELINE_LAYOUT_LABEL),
                                       .bind_group_layouts = {t.owned.composite_layout}});
    gpu::RenderPipelineDesc composite;
    composite.label = std::string(COMPOSITE_PIPELINE_LABEL);
    composite.layout = t.owned.composite_pipeline_layout;
    composite.vertex = {.module = t.owned.composite_shader, .entry_point = "vs_fullscreen"};
    composite.primitive.topology = gpu::PrimitiveTopology::triangle_list;
    // One sample and no depth state: the pass that composite draws into must have a matching
    // single-sample colour target in color_format.
    composite.multisample.count = 1;
    // Blending lays the result over what the target already holds, so the opaque image must be
    // loaded, not cleared, by that pass.
    composite.fragment = gpu::FragmentState{.module = t.owned.composite_shader,
                                            .entry_point = "fs_oit_composite",
                                            .targets = {{.format = color_format,
                                                         .blend = gpu::BlendState::alpha_blending(),
                                                         .write_mask = gpu::ColorWrite::all}}};
    t.composite_pipeline = device.create_render_pipeline(composite);
    t.composite_group = device.create_bind_group(
        {.label = std::string(COMPOSITE_GROUP_LABEL),
         .layout = t.owned.composite_layout,
         .entries = {BindGroupEntry::of_buffer(0, camera), BindGroupEntry::of_view(1, t.accum),
                     BindGroupEntry::of_view(2, t.reveal)}});

    // The texture is declared as multisampled depth, so a single-sample view cannot be bound to
    // this layout.
    t.owned.resolve_layout = device.create_bind_group_layout(
        {.label = std::string(RESOLVE_LAYOUT_LABEL),
         .entries = {
             BindGroupLayoutEntry::of_buffer(0, ShaderStage::fragment, {}),
             BindGroupLayoutEntry::of_texture(1, ShaderStage::fragment,
                                              {.sample_type = gpu::TextureSampleType::depth,
                                               .view_dimension = gpu::TextureViewDimension::d2,
                                               .multisampled = true})}});
    t.owned.resolve_shader =
        device.create_shader_module({.label = std::string(RESOLVE_SHADER_LABEL),
                                     .spirv = {spirv::vs_fullscreen, spirv::fs_resolve_depth}});
    t.owned.resolve_pipeline_layout =
        device.create_pipeline_layout({.label = std::string(RESOLVE_PIPELINE_LAYOUT_LABEL),
                                       .bind_group_layouts = {t.owned.resolve_layout}});
    gpu::RenderPipelineDesc resolve;
    resolve.label = std::string(RESOLVE_PIPELINE_LABEL);
    resolve.layout = t.owned.resolve_pipeline_layout;
    resolve.vertex = {.module = t.owned.resolve_shader, .entry_point = "vs_fullscreen"};
    resolve.primitive.topology = gpu::PrimitiveTopology::triangle_list;
    // The fragment shader supplies the depth. Comparing with always lets its value replace
    // whatever the target holds, while depth writing stays on.
    resolve.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::depth32_float,
                                                   .depth_write_enabled = true,
                                                   .depth_compare = gpu::CompareFunction::always};
    resolve.multisample.count = 1;
    // No colour targets: the pass produces depth alone.
    resolve.fragment = gpu::FragmentState{
        .module = t.owned.resolve_shader, .entry_point = "fs_resolve_depth", .targets = {}};
    t.resolve_pipeline = device.create_render_pipeline(resolve);
    // The pipeline exists in every configuration, but the group is made only when there are
    // samples to resolve. Its absence is what turns resolve_depth into a no-op.
    if (enabled && sample_count >= 2)
        t.resolve_group =
            device.create_bind_group({.label = std::string(RESOLVE_GROUP_LABEL),
                                      .layout = t.owned.resolve_layout,
                                      .entries = {BindGroupEntry::of_buffer(0, camera),
                                                  BindGroupEntry::of_view(1, msaa_depth)}});
    return t;
}

void OitTargets::resolve_depth(gpu::CommandEncoder& encoder, gpu::TextureView target, Rect rect,
                               std::optional<gpu::PassTimestampWrites> timestamps) const {
    // Returning here opens no pass, so the target is not even cleared and the timestamps are not
    // written.
    if (!resolve_group || rect.width == 0 || rect.height == 0) return;
    gpu::RenderPassDesc desc;
    desc.label = std::string(RESOLVE_PASS_LABEL);
    // The clear applies to the whole target, not just to rect, so pixels outside rect end up at
    // 1.0, the far depth.
    desc.depth_stencil_attachment =
        gpu::RenderPassDepthStencilAttachment{.view = target,
                                              .depth_load_op = gpu::LoadOp::clear,
                                              .depth_store_op = gpu::StoreOp::store,
                                              .depth_clear_value = 1.0f};
    desc.timestamp_writes = timestamps;
    gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
    // The viewport fits the full-screen triangle to rect, and the scissor confines the writes to
    // the same pixels.
    pass.set_viewport(float(rect.x), float(rect.y), float(rect.width), float(rect.height), 0.0f,
                      1.0f);
    pass.set_scissor_rect(rect.x, rect.y, rect.width, rect.height);
    pass.set_pipeline(resolve_pipeline);
    pass.set_bind_group(0, *resolve_group);
    // Three vertices without a vertex buffer: the vertex shader makes the positions from the
    // vertex index.
    pass.draw(3, 1);
    pass.end();
}

std::array<gpu::RenderPassColorAttachment, 2> OitTargets::accumulation_attachments() const {
    // The order is fixed: accum is colour target 0 and reveal target 1, as the transparent
    // pipelines must declare them. Sums start from 0, but a product has to start from 1. Fragments
    // of opacity 0.5 and 0.2 leave reveal at 1 x 0.5 x 0.8 = 0.4; started from 0 it would stay 0.
    // Both are stored because the composite reads them in a later pass.
    return {gpu::RenderPassColorAttachment{.view = accum,
                                           .load_op = gpu::LoadOp::clear,
                                           .store_op = gpu::StoreOp::store,
                                           .clear_value = {0.0, 0.0, 0.0, 0.0}},
            gpu::RenderPassColorAttachment{.view = reveal,
                                           .load_op = gpu::LoadOp::clear,
                                           .store_op = gpu::StoreOp::store,
                                           .clear_value = {1.0, 0.0, 0.0, 0.0}}};
}

void OitTargets::composite(gpu::RenderPassEncoder& pass) const {
    // Uses the viewport and scissor the caller has set, and leaves its own pipeline and group 0
    // bound, so later draws in the pass must set theirs. The accumulation pass must have ended
    // before.
    pass.set_pipeline(composite_pipeline);
    pass.set_bind_group(0, composite_group);
    pass.draw(3, 1);
}

std::uint64_t OitTargets::memory_bytes() const {
    // Widened before multiplying so that large sizes do not overflow 32 bits. At 1920 x 1080 there
    // are 2,073,600 texels of 8 + 2 bytes, which makes 20,736,000 bytes.
    const std::uint64_t texels = std::uint64_t{size.width} * size.height;
    return texels * (gpu::texel_size(ACCUM_FORMAT) + gpu::texel_size(REVEAL_FORMAT));
}

void OitTargets::release(gpu::Device& device) {
    // Groups and pipelines go before the views, layouts and shaders they were made from. The
    // camera buffer and the scene's depth view came from the caller and are left alone.
    if (resolve_group) device.destroy(*resolve_group);
    device.destroy(composite_group);
    device.destroy(composite_pipeline);
    device.destroy(resolve_pipeline);
    device.destroy(accum);
    device.destroy(reveal);
    device.destroy(owned.composite_layout);
    device.destroy(owned.resolve_layout);
    device.destroy(owned.composite_pipeline_layout);
    device.destroy(owned.resolve_pipeline_layout);
    device.destroy(owned.composite_shader);
    device.destroy(owned.resolve_shader);
    *this = {};
}

} // namespace quovix::native_renderer::native_oit
