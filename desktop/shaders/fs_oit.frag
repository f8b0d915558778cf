#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Weighted blended transparency: accumulates premultiplied colour by a depth weight (target 0)
// and the opacity for the revealage product (target 1).
#include "scene_fragment.glsl"

layout(location = 0) out vec4 out_accum;
layout(location = 1) out float out_revealage;

void main() {
    vec3 face = face_normal();
    if (clipped(v_entity, v_world)) discard;
    vec4 t = surface_texture_color(face);
    float o = surface_opacity(t);
    if (o >= 0.99 || o <= 0.001) discard;
    // An orthographic eye may sit inside the model, so its weights come from device depth.
    float d = camera_orthographic() ? 0.25 + clamp(gl_FragCoord.z, 0.0, 1.0) * 2.0
                                    : distance(v_world, camera.eye.xyz) / max(camera.oit.y, 0.5);
    float weight = clamp(o * 20.0 / (0.01 + 2.0 * d * d * d), 0.02, 500.0);
    vec3 shaded = shade_surface(face, t, o);
    out_accum = vec4(shaded * o * weight, o * weight);
    out_revealage = o;
}
