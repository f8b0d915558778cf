/*
 * Creates the GPU resources that scene and effect passes draw into and read from: attachments, the
 * shadow map, buffers, bind group layouts, bind groups and pipeline layouts. Size helpers first
 * turn window sizes and settings into extents of at least one texel, and the creation functions
 * pass those to the device. No state is kept here, so the caller holds the returned handles and
 * decides when to replace them. Layouts come before the bind groups and pipeline layouts built on
 * them, and the buffers and views a bind group names must exist before it. Binding numbers have to
 * agree between each layout and its bind group.
 */
#include "viewer/native_renderer/device/targets.hpp"

#include "viewer/native_renderer/frame/camera_uniform.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace quovix::native_renderer::gpu {

namespace {

// A 2D target of one level and layer, used through its default view; the view keeps the
// texture alive, so the texture's own handle is let go at once.
TextureView make_target(Device& device, std::string_view label, Extent3d size,
                        std::uint32_t sample_count, TextureFormat format, TextureUsages usage) {
    Texture texture = device.create_texture(TextureDesc{.label = std::string(label),
                                                        .size = size,
                                                        .mip_level_count = 1,
                                                        .sample_count = sample_count,
                                                        .dimension = TextureDimension::d2,
                                                        .format = format,
                                                        .usage = usage});
    TextureView view = device.create_view(texture);
    device.destroy(texture);
    return view;
}

std::span<const std::byte> bytes_of(std::span<const float> values) {
    return std::as_bytes(values);
}

} // namespace

// The first sRGB format wins even when a linear one is listed ahead of it: for a linear format
// followed by its sRGB twin, the second is returned. Without any sRGB format the first offered is
// used, and an empty list gives undefined, which the caller has to handle before configuring a
// surface.
TextureFormat choose_surface_format(std::span<const TextureFormat> offered) {
    auto srgb = std::ranges::find_if(offered, [](TextureFormat f) { return is_srgb(f); });
    if (srgb != offered.end()) return *srgb;
    return offered.empty() ? TextureFormat::undefined : offered.front();
}

// A texture side of zero is invalid, and a minimised window can report one, so 0 x 720 becomes 1 x
// 720.
Extent3d target_extent(std::uint32_t width, std::uint32_t height) {
    return Extent3d{std::max(width, 1u), std::max(height, 1u), 1};
}

// A disabled effect still gets a real 1 x 1 image, so bind groups that name its view stay valid
// without a second layout for the disabled case.
Extent3d effect_image_size(std::uint32_t width, std::uint32_t height, bool enabled) {
    return enabled ? target_extent(width, height) : Extent3d{1, 1, 1};
}

// One pass renders into the image and a later one reads it, hence both usages. The size is used as
// given, so a zero side must already have been clamped, as effect_image_size does.
TextureView create_effect_image(Device& device, std::string_view label, Extent3d size,
                                TextureFormat format) {
    return make_target(device, label, size, 1, format,
                       TextureUsage::texture_binding | TextureUsage::render_attachment);
}

// Describes a float texture that shaders read without linear filtering, as 32-bit float formats
// need by default. Binding 4 of the camera layout spells out the same description.
TextureBindingLayout unfilterable_2d() {
    return {.sample_type = TextureSampleType::unfilterable_float,
            .view_dimension = TextureViewDimension::d2,
            .multisampled = false};
}

// The minimum is taken before the maximum, so a zero from either input still ends as 1. A stored
// 4096 on a device limited to 2048 gives 2048; with shadows off the map shrinks to one texel but
// can still be bound.
std::uint32_t shadow_map_side(bool shadows_on, std::uint32_t stored_resolution,
                              std::uint32_t max_texture_dimension_2d) {
    if (!shadows_on) return 1;
    return std::max(std::min(stored_resolution, max_texture_dimension_2d), 1u);
}

