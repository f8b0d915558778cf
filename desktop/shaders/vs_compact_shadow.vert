#version 450
#extension GL_GOOGLE_include_directive : require
// The compact-layout vertex, into the directional shadow map.
#include "scene_vertex.glsl"
#include "position_rows.glsl"

layout(location = 0) in uvec4 in_position;

void main() {
    emit_vertex(decode_compact(in_position), in_color, in_entity, in_normal.xyz, camera.shadow_view_proj);
}
