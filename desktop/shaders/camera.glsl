// The camera uniform (set 0, binding 0), 416 bytes, shared by the scene, transparency, ambient
// occlusion, point, bitmap and background shaders. The explicit offsets make the compiler check
// the layout that the renderer writes from the CPU.
#ifndef QUOVIX_CAMERA_GLSL
#define QUOVIX_CAMERA_GLSL

#include "scene_prelude.glsl"

layout(set = 0, binding = 0, std140) uniform Camera {
    layout(offset = 0) mat4 view_proj;
    layout(offset = 64) mat4 inv_view_proj;
    // x selected slot (0 none); y section flags (bit 0 plane, bit 1 box); z contribution-cull
    // flags (bit 0 minimum size, bit 1 frustum); w orthographic when not 0.
    layout(offset = 128) uvec4 selection;
    layout(offset = 144) vec4 plane; // points with dot(xyz, p) <= w stay
    layout(offset = 160) vec4 box_min;
    layout(offset = 176) vec4 box_max;
    // x minimum on-screen diameter (px), y viewport height (px), z P[0][0], w P[1][1]
    layout(offset = 192) vec4 cull;
    layout(offset = 208) vec4 light;    // xyz toward the key light, w exposure
    layout(offset = 224) vec4 lighting; // ambient (< 0: unlit), diffuse, softness, shadow radius
    layout(offset = 240) mat4 shadow_view_proj;
    layout(offset = 304) vec4 shadow; // enabled, texel size, receiver bias, strength
    layout(offset = 320) vec4 eye;    // xyz camera position, w vertical projection scale
    layout(offset = 336) vec4 viewport; // centre viewport origin (xy) and size (zw), pixels
    layout(offset = 352) vec4 ao;       // enabled, intensity, radius, minimum tap separation
    // x calm; y material (0.5..1.5 metallic, > 1.5 glass); z environment (> 0.5 reflections,
    // > 1.5 sky); w roughness
    layout(offset = 368) vec4 color_presentation;
    // xy texture size in texels (x < 1: none), z first texel's index, w repeat scale
    layout(offset = 384) vec4 surface_texture;
    // x weighted blended transparency on, y camera distance, z depth-resolve sample count
    layout(offset = 400) vec4 oit;
}
camera;

bool camera_orthographic() {
    return camera.selection.w != 0u;
}

bool glass_mode() {
    return camera.color_presentation.y > 1.5;
}

// Section clipping; slot 0 (grids, overlays) is never clipped.
bool clipped(uint id, vec3 world) {
    if (id == 0u) return false;
    uint flags = camera.selection.y;
    if ((flags & 1u) != 0u && dot(camera.plane.xyz, world) > camera.plane.w) return true;
    if ((flags & 2u) != 0u &&
        (any(lessThan(world, camera.box_min.xyz)) || any(greaterThan(world, camera.box_max.xyz))))
        return true;
    return false;
}

bool selected(uint id, uint state) {
    return id != 0u && (id == camera.selection.x || (state & SELECTED_BIT) != 0u);
}

vec3 surface_environment(vec3 d) {
    return environment_color(d, camera.light.xyz, camera.color_presentation.z);
}

#endif
