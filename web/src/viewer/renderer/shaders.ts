// WGSL of the renderer. Every position the shaders see is relative to the eye: the drawable's
// uniform carries its linear part and (origin − eye) as the translation, so f32 keeps precision
// far from the world origin. Depth is reversed (near 1, far 0). The frame's clip planes and clip
// box are relative to the eye as well; each drawable's flag word says which of them apply.

/** Float offsets inside the frame uniform (see `Frame` below). */
export const FRAME = {
  viewProj: 0,
  invViewProj: 16,
  lightViewProj: 32,
  sunDir: 48,
  sunColor: 52,
  skyColor: 56,
  groundColor: 60,
  section: 64,
  boxMin: 68,
  boxMax: 72,
  extra: 76,
  counts: 100,
  shadow: 104,
  viewport: 108,
  highlight: 112,
  zenith: 116,
  horizon: 120,
  skyGround: 124,
  floats: 128,
} as const;

/** Float offsets inside one drawable's uniform slot. */
export const DRAW = {
  model: 0,
  color: 16,
  finish: 20,
  qmin: 24,
  qstep: 28,
  flags: 32,
  floats: 36,
} as const;

/** Bytes between drawable slots (the device's uniform offset alignment). */
export const DRAW_SLOT_BYTES = 256;

const FRAME_DECL = /* wgsl */ `
struct Frame {
  viewProj: mat4x4f,
  invViewProj: mat4x4f,
  lightViewProj: mat4x4f,
  sunDir: vec4f,      // xyz toward the sun, w sun intensity
  sunColor: vec4f,    // rgb, w ambient intensity
  skyColor: vec4f,    // rgb, w exposure
  groundColor: vec4f, // rgb, w shadows on (1) or off (0)
  section: vec4f,     // normal, distance (kept where dot(n, p) - d <= 0)
  boxMin: vec4f,
  boxMax: vec4f,
  extra: array<vec4f, 6>,
  counts: vec4u,      // x extra plane count
  shadow: vec4f,      // depth bias, softness in texels, 1 / map size, fill intensity
  viewport: vec4f,    // width, height, highlight mix, near
  highlight: vec4f,   // selection colour, w hover mix
  zenith: vec4f,
  horizon: vec4f,
  skyGround: vec4f,
}

@group(0) @binding(0) var<uniform> frame: Frame;
@group(0) @binding(1) var shadowMap: texture_depth_2d;
@group(0) @binding(2) var shadowSampler: sampler_comparison;

// Lighting is worked out in linear light and written sRGB-encoded: the targets are plain unorm,
// since a multisample resolve into an sRGB view is not converted alike on every implementation.
fn toSrgb(c: vec3f) -> vec3f {
  let x = clamp(c, vec3f(0.0), vec3f(1.0));
  return select(1.055 * pow(x, vec3f(1.0 / 2.4)) - 0.055, x * 12.92, x <= vec3f(0.0031308));
}

fn toLinear(c: vec3f) -> vec3f {
  let x = clamp(c, vec3f(0.0), vec3f(1.0));
  return select(pow((x + 0.055) / 1.055, vec3f(2.4)), x / 12.92, x <= vec3f(0.04045));
}
`;

