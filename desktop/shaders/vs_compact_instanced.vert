#version 450
#extension GL_GOOGLE_include_directive : require
// The instanced compact-layout vertex, through the camera.
#include "scene_vertex.glsl"
#include "instance_input.glsl"
#include "position_rows.glsl"

layout(location = 0) in uvec4 in_position;

void main() {
    emit_instanced(decode_compact(in_position), in_normal.xyz, camera.view_proj, true);
}
