#version 450
// One triangle that covers the whole target: vertices (-1, -1), (3, -1), (-1, 3).
void main() {
    const int i = gl_VertexIndex;
    gl_Position = vec4(float(((i << 1) & 2) * 2 - 1), float((i & 2) * 2 - 1), 0.0, 1.0);
}
