#version 450
#extension GL_GOOGLE_include_directive : require
// The ambient occlusion geometry image as the scene program writes it: eye distance (or 1 +
// device depth when orthographic) and the normal.
#include "camera.glsl"

layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 0) out vec4 out_geometry;

void main() {
    float depth = camera_orthographic() ? 1.0 + gl_FragCoord.z : distance(v_world, camera.eye.xyz);
    out_geometry = vec4(depth, normalize(v_normal));
}
