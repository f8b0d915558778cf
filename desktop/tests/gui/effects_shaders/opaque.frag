#version 450
// Unlit, so that a test reads the colour it gave.
layout(location = 2) in vec4 v_color;
layout(location = 0) out vec4 out_color;

void main() {
    out_color = vec4(v_color.rgb, 1.0);
}
