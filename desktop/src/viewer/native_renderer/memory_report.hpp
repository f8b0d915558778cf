// The self-checks' view of the GPU memory: the GPU layer's own accounting, answered by the
// renderer thread (which alone creates and destroys GPU objects) to a GpuMemoryReport.
#pragma once

#include "viewer/native_renderer/protocol.hpp"
#include "system/gpu/gpu.hpp"

#include <optional>

namespace quovix::native_renderer {

// "allocated" = live buffers and textures, "reserved" = device memory blocks; none when the
// backend keeps no accounting. Waits for the submitted work first: objects already destroyed
// stay alive while a frame in flight uses them, and the answer should not count them.
std::optional<GpuMemory> gpu_memory_of(gpu::Device& device);

} // namespace quovix::native_renderer
