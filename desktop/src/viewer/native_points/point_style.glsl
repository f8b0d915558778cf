// What every point stage shares: the chunk's style uniform (set 1, binding 0), the scene's
// camera and entity state, and the varyings. Points are five 32-bit words each (x, y, z, colour,
// attributes) so that the buffer keeps the 20-byte record the CPU side writes.
#ifndef QUOVIX_POINT_STYLE_GLSL
#define QUOVIX_POINT_STYLE_GLSL

#include "camera.glsl"
#include "entity_state.glsl"

layout(set = 1, binding = 0, std140) uniform PointStyle {
    layout(offset = 0) float size;     // pixels
    layout(offset = 4) float mode;     // colour mode 0..5
    layout(offset = 8) float z_min;    // the model's elevation range
    layout(offset = 12) float z_range;
    layout(offset = 16) vec3 fixed_colour;
    layout(offset = 28) uint entity;
    layout(offset = 32) uvec4 classes_low;  // classes 0..127
    layout(offset = 48) uvec4 classes_high; // classes 128..255
    layout(offset = 64) float edl_strength; // 0 when the shading is off
}
style;

#endif
