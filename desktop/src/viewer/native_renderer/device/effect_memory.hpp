// The video memory that the renderer's screen-sized effect targets hold, kept by the renderer
// after each change of its targets and read by the memory advice.
#pragma once

#include <mutex>

namespace quovix::native_renderer {

struct EffectMemory {
    double effects_mib = 0.0; // held by the effect targets now
    double light_mib = 0.0;   // what they would hold with the light profile
};

struct EffectMemoryCell {
    std::mutex mutex;
    EffectMemory memory;
};
extern EffectMemoryCell EFFECT_MEMORY;

// A copy, taken under the lock.
EffectMemory effect_memory();
void set_effect_memory(EffectMemory memory);

} // namespace quovix::native_renderer
