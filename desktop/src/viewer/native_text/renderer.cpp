/*
 * Draws the overlay onto a target in a single render pass. Renderer::create builds the long-lived
 * GPU objects once: atlas texture, uniform buffer, bind group, pipeline and vertex buffer.
 * Renderer::flush then builds the vertex list on the CPU, which also uploads new glyphs, enlarges
 * the vertex buffer if needed, writes both buffers and records the draw. A frame without vertices
 * records nothing.
 */
#include "viewer/native_text/renderer.hpp"

#include "viewer/native_text/gpu_atlas.hpp"
#include "quovix_text_shaders.hpp"

#include <array>

namespace quovix::native_text {

namespace {

// `capacity` counts vertices, not bytes: 16,384 of them at 32 bytes take 524,288 bytes.
gpu::Buffer vertex_buffer(gpu::Device& device, std::uint64_t capacity) {
    return device.create_buffer({.label = "text vertices",
                                 .size = capacity * sizeof(TextVertex),
                                 .usage = gpu::BufferUsage::vertex | gpu::BufferUsage::copy_dst,
                                 .mapped_at_creation = false});
}

} // namespace

std::expected<Renderer, std::string> Renderer::create(gpu::Device& device, gpu::Queue& queue,
                                                      gpu::TextureFormat surface_format) {
    auto atlas = Atlas::create();
    // Failure to create the atlas is the one error returned from here, before any GPU object is
    // made.
    if (!atlas) return std::unexpected(atlas.error());
    Renderer r(std::move(*atlas), device);
    r.texture_ = create_atlas_texture(device, queue);

    gpu::SamplerDesc sampler_desc;
    sampler_desc.address_mode_u = gpu::AddressMode::repeat;
    sampler_desc.address_mode_v = gpu::AddressMode::repeat;
    sampler_desc.address_mode_w = gpu::AddressMode::clamp_to_edge;
    sampler_desc.mag_filter = gpu::FilterMode::linear;
    sampler_desc.min_filter = gpu::FilterMode::linear;
    sampler_desc.mipmap_filter = gpu::FilterMode::nearest;
    const gpu::Sampler sampler = device.create_sampler(sampler_desc);

    // Room for the four floats that flush writes: target width, height and two zeros.
    r.frame_ =
        device.create_buffer({.label = "text frame",
                              .size = 16,
                              .usage = gpu::BufferUsage::uniform | gpu::BufferUsage::copy_dst,
                              .mapped_at_creation = false});

    using Entry = gpu::BindGroupLayoutEntry;
    // Bindings 0, 1 and 2 have to keep the same numbers and kinds in this layout, in the bind
    // group below and in the shaders.
    const gpu::BindGroupLayout layout = device.create_bind_group_layout(
        {.label = "text bind layout",
         .entries = {Entry::of_buffer(0, gpu::ShaderStage::vertex, {}),
                     Entry::of_texture(1, gpu::ShaderStage::fragment, {}),
                     Entry::of_sampler(2, gpu::ShaderStage::fragment,
                                       gpu::SamplerBindingType::filtering)}});
    r.bind_group_ = device.create_bind_group(
        {.label = "text bind group",
         .layout = layout,
         .entries = {gpu::BindGroupEntry::of_buffer(0, r.frame_),
                     gpu::BindGroupEntry::of_view(1, device.create_view(r.texture_)),
                     gpu::BindGroupEntry::of_sampler(2, sampler)}});

    const gpu::ShaderModule shader = device.create_shader_module(
        {.label = "text shader", .spirv = {spirv::text_vs, spirv::text_fs}});
    const gpu::PipelineLayout pipeline_layout = device.create_pipeline_layout(
        {.label = "text pipeline layout", .bind_group_layouts = {layout}});

    gpu::RenderPipelineDesc pipeline;
    pipeline.label = "text pipeline";
    pipeline.layout = pipeline_layout;
    // The offsets 0, 8 and 16 mirror position, uv and color in TextVertex. Reordering or resizing
    // its fields means changing these too.
    pipeline.vertex = {.module = shader,
                       .entry_point = "vs",
                       .buffers = {{.array_stride = sizeof(TextVertex),
                                    .step_mode = gpu::VertexStepMode::vertex,
                                    .attributes = {{gpu::VertexFormat::float32x2, 0, 0},
                                                   {gpu::VertexFormat::float32x2, 8, 1},
                                                   {gpu::VertexFormat::float32x4, 16, 2}}}}};
    // Culling is off because the triangles wind both ways: a ring's inner fringe, for one, runs
    // opposite to its body.
    pipeline.primitive = {.topology = gpu::PrimitiveTopology::triangle_list,
                          .front_face = gpu::FrontFace::ccw,
                          .cull_mode = gpu::CullMode::none};
    // The pipeline is tied to `surface_format`, so views passed to flush need that format.
    pipeline.fragment = gpu::FragmentState{
        .module = shader,
        .entry_point = "fs",
        .targets = {{.format = surface_format, .blend = gpu::BlendState::alpha_blending()}}};
    r.pipeline_ = device.create_render_pipeline(pipeline);
    r.vertices_ = vertex_buffer(device, r.capacity_);
    return r;
}

void Renderer::flush(gpu::Queue& queue, gpu::CommandEncoder& encoder, gpu::TextureView target,
                     std::uint32_t width, std::uint32_t height, ScissorRect scissor,
                     std::span<const Shape> shapes, std::span<const TextItem> texts) {
    // Writes to the same texture that the bind group samples, so glyphs met while building the
    // list are there for the draw.
    QueueGlyphUpload upload(queue, texture_);
    build_frame(list_, atlas_, upload, width, height, scissor, shapes, texts);
    const std::vector<TextVertex>& list = list_;
    // Leaves the target untouched, though the atlas may have been reset by then.
    if (list.empty()) return;
    const std::uint64_t grown = grown_capacity(capacity_, list.size());
    // `capacity_` and the buffer change together, as the next comparison relies on it. Old
    // contents need no copying because the whole list is written below, and the bind group stays
    // valid because it does not refer to the vertex buffer.
    if (grown != capacity_) {
        capacity_ = grown;
        // Released once the frames that read it are done.
        device_.destroy(vertices_);
        vertices_ = vertex_buffer(device_, capacity_);
    }
    const std::array<float, 4> frame{float(width), float(height), 0, 0};
    // Both buffers are overwritten from their start on each flush; vertices beyond the new list's
    // length stay in the buffer but are not drawn.
    queue.write_buffer(frame_, 0, std::as_bytes(std::span(frame)));
    queue.write_buffer(vertices_, 0, std::as_bytes(std::span(list)));

    gpu::RenderPassDesc pass;
    pass.label = "text pass";
    // Loading instead of clearing keeps the picture already in the target, and the overlay is
    // blended over it.
    pass.color_attachments.push_back(
        {.view = target, .load_op = gpu::LoadOp::load, .store_op = gpu::StoreOp::store});
    gpu::RenderPassEncoder encoder_pass = encoder.begin_render_pass(pass);
    encoder_pass.set_pipeline(pipeline_);
    encoder_pass.set_bind_group(0, bind_group_);
    // An empty scissor does not get this far, since build_frame returns no vertices for it.
    encoder_pass.set_scissor_rect(scissor.x, scissor.y, scissor.width, scissor.height);
    encoder_pass.set_vertex_buffer(0, vertices_);
    // The cast cannot lose anything: build_frame cuts the list to 3,000,000 vertices.
    encoder_pass.draw(static_cast<std::uint32_t>(list.size()), 1, 0, 0);
    encoder_pass.end();
}

} // namespace quovix::native_text
