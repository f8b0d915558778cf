#version 450
#extension GL_GOOGLE_include_directive : require
// The environment background: one triangle over the whole viewport at the far plane, drawn
// without vertex buffers before the model.
#include "camera.glsl"

layout(location = 0) out vec2 v_ndc;

void main() {
    vec2 p = vec2(gl_VertexIndex == 1 ? 3.0 : -1.0, gl_VertexIndex == 2 ? 3.0 : -1.0);
    v_ndc = p;
    gl_Position = vec4(p, 1.0, 1.0);
}
