#version 450
#extension GL_EXT_samplerless_texture_functions : require
// One level up the pyramid: each texel keeps the farthest of the four below it, so a test
// against it never hides what any of them would show.
layout(set = 0, binding = 0) uniform texture2D source;
layout(location = 0) out float out_depth;

void main() {
    const ivec2 p = ivec2(gl_FragCoord.xy) * 2;
    const float a = texelFetch(source, p, 0).r;
    const float b = texelFetch(source, p + ivec2(1, 0), 0).r;
    const float c = texelFetch(source, p + ivec2(0, 1), 0).r;
    const float d = texelFetch(source, p + ivec2(1, 1), 0).r;
    out_depth = max(max(a, b), max(c, d));
}
