// The scene's render pipelines. Every scene pass draws batches in three vertex layouts (full,
// compact, dictionary), so each pass has a set of three pipelines that differ only in the vertex
// layout and the vertex entry point: the compact and dictionary members are derived from a
// descriptor written for the full layout. The sets the renderer creates are one table
// (`scene_pipeline_table`), in creation order.
#pragma once

#include "viewer/native_renderer/device/gpu_namespace.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::gpu {

inline constexpr std::string_view COMPACT_PIPELINE_LAYOUT_LABEL = "native compact pipeline layout";
inline constexpr std::string_view OIT_OVERLAY_LINES_LABEL = "native OIT overlay lines";

struct VertexPipelines {
    RenderPipeline full;
    RenderPipeline compact;
    RenderPipeline dictionary;
    friend bool operator==(const VertexPipelines&, const VertexPipelines&) = default;
};

// Buffer 0 per vertex in the three layouts (24, 20 and 16 bytes); buffer 1 per instance (100).
VertexBufferLayout full_vertex_layout();
VertexBufferLayout compact_vertex_layout();
VertexBufferLayout dictionary_vertex_layout();
VertexBufferLayout instance_layout();

BlendState replace_blend();  // colour and alpha: one, zero, add
BlendState alpha_blend();    // colour: source alpha, 1 - source alpha; alpha: one, 1 - source alpha
BlendState additive_blend(); // colour and alpha: one, one, add
BlendState revealage_blend(); // colour and alpha: zero, 1 - source, add

// The compact and dictionary entry points of a full-layout vertex entry point ("vs_main",
// "vs_instanced", "vs_shadow" or "vs_instanced_shadow"); none for any other name.
std::optional<std::string> compact_entry_point(std::string_view full);
std::optional<std::string> dictionary_entry_point(std::string_view full);

// The three members from a descriptor for the full layout: the full one as given; the others
// with buffer 0 replaced by their layout (any instance buffer kept), their entry point, and a new
// "native compact pipeline layout" of the full pipeline's group 0 and a new compact position
// layout (group 1). Callers pass only the four entry points above.
VertexPipelines create_vertex_pipelines(Device& device, const RenderPipelineDesc& full);

struct ScenePipelineParams {
    std::string label;
    std::string vertex_entry;
    std::string fragment_entry;
    std::vector<VertexBufferLayout> buffers;
    std::optional<BlendState> blend;
    std::uint32_t sample_count = 1;
    TextureFormat color_format = TextureFormat::undefined;
    PrimitiveTopology topology = PrimitiveTopology::triangle_list;
    bool depth_write = true;
};

// One colour target, depth compare "less or equal" without bias, then create_vertex_pipelines.
// For the passes whose sample count follows the antialiasing setting.
VertexPipelines create_scene_pipeline(Device& device, PipelineLayout layout, ShaderModule module,
                                      const ScenePipelineParams& params);

// One row of the renderer's pipeline table.
enum class SceneLayout : std::uint8_t { pipeline, shadow };
enum class SceneBuffers : std::uint8_t { full, full_and_instance };
enum class SceneTargets : std::uint8_t {
    surface_replace, // the surface format, replace blending
    surface_alpha,   // the surface format, alpha blending
    entity_id,       // R32Uint, no blending
    ssao,            // Rgba32Float, no blending
    oit,             // Rgba16Float additive, R16Float revealage
    none,            // depth only
};
enum class SceneSamples : std::uint8_t { scene, single };

struct PipelineSetSpec {
    std::string_view label;
    SceneLayout layout;
    std::string_view vertex_entry;
    SceneBuffers buffers;
    std::string_view fragment_entry;
    SceneTargets targets;
    PrimitiveTopology topology;
    bool depth_write;
    CompareFunction depth_compare;
    bool depth_bias; // constant 2, slope 2.0, clamp 0
    SceneSamples samples;
};

// The sets in creation order; the last, the same-frame occluders, is created after the GPU
// visibility objects.
std::span<const PipelineSetSpec> scene_pipeline_table();
// The row with this label, or null.
const PipelineSetSpec* pipeline_set_spec(std::string_view label);

// What every scene pipeline is built from.
struct SceneProgram {
    ShaderModule module;
    PipelineLayout pipeline_layout; // "native renderer pipeline layout"
    PipelineLayout shadow_layout;   // "native directional shadow pipeline layout"
    TextureFormat surface_format = TextureFormat::undefined;
    std::uint32_t scene_sample_count = 1;
};

// The full-layout descriptor of one row, and its set.
RenderPipelineDesc pipeline_set_descriptor(const SceneProgram& program,
                                           const PipelineSetSpec& spec);
VertexPipelines create_pipeline_set(Device& device, const SceneProgram& program,
                                    const PipelineSetSpec& spec);

// The pipeline that draws overlay lines over the composited transparency: the full layout only,
// no depth, one sample.
RenderPipelineDesc oit_overlay_lines_descriptor(const SceneProgram& program);
RenderPipeline create_oit_overlay_lines(Device& device, const SceneProgram& program);

// The scene program as one shader module of all its SPIR-V modules, labelled as the renderer
// labels it.
ShaderModule create_scene_shader_module(Device& device);

} // namespace quovix::native_renderer::gpu
