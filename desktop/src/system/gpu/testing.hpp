// Fault injection for tests, on either backend: the next call of the device that reaches the
// driver (an object creation, a queue write or a submission) fails as the driver would fail it,
// and the failure goes the way a real one goes (error scopes, handler, device-lost callback).
#pragma once

#include "system/gpu/gpu.hpp"

namespace quovix::gpu::testing {

enum class Fault : std::uint8_t {
    validation,    // the driver refuses the call (a failed vkCreate*)
    out_of_memory, // VK_ERROR_OUT_OF_DEVICE_MEMORY
    device_lost,   // VK_ERROR_DEVICE_LOST
};

void inject_fault(const Device& device, Fault fault);

} // namespace quovix::gpu::testing
