#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The nearest of a pixel's depth samples, so that single-sample passes hide what any sample of
// the opaque scene hides.
#include "camera.glsl"

layout(set = 0, binding = 1) uniform texture2DMS scene_depth;

void main() {
    ivec2 p = clamp(ivec2(gl_FragCoord.xy), ivec2(0), textureSize(scene_depth) - 1);
    int samples = max(int(camera.oit.z + 0.5), 1);
    float depth = 1.0;
    for (int i = 0; i < samples; ++i) depth = min(depth, texelFetch(scene_depth, p, i).r);
    gl_FragDepth = depth;
}
