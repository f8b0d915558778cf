#version 450
layout(set = 0, binding = 0) uniform Paint {
    vec4 color;
} paint;

layout(location = 0) out vec4 out_color;

void main() {
    out_color = paint.color;
}
