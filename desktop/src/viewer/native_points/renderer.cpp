/*
 * Mirrors each chunk of the CPU set as GPU buffers and draws them with three pipelines that share
 * one vertex stage. A change goes to set_ first, and the Writes it returns names the buffers to
 * replace or overwrite, by indices that fit gpu_ because both lists keep the same order. In a
 * frame, prepare comes first, since it settles the cut and whether the shading is in effect;
 * render_depth then fills the eye-distance texture, and draw binds that texture for the main pass.
 * The eye-dome targets stay at 1 x 1 until there is a chunk to draw.
 */
#include "viewer/native_points/renderer.hpp"

#include "quovix_point_shaders.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace quovix::native_points {

namespace {

// A view without a copy, so the vector must outlive its use. A DrawNode is two 32-bit integers, so
// the bytes are packed 8 to a node.
std::span<const std::byte> node_bytes(const std::vector<DrawNode>& nodes) {
    return std::as_bytes(std::span(nodes));
}

} // namespace

// The order matters: both layouts come before the pipelines, and the eye-dome layout also before
// the targets, whose bind group is made from it. A default-constructed Renderer has none of these,
// and its drawing calls return early.
Renderer::Renderer(gpu::Device& device, gpu::BindGroupLayout scene_layout,
                     gpu::TextureFormat target_format, std::uint32_t sample_count) {
    using Entry = gpu::BindGroupLayoutEntry;
    const gpu::ShaderStages both = gpu::ShaderStage::vertex | gpu::ShaderStage::fragment;
    point_layout_ = device.create_bind_group_layout(
        {.label = std::string(POINT_LAYOUT_LABEL),
         .entries = {Entry::of_buffer(0, both, {.type = gpu::BufferBindingType::uniform}),
                     Entry::of_buffer(1, gpu::ShaderStage::vertex,
                                      {.type = gpu::BufferBindingType::read_only_storage}),
                     Entry::of_buffer(2, gpu::ShaderStage::vertex,
                                      {.type = gpu::BufferBindingType::read_only_storage})}});
    // The texture holds 32-bit floats that are read without filtering, hence the unfilterable
    // sample type.
    edl_layout_ = device.create_bind_group_layout(
        {.label = std::string(EDL_LAYOUT_LABEL),
         .entries = {Entry::of_texture(0, gpu::ShaderStage::fragment,
                                       {.sample_type = gpu::TextureSampleType::unfilterable_float,
                                        .view_dimension = gpu::TextureViewDimension::d2,
                                        .multisampled = false})}});
    edl_targets(device, 1, 1);
    main_ = make(device, scene_layout, point_layout_, target_format, sample_count, Kind::main,
                 edl_layout_);
    // The depth and id pipelines draw into single-sample targets whatever the main pass uses. They
    // get no eye-dome layout; for the depth pass that texture is the very target it writes.
    depth_ = make(device, scene_layout, point_layout_, gpu::TextureFormat::r32_float, 1,
                  Kind::depth, std::nullopt);
    id_ = make(device, scene_layout, point_layout_, gpu::TextureFormat::r32_uint, 1, Kind::id,
               std::nullopt);
}

