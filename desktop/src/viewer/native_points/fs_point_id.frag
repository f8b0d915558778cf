#version 450
#extension GL_GOOGLE_include_directive : require
// Entity-id picking: the scan's slot under the pointer.
#include "point_fragment.glsl"

layout(location = 0) out uint out_entity;

void main() {
    if (!point_kept()) discard;
    out_entity = style.entity;
}
