#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Per item: the frustum, the on-screen size and, with occlusion, the depth pyramid decide
// whether its indexed indirect record draws its instances or none.
layout(local_size_x = 64) in;

layout(std140, set = 0, binding = 0) uniform Frame {
    mat4 matrix;    // view-projection, clip depth 0..1
    vec4 viewport;  // width, height, minimum size in pixels, unused
    uvec4 options;  // item count, occlusion, frustum, unused
} frame;

struct Item {
    vec4 sphere;  // centre, radius
    uvec4 draw;   // index count, instances when visible, unused, 0 = never drawn
};
layout(std430, set = 0, binding = 1) readonly buffer Items { Item items[]; };
// Five words per record: index count, instance count, first index, base vertex, first instance.
layout(std430, set = 0, binding = 2) buffer Draws { uint draws[]; };
layout(set = 0, binding = 3) uniform texture2D pyramid;

const float DEPTH_EPSILON = 0.00001;

bool visible(Item item) {
    if (item.draw.w == 0u) return false;
    const vec3 c = item.sphere.xyz;
    const float r = item.sphere.w;
    vec3 lo = vec3(1e30);
    vec3 hi = vec3(-1e30);
    for (int k = 0; k < 8; ++k) {
        const vec3 s = vec3((k & 1) != 0 ? 1.0 : -1.0, (k & 2) != 0 ? 1.0 : -1.0,
                            (k & 4) != 0 ? 1.0 : -1.0);
        const vec4 clip = frame.matrix * vec4(c + s * r, 1.0);
        // A box reaching the eye or the near plane is kept: its projection is unbounded.
        if (clip.w <= 0.0 || clip.z <= 0.0) return true;
        const vec3 ndc = clip.xyz / clip.w;
        lo = min(lo, ndc);
        hi = max(hi, ndc);
    }
    if (frame.options.z != 0u &&
        (lo.x > 1.0 || hi.x < -1.0 || lo.y > 1.0 || hi.y < -1.0 || lo.z > 1.0))
        return false;
    const vec2 size = frame.viewport.xy;
    if (max((hi.x - lo.x) * size.x, (hi.y - lo.y) * size.y) * 0.5 < frame.viewport.z)
        return false;
    if (frame.options.y == 0u) return true;

    const vec2 a = clamp(vec2(lo.x * 0.5 + 0.5, 0.5 - hi.y * 0.5), 0.0, 1.0) * size;
    const vec2 b = clamp(vec2(hi.x * 0.5 + 0.5, 0.5 - lo.y * 0.5), 0.0, 1.0) * size;
    // Level sizes from the base level's: llvmpipe answers a size query whose level varies
    // across an invocation group with one invocation's level for all.
    const int side = textureSize(pyramid, 0).x;
    const int levels = findMSB(side) + 1;
    const vec2 extent = b - a;
    const int level = min(int(floor(log2(max(1.0, max(extent.x, extent.y))))), levels - 1);
    const ivec2 last = ivec2((side >> level) - 1);
    const float scale = exp2(float(level));
    const ivec2 from = clamp(ivec2(floor((a - 1.0) / scale)), ivec2(0), last);
    const ivec2 to = clamp(ivec2(floor((b + 1.0) / scale)), ivec2(0), last);
    float farthest = 0.0;
    for (int y = from.y; y <= to.y; ++y)
        for (int x = from.x; x <= to.x; ++x)
            farthest = max(farthest, texelFetch(pyramid, ivec2(x, y), level).r);
    return lo.z <= farthest + DEPTH_EPSILON;
}

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i >= frame.options.x) return;
    const Item item = items[i];
    const uint at = i * 5u;
    draws[at] = item.draw.x;
    draws[at + 1u] = visible(item) ? item.draw.y : 0u;
    draws[at + 2u] = 0u;
    draws[at + 3u] = 0u;
    draws[at + 4u] = 0u;
}
