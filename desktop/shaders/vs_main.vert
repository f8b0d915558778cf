#version 450
#extension GL_GOOGLE_include_directive : require
// The full-layout vertex, through the camera.
#include "scene_vertex.glsl"

layout(location = 0) in vec3 in_position;

void main() {
    emit_vertex(in_position, in_color, in_entity, in_normal.xyz, camera.view_proj);
}
