/*
 * Keeps one textured quad on the GPU per bitmap and draws them with a shared pipeline. The
 * constructor makes the bitmap layout first, because the pipeline and the bind group of each quad
 * are both built against it. replace wraps plain bitmaps as scene records for replace_scene, which
 * uploads a full new list before it touches the one on show. GPU objects are given back by
 * explicit destroy calls, so the methods that drop them need the device.
 */
#include "viewer/native_bitmap/renderer.hpp"

#include "quovix_bitmap_shaders.hpp"

#include <span>
#include <utility>

namespace quovix::native_bitmap {

namespace {

// Users go before what they use: the bind group before its sampler and view, the view before its
// texture. The handles in the quad are not reset, so the caller has to drop or overwrite the quad
// afterwards.
void release_quad(gpu::Device& device, const Quad& q) {
    device.destroy(q.bind_group);
    device.destroy(q.vertices);
    device.destroy(q.sampler);
    device.destroy(q.view);
    device.destroy(q.texture);
}

void release_quads(gpu::Device& device, const std::vector<Quad>& quads) {
    for (const Quad& q : quads) release_quad(device, q);
}

// The texture, sampler, bind group and corners of one checked record.
Quad upload(gpu::Device& device, gpu::Queue& queue, gpu::BindGroupLayout layout,
            const Bitmap& bitmap, std::span<const std::uint8_t> pixels) {
    Quad q;
    // The sRGB format makes sampling return linear values, so filtering and blending work on
    // linear colour. copy_dst is needed for the write below, texture_binding for the bind group.
    q.texture = device.create_texture(
        {.label = std::string(TEXTURE_LABEL),
         .size = {bitmap.width_px, bitmap.height_px, 1},
         .mip_level_count = 1,
         .sample_count = 1,
         .dimension = gpu::TextureDimension::d2,
         .format = gpu::TextureFormat::rgba8_unorm_srgb,
         .usage = gpu::TextureUsage::texture_binding | gpu::TextureUsage::copy_dst});
    // Rows are tightly packed at four bytes per pixel: a 300 by 200 bitmap has 1200 bytes per row
    // and 240,000 bytes in all.
    queue.write_texture(
        {.texture = q.texture, .mip_level = 0, .origin = {0, 0, 0}}, std::as_bytes(pixels),
        {.offset = 0, .bytes_per_row = bitmap.width_px * 4, .rows_per_image = bitmap.height_px},
        {bitmap.width_px, bitmap.height_px, 1});
    q.view = device.create_view(q.texture);
    // Clamping keeps the linear filter from mixing in texels of the opposite edge along the border
    // of the picture.
    q.sampler = device.create_sampler({.label = std::string(TEXTURE_LABEL),
                                       .address_mode_u = gpu::AddressMode::clamp_to_edge,
                                       .address_mode_v = gpu::AddressMode::clamp_to_edge,
                                       .address_mode_w = gpu::AddressMode::clamp_to_edge,
                                       .mag_filter = gpu::FilterMode::linear,
                                       .min_filter = gpu::FilterMode::linear});
    // Bindings 0 and 1 have to match the entries the constructor gives the layout, in kind as well
    // as in number.
    q.bind_group =
        device.create_bind_group({.label = std::string(BIND_GROUP_LABEL),
                                  .layout = layout,
                                  .entries = {gpu::BindGroupEntry::of_view(0, q.view),
                                              gpu::BindGroupEntry::of_sampler(1, q.sampler)}});
    // Two triangles of three corners each; draw counts on exactly these six vertices.
    const std::array<Vertex, 6> corners = plane_vertices(bitmap);
    q.vertices =
        device.create_buffer_init(std::string(VERTEX_BUFFER_LABEL), gpu::BufferUsage::vertex,
                                  std::as_bytes(std::span(corners)));
    return q;
}

// The error the two scopes pushed around an upload caught, if any: running out of memory
// before the validation errors that using the failed object then causes.
std::optional<std::string> pop_scopes(gpu::Device& device) {
    // Scopes come off in the reverse of the order replace_scene pushes them, so the first pop is
    // validation. Both are popped before any return, or one would stay open on the device and
    // catch errors of later work.
    auto validation = device.pop_error_scope();
    auto memory = device.pop_error_scope();
    // Each result has two layers: the outer one tells whether the pop itself worked, the inner one
    // whether the scope caught something. A caught error wins over a failed pop.
    if (memory && *memory) return (*memory)->message;
    if (validation && *validation) return (*validation)->message;
    if (!validation) return validation.error();
    if (!memory) return memory.error();
    return std::nullopt;
}

} // namespace

Renderer::Renderer(gpu::Device& device, gpu::BindGroupLayout camera_layout,
                   gpu::TextureFormat target_format, std::uint32_t sample_count) {
    using Entry = gpu::BindGroupLayoutEntry;
    // A filterable float texture goes with a filtering sampler; the linear filters set in upload
    // need both.
    layout_ = device.create_bind_group_layout(
        {.label = std::string(TEXTURE_LAYOUT_LABEL),
         .entries = {Entry::of_texture(0, gpu::ShaderStage::fragment,
                                       {.sample_type = gpu::TextureSampleType::float_,
                                        .view_dimension = gpu::TextureViewDimension::d2,
                                        .multisampled = false}),
                     Entry::of_sampler(1, gpu::ShaderStage::fragment,
                                       gpu::SamplerBindingType::filtering)}});
    pipeline_ = make(device, camera_layout, layout_, target_format, sample_count);
}

// Uses its arguments alone, so a pipeline can be made before it is handed to adopt_pipeline. It
// has to be given the renderer's own layout for the existing bind groups to stay compatible.
gpu::RenderPipeline Renderer::make(gpu::Device& device, gpu::BindGroupLayout camera_layout,
                                   gpu::BindGroupLayout bitmap_layout,
                                   gpu::TextureFormat target_format, std::uint32_t sample_count) {
    const gpu::ShaderModule shader = device.create_shader_module(
        {.label = std::string(SHADER_LABEL),
         .spirv = {spirv::vs_bitmap, spirv::fs_bitmap, spirv::fs_bitmap_srgb}});
    // The position in this list is the group index: camera 0, bitmap 1, as draw binds them.
    const gpu::PipelineLayout pipeline_layout =
        device.create_pipeline_layout({.label = std::string(PIPELINE_LAYOUT_LABEL),
                                       .bind_group_layouts = {camera_layout, bitmap_layout}});
    gpu::RenderPipelineDesc desc;
    desc.label = std::string(PIPELINE_LABEL);
    desc.layout = pipeline_layout;
    // Location 0 is three floats at offset 0, location 1 two floats at offset 12 (3 * 4 bytes).
    // The stride follows sizeof(Vertex), but the offsets are written out and must change with its
    // fields.
    desc.vertex = {.module = shader,
                   .entry_point = "vs_bitmap",
                   .buffers = {{.array_stride = sizeof(Vertex),
                                .step_mode = gpu::VertexStepMode::vertex,
                                .attributes = {{gpu::VertexFormat::float32x3, 0, 0},
                                               {gpu::VertexFormat::float32x2, 12, 1}}}}};
    // Seen from either side: a picture stays visible from behind, mirrored.
    desc.primitive = {.topology = gpu::PrimitiveTopology::triangle_list,
                      .cull_mode = gpu::CullMode::none};
    // Without depth writes a see-through plane does not hide what is drawn after it, and
    // overlapping planes blend in list order.
    desc.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::depth32_float,
                                                .depth_write_enabled = false,
                                                .depth_compare = gpu::CompareFunction::less_equal};
    desc.multisample = {.count = sample_count};
    // An sRGB target encodes what it is given; any other needs the shader to encode.
    desc.fragment = gpu::FragmentState{
        .module = shader,
        .entry_point = gpu::is_srgb(target_format) ? "fs_bitmap" : "fs_bitmap_srgb",
        .targets = {{.format = target_format,
                     .blend = gpu::BlendState::alpha_blending(),
                     .write_mask = gpu::ColorWrite::all}}};
    const gpu::RenderPipeline pipeline = device.create_render_pipeline(desc);
    // The pipeline keeps what it was made from.
    device.destroy(shader);
    device.destroy(pipeline_layout);
    return pipeline;
}

