/*
 * Decides which draw items are drawn, by frustum, size on screen and a depth pyramid, and writes
 * the answer as indirect draw records. The free functions do this on the CPU over plain values,
 * while Visibility owns the GPU side: an occluder depth texture, the pyramid reduced from it, and
 * a compute pass over the items. A Visibility is made by create, fed by prepare each time the
 * items or camera change, recorded by encode and ended by release. The item and record buffers
 * share one capacity, which prepare raises and encode uses as its limit.
 */
#include "viewer/native_renderer/frame/native_visibility.hpp"

#include "quovix_visibility_shaders.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace quovix::native_renderer::native_visibility {

namespace spirv = visibility_spirv;

// The slots are a contract with the readers of this struct: options holds the item count, the
// occlusion switch and the frustum switch in that order, and item_visible reads options[1],
// options[2] and viewport[2] by position.
FrameUniform frame_uniform(const Mat4& view_projection, const ViewportInfo& viewport,
                           std::uint32_t item_count, bool occlusion, bool frustum) {
    return {.matrix = view_projection,
            .viewport = {viewport.width, viewport.height, viewport.min_px, 0.0f},
            .options = {item_count, occlusion ? 1u : 0u, frustum ? 1u : 0u, 0u}};
}

// The bit width is the number of halvings down to one texel, plus one: side 512 gives 10 levels,
// 512 to 1. Side 0 counts as 1, so there is at least one level.
std::uint32_t level_count(std::uint32_t side) {
    return std::uint32_t(std::bit_width(std::max<std::uint32_t>(side, 1)));
}

// Each texel above level 0 takes the largest, so farthest, of four depths below it. Taking the
// nearest or the average instead would let an occluder hide things seen through a gap beside it.
DepthPyramid build_pyramid(std::span<const float> depth, std::uint32_t side) {
    DepthPyramid p{.side = side, .levels = {}};
    const std::size_t texels = std::size_t(side) * side;
    std::vector<float> base(texels, 1.0f);
    // Depth values past the square are ignored, and texels without a value stay at 1.0, the far
    // end, where they occlude nothing in front of it.
    std::copy_n(depth.begin(), std::min(depth.size(), texels), base.begin());
    p.levels.push_back(std::move(base));
    for (std::uint32_t level = 1; level < level_count(side); ++level) {
        // The loop ends before the shift reaches zero: side 4 gives levels of 4, 2 and 1.
        const std::uint32_t s = side >> level;
        std::vector<float> next(std::size_t(s) * s);
        for (std::uint32_t y = 0; y < s; ++y)
            for (std::uint32_t x = 0; x < s; ++x)
                next[std::size_t(y) * s + x] = std::max(
                    {p.at(level - 1, 2 * x, 2 * y), p.at(level - 1, 2 * x + 1, 2 * y),
                     p.at(level - 1, 2 * x, 2 * y + 1), p.at(level - 1, 2 * x + 1, 2 * y + 1)});
        p.levels.push_back(std::move(next));
    }
    return p;
}