gpu::RenderPipeline Renderer::make(gpu::Device& device, gpu::BindGroupLayout scene_layout,
                                    gpu::BindGroupLayout point_layout,
                                    gpu::TextureFormat target_format, std::uint32_t sample_count,
                                    Kind kind, std::optional<gpu::BindGroupLayout> edl_layout) {
    const gpu::ShaderModule shader = device.create_shader_module(
        {.label = std::string(SHADER_LABEL),
         .spirv = {spirv::vs_point, spirv::fs_point, spirv::fs_point_srgb, spirv::fs_point_id,
                   spirv::fs_point_depth}});
    gpu::PipelineLayoutDesc layout_desc{.label = std::string(PIPELINE_LAYOUT_LABEL),
                                        .bind_group_layouts = {scene_layout, point_layout}};
    // Pushed last, so it becomes group 2, the index draw binds it at.
    if (edl_layout) layout_desc.bind_group_layouts.push_back(*edl_layout);
    const gpu::PipelineLayout layout = device.create_pipeline_layout(layout_desc);
    // The kind is tested before the format, so the target's encoding matters only to the main
    // pipeline. An sRGB format encodes on write and takes fs_point; other formats take
    // fs_point_srgb.
    const char* fragment = kind == Kind::id      ? "fs_point_id"
                           : kind == Kind::depth ? "fs_point_depth"
                           : gpu::is_srgb(target_format) ? "fs_point"
                                                         : "fs_point_srgb";
    gpu::RenderPipelineDesc desc;
    desc.label = std::string(PIPELINE_LABEL);
    desc.layout = layout;
    // No vertex buffers: the points and nodes reach the vertex stage through the storage buffers
    // of group 1.
    desc.vertex = {.module = shader, .entry_point = "vs_point", .buffers = {}};
    desc.primitive = {.topology = gpu::PrimitiveTopology::triangle_list,
                      .cull_mode = gpu::CullMode::none};
    // Points are written unblended with depth writes on, so the nearest one wins and chunks can be
    // drawn in any order, except that at equal depth the later one stays.
    desc.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::depth32_float,
                                                .depth_write_enabled = true,
                                                .depth_compare = gpu::CompareFunction::less_equal};
    desc.multisample = {.count = sample_count};
    desc.fragment = gpu::FragmentState{
        .module = shader,
        .entry_point = fragment,
        .targets = {{.format = target_format, .blend = std::nullopt, .write_mask = gpu::ColorWrite::all}}};
    const gpu::RenderPipeline pipeline = device.create_render_pipeline(desc);
    // The pipeline keeps what it was made from.
    device.destroy(shader);
    device.destroy(layout);
    return pipeline;
}

// Takes ownership of the pipeline. It must be built over the scene layout, point_layout_ and
// edl_layout_ in that order, because draw binds groups 1 and 2 to match.
void Renderer::adopt_main_pipeline(gpu::Device& device, gpu::RenderPipeline pipeline) {
    device.destroy(main_);
    main_ = pipeline;
}

// Overwrites the handles without destroying what they held, so release_edl has to run first
// whenever targets exist. Sizes are raised to at least 1, since a texture cannot have a zero side.
void Renderer::edl_targets(gpu::Device& device, std::uint32_t width, std::uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    edl_texture_ = device.create_texture(
        {.label = std::string(EDL_TARGET_LABEL),
         .size = {width, height, 1},
         .format = gpu::TextureFormat::r32_float,
         .usage = gpu::TextureUsage::texture_binding | gpu::TextureUsage::render_attachment});
    edl_view_ = device.create_view(edl_texture_);
    // This depth buffer only serves the depth test of the eye-distance pass; it is never sampled,
    // so it needs no binding usage.
    edl_z_ = device.create_texture({.label = std::string(EDL_Z_LABEL),
                                    .size = {width, height, 1},
                                    .format = gpu::TextureFormat::depth32_float,
                                    .usage = gpu::TextureUsage::render_attachment});
    edl_z_view_ = device.create_view(edl_z_);
    // The group refers to the view, so it has to be made again with every new texture.
    edl_group_ = device.create_bind_group({.label = std::string(EDL_LAYOUT_LABEL),
                                           .layout = edl_layout_,
                                           .entries = {gpu::BindGroupEntry::of_view(0, edl_view_)}});
    edl_width_ = width;
    edl_height_ = height;
}

// Goes from the bind group to the views to the textures, so nothing is destroyed while something
// made from it remains. The cleared handles let resize see that there is no texture.
void Renderer::release_edl(gpu::Device& device) {
    device.destroy(edl_group_);
    device.destroy(edl_z_view_);
    device.destroy(edl_z_);
    device.destroy(edl_view_);
    device.destroy(edl_texture_);
    edl_group_ = {};
    edl_z_view_ = {};
    edl_z_ = {};
    edl_view_ = {};
    edl_texture_ = {};
}