// Takes over the handle given and destroys the old one first, so it must not be passed the
// pipeline already held.
void Renderer::adopt_pipeline(gpu::Device& device, gpu::RenderPipeline pipeline) {
    device.destroy(pipeline_);
    pipeline_ = pipeline;
}

std::expected<void, std::string> Renderer::replace(gpu::Device& device, gpu::Queue& queue,
                                                   std::vector<Bitmap> bitmaps) {
    std::vector<SceneBitmap> records;
    records.reserve(bitmaps.size());
    for (Bitmap& bitmap : bitmaps) records.emplace_back(std::move(bitmap));
    return replace_scene(device, queue, std::move(records));
}

std::expected<void, std::string> Renderer::replace_scene(gpu::Device& device, gpu::Queue& queue,
                                                         std::vector<SceneBitmap> bitmaps) {
    std::vector<Quad> fresh;
    fresh.reserve(bitmaps.size());
    for (const SceneBitmap& bitmap : bitmaps) {
        const auto& pixels = bitmap.pixels();
        // A record's own error is passed on without the UPLOAD_FAILED prefix, after the quads made
        // for the records before it are released.
        if (!pixels) {
            release_quads(device, fresh);
            return std::unexpected(pixels.error());
        }
        // Pushed anew for each bitmap, so a caught error belongs to this upload and the loop stops
        // there. pop_scopes relies on validation being the inner scope.
        device.push_error_scope(gpu::ErrorFilter::out_of_memory);
        device.push_error_scope(gpu::ErrorFilter::validation);
        // The quad joins the list before the errors are looked at, so the release below also
        // covers the objects of the upload that failed.
        fresh.push_back(upload(device, queue, layout_, *bitmap.record(), *pixels));
        if (const std::optional<std::string> error = pop_scopes(device)) {
            release_quads(device, fresh);
            return std::unexpected(std::string(UPLOAD_FAILED) + *error);
        }
    }
    // Work in flight keeps the old planes' objects until it is done.
    release_quads(device, quads_);
    // From here nothing returns an error, so quads_ and bitmaps_ change together and the same
    // index in both means the same bitmap.
    quads_ = std::move(fresh);
    bitmaps_.clear();
    bitmaps_.reserve(bitmaps.size());
    // Moves the record out of the scene bitmap, so this has to come after the upload loop, which
    // still reads it.
    for (SceneBitmap& bitmap : bitmaps) bitmaps_.push_back(std::move(bitmap).take_record());
    return {};
}

void Renderer::clear(gpu::Device& device) {
    release_quads(device, quads_);
    quads_.clear();
    bitmaps_.clear();
}

void Renderer::draw(gpu::RenderPassEncoder& pass) const {
    // Covers a default-constructed or released renderer, whose pipeline is empty, and leaves the
    // pass state alone when there is nothing to show.
    if (quads_.empty() || !pipeline_) return;
    pass.set_pipeline(pipeline_);
    for (const Quad& q : quads_) {
        pass.set_bind_group(1, q.bind_group);
        pass.set_vertex_buffer(0, q.vertices);
        pass.draw(6, 1, 0, 0);
    }
}

void Renderer::release(gpu::Device& device) {
    clear(device);
    device.destroy(pipeline_);
    device.destroy(layout_);
    // Empty handles are what draw tests for, so a released renderer draws nothing.
    pipeline_ = {};
    layout_ = {};
}

} // namespace quovix::native_bitmap
