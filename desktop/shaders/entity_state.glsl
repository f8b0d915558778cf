// The per-slot entity state (set 0, binding 1): one {word, alpha} record per entity slot. Slot 0
// is never written. The same array carries the surface texture's texels after the slots.
#ifndef QUOVIX_ENTITY_STATE_GLSL
#define QUOVIX_ENTITY_STATE_GLSL

#include "scene_prelude.glsl"

struct EntityAppearance {
    uint word;
    float alpha; // >= 0 replaces the vertex alpha
};

layout(set = 0, binding = 1, std430) readonly buffer EntityState {
    EntityAppearance entity_state[];
};

uint entity_state_length() {
    return uint(entity_state.length());
}

#endif
