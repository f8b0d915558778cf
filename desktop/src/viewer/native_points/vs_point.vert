#version 450
#extension GL_GOOGLE_include_directive : require
// One screen-aligned quad per point sample, six vertices each, no vertex buffers: an instance per
// selected node, its 64 samples one after another in the vertex index (a software rasteriser
// pays for every instance, so a node's samples share one). Samples past a small node's count,
// hidden scans and hidden classes go outside the clip volume.
#include "point_style.glsl"

struct DrawNode {
    uint start;
    uint count;
};

layout(set = 1, binding = 1, std430) readonly buffer Points {
    uint words[];
}
points;
layout(set = 1, binding = 2, std430) readonly buffer Nodes {
    DrawNode nodes[];
}
selection;

layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_corner;
layout(location = 2) out vec3 v_world;

const vec2 CORNERS[6] =
    vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
const vec3 DEVIATION_HIGH = vec3(1.0, 0.12, 0.08);
const vec3 DEVIATION_LOW = vec3(0.1, 0.3, 1.0);
const vec3 DEVIATION_NONE = vec3(0.4, 0.43, 0.48);
const vec3 POINT_SELECTION = vec3(1.0, 0.55, 0.12);

bool class_shown(uint c) {
    uint word = c / 32u;
    uint bits = word < 4u ? style.classes_low[word] : style.classes_high[word - 4u];
    return (bits & (1u << (c % 32u))) != 0u;
}

vec3 mode_colour(uint mode, vec3 p, uint colour, uint attributes) {
    if (mode == 1u) {
        float t = clamp((p.z - style.z_min) / max(style.z_range, 0.00001), 0.0, 1.0);
        return clamp(vec3(1.5 - abs(4.0 * t - 3.0), 1.5 - abs(4.0 * t - 2.0),
                          1.5 - abs(4.0 * t - 1.0)),
                     0.0, 1.0);
    }
    if (mode == 2u) return vec3(float((attributes >> 8) & 0xFFFFu) / 65535.0);
    if (mode == 3u) {
        uint c = attributes & 0xFFu;
        return vec3(float((c * 97u + 43u) % 255u), float((c * 57u + 113u) % 255u),
                    float((c * 137u + 71u) % 255u)) /
               255.0;
    }
    if (mode == 4u) return style.fixed_colour;
    if (mode == 5u) {
        uint code = attributes >> 24;
        if (code == 0u) return DEVIATION_NONE;
        float v = (float(code) - 128.0) / 127.0;
        return v >= 0.0 ? mix(vec3(1.0), DEVIATION_HIGH, clamp(v, 0.0, 1.0))
                        : mix(DEVIATION_LOW, vec3(1.0), clamp(v + 1.0, 0.0, 1.0));
    }
    return vec3(float(colour & 0xFFu), float((colour >> 8) & 0xFFu),
                float((colour >> 16) & 0xFFu)) /
           255.0;
}

void main() {
    DrawNode node = selection.nodes[uint(gl_InstanceIndex)];
    uint sample_index = uint(gl_VertexIndex) / 6u;
    uint offset = node.count > 64u ? sample_index * node.count / 64u
                                   : min(sample_index, max(node.count, 1u) - 1u);
    uint base = (node.start + offset) * 5u;
    vec3 p = vec3(uintBitsToFloat(points.words[base]), uintBitsToFloat(points.words[base + 1u]),
                  uintBitsToFloat(points.words[base + 2u]));
    uint colour = points.words[base + 3u];
    uint attributes = points.words[base + 4u];

    uint state = 0u;
    float state_alpha = -1.0;
    if (style.entity < entity_state_length()) {
        state = entity_state[style.entity].word;
        state_alpha = entity_state[style.entity].alpha;
    }

    vec2 corner = CORNERS[gl_VertexIndex % 6];
    v_corner = corner;
    v_world = p;
    bool dropped = sample_index >= node.count ||
                   (state & (HIDDEN_BIT | ISOLATED_OUT_BIT | DELETED_BIT)) != 0u ||
                   !class_shown(attributes & 0xFFu);
    if (dropped) {
        gl_Position = OUTSIDE_CLIP;
        v_color = vec4(0.0);
        return;
    }
    vec4 clip = camera.view_proj * vec4(p, 1.0);
    clip.x += corner.x * style.size / max(camera.viewport.z, 1.0) * clip.w;
    clip.y += corner.y * style.size / max(camera.viewport.w, 1.0) * clip.w;
    gl_Position = clip;

    vec3 c = mode_colour(uint(style.mode + 0.5), p, colour, attributes);
    if ((state & COLOR_BIT) != 0u) c = state_override_rgb(state);
    if (selected(style.entity, state)) c = mix(c, POINT_SELECTION, 0.45);
    float alpha = state_alpha >= 0.0 ? state_alpha : 1.0;
    if (state_xrayed(state)) alpha *= 0.25;
    v_color = vec4(c, alpha);
}
