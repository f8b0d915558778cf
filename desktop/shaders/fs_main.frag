#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The colour pass. Translucent fragments are left to the transparency pass when it runs, else
// drawn with screen-door coverage.
#include "scene_fragment.glsl"

layout(location = 0) out vec4 out_color;

void main() {
    vec3 face = face_normal();
    if (clipped(v_entity, v_world)) discard;
    vec4 t = surface_texture_color(face);
    float o = surface_opacity(t);
    if (camera.oit.x > 0.5) {
        if (o < 0.99) discard;
    } else if (o < 1.0 && !screen_door_covered(uvec2(gl_FragCoord.xy), v_entity, o)) {
        discard;
    }
    out_color = vec4(shade_surface(face, t, o), 1.0);
}
