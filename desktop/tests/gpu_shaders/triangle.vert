#version 450
// A flat-coloured triangle for the GPU layer's tests: positions in normalised device coordinates
// (y up, as the layer keeps it), the colour from a uniform block.
layout(location = 0) in vec2 position;

void main() {
    gl_Position = vec4(position, 0.5, 1.0);
}