// Remembers the frame size in every case but gives it to the targets only when there is a chunk.
// With no chunk, a resize to 1920 x 1080 leaves the targets at 1 x 1, and the first add calls back
// with the remembered size.
void Renderer::resize(gpu::Device& device, std::uint32_t width, std::uint32_t height) {
    width_ = std::max(width, 1u);
    height_ = std::max(height, 1u);
    // Before the device objects exist only the size is kept.
    if (!edl_layout_) return;
    const std::uint32_t w = gpu_.empty() ? 1 : width_;
    const std::uint32_t h = gpu_.empty() ? 1 : height_;
    // Callers may repeat the same size cheaply; the textures are rebuilt only when the size
    // differs or they are gone.
    if (w == edl_width_ && h == edl_height_ && edl_texture_) return;
    release_edl(device);
    edl_targets(device, w, h);
}

// Reads chunk i from set_, so the set must already hold its new state. An empty style handle asks
// for a new uniform buffer; thinning passes the existing one, which is kept.
GpuChunk Renderer::upload(gpu::Device& device, std::size_t i, gpu::Buffer style) const {
    const DrawnChunk& d = set_.chunks()[i];
    GpuChunk c;
    c.points = device.create_buffer_init(std::string(POINTS_LABEL),
                                         gpu::BufferUsage::storage | gpu::BufferUsage::copy_dst,
                                         std::as_bytes(std::span(d.chunk.points)));
    // Sized by the leaves, which is enough for any later cut: the nodes of a cut cover separate
    // subtrees with at least one leaf each, so there are never more of them than leaves.
    c.nodes = device.create_buffer_init(std::string(NODES_LABEL),
                                        gpu::BufferUsage::storage | gpu::BufferUsage::copy_dst,
                                        node_bytes(d.leaves));
    if (!style) {
        const auto bytes = set_.uniform_of(i);
        style = device.create_buffer_init(std::string(STYLE_LABEL),
                                          gpu::BufferUsage::uniform | gpu::BufferUsage::copy_dst,
                                          std::as_bytes(std::span(bytes)));
    }
    c.style = style;
    // Made anew even when the style buffer is reused, because the points and node buffers it
    // refers to are new.
    c.bind_group = device.create_bind_group(
        {.label = std::string(STYLE_LABEL),
         .layout = point_layout_,
         .entries = {gpu::BindGroupEntry::of_buffer(0, c.style),
                     gpu::BindGroupEntry::of_buffer(1, c.points),
                     gpu::BindGroupEntry::of_buffer(2, c.nodes)}});
    return c;
}

// Leaves the style buffer alone, because a rebuilt chunk goes on using it. Callers that drop a
// chunk for good destroy the style themselves.
void Renderer::release_data(gpu::Device& device, const GpuChunk& c) const {
    device.destroy(c.bind_group);
    device.destroy(c.nodes);
    device.destroy(c.points);
}

void Renderer::apply(gpu::Device& device, gpu::Queue& queue, const Writes& writes) {
    // Rebuilding comes first because it replaces the node buffer; a cut written earlier would land
    // in the buffer being destroyed.
    for (const std::size_t i : writes.rebuilt) {
        release_data(device, gpu_[i]);
        gpu_[i] = upload(device, i, gpu_[i].style);
    }
    for (const std::size_t i : writes.styles) {
        const auto bytes = set_.uniform_of(i);
        queue.write_buffer(gpu_[i].style, 0, std::as_bytes(std::span(bytes)));
    }
    for (const std::size_t i : writes.node_lists) {
        const std::vector<DrawNode>& cut = set_.chunks()[i].selected;
        // Only the front of the buffer is overwritten. Older nodes may remain behind the cut, but
        // the instance count stops before them.
        if (!cut.empty()) queue.write_buffer(gpu_[i].nodes, 0, node_bytes(cut));
    }
}

void Renderer::add(gpu::Device& device, gpu::Queue& queue, std::uint32_t model,
                    std::uint32_t entity, Chunk chunk) {
    // Taken before the push, since afterwards the list is no longer empty.
    const bool first = gpu_.empty();
    const Writes writes = set_.add(model, entity, std::move(chunk));
    // The new chunk's buffers start as its whole tree and its own uniform.
    gpu_.push_back(upload(device, set_.chunks().size() - 1, {}));
    apply(device, queue, writes);
    // Has to follow the push: resize looks at gpu_ and would keep the targets at 1 x 1 while it is
    // empty.
    if (first) resize(device, width_, height_);
}