// Projects the cube around the item's sphere and applies the tests from cheap to costly: the
// verdict already in the item, frustum, pixel size, then occlusion. The cube is larger than the
// sphere, so the bounds err towards keeping the item.
bool item_visible(const frame::DrawItem& item, const FrameUniform& frame,
                  const DepthPyramid* pyramid) {
    if (item.visible == 0) return false;
    const Mat4& m = frame.matrix;
    // The bounds start inside out so that the first corner replaces both ends.
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f};
    std::array<float, 3> hi{-1e30f, -1e30f, -1e30f};
    // The three low bits of k pick the sign on x, y and z: k = 5 is +r, -r, +r.
    for (int k = 0; k < 8; ++k) {
        const float r = item.radius;
        const std::array<float, 3> p{item.centre[0] + ((k & 1) ? r : -r),
                                     item.centre[1] + ((k & 2) ? r : -r),
                                     item.centre[2] + ((k & 4) ? r : -r)};
        std::array<float, 4> clip{};
        for (int row = 0; row < 4; ++row)
            clip[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
        // A box reaching the eye or the near plane is kept: its projection is unbounded.
        if (clip[3] <= 0.0f || clip[2] <= 0.0f) return true;
        // Clip w is above zero for every corner that gets here, so the division neither fails nor
        // flips a sign.
        for (int a = 0; a < 3; ++a) {
            const float ndc = clip[a] / clip[3];
            lo[a] = std::min(lo[a], ndc);
            hi[a] = std::max(hi[a], ndc);
        }
    }
    // There is no test against the near plane, because corners with clip z at or below zero have
    // already returned; the remaining depths are above 0.
    if (frame.options[2] != 0 &&
        (lo[0] > 1.0f || hi[0] < -1.0f || lo[1] > 1.0f || hi[1] < -1.0f || lo[2] > 1.0f))
        return false;
    const float width = frame.viewport[0];
    const float height = frame.viewport[1];
    // Normalized coordinates span 2 across the viewport, hence the half: an extent of 0.01 in a
    // viewport 1000 wide is 5 pixels. The larger side counts, so a long thin item is kept.
    if (std::max((hi[0] - lo[0]) * width, (hi[1] - lo[1]) * height) * 0.5f < frame.viewport[2])
        return false;
    if (frame.options[1] == 0 || pyramid == nullptr || pyramid->levels.empty()) return true;

    // The box becomes a pixel rectangle clamped to the viewport. Normalized y points up and texel
    // rows run down, so the top edge ay comes from hi[1] and the bottom edge by from lo[1].
    const float ax = std::clamp(lo[0] * 0.5f + 0.5f, 0.0f, 1.0f) * width;
    const float ay = std::clamp(0.5f - hi[1] * 0.5f, 0.0f, 1.0f) * height;
    const float bx = std::clamp(hi[0] * 0.5f + 0.5f, 0.0f, 1.0f) * width;
    const float by = std::clamp(0.5f - lo[1] * 0.5f, 0.0f, 1.0f) * height;
    const int levels = int(pyramid->levels.size());
    // Picks the level whose texels are at most as wide as the box's larger side, so only a few are
    // read: 300 pixels gives floor(log2 300) = 8, with texels 256 pixels wide. The floor of 1
    // keeps the logarithm from going negative for a box under a pixel.
    const float larger = std::max(1.0f, std::max(bx - ax, by - ay));
    const int level = std::min(int(std::floor(std::log2(larger))), levels - 1);
    const int last = int(pyramid->level_side(std::uint32_t(level))) - 1;
    const float scale = std::exp2(float(level));
    // Viewport pixels index level 0 directly, one pixel to a texel from the top left corner, so a
    // level's texel is the pixel divided by 2 to the power of the level. The clamp keeps the index
    // inside the level.
    auto texel = [&](float v) { return std::clamp(int(std::floor(v / scale)), 0, last); };
    float farthest = 0.0f;
    // The rectangle is widened by one pixel on each side, which takes in the neighbour at a texel
    // edge: at level 8, ax = 256 starts at texel 0 instead of 1.
    for (int y = texel(ay - 1.0f); y <= texel(by + 1.0f); ++y)
        for (int x = texel(ax - 1.0f); x <= texel(bx + 1.0f); ++x)
            farthest = std::max(
                farthest, pyramid->at(std::uint32_t(level), std::uint32_t(x), std::uint32_t(y)));
    // The item is hidden only if its nearest depth lies beyond the farthest occluder under its
    // rectangle; a single uncovered texel raises that to 1.0.
    return lo[2] <= farthest + DEPTH_EPSILON;
}

// A hidden item keeps its record with zero instances, which draws nothing, so the records after it
// do not move.
IndirectRecord record_of(const frame::DrawItem& item, bool visible) {
    return {.index_count = item.index_count,
            .instance_count = visible ? item.instance_count : 0,
            .first_index = 0,
            .base_vertex = 0,
            .first_instance = 0};
}

