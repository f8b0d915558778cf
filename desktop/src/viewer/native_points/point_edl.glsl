// Eye-dome shading from the depth pass's eye distances (set 2, binding 0): a point is darkened
// by how much nearer the eye the points of the eight neighbouring pixels lie. Pixels the depth
// pass left at 0 hold no point.
#ifndef QUOVIX_POINT_EDL_GLSL
#define QUOVIX_POINT_EDL_GLSL

#include "point_fragment.glsl"

layout(set = 2, binding = 0) uniform texture2D edl_depth;

float edl_shade() {
    if (!(style.edl_strength > 0.0)) return 1.0;
    ivec2 size = textureSize(edl_depth, 0);
    ivec2 at = clamp(ivec2(gl_FragCoord.xy), ivec2(0), size - 1);
    float centre = texelFetch(edl_depth, at, 0).r;
    if (centre <= 0.0) return 1.0;
    float sum = 0.0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            float d = texelFetch(edl_depth, clamp(at + ivec2(dx, dy), ivec2(0), size - 1), 0).r;
            if (d > 0.0) sum += max(0.0, log2(centre) - log2(d));
        }
    return exp(-sum * style.edl_strength * 10.0);
}

#endif
