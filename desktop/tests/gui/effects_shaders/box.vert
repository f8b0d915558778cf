#version 450
#extension GL_GOOGLE_include_directive : require
// The effects tests' boxes: world positions, normals and colours straight from the vertex buffer,
// placed by the scene program's camera block.
#include "camera.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 color;

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec4 v_color;

void main() {
    v_world = position;
    v_normal = normal;
    v_color = color;
    gl_Position = camera.view_proj * vec4(position, 1.0);
}