namespace {

using Entry = gpu::BindGroupLayoutEntry;

// Both pyramid pipelines come from here. They need no vertex buffers, write depth as a colour into
// an r32 float level, and use the same entry names, so they differ only in layout and module.
gpu::RenderPipeline hiz_pipeline(gpu::Device& device, gpu::PipelineLayout layout,
                                 gpu::ShaderModule module) {
    gpu::RenderPipelineDesc desc;
    desc.label = std::string(HIZ_PIPELINE_LABEL);
    desc.layout = layout;
    desc.vertex = {.module = module, .entry_point = "fullscreen", .buffers = {}};
    desc.primitive.topology = gpu::PrimitiveTopology::triangle_list;
    desc.multisample.count = 1;
    desc.fragment = gpu::FragmentState{.module = module,
                                       .entry_point = "reduce",
                                       .targets = {{.format = gpu::TextureFormat::r32_float,
                                                    .blend = std::nullopt,
                                                    .write_mask = gpu::ColorWrite::all}}};
    return device.create_render_pipeline(desc);
}

} // namespace

// The order of the steps matters: the cull bind group made in step 4 names the layout, the uniform
// buffer and the pyramid view, which must exist by then. The handles stay alive until release
// destroys them.
Visibility Visibility::create(gpu::Device& device, std::uint32_t side) {
    Visibility v;
    v.side_ = std::max<std::uint32_t>(side, 1);
    const std::uint32_t levels = level_count(v.side_);

    // 1. The occluder depth, the pyramid and their views.
    v.depth_ = device.create_texture(
        {.label = std::string(HIZ_DEPTH_LABEL),
         .size = {v.side_, v.side_, 1},
         .mip_level_count = 1,
         .sample_count = 1,
         .dimension = gpu::TextureDimension::d2,
         .format = gpu::TextureFormat::depth32_float,
         .usage = gpu::TextureUsage::texture_binding | gpu::TextureUsage::render_attachment});
    v.depth_view_ = device.create_view(v.depth_);
    v.pyramid_ = device.create_texture(
        {.label = std::string(HIZ_DEPTH_LABEL),
         .size = {v.side_, v.side_, 1},
         .mip_level_count = levels,
         .sample_count = 1,
         .dimension = gpu::TextureDimension::d2,
         .format = gpu::TextureFormat::r32_float,
         .usage = gpu::TextureUsage::texture_binding | gpu::TextureUsage::render_attachment});
    v.pyramid_view_ = device.create_view(v.pyramid_);
    // One view per level lets a pass draw into one level while it samples the level below; a view
    // of the whole pyramid would cover the level being written.
    for (std::uint32_t level = 0; level < levels; ++level)
        v.level_views_.push_back(
            device.create_view(v.pyramid_, {.label = "Hi-Z level view",
                                            .dimension = gpu::TextureViewDimension::d2,
                                            .base_mip_level = level,
                                            .mip_level_count = 1,
                                            .base_array_layer = 0,
                                            .array_layer_count = 1}));

    // 2-3. The culling pipeline.
    v.cull_layout_ = device.create_bind_group_layout(
        {.label = std::string(CULL_LAYOUT_LABEL),
         .entries = {Entry::of_buffer(0, gpu::ShaderStage::compute,
                                      {.type = gpu::BufferBindingType::uniform}),
                     Entry::of_buffer(1, gpu::ShaderStage::compute,
                                      {.type = gpu::BufferBindingType::read_only_storage}),
                     Entry::of_buffer(2, gpu::ShaderStage::compute,
                                      {.type = gpu::BufferBindingType::storage}),
                     Entry::of_texture(3, gpu::ShaderStage::compute,
                                       {.sample_type = gpu::TextureSampleType::unfilterable_float,
                                        .view_dimension = gpu::TextureViewDimension::d2,
                                        .multisampled = false})}});
    v.cull_pipeline_layout_ = device.create_pipeline_layout(
        {.label = "visibility", .bind_group_layouts = {v.cull_layout_}});
    v.cull_module_ =
        device.create_shader_module({.label = "visibility", .spirv = {spirv::visibility_cull}});
    v.cull_pipeline_ = device.create_compute_pipeline({.label = std::string(CULL_PIPELINE_LABEL),
                                                       .layout = v.cull_pipeline_layout_,
                                                       .module = v.cull_module_,
                                                       .entry_point = "cull"});

    // 4. The uniform, the item buffers at capacity 1 and their bind group.
    v.camera_ =
        device.create_buffer({.label = std::string(CAMERA_LABEL),
                              .size = sizeof(FrameUniform),
                              .usage = gpu::BufferUsage::uniform | gpu::BufferUsage::copy_dst,
                              .mapped_at_creation = false});
    // Starting at 1 rather than 0 gives the bind group real buffers to name before the first items
    // arrive.
    v.capacity_ = 1;
    v.make_item_buffers(device);

    // 5. The pyramid's two pipelines: the depth copied in, then the maximum of four texels.
    const std::array<gpu::TextureSampleType, 2> sample_types{
        gpu::TextureSampleType::depth, gpu::TextureSampleType::unfilterable_float};
    const std::array<std::span<const std::uint32_t>, 2> fragments{spirv::hiz_input,
                                                                  spirv::hiz_reduce};
    std::array<gpu::RenderPipeline, 2> pipelines{};
    // Index 0 reads the depth texture and index 1 a pyramid level. The sample type, fragment code
    // and layout at one index belong together, since a depth texture needs a layout declared for
    // depth.
    for (std::size_t i = 0; i < 2; ++i) {
        v.hiz_layouts_[i] = device.create_bind_group_layout(
            {.label = std::string(HIZ_INPUT_LAYOUT_LABEL),
             .entries = {Entry::of_texture(0, gpu::ShaderStage::fragment,
                                           {.sample_type = sample_types[i],
                                            .view_dimension = gpu::TextureViewDimension::d2,
                                            .multisampled = false})}});
        v.hiz_pipeline_layouts_[i] = device.create_pipeline_layout(
            {.label = "Hi-Z", .bind_group_layouts = {v.hiz_layouts_[i]}});
        v.hiz_modules_[i] = device.create_shader_module(
            {.label = std::string(HIZ_PASS_LABEL), .spirv = {spirv::hiz_fullscreen, fragments[i]}});
        pipelines[i] = hiz_pipeline(device, v.hiz_pipeline_layouts_[i], v.hiz_modules_[i]);
    }
    v.input_pipeline_ = pipelines[0];
    v.reduce_pipeline_ = pipelines[1];

    // 6. Level 0 reads the occluder depth, level i the pyramid's level i - 1.
    for (std::uint32_t level = 0; level < levels; ++level)
        v.level_groups_.push_back(device.create_bind_group(
            {.label = std::string(HIZ_LEVEL_GROUP_LABEL),
             .layout = v.hiz_layouts_[level == 0 ? 0 : 1],
             .entries = {gpu::BindGroupEntry::of_view(
                 0, level == 0 ? v.depth_view_ : v.level_views_[level - 1])}}));
    return v;
}