void Renderer::remove_model(gpu::Device& device, std::uint32_t model) {
    std::vector<GpuChunk> kept;
    for (std::size_t i = 0; i < gpu_.size(); ++i) {
        // The model is looked up in the set, so the set drops its chunks only after this loop.
        // Removing them first would shift the indices and release the wrong buffers.
        if (set_.chunks()[i].model == model) {
            release_data(device, gpu_[i]);
            device.destroy(gpu_[i].style);
        } else {
            kept.push_back(gpu_[i]);
        }
    }
    gpu_ = std::move(kept);
    set_.remove_model(model);
}

std::pair<std::uint64_t, std::uint64_t> Renderer::decimate_model(gpu::Device& device,
                                                                  gpu::Queue& queue,
                                                                  std::uint32_t model,
                                                                  std::uint64_t target) {
    Writes writes;
    const auto counts = set_.decimate_model(model, target, &writes);
    // When the target is at or above the model's count the lists are empty and nothing is written.
    apply(device, queue, writes);
    return counts;
}

// Writes the uniforms directly, because apply needs a device and no buffer is replaced here. A
// changed point size also makes the next prepare cut again, as the size is among its remembered
// inputs.
void Renderer::set_style(gpu::Queue& queue, std::uint32_t mode, float point_size) {
    const Writes w = set_.set_style(mode, point_size);
    for (const std::size_t i : w.styles) {
        const auto bytes = set_.uniform_of(i);
        queue.write_buffer(gpu_[i].style, 0, std::as_bytes(std::span(bytes)));
    }
}

// While the camera moves the uniforms get strength 0 whatever is set here; the set keeps the value
// and prepare sends it once the camera is still.
void Renderer::set_edl(gpu::Queue& queue, bool enabled, float strength) {
    const Writes w = set_.set_edl(enabled, strength);
    for (const std::size_t i : w.styles) {
        const auto bytes = set_.uniform_of(i);
        queue.write_buffer(gpu_[i].style, 0, std::as_bytes(std::span(bytes)));
    }
}

// Only uniforms change: the cut does not look at classes, so hidden points still count towards the
// node budget.
void Renderer::set_classes(gpu::Queue& queue,
                            std::optional<std::span<const std::uint8_t>> visible) {
    const Writes w = set_.set_classes(visible);
    for (const std::size_t i : w.styles) {
        const auto bytes = set_.uniform_of(i);
        queue.write_buffer(gpu_[i].style, 0, std::as_bytes(std::span(bytes)));
    }
}

// Styles are listed only when the camera starts or stops, node lists only after a new cut, so a
// repeated still frame uploads nothing.
void Renderer::prepare(gpu::Queue& queue, const Mat4& view_projection, const Vec3& eye,
                        float width, float height, bool moving) {
    const Writes w = set_.prepare(view_projection, eye, width, height, moving);
    for (const std::size_t i : w.styles) {
        const auto bytes = set_.uniform_of(i);
        queue.write_buffer(gpu_[i].style, 0, std::as_bytes(std::span(bytes)));
    }
    for (const std::size_t i : w.node_lists) {
        const std::vector<DrawNode>& cut = set_.chunks()[i].selected;
        if (!cut.empty()) queue.write_buffer(gpu_[i].nodes, 0, node_bytes(cut));
    }
}