const COMMON =
  FRAME_DECL +
  /* wgsl */ `
struct Draw {
  model: mat4x4f,     // linear part; column 3 = origin - eye
  color: vec4f,
  finish: vec4f,      // metallic, roughness, unused, colour override (instanced)
  qmin: vec4f,
  qstep: vec4f,
  flags: vec4u,       // x clip flags (1 section, 2 flipped, 4 box, 8 extra planes)
}

@group(1) @binding(0) var<uniform> draw: Draw;

struct VOut {
  @builtin(position) pos: vec4f,
  @location(0) rel: vec3f,
  @location(1) normal: vec3f,
  @location(2) @interpolate(flat) pick: u32,
  // Constant over a drawable or an occurrence: flat, so nothing is interpolated for it.
  @location(3) @interpolate(flat) color: vec4f,
}

fn clipped(rel: vec3f, flags: u32) -> bool {
  if ((flags & 1u) != 0u) {
    var s = dot(frame.section.xyz, rel) - frame.section.w;
    if ((flags & 2u) != 0u) { s = -s; }
    if (s > 1e-6) { return true; }
  }
  if ((flags & 8u) != 0u) {
    for (var i = 0u; i < frame.counts.x; i++) {
      let q = frame.extra[i];
      if (dot(q.xyz, rel) - q.w > 1e-6) { return true; }
    }
  }
  if ((flags & 4u) != 0u) {
    if (any(rel < frame.boxMin.xyz - vec3f(1e-4)) || any(rel > frame.boxMax.xyz + vec3f(1e-4))) {
      return true;
    }
  }
  return false;
}

fn place(p: vec3f, n: vec3f, pick: u32, color: vec4f) -> VOut {
  var out: VOut;
  let rel = (draw.model * vec4f(p, 1.0)).xyz;
  out.pos = frame.viewProj * vec4f(rel, 1.0);
  out.rel = rel;
  out.normal = (draw.model * vec4f(n, 0.0)).xyz;
  out.pick = pick;
  out.color = color;
  return out;
}

fn shadowFactor(rel: vec3f, n: vec3f) -> f32 {
  if (frame.groundColor.w < 0.5) { return 1.0; }
  let lp = frame.lightViewProj * vec4f(rel + n * 0.02, 1.0);
  let ndc = lp.xyz / lp.w;
  let uv = vec2f(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
  if (any(uv < vec2f(0.0)) || any(uv > vec2f(1.0)) || ndc.z < 0.0 || ndc.z > 1.0) { return 1.0; }
  let texel = frame.shadow.z * frame.shadow.y;
  let depthRef = ndc.z + frame.shadow.x;
  var sum = 0.0;
  for (var y = -1; y <= 1; y++) {
    for (var x = -1; x <= 1; x++) {
      sum += textureSampleCompareLevel(shadowMap, shadowSampler, uv + vec2f(f32(x), f32(y)) * texel, depthRef);
    }
  }
  return sum / 9.0;
}

// Two-sided: the normal is turned toward the eye, since model winding cannot be trusted.
fn facing(in: VOut) -> vec3f {
  var n = in.normal;
  if (dot(n, n) < 1e-12) { n = vec3f(0.0, 1.0, 0.0); }
  n = normalize(n);
  if (dot(n, in.rel) > 0.0) { n = -n; }
  return n;
}

// Model colours are display colours: decoded to linear, lit, and encoded again.
fn lit(in: VOut, n: vec3f) -> vec3f {
  let sun = normalize(frame.sunDir.xyz);
  let ndl = max(dot(n, sun), 0.0);
  let up = n.y * 0.5 + 0.5;
  let hemi = mix(frame.groundColor.rgb, frame.skyColor.rgb, up);
  let ambient = frame.sunColor.w * (0.22 + 0.2 * up) * (0.7 + 0.9 * hemi);
  let fillDir = normalize(vec3f(-sun.x, 0.35, -sun.z));
  let fill = frame.shadow.w * 0.5 * max(dot(n, fillDir), 0.0);
  var shade = 1.0;
  if (ndl > 0.0) { shade = shadowFactor(in.rel, n); }
  let direct = frame.sunColor.rgb * frame.sunDir.w * 2.2 * ndl * shade;
  let rough = draw.finish.y;
  let v = normalize(-in.rel);
  let h = normalize(v + sun);
  let specular = (1.0 - rough) * 0.2 * pow(max(dot(n, h), 0.0), 8.0 + 56.0 * (1.0 - rough)) * shade;
  let exposure = frame.skyColor.w / 0.85;
  let base = toLinear(in.color.rgb);
  return toSrgb((base * (ambient + direct + fill) + vec3f(specular * frame.sunDir.w)) * exposure);
}

fn objectId(pick: u32) -> vec4f {
  return unpack4x8unorm((pick * 2654435761u) | 0xff000000u);
}
`;

const VS_FLAT = /* wgsl */ `
@vertex fn vs(@location(0) p: vec3f, @location(1) n: vec3f, @location(2) pick: u32) -> VOut {
  return place(p, n, pick, draw.color);
}
`;

const VS_QUANT = /* wgsl */ `
@vertex fn vs(@location(0) q: vec4u, @location(1) n: vec4f, @location(2) pick: u32) -> VOut {
  let p = draw.qmin.xyz + vec3f(q.xyz) * draw.qstep.xyz;
  return place(p, n.xyz, pick, draw.color);
}
`;

