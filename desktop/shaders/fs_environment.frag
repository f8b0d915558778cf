#version 450
#extension GL_GOOGLE_include_directive : require
// The environment background: nothing without an environment, else the environment colour of
// the view direction through this pixel (the same colour the surfaces reflect).
#include "camera.glsl"

layout(location = 0) in vec2 v_ndc;
layout(location = 0) out vec4 out_color;

void main() {
    if (camera.color_presentation.z < 0.5) discard;
    vec4 near = camera.inv_view_proj * vec4(v_ndc, 0.0, 1.0);
    vec4 far = camera.inv_view_proj * vec4(v_ndc, 0.99, 1.0);
    vec3 d = far.xyz / far.w - near.xyz / near.w;
    d = dot(d, d) > 0.0 ? normalize(d) : vec3(0.0, 0.0, -1.0);
    out_color = vec4(surface_environment(d), 1.0);
}
