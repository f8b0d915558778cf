// What the three filter passes share: the camera block, the geometry image of the opaque scene
// (r: eye distance, or 1 + device depth for an orthographic camera, 0 where nothing was drawn;
// gba: the surface normal) and the world point of a pixel. The images cover the centre viewport,
// so a fragment's integer position is its pixel in the viewport.
#ifndef QUOVIX_AO_COMMON_GLSL
#define QUOVIX_AO_COMMON_GLSL

#include "camera.glsl"

layout(set = 0, binding = 1) uniform texture2D geometry;

layout(location = 0) out float out_visibility;

vec2 viewport_size() {
    return camera.viewport.zw;
}

bool inside_viewport(ivec2 p) {
    return p.x >= 0 && p.y >= 0 && float(p.x) < viewport_size().x && float(p.y) < viewport_size().y;
}

vec3 world_point(ivec2 p, float stored) {
    vec2 uv = (vec2(p) + 0.5) / viewport_size();
    vec2 ndc = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    if (camera_orthographic()) {
        vec4 q = camera.inv_view_proj * vec4(ndc, stored - 1.0, 1.0);
        return q.xyz / q.w;
    }
    vec4 h = camera.inv_view_proj * vec4(ndc, 1.0, 1.0);
    vec3 eye = camera.eye.xyz;
    return eye + normalize(h.xyz / h.w - eye) * stored;
}

#endif