void Renderer::render_depth(gpu::CommandEncoder& encoder, gpu::BindGroup scene_group, float x,
                             float y, float width, float height) const {
    const StyleSettings& s = set_.style();
    // A moving camera makes the strength 0, so the whole pass is skipped and the texture keeps its
    // earlier contents, while the uniforms carry strength 0 as well.
    if (!(s.strength_in_effect() > 0.0f) || gpu_.empty() || !depth_) return;
    gpu::RenderPassDesc desc;
    desc.label = std::string(EDL_PASS_LABEL);
    // Pixels that no point covers stay at the cleared 0.
    desc.color_attachments = {{.view = edl_view_,
                               .load_op = gpu::LoadOp::clear,
                               .store_op = gpu::StoreOp::store,
                               .clear_value = {0, 0, 0, 0}}};
    desc.depth_stencil_attachment =
        gpu::RenderPassDepthStencilAttachment{.view = edl_z_view_,
                                              .depth_load_op = gpu::LoadOp::clear,
                                              .depth_store_op = gpu::StoreOp::store,
                                              .depth_clear_value = 1.0f};
    gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
    // The targets are the frame's size once a chunk is there; the rectangle never leaves them.
    const float w = std::min(width, float(edl_width_) - x);
    const float h = std::min(height, float(edl_height_) - y);
    // A side under one pixel would truncate to an empty scissor, so nothing is drawn, but
    // beginning and ending the pass still clears the targets.
    if (w >= 1.0f && h >= 1.0f) {
        pass.set_viewport(x, y, w, h, 0, 1);
        pass.set_scissor_rect(std::uint32_t(x), std::uint32_t(y), std::uint32_t(w),
                              std::uint32_t(h));
        pass.set_pipeline(depth_);
        pass.set_bind_group(0, scene_group);
        draw_chunks(pass);
    }
    pass.end();
}

// Expects the pipeline and the scene group to be set already; it binds only group 1 for each
// chunk.
void Renderer::draw_chunks(gpu::RenderPassEncoder& pass) const {
    const std::vector<DrawnChunk>& chunks = set_.chunks();
    for (std::size_t i = 0; i < gpu_.size(); ++i) {
        // The cut is empty, but the node buffer still holds an older list that must not be drawn.
        if (chunks[i].instances == 0) continue;
        pass.set_bind_group(1, gpu_[i].bind_group);
        // An instance per node: `instances` counts 64 samples for each.
        pass.draw(std::uint32_t(VERTICES_PER_POINT * LEAF_POINTS),
                  chunks[i].instances / std::uint32_t(LEAF_POINTS), 0, 0);
    }
}

void Renderer::draw(gpu::RenderPassEncoder& pass) const {
    if (gpu_.empty() || !main_) return;
    pass.set_pipeline(main_);
    // The main pipeline's layout includes this group, so it is bound even when the shading is off;
    // the 1 x 1 targets made at construction ensure that one exists.
    pass.set_bind_group(2, edl_group_);
    draw_chunks(pass);
}

// The pass must have a single-sample R32Uint target to fit the id pipeline, which has no eye-dome
// group to bind.
void Renderer::draw_ids(gpu::RenderPassEncoder& pass) const {
    if (gpu_.empty() || !id_) return;
    pass.set_pipeline(id_);
    draw_chunks(pass);
}

// Uploads what was already changed through points_of; the CPU points are not touched here.
void Renderer::write_points(gpu::Queue& queue, std::size_t i, std::size_t first,
                            std::size_t end) const {
    const std::vector<Point>& points = set_.chunks()[i].chunk.points;
    end = std::min(end, points.size());
    // Also stops a start past the last point before subspan is formed, which would be undefined.
    // With 100 points, 90 to 200 uploads the last 10.
    if (first >= end) return;
    queue.write_buffer(gpu_[i].points, first * sizeof(Point),
                       std::as_bytes(std::span(points).subspan(first, end - first)));
}

// Destroys the chunks and targets before the pipelines and layouts they were used with. Clearing
// the list and handles makes later draw calls return without doing anything.
void Renderer::release(gpu::Device& device) {
    for (const GpuChunk& c : gpu_) {
        release_data(device, c);
        device.destroy(c.style);
    }
    gpu_.clear();
    release_edl(device);
    device.destroy(main_);
    device.destroy(id_);
    device.destroy(depth_);
    device.destroy(edl_layout_);
    device.destroy(point_layout_);
    main_ = id_ = depth_ = {};
    edl_layout_ = point_layout_ = {};
}

} // namespace quovix::native_points
