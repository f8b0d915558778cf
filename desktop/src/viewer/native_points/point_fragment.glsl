// The fragment half of a point: round, cut by the section, thinned by screen-door coverage.
#ifndef QUOVIX_POINT_FRAGMENT_GLSL
#define QUOVIX_POINT_FRAGMENT_GLSL

#include "point_style.glsl"

layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_corner;
layout(location = 2) in vec3 v_world;

// Whether this fragment of the quad is drawn at all.
bool point_kept() {
    if (dot(v_corner, v_corner) > 1.0) return false;
    if (clipped(style.entity, v_world)) return false;
    return screen_door_covered(uvec2(gl_FragCoord.xy), style.entity, v_color.a);
}

#endif