// Sizes both buffers from capacity_ and overwrites the handles without destroying the old ones, so
// release_item_buffers has to run first when some exist. The bind group names both buffers and is
// therefore remade with them.
void Visibility::make_item_buffers(gpu::Device& device) {
    spheres_ =
        device.create_buffer({.label = std::string(ITEMS_LABEL),
                              .size = std::uint64_t(capacity_) * sizeof(frame::DrawItem),
                              .usage = gpu::BufferUsage::storage | gpu::BufferUsage::copy_dst,
                              .mapped_at_creation = false});
    // The compute pass fills these records as storage and the draws then read them as indirect
    // arguments, so the buffer needs both usages.
    draws_ = device.create_buffer({.label = std::string(DRAW_RECORDS_LABEL),
                                   .size = std::uint64_t(capacity_) * sizeof(IndirectRecord),
                                   .usage = gpu::BufferUsage::indirect | gpu::BufferUsage::storage |
                                            gpu::BufferUsage::copy_src,
                                   .mapped_at_creation = false});
    bind_group_ =
        device.create_bind_group({.label = std::string(CULL_BIND_GROUP_LABEL),
                                  .layout = cull_layout_,
                                  .entries = {gpu::BindGroupEntry::of_buffer(0, camera_),
                                              gpu::BindGroupEntry::of_buffer(1, spheres_),
                                              gpu::BindGroupEntry::of_buffer(2, draws_),
                                              gpu::BindGroupEntry::of_view(3, pyramid_view_)}});
}