// Rounds up to a power of two, so a slowly growing count seldom needs a new buffer: 0 gives 1, 5
// gives 8, and 8 stays 8. The count must not exceed 2^63, beyond which bit_ceil has no
// representable result.
std::uint64_t grown_state_entries(std::uint64_t needed) {
    return std::bit_ceil(std::max<std::uint64_t>(needed, 1));
}

// The sample count must equal that of the colour attachments used in the same pass. The texture
// binding usage lets a later pass read the depth.
TextureView create_depth_view(Device& device, std::uint32_t width, std::uint32_t height,
                              std::uint32_t sample_count) {
    return make_target(device, DEPTH_LABEL, target_extent(width, height), sample_count,
                       TextureFormat::depth32_float,
                       TextureUsage::texture_binding | TextureUsage::render_attachment);
}

// Single-sampled and clamped through target_extent, so it matches an entity id target made for the
// same width and height. It can't be bound for reading, since attachment is its sole usage.
TextureView create_pick_depth_view(Device& device, std::uint32_t width, std::uint32_t height) {
    return make_target(device, PICK_DEPTH_LABEL, target_extent(width, height), 1,
                       TextureFormat::depth32_float, TextureUsage::render_attachment);
}

// Counts 0 and 1 give no view, which tells the caller to render straight into the final target.
// Otherwise the format must be that of the resolve target, because the samples leave this texture
// through a resolve and not through a binding.
std::optional<TextureView> create_msaa_color_view(Device& device, std::uint32_t width,
                                                  std::uint32_t height, TextureFormat format,
                                                  std::uint32_t sample_count) {
    if (sample_count < 2) return std::nullopt;
    return make_target(device, MSAA_COLOR_LABEL, target_extent(width, height), sample_count, format,
                       TextureUsage::render_attachment);
}

ShadowMap create_shadow_map(Device& device, std::uint32_t side) {
    // Clamped here as well, so a side that did not come from shadow_map_side can't ask for an
    // empty texture.
    side = std::max(side, 1u);
    ShadowMap map;
    map.view = make_target(device, SHADOW_MAP_LABEL, Extent3d{side, side, 1}, 1,
                           TextureFormat::depth32_float,
                           TextureUsage::texture_binding | TextureUsage::render_attachment);
    // The compare function makes this a comparison sampler, as binding 3 of the camera layout
    // requires. Linear filtering then blends the results of neighbouring depth tests, which
    // softens shadow edges, and clamping stops lookups past the border from wrapping to the
    // opposite side.
    map.sampler = device.create_sampler(SamplerDesc{.label = std::string(SHADOW_SAMPLER_LABEL),
                                                    .address_mode_u = AddressMode::clamp_to_edge,
                                                    .address_mode_v = AddressMode::clamp_to_edge,
                                                    .address_mode_w = AddressMode::clamp_to_edge,
                                                    .mag_filter = FilterMode::linear,
                                                    .min_filter = FilterMode::linear,
                                                    .mipmap_filter = FilterMode::nearest,
                                                    .lod_min_clamp = 0.0f,
                                                    .lod_max_clamp = 32.0f,
                                                    .compare = CompareFunction::less_equal,
                                                    .max_anisotropy = 1});
    return map;
}

AoTargets create_ao_targets(Device& device, std::uint32_t width, std::uint32_t height,
                            bool enabled) {
    // Both attachments take this one size, since attachments of a pass must match. Passing it
    // through target_extent again for the depth changes nothing, as its sides are already at least
    // 1.
    Extent3d size = enabled ? target_extent(width, height) : Extent3d{1, 1, 1};
    AoTargets targets;
    targets.geometry = make_target(device, AO_GEOMETRY_LABEL, size, 1, TextureFormat::rgba32_float,
                                   TextureUsage::texture_binding | TextureUsage::render_attachment);
    targets.depth = create_depth_view(device, size.width, size.height, 1);
    return targets;
}

