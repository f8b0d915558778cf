#version 450
#extension GL_GOOGLE_include_directive : require
// The eye-dome depth pass: the eye distance of the point (1 + depth when orthographic, so that
// it stays above the 0 of empty pixels).
#include "point_fragment.glsl"

layout(location = 0) out float out_distance;

void main() {
    if (!point_kept()) discard;
    out_distance = camera_orthographic() ? 1.0 + gl_FragCoord.z : distance(camera.eye.xyz, v_world);
}
