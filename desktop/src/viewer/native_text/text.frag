#version 450
// The atlas's red channel is coverage: glyph bitmaps, or the white block for shapes.
layout(set = 0, binding = 1) uniform texture2D atlas;
layout(set = 0, binding = 2) uniform sampler atlas_sampler;

layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(location = 0) out vec4 out_color;

void main() {
    float coverage = texture(sampler2D(atlas, atlas_sampler), v_uv).r;
    out_color = vec4(v_color.rgb, v_color.a * coverage);
}
