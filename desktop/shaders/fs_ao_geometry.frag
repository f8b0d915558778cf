#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The ambient-occlusion prepass: view depth and the two-sided normal of opaque model surfaces.
#include "scene_fragment.glsl"

layout(location = 0) out vec4 out_geometry;

void main() {
    vec3 face = face_normal();
    if (clipped(v_entity, v_world) || v_entity == 0u || state_xrayed(v_state) ||
        v_color.a < 0.99 || glass_mode())
        discard;
    vec3 normal = normalize(dot(v_normal, v_normal) > 1e-8 ? v_normal
                            : dot(face, face) > 0.0        ? -face
                                                           : vec3(0.0, 0.0, 1.0));
    if (dot(normal, -face) < 0.0) normal = -normal;
    float depth = camera_orthographic() ? 1.0 + gl_FragCoord.z : distance(v_world, camera.eye.xyz);
    out_geometry = vec4(depth, normal);
}
