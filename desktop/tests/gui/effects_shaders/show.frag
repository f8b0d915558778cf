#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Copies an image that cannot be read back into one that can.
layout(set = 0, binding = 0) uniform texture2D image;
layout(location = 0) out vec4 out_color;

void main() {
    out_color = texelFetch(image, ivec2(gl_FragCoord.xy), 0);
}
