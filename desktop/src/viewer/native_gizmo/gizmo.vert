#version 450
// The widgets' vertices through their own view-projection; the axis letters add a screen offset
// in logical pixels so that they keep their size whatever the view.
layout(std140, set = 0, binding = 0) uniform Gizmo {
    mat4 view_projection;
    vec2 pixel_to_clip;
    uint hover;
    uint sheet_columns;
    vec4 fill;
    vec4 border;
    vec4 text;
    vec4 hover_fill;
    vec4 axis_x;
    vec4 axis_y;
    vec4 axis_z;
    uint sheet_rows;
} u;

layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec2 offset;
layout(location = 3) in uint kind;

layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out uint v_kind;

void main() {
    vec4 clip = u.view_projection * vec4(position, 1.0);
    clip.xy += offset * u.pixel_to_clip * clip.w;
    gl_Position = clip;
    v_uv = uv;
    v_kind = kind;
}
