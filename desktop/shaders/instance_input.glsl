// The per-instance input (buffer 1): the model matrix's columns, the occurrence's colour, entity
// id and bounding sphere, and the placement every instanced entry point applies.
#ifndef QUOVIX_INSTANCE_INPUT_GLSL
#define QUOVIX_INSTANCE_INPUT_GLSL

#include "scene_vertex.glsl"

layout(location = 4) in vec4 in_model0;
layout(location = 5) in vec4 in_model1;
layout(location = 6) in vec4 in_model2;
layout(location = 7) in vec4 in_model3;
layout(location = 8) in vec4 in_instance_color;
layout(location = 9) in uint in_instance_entity;
layout(location = 10) in vec4 in_instance_bounds; // xyz centre, w radius

// Places a template vertex (position p, normal n) by the instance and ends the vertex with the
// instance's colour and entity. The normal goes through the cofactor matrix, signed by the
// determinant, so mirrored and non-uniformly scaled placements keep outward normals. With
// `cull`, an occurrence that contributes too little is dropped.
void emit_instanced(vec3 p, vec3 n, mat4 m, bool cull) {
    mat4 model = mat4(in_model0, in_model1, in_model2, in_model3);
    vec3 world = (model * vec4(p, 1.0)).xyz;
    vec3 a = in_model0.xyz;
    vec3 b = in_model1.xyz;
    vec3 c = in_model2.xyz;
    vec3 normal = (cross(b, c) * n.x + cross(c, a) * n.y + cross(a, b) * n.z) *
                  sign(dot(a, cross(b, c)));
    emit_vertex(world, in_instance_color, in_instance_entity, normal, m);
    if (cull && contribution_culled(in_instance_bounds)) gl_Position = OUTSIDE_CLIP;
}

#endif
