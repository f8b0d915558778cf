#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Raw visibility from 24 taps on a spiral of the projected world radius, turned per pixel so
// that the banding of a small kernel becomes noise the blur removes. ao: x on, y intensity,
// z world radius, w the tap separation below which a tap is the centre surface itself.
#include "ao_common.glsl"

const int TAPS = 24;

float visibility(ivec2 p) {
    vec4 g = texelFetch(geometry, p, 0);
    if (g.r <= 0.0 || camera.ao.x < 0.5) return 1.0;
    vec3 P = world_point(p, g.r);
    vec3 N = normalize(g.gba);
    float w = max((camera.view_proj * vec4(P, 1.0)).w, 1e-4);
    float radius_px = min(camera.ao.z * camera.eye.w * camera.viewport.w * 0.5 / w,
                          camera.viewport.w * 0.15);
    if (radius_px < 1.0) return 1.0;
    float turn = fract(sin(dot(vec2(p), vec2(12.9898, 78.233))) * 43758.5453) * 6.2831853;
    float c = cos(turn), s = sin(turn);
    float radius2 = camera.ao.z * camera.ao.z;
    float separation2 = camera.ao.w * camera.ao.w;
    float occlusion = 0.0;
    for (int i = 0; i < TAPS; ++i) {
        float a = float(i) * 2.39996323;
        vec2 o = vec2(cos(a), sin(a)) * ((float(i) + 0.5) / float(TAPS));
        vec2 turned = vec2(o.x * c - o.y * s, o.x * s + o.y * c);
        ivec2 tap = p + ivec2(roundEven(turned * radius_px));
        if (!inside_viewport(tap)) continue;
        float stored = texelFetch(geometry, tap, 0).r;
        if (stored <= 0.0) continue;
        vec3 d = world_point(tap, stored) - P;
        float d2 = dot(d, d);
        if (d2 <= separation2) continue;
        occlusion += max(1.0 - d2 / radius2, 0.0) * max(dot(d, N) / sqrt(d2) - 0.1, 0.0);
    }
    // Never darker than 0.15, however strong the intensity.
    return 1.0 - min(occlusion / (float(TAPS) * 0.9) * 2.0 * camera.ao.y, 0.85);
}

void main() {
    out_visibility = visibility(ivec2(gl_FragCoord.xy));
}
