#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define BLUR_AXIS ivec2(1, 0)
#include "blur.glsl"
