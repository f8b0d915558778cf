// The vertex half of the scene program: the varyings, the tail every vertex entry point ends
// with, instance placement and contribution culling. An entry point's file declares location 0
// (its position input) and includes instance_input.glsl when it is instanced.
#ifndef QUOVIX_SCENE_VERTEX_GLSL
#define QUOVIX_SCENE_VERTEX_GLSL

#include "camera.glsl"
#include "entity_state.glsl"

layout(location = 1) in vec4 in_color;
layout(location = 2) in uint in_entity; // bit 31: unlit line vertex
layout(location = 3) in vec4 in_normal; // xyz used

layout(location = 0) flat out uint v_lit;
layout(location = 1) out vec4 v_color;
layout(location = 2) flat out uint v_entity;
layout(location = 3) flat out uint v_state;
layout(location = 4) out vec3 v_world;
layout(location = 5) out vec3 v_normal;

// Ends every vertex entry point: p is the world position, c the colour, e the raw entity id, n
// the normal and m the matrix to clip space.
void emit_vertex(vec3 p, vec4 c, uint e, vec3 n, mat4 m) {
    uint id = e & ~UNLIT_BIT;
    uint count = entity_state_length();
    uint state = id < count ? entity_state[id].word : 0u;
    vec4 clip = m * vec4(p, 1.0);
    if ((state & DROPPED_BITS) != 0u) clip = OUTSIDE_CLIP;
    vec4 color = c;
    if (id != 0u && id < count && entity_state[id].alpha >= 0.0) color.a = entity_state[id].alpha;
    gl_Position = clip;
    v_lit = (e & UNLIT_BIT) != 0u ? 0u : 1u;
    v_color = color;
    v_entity = id;
    v_state = state;
    v_world = p;
    v_normal = n;
}

// Whether an occurrence with bounding sphere (centre, radius) contributes too little to draw,
// by the camera's contribution-cull flags. The CPU applies the same test to whole batches.
bool contribution_culled(vec4 bounds) {
    uint flags = camera.selection.z;
    if (flags == 0u) return false;
    vec3 centre = bounds.xyz;
    float r = bounds.w;
    mat4 m = camera.view_proj;
    vec4 clip = m * vec4(centre, 1.0);
    bool frustum = (flags & 2u) != 0u;
    if (frustum) {
        vec4 x = vec4(m[0][0], m[1][0], m[2][0], m[3][0]);
        vec4 y = vec4(m[0][1], m[1][1], m[2][1], m[3][1]);
        vec4 z = vec4(m[0][2], m[1][2], m[2][2], m[3][2]);
        vec4 w = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);
        vec4 planes[6] = vec4[6](w + x, w - x, w + y, w - y, z, w - z);
        for (int i = 0; i < 6; ++i) {
            if (dot(planes[i], vec4(centre, 1.0)) < -r * length(planes[i].xyz)) return true;
        }
    }
    bool orthographic = camera_orthographic();
    if (!orthographic && clip.w <= r) return frustum && clip.w < -r;
    float divisor = orthographic ? 1.0 : clip.w;
    float projected = orthographic ? r * camera.cull.w
                                   : r * (camera.cull.w + abs(clip.y / divisor)) / (divisor - r);
    return (flags & 1u) != 0u && projected * camera.cull.y < camera.cull.x;
}

#endif
