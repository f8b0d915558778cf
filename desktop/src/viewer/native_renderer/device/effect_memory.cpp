/*
 * Both functions lock the same process-wide cell, so a reader gets two numbers that were stored
 * together.
 */
#include "viewer/native_renderer/device/effect_memory.hpp"

namespace quovix::native_renderer {

EffectMemoryCell EFFECT_MEMORY;

EffectMemory effect_memory() {
    std::lock_guard lock(EFFECT_MEMORY.mutex);
    return EFFECT_MEMORY.memory;
}

void set_effect_memory(EffectMemory memory) {
    std::lock_guard lock(EFFECT_MEMORY.mutex);
    EFFECT_MEMORY.memory = memory;
}

} // namespace quovix::native_renderer
