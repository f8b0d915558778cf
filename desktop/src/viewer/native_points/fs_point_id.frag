#version 450
#extension GL_GOOGLE_include_directive : require
// Entity-id picking: the scan's slot under the pointer. An x-rayed, replaced or fully
// transparent scan is seen through, as the model's surfaces are.
#include "point_fragment.glsl"

layout(location = 0) out uint out_entity;

void main() {
    if (!point_kept() || v_color.a <= 0.0) discard;
    if (style.entity < entity_state_length()) {
        uint state = entity_state[style.entity].word;
        if (state_xrayed(state) || (state & REPLACED_BIT) != 0u) discard;
    }
    out_entity = style.entity;
}
