#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define BLUR_AXIS ivec2(0, 1)
#include "blur.glsl"