// The bind group goes before the buffers it names. Clearing the handles lets a later call skip
// what is already destroyed.
void Visibility::release_item_buffers(gpu::Device& device) {
    if (bind_group_) device.destroy(bind_group_);
    if (spheres_) device.destroy(spheres_);
    if (draws_) device.destroy(draws_);
    bind_group_ = {};
    spheres_ = {};
    draws_ = {};
}

// Destroys users before what they use: groups before views, pipelines before their layouts, views
// before their textures. The final reset leaves an empty object, so a second call finds nothing to
// destroy.
void Visibility::release(gpu::Device& device) {
    release_item_buffers(device);
    for (gpu::BindGroup g : level_groups_) device.destroy(g);
    for (gpu::TextureView view : level_views_) device.destroy(view);
    for (gpu::RenderPipeline p : {input_pipeline_, reduce_pipeline_})
        if (p) device.destroy(p);
    for (gpu::PipelineLayout l : hiz_pipeline_layouts_)
        if (l) device.destroy(l);
    for (gpu::BindGroupLayout l : hiz_layouts_)
        if (l) device.destroy(l);
    for (gpu::ShaderModule m : hiz_modules_)
        if (m) device.destroy(m);
    if (cull_pipeline_) device.destroy(cull_pipeline_);
    if (cull_pipeline_layout_) device.destroy(cull_pipeline_layout_);
    if (cull_layout_) device.destroy(cull_layout_);
    if (cull_module_) device.destroy(cull_module_);
    if (camera_) device.destroy(camera_);
    if (pyramid_view_) device.destroy(pyramid_view_);
    if (pyramid_) device.destroy(pyramid_);
    if (depth_view_) device.destroy(depth_view_);
    if (depth_) device.destroy(depth_);
    *this = Visibility{};
}

// Growing the buffers replaces draws_, so a handle to the records taken before this call no longer
// stands for them. The buffers never shrink here.
void Visibility::prepare(gpu::Device& device, gpu::Queue& queue,
                         std::span<const frame::DrawItem> items, const Mat4& view_projection,
                         const ViewportInfo& viewport, bool occlusion, bool frustum) {
    // The shader reads the count as a u32; a list past it would be a renderer fault.
    const std::uint32_t n = std::uint32_t(
        std::min<std::size_t>(items.size(), std::numeric_limits<std::uint32_t>::max() / 2 + 1));
    // The limit on n is 4294967295 / 2 + 1 = 2147483648, the largest power of two in 32 bits, so
    // bit_ceil has a result it can represent. Five items, for example, give a capacity of 8.
    if (n > capacity_) {
        // Powers of two, so that a streaming load does not remake them every frame.
        capacity_ = std::bit_ceil(n);
        // capacity_ is already the new one here, because make_item_buffers reads its sizes from
        // it.
        release_item_buffers(device);
        make_item_buffers(device);
    }
    const FrameUniform frame = frame_uniform(view_projection, viewport, n, occlusion, frustum);
    queue.write_buffer(camera_, 0, std::as_bytes(std::span(&frame, 1)));
    // Only the first n slots are rewritten and the rest keep older items, so the count in the
    // uniform must be n and not the capacity.
    if (n > 0) queue.write_buffer(spheres_, 0, std::as_bytes(items.first(n)));
}

