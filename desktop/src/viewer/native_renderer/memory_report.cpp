/*
 * Reads the device's memory totals after waiting for its work, a wait that a lost device skips.
 */
#include "viewer/native_renderer/memory_report.hpp"

namespace quovix::native_renderer {

std::optional<GpuMemory> gpu_memory_of(gpu::Device& device) {
    if (!device) return std::nullopt;
    if (!device.is_lost()) device.poll(true);
    const auto totals = device.memory_totals();
    if (!totals) return std::nullopt;
    return GpuMemory{totals->allocated, totals->reserved};
}

} // namespace quovix::native_renderer
