#version 450
#extension GL_GOOGLE_include_directive : require
// For an sRGB target, which encodes the linear colour itself.
#include "bitmap_texel.glsl"

void main() {
    out_color = bitmap_texel();
}
