// An 11-tap bilateral blur along BLUR_AXIS: taps off the centre's plane or with a turned normal
// weigh almost nothing, so the blur stops at silhouettes and creases.
#include "ao_common.glsl"

layout(set = 0, binding = 2) uniform texture2D source;

float blurred(ivec2 p) {
    vec4 g = texelFetch(geometry, p, 0);
    if (g.r <= 0.0) return 1.0;
    vec3 P = world_point(p, g.r);
    vec3 N = normalize(g.gba);
    float sum = 0.0;
    float weights = 0.0;
    for (int i = -5; i <= 5; ++i) {
        ivec2 tap = p + BLUR_AXIS * i;
        if (!inside_viewport(tap)) continue;
        vec4 t = texelFetch(geometry, tap, 0);
        if (t.r <= 0.0) continue;
        float plane = abs(dot(world_point(tap, t.r) - P, N));
        float facing = pow(max(dot(N, normalize(t.gba)), 0.0), 16.0);
        float weight = exp(-float(i * i) / 12.5) * exp(-plane / 0.025) * facing;
        sum += texelFetch(source, tap, 0).r * weight;
        weights += weight;
    }
    return sum / max(weights, 1e-6);
}

void main() {
    out_visibility = blurred(ivec2(gl_FragCoord.xy));
}
