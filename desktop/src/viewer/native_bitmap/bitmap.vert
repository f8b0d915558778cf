#version 450
#extension GL_GOOGLE_include_directive : require
// A BCF bitmap plane in the scene: world corners through the scene's camera. Only the camera's
// view-projection is read; the planes are never cut by the section, so no clipping test here.
#include "camera.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;

layout(location = 0) out vec2 v_uv;

void main() {
    gl_Position = camera.view_proj * vec4(position, 1.0);
    v_uv = uv;
}
