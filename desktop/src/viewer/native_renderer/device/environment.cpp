/*
 * Builds the environment background's pipeline in dependency order: the shader module, then the
 * layout, then the pipeline that refers to both. The three handles are returned together and
 * nothing here destroys them, so they are the caller's to keep.
 */
#include "viewer/native_renderer/device/environment.hpp"

#include "viewer/native_renderer/device/native_surface.hpp"
#include "viewer/native_renderer/scene/scene_shader.hpp"

#include <string>

namespace quovix::native_renderer::native_surface {

EnvironmentPipeline environment_pipeline(gpu::Device& device, gpu::BindGroupLayout camera_layout,
                                         gpu::TextureFormat surface_format,
                                         std::uint32_t sample_count) {
    const std::string label(ENVIRONMENT_LABEL);
    EnvironmentPipeline out;
    gpu::ShaderModuleDesc module{.label = label, .spirv = {}};
    // Each entry point has its own SPIR-V words; a name that yields none adds nothing to the
    // module.
    for (std::string_view entry : {ENVIRONMENT_VERTEX_ENTRY, ENVIRONMENT_FRAGMENT_ENTRY})
        if (auto words = scene_shader_words(entry)) module.spirv.push_back(*words);
    out.module = device.create_shader_module(module);
    out.layout =
        device.create_pipeline_layout({.label = label, .bind_group_layouts = {camera_layout}});
    gpu::RenderPipelineDesc desc;
    desc.label = label;
    desc.layout = out.layout;
    desc.vertex = {
        .module = out.module, .entry_point = std::string(ENVIRONMENT_VERTEX_ENTRY), .buffers = {}};
    // Without culling, the winding of the full-screen triangle does not matter.
    desc.primitive = {.topology = gpu::PrimitiveTopology::triangle_list,
                      .cull_mode = gpu::CullMode::none};
    // A pipeline has to state the depth format of the pass it is used in, even when it neither
    // tests nor writes depth. The model drawn afterwards is compared with depth as it was before
    // the background.
    desc.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::depth32_float,
                                                .depth_write_enabled = false,
                                                .depth_compare = gpu::CompareFunction::always};
    desc.multisample = {.count = sample_count};
    desc.fragment = gpu::FragmentState{
        .module = out.module,
        .entry_point = std::string(ENVIRONMENT_FRAGMENT_ENTRY),
        .targets = {gpu::ColorTargetState{.format = surface_format, .blend = std::nullopt}}};
    out.pipeline = device.create_render_pipeline(desc);
    return out;
}

} // namespace quovix::native_renderer::native_surface