const VS_INST = /* wgsl */ `
@vertex fn vs(
  @location(0) p: vec3f, @location(1) n: vec3f, @location(2) tpick: u32,
  @location(3) r0: vec4f, @location(4) r1: vec4f, @location(5) r2: vec4f,
  @location(6) icolor: vec4f, @location(7) ipick: u32,
) -> VOut {
  let lp = vec3f(dot(r0.xyz, p) + r0.w, dot(r1.xyz, p) + r1.w, dot(r2.xyz, p) + r2.w);
  let ln = vec3f(dot(r0.xyz, n), dot(r1.xyz, n), dot(r2.xyz, n));
  // finish.w set: the frame's colour override replaces the occurrence's own.
  let rgb = select(icolor.rgb, draw.color.rgb, draw.finish.w > 0.5);
  return place(lp, ln, ipick, vec4f(rgb, draw.color.a));
}
`;

const FS = /* wgsl */ `
struct IdOut {
  @location(0) color: vec4f,
  @location(1) id: vec4f,
}

@fragment fn fs_opaque(in: VOut) -> @location(0) vec4f {
  if (clipped(in.rel, draw.flags.x)) { discard; }
  return vec4f(lit(in, facing(in)), 1.0);
}

@fragment fn fs_opaque_id(in: VOut) -> IdOut {
  if (clipped(in.rel, draw.flags.x)) { discard; }
  var out: IdOut;
  out.color = vec4f(lit(in, facing(in)), 1.0);
  out.id = objectId(in.pick);
  return out;
}

// The same without the clip test, for drawables no plane or box applies to.
@fragment fn fs_opaque_unclipped(in: VOut) -> @location(0) vec4f {
  return vec4f(lit(in, facing(in)), 1.0);
}

@fragment fn fs_opaque_id_unclipped(in: VOut) -> IdOut {
  var out: IdOut;
  out.color = vec4f(lit(in, facing(in)), 1.0);
  out.id = objectId(in.pick);
  return out;
}

@fragment fn fs_transparent(in: VOut) -> @location(0) vec4f {
  if (clipped(in.rel, draw.flags.x)) { discard; }
  return vec4f(lit(in, facing(in)), in.color.a);
}

// X-ray context: desaturated, a little more opaque where surfaces turn edge-on.
fn ghost(in: VOut) -> vec4f {
  let n = facing(in);
  let v = normalize(-in.rel);
  let c = lit(in, n);
  let grey = vec3f(dot(c, vec3f(0.2126, 0.7152, 0.0722)));  // on encoded values: a look, not a measure
  let rim = 1.0 - abs(dot(n, v));
  return vec4f(mix(grey, c, 0.35), clamp(in.color.a * (0.7 + 0.9 * rim), 0.0, 1.0));
}

@fragment fn fs_ghost(in: VOut) -> @location(0) vec4f {
  if (clipped(in.rel, draw.flags.x)) { discard; }
  return ghost(in);
}

// Selection and hover: the frame's highlight colour laid over the lit surface.
@fragment fn fs_highlight(in: VOut) -> @location(0) vec4f {
  if (clipped(in.rel, draw.flags.x)) { discard; }
  let n = facing(in);
  let k = 0.55 + 0.45 * max(dot(n, normalize(-in.rel)), 0.0);
  return vec4f(toSrgb(toLinear(frame.highlight.rgb) * k), draw.color.a);
}

@fragment fn fs_pick(in: VOut) -> @location(0) u32 {
  if (clipped(in.rel, draw.flags.x)) { discard; }
  return in.pick;
}

@fragment fn fs_pick_unclipped(in: VOut) -> @location(0) u32 {
  return in.pick;
}

@fragment fn fs_shadow(in: VOut) {
  if (clipped(in.rel, draw.flags.x)) { discard; }
}
`;

export type VertexKind = 'flat' | 'quantized' | 'instanced';

export function meshShader(kind: VertexKind): string {
  const vs = kind === 'flat' ? VS_FLAT : kind === 'quantized' ? VS_QUANT : VS_INST;
  return COMMON + vs + FS;
}

// Textured meshes: the texel is the surface's display colour, lit as the flat meshes are. The
// texel is read before any discard. The sampler stays in the bind group's layout; the shader
// filters by hand (below) and takes the wraps from the draw's flags.
const TEXTURED_COMMON = COMMON.replace(
  '@location(3) @interpolate(flat) color: vec4f,\n}',
  '@location(3) @interpolate(flat) color: vec4f,\n  @location(4) uv: vec2f,\n}',
);

