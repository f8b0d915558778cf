#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Entity-id picking: the slot of the front-most pickable surface (0 is the background).
#include "scene_fragment.glsl"

layout(location = 0) out uint out_entity;

void main() {
    if (clipped(v_entity, v_world) || state_xrayed(v_state) || v_color.a <= 0.0) discard;
    out_entity = v_entity;
}