// Unlike make_target, this keeps the texture handle next to the view: copying ids out needs the
// texture itself, and the caller has both to release.
EntityIdTarget create_entity_id_target(Device& device, std::uint32_t width, std::uint32_t height) {
    EntityIdTarget target;
    target.texture = device.create_texture(
        TextureDesc{.label = std::string(ENTITY_ID_TARGET_LABEL),
                    .size = target_extent(width, height),
                    .format = TextureFormat::r32_uint,
                    .usage = TextureUsage::render_attachment | TextureUsage::copy_src});
    target.view = device.create_view(target.texture);
    return target;
}

// Created without initial contents, so the camera must be written through copy_dst before a draw
// reads it.
Buffer create_camera_buffer(Device& device) {
    return device.create_buffer(BufferDesc{.label = std::string(CAMERA_BUFFER_LABEL),
                                           .size = CAMERA_UNIFORM_BYTES,
                                           .usage = BufferUsage::uniform | BufferUsage::copy_dst});
}

Buffer create_state_buffer(Device& device, std::uint64_t entries) {
    // The vector value-initialises its records, so entities have a default appearance until real
    // states are uploaded. At least one record is made because a storage binding can't be empty.
    std::vector<EntityAppearance> records(std::max<std::uint64_t>(entries, 1));
    return device.create_buffer_init(std::string(STATE_BUFFER_LABEL),
                                     BufferUsage::storage | BufferUsage::copy_dst,
                                     std::as_bytes(std::span(records)));
}

// The capacity is fixed at OVERLAY_VERTEX_BYTES, so uploads have to fit within it; nothing here
// grows the buffer.
Buffer create_overlay_vertex_buffer(Device& device) {
    return device.create_buffer(BufferDesc{.label = std::string(OVERLAY_VERTICES_LABEL),
                                           .size = OVERLAY_VERTEX_BYTES,
                                           .usage = BufferUsage::vertex | BufferUsage::copy_dst});
}

// The table is written at creation and has no copy usage, so changed values need a new table. The
// layout tag is stored unchanged and does not affect the upload.
PositionTable position_decode_raw(Device& device, std::span<const float> values,
                                  std::uint8_t layout_tag) {
    // A storage binding cannot be empty; an empty table still binds one value.
    static constexpr float EMPTY[1] = {0.0f};
    if (values.empty()) values = EMPTY;
    PositionTable table;
    table.layout_tag = layout_tag;
    table.buffer = device.create_buffer_init(std::string(POSITION_TABLE_LABEL),
                                             BufferUsage::storage, bytes_of(values));
    // The compact pipelines' own position layout has the same single entry, so a bind group made
    // on this one fits them.
    BindGroupLayout layout = create_compact_position_layout(device);
    table.bind_group = device.create_bind_group(
        BindGroupDesc{.label = std::string(POSITION_TABLE_LABEL),
                      .layout = layout,
                      .entries = {BindGroupEntry::of_buffer(0, table.buffer)}});
    // The finished bind group keeps what it needs of the layout; without this release each table
    // would leave a layout handle behind.
    device.destroy(layout);
    return table;
}

// Entries must stay in step with create_camera_bind_group and the shaders. The depth texture at 2
// pairs with the comparison sampler at 3, and both, like the texture at 4, are visible to the
// fragment stage alone.
BindGroupLayout create_camera_layout(Device& device) {
    const ShaderStages both = ShaderStage::vertex | ShaderStage::fragment;
    return device.create_bind_group_layout(BindGroupLayoutDesc{
        .label = std::string(CAMERA_LAYOUT_LABEL),
        .entries = {
            BindGroupLayoutEntry::of_buffer(0, both, {.type = BufferBindingType::uniform}),
            BindGroupLayoutEntry::of_buffer(1, both,
                                            {.type = BufferBindingType::read_only_storage}),
            BindGroupLayoutEntry::of_texture(2, ShaderStage::fragment,
                                             {.sample_type = TextureSampleType::depth,
                                              .view_dimension = TextureViewDimension::d2,
                                              .multisampled = false}),
            BindGroupLayoutEntry::of_sampler(3, ShaderStage::fragment,
                                             SamplerBindingType::comparison),
            BindGroupLayoutEntry::of_texture(4, ShaderStage::fragment,
                                             {.sample_type = TextureSampleType::unfilterable_float,
                                              .view_dimension = TextureViewDimension::d2,
                                              .multisampled = false}),
        }});
}