const TEXTURED = /* wgsl */ `
@group(2) @binding(0) var tex: texture_2d<f32>;
@group(2) @binding(1) var texSampler: sampler;

@vertex fn vs(
  @location(0) p: vec3f, @location(1) n: vec3f, @location(2) pick: u32, @location(4) uv: vec2f,
) -> VOut {
  var out = place(p, n, pick, draw.color);
  out.uv = uv;
  return out;
}

// Bilinear filtering by hand from four loads, each axis wrapped round or held at its edge as the
// texture asks (bits 1 and 2 of the draw's second flag word): in a software rasteriser the
// sampler's general path costs a quarter of a textured frame, these loads a few per cent.
fn texelAt(uv: vec2f) -> vec4f {
  let size = vec2i(textureDimensions(tex));
  let wraps = vec2<bool>((draw.flags.y & 1u) != 0u, (draw.flags.y & 2u) != 0u);
  // A repeating axis comes back into [0, 1) first: far coordinates keep their precision and the
  // neighbours below lie at most one texel outside the image.
  let at = select(clamp(uv, vec2f(0.0), vec2f(1.0)), fract(uv), wraps);
  let p = at * vec2f(size) - 0.5;
  let f = floor(p);
  let w = p - f;
  let lo = vec2i(f);
  let hi = lo + 1;
  let last = size - 1;
  let l = select(lo, select(vec2i(0), last, wraps), lo < vec2i(0));
  let h = select(hi, select(last, vec2i(0), wraps), hi > last);
  let a = textureLoad(tex, l, 0);
  let b = textureLoad(tex, vec2i(h.x, l.y), 0);
  let c = textureLoad(tex, vec2i(l.x, h.y), 0);
  let d = textureLoad(tex, h, 0);
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

fn withTexel(in: VOut) -> VOut {
  let t = texelAt(in.uv);
  var v = in;
  v.color = vec4f(t.rgb, in.color.a * t.a);
  return v;
}

struct IdOut {
  @location(0) color: vec4f,
  @location(1) id: vec4f,
}

@fragment fn fs_opaque(in: VOut) -> @location(0) vec4f {
  let v = withTexel(in);
  if (clipped(in.rel, draw.flags.x)) { discard; }
  return vec4f(lit(v, facing(v)), 1.0);
}

@fragment fn fs_opaque_id(in: VOut) -> IdOut {
  let v = withTexel(in);
  if (clipped(in.rel, draw.flags.x)) { discard; }
  var out: IdOut;
  out.color = vec4f(lit(v, facing(v)), 1.0);
  out.id = objectId(in.pick);
  return out;
}

@fragment fn fs_transparent(in: VOut) -> @location(0) vec4f {
  let v = withTexel(in);
  if (clipped(in.rel, draw.flags.x)) { discard; }
  return vec4f(lit(v, facing(v)), v.color.a);
}
`;

export const TEXTURED_SHADER = TEXTURED_COMMON + TEXTURED;

/** Sky: a full-screen triangle at the far plane, a gradient over the view ray's height. */
export const SKY_SHADER =
  FRAME_DECL +
  /* wgsl */ `
struct SkyOut {
  @builtin(position) pos: vec4f,
  @location(0) ndc: vec2f,
}

@vertex fn vs(@builtin(vertex_index) i: u32) -> SkyOut {
  let xy = vec2f(f32((i << 1u) & 2u), f32(i & 2u)) * 2.0 - 1.0;
  var out: SkyOut;
  out.pos = vec4f(xy, 0.0, 1.0);
  out.ndc = xy;
  return out;
}

@fragment fn fs(in: SkyOut) -> @location(0) vec4f {
  let a = frame.invViewProj * vec4f(in.ndc, 1.0, 1.0);
  let b = frame.invViewProj * vec4f(in.ndc, 0.5, 1.0);
  let d = normalize(b.xyz / b.w - a.xyz / a.w);
  let h = d.y;
  var c: vec3f;
  if (h >= 0.0) {
    c = mix(frame.horizon.rgb, frame.zenith.rgb, pow(clamp(h, 0.0, 1.0), 0.6));
  } else {
    c = mix(frame.horizon.rgb, frame.skyGround.rgb, clamp(-h * 4.0, 0.0, 1.0));
  }
  let sun = normalize(frame.sunDir.xyz);
  let glow = pow(max(dot(d, sun), 0.0), 64.0) * 0.35;
  return vec4f(toSrgb(c + vec3f(glow)), 1.0);
}
`;

/** Overlay lines: eye-relative points, one colour per overlay. */
export const LINE_SHADER =
  COMMON +
  /* wgsl */ `
struct LineOut {
  @builtin(position) pos: vec4f,
}

@vertex fn vs(@location(0) p: vec3f) -> LineOut {
  var out: LineOut;
  out.pos = frame.viewProj * vec4f(p, 1.0);
  return out;
}

@fragment fn fs() -> @location(0) vec4f {
  return draw.color;
}
`;

