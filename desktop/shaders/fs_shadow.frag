#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Depth only: the directional shadow map and the same-frame occluders. Ghosted, translucent and
// glass surfaces cast nothing.
#include "scene_fragment.glsl"

void main() {
    if (clipped(v_entity, v_world) || state_xrayed(v_state) || v_color.a < 0.99 || glass_mode())
        discard;
}
