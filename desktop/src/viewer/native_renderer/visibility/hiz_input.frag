#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The pyramid's base: the occluder depth copied texel for texel.
layout(set = 0, binding = 0) uniform texture2D source;
layout(location = 0) out float out_depth;

void main() {
    out_depth = texelFetch(source, ivec2(gl_FragCoord.xy), 0).r;
}