// With side 512 and a drawn area of 300 by 200, level 1 covers 150 by 100, level 2 75 by 50 and
// level 3 38 by 25. Rounding down at level 3 would lose the last drawn column. An extent of 0
// stays 0 at every level.
std::array<std::uint32_t, 2> Visibility::level_extent(std::uint32_t side, std::uint32_t level,
                                                      std::array<std::uint32_t, 2> drawn) {
    // Texel t of a level reduces texels 2t and 2t + 1 of the level below: it has a drawn source
    // while 2t is below the drawn extent there, so the extent halves, rounded up.
    std::array<std::uint32_t, 2> e{std::min(drawn[0], side), std::min(drawn[1], side)};
    std::uint32_t size = side;
    for (std::uint32_t l = 0; l < level; ++l) {
        size = std::max(size / 2, 1u);
        e = {std::min((e[0] + 1) / 2, size), std::min((e[1] + 1) / 2, size)};
    }
    return e;
}

// Records the pyramid first and the culling after it, since the cull bind group samples the
// pyramid. Without occlusion the pyramid keeps its earlier contents, so prepare has to be given
// the same flag. The item count should match the list given to prepare.
void Visibility::encode(gpu::CommandEncoder& encoder, std::size_t item_count, bool occlusion,
                        std::optional<std::array<std::uint32_t, 2>> drawn) {
    if (occlusion) {
        // Levels go from the largest down, as each one reads the level written just before.
        for (std::size_t level = 0; level < level_views_.size(); ++level) {
            gpu::RenderPassDesc desc;
            desc.label = std::string(HIZ_PASS_LABEL);
            // Clearing to 1 sets every texel to the far depth, so whatever the draw below leaves
            // untouched hides nothing nearer.
            desc.color_attachments = {{.view = level_views_[level],
                                       .resolve_target = {},
                                       .load_op = gpu::LoadOp::clear,
                                       .store_op = gpu::StoreOp::store,
                                       .clear_value = {1, 1, 1, 1}}};
            gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
            if (drawn) {
                // Nothing drawn: the cleared level is the whole answer.
                const auto [w, h] = level_extent(side_, std::uint32_t(level), *drawn);
                // The pass is still begun and ended for an empty extent, because the clear happens
                // as part of the pass; skipping it would leave an earlier frame's depths in the
                // level.
                if (w == 0 || h == 0) {
                    pass.end();
                    continue;
                }
                // Limits the reduction to texels with a drawn source; the others already hold the
                // cleared value.
                pass.set_scissor_rect(0, 0, w, h);
            }
            pass.set_pipeline(level == 0 ? input_pipeline_ : reduce_pipeline_);
            pass.set_bind_group(0, level_groups_[level]);
            pass.draw(3, 1, 0, 0);
            pass.end();
        }
    }
    // The buffers hold capacity_ items, so a larger count is cut to that.
    const std::size_t n = std::min<std::size_t>(item_count, capacity_);
    if (n == 0) return;
    gpu::ComputePassEncoder pass =
        encoder.begin_compute_pass({.label = std::string(CULL_PASS_LABEL), .timestamp_writes = {}});
    pass.set_pipeline(cull_pipeline_);
    pass.set_bind_group(0, bind_group_);
    // Rounds up so that a partly filled last group still runs: with groups of 64, 65 items would
    // take 2.
    pass.dispatch_workgroups(std::uint32_t((n + CULL_WORKGROUP - 1) / CULL_WORKGROUP), 1, 1);
    pass.end();
}

} // namespace quovix::native_renderer::native_visibility
