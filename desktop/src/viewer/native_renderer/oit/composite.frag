#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Blends the averaged translucent colour over the opaque image: accum.rgb / accum.a is the
// weighted mean of the fragments' colours and 1 - revealage their combined coverage.
#include "camera.glsl"

layout(set = 0, binding = 1) uniform texture2D accum_target;
layout(set = 0, binding = 2) uniform texture2D reveal_target;

layout(location = 0) out vec4 out_color;

void main() {
    ivec2 p = clamp(ivec2(gl_FragCoord.xy), ivec2(0), textureSize(accum_target, 0) - 1);
    vec4 accum = texelFetch(accum_target, p, 0);
    float reveal = clamp(texelFetch(reveal_target, p, 0).r, 0.0, 1.0);
    // Untouched pixels keep the opaque colour bit for bit.
    if (reveal >= 0.9999 && accum.a <= 1e-5) discard;
    out_color = vec4(clamp(accum.rgb / max(accum.a, 1e-4), 0.0, 1.0), 1.0 - reveal);
}
