#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Crease edges: the surface colour darkened, or the selection colour, blended over the surface.
#include "scene_fragment.glsl"

layout(location = 0) out vec4 out_color;

void main() {
    if (clipped(v_entity, v_world)) discard;
    float alpha = 0.78 * v_color.a * (glass_mode() ? 0.22 : 1.0) *
                  (state_xrayed(v_state) ? 0.25 : 1.0);
    if (alpha <= 0.001) discard;
    vec3 color = selected(v_entity, v_state)
                     ? SELECTION_COLOR
                     : mix(base_color(), vec3(0.015, 0.02, 0.025), 0.78);
    out_color = vec4(color, alpha);
}