// Leaves out the shadow map that the camera layout contains: the shadow pass renders into that
// map, and a texture can't be written as an attachment and sampled in the same pass. The state
// buffer is visible to the vertex stage alone, so a fragment shader reading it would need this
// entry widened.
BindGroupLayout create_shadow_scene_state_layout(Device& device) {
    return device.create_bind_group_layout(BindGroupLayoutDesc{
        .label = std::string(SHADOW_SCENE_STATE_LAYOUT_LABEL),
        .entries = {
            BindGroupLayoutEntry::of_buffer(0, ShaderStage::vertex | ShaderStage::fragment,
                                            {.type = BufferBindingType::uniform}),
            BindGroupLayoutEntry::of_buffer(1, ShaderStage::vertex,
                                            {.type = BufferBindingType::read_only_storage}),
        }});
}

// Each call returns a new layout that the caller must release. Changing the entry affects both the
// compact pipelines and the groups made by position_decode_raw, which have to remain compatible.
BindGroupLayout create_compact_position_layout(Device& device) {
    return device.create_bind_group_layout(BindGroupLayoutDesc{
        .label = std::string(COMPACT_POSITION_LAYOUT_LABEL),
        .entries = {BindGroupLayoutEntry::of_buffer(
            0, ShaderStage::vertex, {.type = BufferBindingType::read_only_storage})}});
}

// The group refers to these exact resources. When the state buffer grows, or the shadow map or
// ambient occlusion view is recreated, a new group must be made, or draws keep using the old ones.
BindGroup create_camera_bind_group(Device& device, BindGroupLayout camera_layout,
                                   Buffer camera_buffer, Buffer state_buffer,
                                   TextureView shadow_view, Sampler shadow_sampler,
                                   TextureView ssao_view) {
    return device.create_bind_group(BindGroupDesc{.label = std::string(CAMERA_BIND_GROUP_LABEL),
                                                  .layout = camera_layout,
                                                  .entries = {
                                                      BindGroupEntry::of_buffer(0, camera_buffer),
                                                      BindGroupEntry::of_buffer(1, state_buffer),
                                                      BindGroupEntry::of_view(2, shadow_view),
                                                      BindGroupEntry::of_sampler(3, shadow_sampler),
                                                      BindGroupEntry::of_view(4, ssao_view),
                                                  }});
}

// Replacing either buffer means rebuilding this group as well as the camera group, or the shadow
// pass would read outdated state.
BindGroup create_shadow_scene_state_bind_group(Device& device, BindGroupLayout layout,
                                               Buffer camera_buffer, Buffer state_buffer) {
    return device.create_bind_group(BindGroupDesc{.label = std::string(SHADOW_SCENE_STATE_LABEL),
                                                  .layout = layout,
                                                  .entries = {
                                                      BindGroupEntry::of_buffer(0, camera_buffer),
                                                      BindGroupEntry::of_buffer(1, state_buffer),
                                                  }});
}

// The camera layout becomes group 0; the compact pipelines add their position table as group 1 in
// a layout of their own.
PipelineLayout create_scene_pipeline_layout(Device& device, BindGroupLayout camera_layout) {
    return device.create_pipeline_layout(PipelineLayoutDesc{
        .label = std::string(PIPELINE_LAYOUT_LABEL), .bind_group_layouts = {camera_layout}});
}

// Group 0 here is the smaller shadow layout, so a camera bind group can't stand in for it when
// shadow pipelines draw.
PipelineLayout create_shadow_pipeline_layout(Device& device,
                                             BindGroupLayout shadow_scene_state_layout) {
    return device.create_pipeline_layout(
        PipelineLayoutDesc{.label = std::string(SHADOW_PIPELINE_LAYOUT_LABEL),
                           .bind_group_layouts = {shadow_scene_state_layout}});
}

} // namespace quovix::native_renderer::gpu
