#version 450
#extension GL_GOOGLE_include_directive : require
// The instanced full-layout vertex, through the camera.
#include "scene_vertex.glsl"
#include "instance_input.glsl"

layout(location = 0) in vec3 in_position;

void main() {
    emit_instanced(in_position, in_normal.xyz, camera.view_proj, true);
}
