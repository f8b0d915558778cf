// The binding-free part of the scene program: entity-state bits, the dither matrix, colour
// conversions and the pure lighting terms. Every shader of the renderer can include it; the
// passes that bring their own bindings (transparency composite, ambient occlusion) include only
// this and camera.glsl.
//
// Conventions shared by every scene shader: clip space is y-up with depth in 0..1 (the GPU layer
// flips the viewport), fragment coordinates have their origin at the top left, and a vector's
// components follow the render space (z up).
#ifndef QUOVIX_SCENE_PRELUDE_GLSL
#define QUOVIX_SCENE_PRELUDE_GLSL

// Entity state word (EntityAppearance.word).
const uint HIDDEN_BIT = 0x80000000u;
const uint COLOR_BIT = 0x40000000u;
const uint ISOLATED_OUT_BIT = 0x20000000u;
const uint XRAY_BIT = 0x10000000u;
const uint SELECTED_BIT = 0x08000000u;
const uint CONTEXT_XRAY_BIT = 0x04000000u;
const uint DELETED_BIT = 0x02000000u;
const uint REPLACED_BIT = 0x01000000u;
// A state with any of these bits is not drawn by any pass.
const uint DROPPED_BITS = HIDDEN_BIT | ISOLATED_OUT_BIT | DELETED_BIT | REPLACED_BIT;

// Bit 31 of a vertex's entity id marks an unlit line vertex; the slot is the low 31 bits.
const uint UNLIT_BIT = 0x80000000u;

// Where a dropped vertex goes: outside the clip volume, so its primitives vanish.
const vec4 OUTSIDE_CLIP = vec4(2.0, 2.0, 2.0, 1.0);

const vec3 SELECTION_COLOR = vec3(1.0, 0.62, 0.12);
const float PI = 3.14159265358979;

bool state_xrayed(uint state) {
    return (state & (XRAY_BIT | CONTEXT_XRAY_BIT)) != 0u;
}

// The override colour of a state word, bytes r | g << 8 | b << 16, as 0..1 values.
vec3 state_override_rgb(uint state) {
    return vec3(float(state & 0xFFu), float((state >> 8) & 0xFFu), float((state >> 16) & 0xFFu)) /
           255.0;
}

float max_channel(vec3 c) {
    return max(c.r, max(c.g, c.b));
}

float min_channel(vec3 c) {
    return min(c.r, min(c.g, c.b));
}

float srgb_to_linear(float c) {
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

// An RGBA8 word (r in the low byte): rgb decoded from sRGB, alpha linear.
vec4 unpack_srgb_texel(uint word) {
    vec4 bytes = vec4(float(word & 0xFFu), float((word >> 8) & 0xFFu),
                      float((word >> 16) & 0xFFu), float(word >> 24)) /
                 255.0;
    return vec4(srgb_to_linear(bytes.r), srgb_to_linear(bytes.g), srgb_to_linear(bytes.b),
                bytes.a);
}

// Screen-door transparency: the 4 x 4 ordered dither, offset per entity so that overlapping
// translucent entities do not cover the same pixels.
const uint DITHER_4X4[16] = uint[16](0u, 8u, 2u, 10u, 12u, 4u, 14u, 6u, 3u, 11u, 1u, 9u, 15u, 7u,
                                     13u, 5u);

bool screen_door_covered(uvec2 pixel, uint id, float alpha) {
    uvec2 q = pixel + uvec2(3u * id, 7u * id);
    float threshold = (float(DITHER_4X4[(q.y % 4u) * 4u + q.x % 4u]) + 0.5) / 16.0;
    return alpha > threshold;
}

// The diffuse term: wrapped key light shadowed by `sh`, a fill from the opposite side and a
// hemisphere ambient. `lighting` is the camera's (ambient, diffuse, softness, radius).
float light_factor(vec3 n, vec3 l, vec4 lighting, float sh) {
    float s = lighting.z;
    float wrapped = max((dot(n, l) + s) / (1.0 + s), 0.0);
    float fill = max(dot(n, normalize(vec3(-l.x, -l.y, 0.45 * l.z))), 0.0);
    float hemisphere = 0.72 + 0.28 * (n.z * 0.5 + 0.5);
    return lighting.x * hemisphere + lighting.y * (0.82 * wrapped * sh + 0.18 * fill);
}

// The colour seen in direction d: a sky with a sun in the key light's direction l when `mode`
// (color_presentation.z) is above 1.5, else the studio gradient.
vec3 environment_color(vec3 d, vec3 l, float mode) {
    if (mode > 1.5) {
        vec3 sky = mix(vec3(0.62, 0.74, 0.86), vec3(0.12, 0.32, 0.64), pow(max(d.z, 0.0), 0.45));
        float sun = pow(max(dot(d, l), 0.0), 512.0) * 0.8;
        return mix(vec3(0.18, 0.19, 0.17), sky, smoothstep(-0.08, 0.08, d.z)) + sun;
    }
    return mix(vec3(0.13, 0.15, 0.18), vec3(0.7, 0.74, 0.8), d.z * 0.5 + 0.5) +
           pow(max(0.0, 1.0 - abs(d.x - 0.35)), 12.0) * 0.4;
}

#endif
