#version 450
// Cube faces: the fill (or the hover fill) with a border along the quad's edges and the face's
// label from the sheet; bars: the axis colours; letters: the text colour with the sheet's
// coverage as alpha. The sheet's red channel is coverage.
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
layout(set = 0, binding = 1) uniform texture2D sheet;
layout(set = 0, binding = 2) uniform sampler sheet_sampler;

layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in uint v_kind;
layout(location = 0) out vec4 out_color;

const float BORDER = 0.035;

float coverage(uint cell) {
    vec2 at = vec2(float(cell % u.sheet_columns), float(cell / u.sheet_columns));
    vec2 grid = vec2(float(u.sheet_columns), float(u.sheet_rows));
    // An explicit level: the branches below are not uniform, and the sheet has one level.
    return textureLod(sampler2D(sheet, sheet_sampler), (at + v_uv) / grid, 0.0).r;
}

void main() {
    if (v_kind < 6u) {
        bool hovered = v_kind == u.hover;
        vec4 body = hovered ? u.hover_fill : u.fill;
        float edge = min(min(v_uv.x, 1.0 - v_uv.x), min(v_uv.y, 1.0 - v_uv.y));
        if (edge < BORDER) body = u.border;
        vec3 ink = hovered ? vec3(1.0) : u.text.rgb;
        out_color = vec4(mix(body.rgb, ink, coverage(v_kind)), body.a);
    } else if (v_kind == 6u) {
        out_color = u.axis_x;
    } else if (v_kind == 7u) {
        out_color = u.axis_y;
    } else if (v_kind == 8u) {
        out_color = u.axis_z;
    } else {
        out_color = vec4(u.text.rgb, coverage(v_kind - 3u));
    }
}
