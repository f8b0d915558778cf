#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// For an sRGB target, which encodes what it is given: the stored colour is decoded here.
#include "point_edl.glsl"

layout(location = 0) out vec4 out_color;

void main() {
    if (!point_kept()) discard;
    vec3 linear = vec3(srgb_to_linear(v_color.r), srgb_to_linear(v_color.g),
                       srgb_to_linear(v_color.b));
    out_color = vec4(linear * edl_shade(), v_color.a);
}
