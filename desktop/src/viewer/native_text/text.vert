#version 450
// Overlay vertices in target pixels (origin top-left, y down) to clip space, y up as the GPU
// layer keeps it.
layout(set = 0, binding = 0) uniform Frame {
    vec2 window;
    vec2 pad;
} frame;

layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 color;

layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;

void main() {
    gl_Position = vec4(position.x / frame.window.x * 2.0 - 1.0,
                       1.0 - position.y / frame.window.y * 2.0, 0.0, 1.0);
    v_uv = uv;
    v_color = color;
}
