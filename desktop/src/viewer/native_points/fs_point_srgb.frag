#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// For a target that stores what it is given: the colour goes out as stored.
#include "point_edl.glsl"

layout(location = 0) out vec4 out_color;

void main() {
    if (!point_kept()) discard;
    out_color = vec4(v_color.rgb * edl_shade(), v_color.a);
}
