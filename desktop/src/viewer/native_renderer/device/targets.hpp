// The scene's size- and setting-dependent GPU objects: depth and multisampled colour targets, the
// directional shadow map and its comparison sampler, the ambient-occlusion targets, the entity-id
// target, the camera and entity state buffers, the position tables of compact and dictionary
// batches, and the bind group layouts and bind groups of the scene program. Every size is at
// least 1 x 1, so a minimised window still has complete targets.
//
// A target is used through its default view, which keeps its texture alive; only the entity-id
// target, which picking copies from, also hands out its texture.
#pragma once

#include "viewer/native_renderer/device/gpu_namespace.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quovix::native_renderer::gpu {

inline constexpr std::string_view DEPTH_LABEL = "native renderer depth";
inline constexpr std::string_view MSAA_COLOR_LABEL = "native scene MSAA color";
inline constexpr std::string_view ENTITY_ID_TARGET_LABEL = "native entity-id target";
inline constexpr std::string_view PICK_DEPTH_LABEL = "native entity-id depth";
inline constexpr std::string_view SHADOW_MAP_LABEL = "native directional shadow map";
inline constexpr std::string_view SHADOW_SAMPLER_LABEL = "native directional shadow sampler";
inline constexpr std::string_view AO_GEOMETRY_LABEL = "native SSAO geometry";
inline constexpr std::string_view CAMERA_BUFFER_LABEL = "native renderer camera";
inline constexpr std::string_view STATE_BUFFER_LABEL = "native entity state";
inline constexpr std::string_view POSITION_TABLE_LABEL = "native local position table";
inline constexpr std::string_view OVERLAY_VERTICES_LABEL = "native renderer overlay vertices";
inline constexpr std::string_view CAMERA_LAYOUT_LABEL = "native renderer camera layout";
inline constexpr std::string_view SHADOW_SCENE_STATE_LAYOUT_LABEL =
    "native shadow scene-state layout";
inline constexpr std::string_view COMPACT_POSITION_LAYOUT_LABEL = "native compact position layout";
inline constexpr std::string_view CAMERA_BIND_GROUP_LABEL = "native renderer camera";
inline constexpr std::string_view SHADOW_SCENE_STATE_LABEL = "native shadow scene state";
inline constexpr std::string_view PIPELINE_LAYOUT_LABEL = "native renderer pipeline layout";
inline constexpr std::string_view SHADOW_PIPELINE_LAYOUT_LABEL =
    "native directional shadow pipeline layout";

inline constexpr std::uint64_t CAMERA_UNIFORM_BYTES = 416;
inline constexpr std::uint64_t OVERLAY_VERTEX_BYTES = 1'966'080; // 81,920 24-byte vertices
inline constexpr std::uint64_t STATE_RECORD_BYTES = 8;           // {word u32, alpha f32}
inline constexpr std::uint32_t INITIAL_STATE_ENTRIES = 64;
inline constexpr std::uint32_t DEFAULT_SHADOW_RESOLUTION = 2048;

// The surface's format: the first sRGB format it offers (shading and clear colours are linear
// values), else its first; undefined when it offers none.
TextureFormat choose_surface_format(std::span<const TextureFormat> offered);

// A target's size: each side at least 1.
Extent3d target_extent(std::uint32_t width, std::uint32_t height);

// The shadow map's side: the stored resolution limited to the device's largest 2D texture when
// shadows are on, else 1.
std::uint32_t shadow_map_side(bool shadows_on, std::uint32_t stored_resolution,
                              std::uint32_t max_texture_dimension_2d);

// The state buffer's entry count for `needed` entries: the smallest power of two not below it.
std::uint64_t grown_state_entries(std::uint64_t needed);

// An effect's image: one sample in `format`, rendered into and sampled; 1 x 1 while the effect
// is off, else each side at least 1.
Extent3d effect_image_size(std::uint32_t width, std::uint32_t height, bool enabled);
TextureView create_effect_image(Device& device, std::string_view label, Extent3d size,
                                TextureFormat format);
// How the effects bind their images: an unfilterable float 2D texture, one sample.
TextureBindingLayout unfilterable_2d();

// Depth32Float, `sample_count` samples, texture binding and render attachment.
TextureView create_depth_view(Device& device, std::uint32_t width, std::uint32_t height,
                              std::uint32_t sample_count);

// The multisampled colour target in `format` (render attachment only); none below 2 samples.
std::optional<TextureView> create_msaa_color_view(Device& device, std::uint32_t width,
                                                  std::uint32_t height, TextureFormat format,
                                                  std::uint32_t sample_count);

struct ShadowMap {
    TextureView view;
    Sampler sampler; // comparison "less or equal", linear, clamped to the edge
};
ShadowMap create_shadow_map(Device& device, std::uint32_t side);

struct AoTargets {
    TextureView geometry; // Rgba32Float: view depth and normal
    TextureView depth;    // single-sample depth of the same size
};
// Sized to the centre viewport when enabled, else 1 x 1.
AoTargets create_ao_targets(Device& device, std::uint32_t width, std::uint32_t height,
                            bool enabled);

struct EntityIdTarget {
    Texture texture; // R32Uint, one sample, render attachment and copy source
    TextureView view;
};
EntityIdTarget create_entity_id_target(Device& device, std::uint32_t width, std::uint32_t height);
// The entity-id pass's own depth: Depth32Float, one sample, render attachment only.
TextureView create_pick_depth_view(Device& device, std::uint32_t width, std::uint32_t height);

// The camera uniform buffer (uniform, copy destination), zeroed.
Buffer create_camera_buffer(Device& device);

// max(1, entries) records of word 0 and alpha -1.0 (storage, copy destination).
Buffer create_state_buffer(Device& device, std::uint64_t entries);

// The overlay lines' vertex buffer (vertex, copy destination).
Buffer create_overlay_vertex_buffer(Device& device);

// The f32 position rows of one compact or dictionary batch and the group-1 bind group over them.
// `layout_tag` names the batch's vertex layout and comes back unchanged.
struct PositionTable {
    Buffer buffer;
    BindGroup bind_group;
    std::uint8_t layout_tag = 0;
};
PositionTable position_decode_raw(Device& device, std::span<const float> values,
                                  std::uint8_t layout_tag);

// The bind group layouts of the scene program. The camera layout holds the camera uniform, the
// entity state, the shadow map, its sampler and the filtered SSAO texture; the shadow
// scene-state layout only the first two, for the passes that draw before those exist.
BindGroupLayout create_camera_layout(Device& device);
BindGroupLayout create_shadow_scene_state_layout(Device& device);
BindGroupLayout create_compact_position_layout(Device& device);

BindGroup create_camera_bind_group(Device& device, BindGroupLayout camera_layout,
                                   Buffer camera_buffer, Buffer state_buffer,
                                   TextureView shadow_view, Sampler shadow_sampler,
                                   TextureView ssao_view);
BindGroup create_shadow_scene_state_bind_group(Device& device, BindGroupLayout layout,
                                               Buffer camera_buffer, Buffer state_buffer);

// "native renderer pipeline layout" over the camera layout, and "native directional shadow
// pipeline layout" over the shadow scene-state layout.
PipelineLayout create_scene_pipeline_layout(Device& device, BindGroupLayout camera_layout);
PipelineLayout create_shadow_pipeline_layout(Device& device,
                                             BindGroupLayout shadow_scene_state_layout);

} // namespace quovix::native_renderer::gpu
