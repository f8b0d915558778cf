#version 450
#extension GL_GOOGLE_include_directive : require
// The instanced dictionary-layout vertex, into the directional shadow map.
#include "scene_vertex.glsl"
#include "instance_input.glsl"
#include "position_rows.glsl"

layout(location = 0) in uint in_position;

void main() {
    emit_instanced(decode_dictionary(in_position), in_normal.xyz, camera.shadow_view_proj, false);
}
