// The picture of a BCF bitmap plane. The texture is sRGB, so sampling gives linear colour.
// Nearly transparent texels are dropped, so that what lies behind them keeps its depth and
// colour.
#ifndef QUOVIX_BITMAP_TEXEL_GLSL
#define QUOVIX_BITMAP_TEXEL_GLSL

layout(set = 1, binding = 0) uniform texture2D raster;
layout(set = 1, binding = 1) uniform sampler raster_sampler;

layout(location = 0) in vec2 v_uv;

layout(location = 0) out vec4 out_color;

vec4 bitmap_texel() {
    vec4 c = textureLod(sampler2D(raster, raster_sampler), v_uv, 0.0);
    if (c.a < 0.001) discard;
    return c;
}

#endif