/** Edge lines and contact shading over the resolved image: darkens where object ids or depth
 * change (edges) and where close neighbours stand in front (contact shading). */
export const POST_SHADER = /* wgsl */ `
struct Post {
  edge: vec4f,     // intensity, quality (0 low, 1 high), enabled, depth threshold
  ao: vec4f,       // strength, radius px, samples, enabled
  size: vec4f,     // width, height
  outline: vec4f,  // hover rim colour, on (1) or off (0)
}

@group(0) @binding(0) var<uniform> post: Post;
@group(0) @binding(1) var depthTex: texture_depth_multisampled_2d;
@group(0) @binding(2) var idTex: texture_2d<f32>;
@group(0) @binding(3) var stencilTex: texture_multisampled_2d<u32>;

fn marked(p: vec2i) -> bool {
  let q = clamp(p, vec2i(0), vec2i(post.size.xy) - vec2i(1));
  return textureLoad(stencilTex, q, 0).r != 0u;
}

@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let xy = vec2f(f32((i << 1u) & 2u), f32(i & 2u)) * 2.0 - 1.0;
  return vec4f(xy, 0.0, 1.0);
}

fn depthAt(p: vec2i) -> f32 {
  let q = clamp(p, vec2i(0), vec2i(post.size.xy) - vec2i(1));
  return textureLoad(depthTex, q, 0);
}

fn idAt(p: vec2i) -> vec4f {
  let q = clamp(p, vec2i(0), vec2i(post.size.xy) - vec2i(1));
  return textureLoad(idTex, q, 0);
}

// Reversed depth is affine in screen space across a plane, so the second difference of depth
// vanishes on flat faces and grows at creases and silhouettes.
fn crease(p: vec2i, o: vec2i, d0: f32) -> f32 {
  let a = depthAt(p + o);
  let b = depthAt(p - o);
  if (a <= 0.0 || b <= 0.0) { return 1.0; }
  return ((a + b) * 0.5 - d0) / d0;
}

@fragment fn fs(@builtin(position) fc: vec4f) -> @location(0) vec4f {
  let p = vec2i(fc.xy);
  // The hover rim: unmarked pixels within two pixels of the marked entity.
  if (post.outline.w > 0.5 && !marked(p)) {
    var rim = array<vec2i, 8>(vec2i(2, 0), vec2i(-2, 0), vec2i(0, 2), vec2i(0, -2),
                              vec2i(1, 1), vec2i(-1, -1), vec2i(1, -1), vec2i(-1, 1));
    for (var i = 0; i < 8; i++) {
      if (marked(p + rim[i]) || marked(p + rim[i] / 2)) { return vec4f(post.outline.rgb, 1.0); }
    }
  }
  let d0 = depthAt(p);
  if (d0 <= 0.0) { discard; }
  var dark = 0.0;
  if (post.edge.z > 0.5) {
    let id0 = idAt(p);
    var offs = array<vec2i, 4>(vec2i(1, 0), vec2i(0, 1), vec2i(1, 1), vec2i(1, -1));
    let n = select(2, 4, post.edge.y > 0.5);
    var e = 0.0;
    for (var i = 0; i < n; i++) {
      let o = offs[i];
      if (any(abs(idAt(p + o) - id0) > vec4f(0.002)) || any(abs(idAt(p - o) - id0) > vec4f(0.002))) {
        e = 1.0;
      }
      if (abs(crease(p, o, d0)) > post.edge.w) { e = max(e, 0.85); }
    }
    dark = max(dark, e * post.edge.x);
  }
  if (post.ao.w > 0.5) {
    let count = i32(post.ao.z);
    var occ = 0.0;
    for (var i = 0; i < count; i++) {
      let a = f32(i) * 2.39996 + 0.5;
      let r = post.ao.y * (0.3 + 0.7 * f32(i + 1) / f32(count));
      let c = crease(p, vec2i(vec2f(cos(a), sin(a)) * r), d0);
      // Inner corners only (the neighbours stand in front), and not across silhouettes.
      if (c > 0.0015 && c < 0.2) { occ += min(c * 60.0, 1.0); }
    }
    dark = max(dark, clamp(occ / f32(count), 0.0, 1.0) * post.ao.x);
  }
  if (dark <= 0.001) { discard; }
  return vec4f(0.0, 0.0, 0.0, dark);
}
`;
