/*
 * Builds the GPU resources of the two corner widgets once, then records one render pass per draw
 * that lays them over what the target already holds. Gpu::create loads the font, makes the sheet
 * texture, uniform buffer, bind group, pipeline and vertex buffers, and ends with upload_sheet, so
 * draw can follow directly. draw first brings the sheet up to date if locale() differs from
 * uploaded_, then writes the uniforms and draws the cube and the triad with the same pipeline and
 * bind group.
 */
#include "viewer/native_gizmo/gpu.hpp"

#include "viewer/native_gizmo/sheet.hpp"
#include "quovix_gizmo_shaders.hpp"

#include <span>

namespace quovix::native_gizmo {

namespace {

// The structs go in as raw bytes, so the memory layout of Vertex is the buffer format: the cube's
// 36 vertices take 36 x 32 = 1152 bytes, the triad's 126 take 4032.
template <std::size_t N>
gpu::Buffer vertex_buffer(gpu::Device& device, std::string label,
                          const std::array<Vertex, N>& vertices) {
    return device.create_buffer_init(std::move(label), gpu::BufferUsage::vertex,
                                     std::as_bytes(std::span(vertices)));
}

// `layout` has to match the bind group that draw sets, and `target_format` the format of the view
// that draw is given as its target.
gpu::RenderPipeline create_pipeline(gpu::Device& device, gpu::BindGroupLayout layout,
                                    gpu::TextureFormat target_format) {
    const gpu::ShaderModule shader = device.create_shader_module(
        {.label = "gizmo shader", .spirv = {spirv::gizmo_vs, spirv::gizmo_fs}});
    const gpu::PipelineLayout pipeline_layout = device.create_pipeline_layout(
        {.label = "gizmo pipeline layout", .bind_group_layouts = {layout}});
    gpu::RenderPipelineDesc desc;
    desc.label = "gizmo pipeline";
    desc.layout = pipeline_layout;
    // The offsets follow Vertex field by field: position fills bytes 0-11, uv 12-19, offset 20-27
    // and kind 28-31. Reordering fields means changing this list too; the assertion on the
    // struct's size would not notice two fields swapped.
    desc.vertex = {.module = shader,
                   .entry_point = "vs",
                   .buffers = {{.array_stride = sizeof(Vertex),
                                .step_mode = gpu::VertexStepMode::vertex,
                                .attributes = {{gpu::VertexFormat::float32x3, 0, 0},
                                               {gpu::VertexFormat::float32x2, 12, 1},
                                               {gpu::VertexFormat::float32x2, 20, 2},
                                               {gpu::VertexFormat::uint32, 28, 3}}}}};
    // The faces are wound clockwise as seen from outside (so that their labels read upright),
    // as are the bars' sides and the letters' quads on the screen. Culling the far sides keeps
    // the translucent fill from showing the labels and borders of the hidden faces through it.
    desc.primitive = {.topology = gpu::PrimitiveTopology::triangle_list,
                      .front_face = gpu::FrontFace::cw,
                      .cull_mode = gpu::CullMode::back};
    // The triad's bars and letters can overlap on the screen; the depth test lets the nearest
    // surface win whatever the order of the vertices.
    desc.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::depth32_float,
                                                .depth_write_enabled = true,
                                                .depth_compare = gpu::CompareFunction::less};
    // One sample per pixel, so both the target and the depth view handed to draw must be
    // single-sample.
    desc.multisample = {.count = 1};
    desc.fragment = gpu::FragmentState{.module = shader,
                                       .entry_point = "fs",
                                       .targets = {{.format = target_format,
                                                    .blend = gpu::BlendState::alpha_blending(),
                                                    .write_mask = gpu::ColorWrite::all}}};
    return device.create_render_pipeline(desc);
}

} // namespace

