#version 450
#extension GL_GOOGLE_include_directive : require
// For a target that stores what it is given: the colour is encoded here.
#include "bitmap_texel.glsl"

float linear_to_srgb(float c) {
    c = max(c, 0.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

void main() {
    vec4 c = bitmap_texel();
    out_color = vec4(linear_to_srgb(c.r), linear_to_srgb(c.g), linear_to_srgb(c.b), c.a);
}
