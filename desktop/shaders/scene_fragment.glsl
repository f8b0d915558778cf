// The fragment half of the scene program: the varyings and what the fragment entry points share.
// The functions that sample the shadow map, the ambient-occlusion texture or the entity state
// are only called from the entry points whose pipeline layout has those bindings (the colour
// and transparency passes); the shadow, occluder and ambient-occlusion prepasses use the
// varyings and the camera only.
#ifndef QUOVIX_SCENE_FRAGMENT_GLSL
#define QUOVIX_SCENE_FRAGMENT_GLSL

#include "camera.glsl"
#include "entity_state.glsl"

layout(location = 0) flat in uint v_lit;
layout(location = 1) in vec4 v_color;
layout(location = 2) flat in uint v_entity;
layout(location = 3) flat in uint v_state;
layout(location = 4) in vec3 v_world;
layout(location = 5) in vec3 v_normal;

layout(set = 0, binding = 2) uniform texture2D shadow_map;
layout(set = 0, binding = 3) uniform samplerShadow shadow_sampler;
layout(set = 0, binding = 4) uniform texture2D ao_geometry; // filtered visibility in red

// The face normal from the world position's screen derivatives. Callers compute it first, before
// any discard, so the derivatives are taken in uniform control flow.
vec3 face_normal() {
    return cross(dFdx(v_world), dFdy(v_world));
}

bool lit() {
    return v_lit != 0u;
}

vec3 base_color() {
    return (v_state & COLOR_BIT) != 0u ? state_override_rgb(v_state) : v_color.rgb;
}

vec4 surface_texel(ivec2 texel) {
    ivec2 size = max(ivec2(camera.surface_texture.xy), ivec2(1));
    ivec2 t = ((texel % size) + size) % size;
    uint index = uint(camera.surface_texture.z) + uint(t.y * size.x + t.x);
    if (index >= entity_state_length()) return vec4(1.0);
    return unpack_srgb_texel(entity_state[index].word);
}

vec4 surface_sample(vec2 uv) {
    vec2 p = fract(uv * camera.surface_texture.w) * camera.surface_texture.xy - 0.5;
    vec2 f = fract(p);
    ivec2 t = ivec2(floor(p));
    vec4 a = mix(surface_texel(t), surface_texel(t + ivec2(1, 0)), f.x);
    vec4 b = mix(surface_texel(t + ivec2(0, 1)), surface_texel(t + ivec2(1, 1)), f.x);
    return mix(a, b, f.y);
}

// The surface texture projected along the three axes, blended by the normal. Unlit fragments
// and slot 0 (grids, overlays) are never textured.
vec4 surface_texture_color(vec3 face) {
    if (camera.surface_texture.x < 1.0 || !lit() || v_entity == 0u) return vec4(1.0);
    vec3 normal = dot(v_normal, v_normal) > 1e-8 ? v_normal : -face;
    vec3 w = abs(normal);
    w = w * w;
    w = w * w;
    w /= max(w.x + w.y + w.z, 1e-8);
    return surface_sample(v_world.yz) * w.x + surface_sample(v_world.xz) * w.y +
           surface_sample(v_world.xy) * w.z;
}

const vec2 SHADOW_TAPS[16] = vec2[16](
    vec2(0.353553, 0.000000), vec2(-0.451544, 0.413652), vec2(0.069116, -0.787542),
    vec2(0.569142, 0.742346), vec2(-1.044446, -0.184748), vec2(0.989391, -0.629369),
    vec2(-0.330932, 1.231050), vec2(-0.631123, -1.215189), vec2(1.369284, 0.500060),
    vec2(-1.424512, 0.588018), vec2(0.686709, -1.467457), vec2(0.507460, 1.617864),
    vec2(-1.529492, -0.886372), vec2(1.794268, -0.394465), vec2(-1.095014, 1.557544),
    vec2(-0.252974, -1.952179));

// The lit fraction of a world point with normal n: 16 comparison taps around its shadow-map
// position, with a slope-scaled receiver bias. The map has one level, so the taps read level 0
// and need no derivatives.
float shadow_visibility(vec3 world, vec3 n) {
    if (camera.shadow.x < 0.5) return 1.0;
    vec4 clip = camera.shadow_view_proj * vec4(world, 1.0);
    vec3 ndc = clip.xyz / clip.w;
    vec2 uv = ndc.xy * vec2(0.5, -0.5) + 0.5;
    if (ndc.z <= 0.0 || ndc.z >= 1.0 || any(lessThanEqual(uv, vec2(0.0))) ||
        any(greaterThanEqual(uv, vec2(1.0))))
        return 1.0;
    float slope = 1.0 - abs(dot(n, camera.light.xyz));
    float reference = ndc.z - camera.shadow.z * (1.0 + 2.0 * slope);
    float texel = camera.shadow.y * camera.lighting.w;
    float visible = 0.0;
    for (int i = 0; i < 16; ++i) {
        visible += textureLod(sampler2DShadow(shadow_map, shadow_sampler),
                              vec3(uv + SHADOW_TAPS[i] * texel, reference), 0.0);
    }
    return mix(1.0, visible / 16.0, camera.shadow.w);
}