std::expected<Gpu, std::string> Gpu::create(gpu::Device& device, gpu::Queue& queue,
                                            gpu::TextureFormat target_format) {
    auto font = sheet_font();
    // Returns before anything is made on the device, so a font failure leaves nothing to undo.
    if (!font) return std::unexpected(font.error());
    Gpu g(std::move(*font), device);

    g.sheet_ = device.create_texture(
        {.label = "gizmo label sheet",
         .size = {SHEET_WIDTH, SHEET_HEIGHT, 1},
         .format = gpu::TextureFormat::r8_unorm,
         .usage = gpu::TextureUsage::texture_binding | gpu::TextureUsage::copy_dst});
    gpu::SamplerDesc sampler_desc;
    sampler_desc.label = "gizmo sampler";
    sampler_desc.mag_filter = gpu::FilterMode::linear;
    sampler_desc.min_filter = gpu::FilterMode::linear;
    const gpu::Sampler sampler = device.create_sampler(sampler_desc);

    // copy_dst is needed because draw overwrites the block through the queue.
    g.uniforms_ =
        device.create_buffer({.label = "gizmo uniforms",
                              .size = sizeof(Uniforms),
                              .usage = gpu::BufferUsage::uniform | gpu::BufferUsage::copy_dst,
                              .mapped_at_creation = false});
    using Entry = gpu::BindGroupLayoutEntry;
    const gpu::BindGroupLayout layout = device.create_bind_group_layout(
        {.label = "gizmo bind layout",
         .entries = {Entry::of_buffer(0, gpu::ShaderStage::vertex | gpu::ShaderStage::fragment, {}),
                     Entry::of_texture(1, gpu::ShaderStage::fragment, {}),
                     Entry::of_sampler(2, gpu::ShaderStage::fragment,
                                       gpu::SamplerBindingType::filtering)}});
    // The group refers to the sheet and the uniform buffer themselves. Later uploads write into
    // the same objects, so it stays valid; replacing either object would need a new group.
    g.bind_group_ = device.create_bind_group(
        {.label = "gizmo bind group",
         .layout = layout,
         .entries = {gpu::BindGroupEntry::of_buffer(0, g.uniforms_),
                     gpu::BindGroupEntry::of_view(1, device.create_view(g.sheet_)),
                     gpu::BindGroupEntry::of_sampler(2, sampler)}});
    g.pipeline_ = create_pipeline(device, layout, target_format);

    const auto cube = cube_vertices();
    const auto triad = triad_vertices();
    g.cube_ = vertex_buffer(device, "gizmo cube", cube);
    g.triad_ = vertex_buffer(device, "gizmo triad", triad);
    g.cube_count_ = static_cast<std::uint32_t>(cube.size());
    g.triad_count_ = static_cast<std::uint32_t>(triad.size());
    // Needs sheet_ and font_ in place. It also sets uploaded_, so the first draw uploads again
    // only if the language has changed since.
    g.upload_sheet(queue);
    return g;
}

void Gpu::upload_sheet(gpu::Queue& queue) {
    // Read once into a local: another thread may call set_locale while the image is rendered, and
    // uploaded_ must name the language that was really drawn. The next draw picks up such a
    // change.
    const std::uint8_t language = locale();
    const std::vector<std::uint8_t> image = render_sheet(font_, language);
    queue.write_texture({.texture = sheet_, .mip_level = 0, .origin = {0, 0, 0}},
                        std::as_bytes(std::span(image)),
                        {.offset = 0, .bytes_per_row = SHEET_WIDTH, .rows_per_image = SHEET_HEIGHT},
                        {SHEET_WIDTH, SHEET_HEIGHT, 1});
    uploaded_ = language;
}

void Gpu::draw(gpu::Queue& queue, gpu::CommandEncoder& encoder, gpu::TextureView target,
               gpu::TextureView depth, const Rect& cube, const Rect& triad, float scale, float yaw,
               float pitch, std::optional<std::uint8_t> hover, bool dark, bool show_triad) {
    if (locale() != uploaded_) upload_sheet(queue);
    // Both widgets read this one block, though its pixel-to-clip factor comes from the cube's
    // side, so the triad's square must have the same side. At scale 1 and side 76 the factor is 2
    // / 76, and a 22-pixel letter spans 22 x 2 / 76 = 0.58 of the 2 clip units.
    const Uniforms u = uniforms(yaw, pitch, scale, cube.size, hover, dark);
    queue.write_buffer(uniforms_, 0, std::as_bytes(std::span(&u, 1)));

    gpu::RenderPassDesc desc;
    desc.label = "gizmo pass";
    desc.color_attachments.push_back(
        {.view = target, .load_op = gpu::LoadOp::load, .store_op = gpu::StoreOp::store});
    // The colour is loaded to keep the picture beneath, but the depth starts afresh at the far
    // value 1, so earlier depth contents cannot hide a widget.
    desc.depth_stencil_attachment =
        gpu::RenderPassDepthStencilAttachment{.view = depth,
                                              .depth_load_op = gpu::LoadOp::clear,
                                              .depth_store_op = gpu::StoreOp::store,
                                              .depth_clear_value = 1.0f};
    gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
    pass.set_pipeline(pipeline_);
    pass.set_bind_group(0, bind_group_);
    // A viewport too small for the widgets puts their squares partly above or left of the
    // target, where no scissor can lie: such a widget is left out.
    const auto fits = [](const Rect& r) { return r.x >= 0.0f && r.y >= 0.0f && r.size >= 1.0f; };
    // Call this only after `fits`: converting a negative float to an unsigned integer is
    // undefined, and a side below 1 would truncate to an empty scissor.
    const auto square = [&](const Rect& r) {
        pass.set_viewport(r.x, r.y, r.size, r.size, 0.0f, 1.0f);
        pass.set_scissor_rect(static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.y),
                              static_cast<std::uint32_t>(r.size),
                              static_cast<std::uint32_t>(r.size));
    };
    if (fits(cube)) {
        square(cube);
        pass.set_vertex_buffer(0, cube_);
        pass.draw(cube_count_, 1, 0, 0);
    }
    if (show_triad && fits(triad)) {
        square(triad);
        pass.set_vertex_buffer(0, triad_);
        pass.draw(triad_count_, 1, 0, 0);
    }
    pass.end();
}

} // namespace quovix::native_gizmo
