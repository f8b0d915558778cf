// The renderer's GPU builders (pipelines, targets, buffers, lighting) live in
// native_renderer::gpu, beside the GPU layer's own quovix::gpu. The layer's names are visible
// through it, so renderer code writes gpu::Device and gpu::create_depth_view alike.
#pragma once

#include "system/gpu/gpu.hpp"

namespace quovix::native_renderer::gpu {
using namespace ::quovix::gpu;
} // namespace quovix::native_renderer::gpu
