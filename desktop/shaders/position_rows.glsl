// The position table of a compact or dictionary batch (set 1, binding 0): f32 values read in
// triplets.
#ifndef QUOVIX_POSITION_ROWS_GLSL
#define QUOVIX_POSITION_ROWS_GLSL

layout(set = 1, binding = 0, std430) readonly buffer PositionRows {
    float position_rows[];
};

vec3 position_triplet(uint k) {
    return vec3(position_rows[k], position_rows[k + 1u], position_rows[k + 2u]);
}

// A compact position: w = 65535 names an exact triplet at x | y << 16; any other w names a
// quantisation cell whose origin is the triplet at w x 6 and whose scale follows it.
vec3 decode_compact(uvec4 q) {
    if (q.w == 65535u) return position_triplet(q.x | (q.y << 16));
    uint key = q.w * 6u;
    return position_triplet(key) + vec3(q.xyz) * position_triplet(key + 3u);
}

vec3 decode_dictionary(uint index) {
    return position_triplet(index);
}

#endif