// The filtered ambient-occlusion visibility at this fragment; 1 outside the centre viewport.
float ambient_visibility() {
    if (camera.ao.x < 0.5) return 1.0;
    vec2 pixel = floor(gl_FragCoord.xy - camera.viewport.xy);
    if (any(lessThan(pixel, vec2(0.0))) || any(greaterThanEqual(pixel, camera.viewport.zw)))
        return 1.0;
    return texelFetch(ao_geometry, ivec2(pixel), 0).r;
}

// The opacity of a colour or transparency fragment with texture colour t.
float surface_opacity(vec4 t) {
    float o = v_color.a * t.a;
    if (glass_mode() && v_entity != 0u && lit()) o = min(o, 0.22);
    if (state_xrayed(v_state)) o *= 0.25;
    return o;
}

// Shades a colour or transparency fragment: base colour, calm presentation, the unlit preset or
// the key light with shadows, reflections, ambient occlusion and the selection tint.
vec3 shade_surface(vec3 face, vec4 t, float o) {
    uint id = v_entity;
    vec3 base = base_color() * t.rgb;
    bool calm = camera.color_presentation.x > 0.5 && id != 0u && lit();
    if (calm) {
        float peak = max_channel(base);
        float chroma = peak - min_channel(base);
        float amount = smoothstep(0.5, 0.95, peak) * smoothstep(0.1, 0.5, chroma);
        float luminance = dot(base, vec3(0.2126, 0.7152, 0.0722));
        base = mix(base, vec3(luminance), 0.18 * amount) * (1.0 - 0.12 * amount);
    }
    bool is_selected = selected(id, v_state);
    if (camera.lighting.x < 0.0) {
        vec3 flat_color = (id != 0u && lit()) ? base * 0.8 : base;
        return is_selected ? mix(flat_color, SELECTION_COLOR, 0.65) : flat_color;
    }

    bool has_normal = lit() && dot(face, face) > 0.0;
    vec3 normal = normalize(dot(v_normal, v_normal) > 1e-8 ? v_normal
                            : has_normal                   ? -face
                                                           : vec3(0.0, 0.0, 1.0));
    if (dot(normal, -face) < 0.0) normal = -normal;

    vec3 l = camera.light.xyz;
    vec3 exposed = base * light_factor(normal, l, camera.lighting, shadow_visibility(v_world, normal)) *
                   camera.light.w;
    vec3 color;
    if (calm) {
        float peak = max_channel(exposed);
        float delta = max(peak - 0.65, 0.0);
        float mapped = 0.65 + delta / (1.0 + delta / 0.35);
        color = peak > 0.65 ? exposed * (mapped / max(peak, 1e-6)) : exposed;
    } else {
        color = exposed / max(1.0, max_channel(exposed));
    }

    vec4 cp = camera.color_presentation;
    if (has_normal && (cp.y > 0.5 || cp.z > 0.5 || o < 0.99)) {
        vec3 v = normalize(camera.eye.xyz - v_world);
        vec3 h = normalize(v + l);
        float nv = max(dot(normal, v), 0.001);
        float nl = max(dot(normal, l), 0.001);
        float nh = max(dot(normal, h), 0.0);
        float vh = max(dot(v, h), 0.0);
        float metallic = (cp.y > 0.5 && cp.y < 1.5) ? 1.0 : 0.0;
        bool glass = o < 0.99 || cp.y > 1.5;
        float r = clamp(cp.w, 0.04, 1.0);
        float a2 = r * r * r * r;
        float dn = nh * nh * (a2 - 1.0) + 1.0;
        float d = a2 / max(PI * dn * dn, 0.0001);
        float k = (r + 1.0) * (r + 1.0) / 8.0;
        float vis = nv / (nv * (1.0 - k) + k) * nl / (nl * (1.0 - k) + k);
        vec3 f0 = mix(vec3(0.04), base, metallic);
        vec3 fresnel = f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);
        vec3 weight = (metallic == 0.0 && !glass) ? f0 * (1.0 - r)
                                                  : f0 + (1.0 - f0) * pow(1.0 - nv, 5.0);
        vec3 ambient = mix(surface_environment(reflect(-v, normal)), surface_environment(normal),
                           r * r) *
                       weight;
        vec3 specular = d * vis * fresnel / max(4.0 * nv * nl, 0.001) * nl * camera.light.w;
        color = color * (1.0 - metallic) + ambient + specular * (glass ? 0.7 : 0.25);
        color /= max(1.0, max_channel(color));
    }

    vec3 result = has_normal ? color : base;
    if (has_normal && v_color.a >= 0.99) result *= ambient_visibility();
    return is_selected ? mix(result, SELECTION_COLOR, 0.65) : result;
}

#endif
