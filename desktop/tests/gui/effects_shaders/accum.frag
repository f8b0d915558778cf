#version 450
#extension GL_GOOGLE_include_directive : require
// The scene program's transparency outputs with the unlit colour as the shaded one.
#include "camera.glsl"

layout(location = 0) in vec3 v_world;
layout(location = 2) in vec4 v_color;
layout(location = 0) out vec4 out_accum;
layout(location = 1) out float out_revealage;

void main() {
    float o = v_color.a;
    if (o >= 0.99 || o <= 0.001) discard;
    float d = camera_orthographic() ? 0.25 + clamp(gl_FragCoord.z, 0.0, 1.0) * 2.0
                                    : distance(v_world, camera.eye.xyz) / max(camera.oit.y, 0.5);
    float weight = clamp(o * 20.0 / (0.01 + 2.0 * d * d * d), 0.02, 500.0);
    out_accum = vec4(v_color.rgb * o * weight, o * weight);
    out_revealage = o;
}
