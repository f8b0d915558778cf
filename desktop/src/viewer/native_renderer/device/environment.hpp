// The environment background's pipeline: one full-screen triangle at the far plane in the main
// pass, before the model, painting the chosen environment (nothing when it is "none") without
// touching depth. Its shader module holds the two environment entry points of the scene program.
#pragma once

#include "viewer/native_renderer/device/gpu_namespace.hpp"

#include <cstdint>

namespace quovix::native_renderer::native_surface {

struct EnvironmentPipeline {
    gpu::ShaderModule module;
    gpu::PipelineLayout layout;
    gpu::RenderPipeline pipeline;
};

// Module, layout (the camera layout only) and pipeline, all labelled "native environment":
// no vertex buffers, the surface format without blending, depth always passing and never
// written, `sample_count` samples.
EnvironmentPipeline environment_pipeline(gpu::Device& device, gpu::BindGroupLayout camera_layout,
                                         gpu::TextureFormat surface_format,
                                         std::uint32_t sample_count);

} // namespace quovix::native_renderer::native_surface
