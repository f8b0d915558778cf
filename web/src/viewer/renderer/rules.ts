// The renderer's small decisions, kept pure so they can be checked without a GPU: canvas sizing,
// shadow-map size and softness, frame skipping, draw order, clip planes and relative-to-eye deltas.

import type { Mat4 } from '../math/mat4';
import type { Vec3 } from '../math/vec3';
import type { Box3, ClipBoxOption, ClipPlane, SectionPlaneOption } from '../types';
import type { EntityRange, ModelPlacement } from './scene_contract';

/** Largest texture dimension assumed when the device does not say. */
export const DEFAULT_MAX_TEXTURE_DIMENSION = 8192;

/** The pixel ratio to draw at: the least of the display's ratio, 2, the per-frame cap and what
 * the largest texture allows for the CSS size. */
export function pixelRatio(
  cssWidth: number,
  cssHeight: number,
  devicePixelRatio: number,
  maxPixelRatio?: number,
  maxTextureDimension = DEFAULT_MAX_TEXTURE_DIMENSION,
): number {
  const dim = maxTextureDimension > 0 ? maxTextureDimension : DEFAULT_MAX_TEXTURE_DIMENSION;
  let r = Math.min(
    devicePixelRatio > 0 && Number.isFinite(devicePixelRatio) ? devicePixelRatio : 1,
    2,
  );
  if (maxPixelRatio !== undefined && maxPixelRatio > 0 && Number.isFinite(maxPixelRatio)) {
    r = Math.min(r, maxPixelRatio);
  }
  if (cssWidth > 0) r = Math.min(r, dim / cssWidth);
  if (cssHeight > 0) r = Math.min(r, dim / cssHeight);
  return r;
}

/** The canvas's drawing-buffer size for a CSS size: rounded and clamped to 1 … the dimension. */
export function canvasSize(
  cssWidth: number,
  cssHeight: number,
  devicePixelRatio: number,
  maxPixelRatio?: number,
  maxTextureDimension = DEFAULT_MAX_TEXTURE_DIMENSION,
): { width: number; height: number; ratio: number } {
  const dim = maxTextureDimension > 0 ? maxTextureDimension : DEFAULT_MAX_TEXTURE_DIMENSION;
  const w = Number.isFinite(cssWidth) && cssWidth > 0 ? cssWidth : 0;
  const h = Number.isFinite(cssHeight) && cssHeight > 0 ? cssHeight : 0;
  const ratio = pixelRatio(w, h, devicePixelRatio, maxPixelRatio, dim);
  const clamp = (v: number): number => Math.min(dim, Math.max(1, Math.round(v)));
  return { width: clamp(w * ratio), height: clamp(h * ratio), ratio };
}

/** The shadow map's size. A requested size is kept between 256 and the device's texture limit
 * (2048 when the limit is unknown or under 1024); with none requested, the limit picks it. */
export function shadowResolution(
  requested: number | undefined,
  maxTextureDimension?: number,
): number {
  const known = maxTextureDimension !== undefined && Number.isFinite(maxTextureDimension);
  if (requested !== undefined && Number.isFinite(requested) && requested > 0) {
    const top = known && maxTextureDimension >= 1024 ? maxTextureDimension : 2048;
    return Math.round(Math.min(top, Math.max(256, requested)));
  }
  if (!known) return 1024;
  if (maxTextureDimension >= 8192) return 4096;
  if (maxTextureDimension >= 4096) return 2048;
  return 1024;
}

export const DEFAULT_SUN_ANGLE_DEG = 0.53;
export const SHADOW_DEPTH_BIAS = 6e-4;

/** The shadow edge's softness (PCF radius in texels) from the sun's angular size in degrees. */
export function shadowSoftness(sunAngleDeg: number | undefined): number {
  const a =
    sunAngleDeg !== undefined && Number.isFinite(sunAngleDeg) ? sunAngleDeg : DEFAULT_SUN_ANGLE_DEG;
  return Math.min(Math.max(a * 3, 0.75), 8);
}

export type SkipReason = 'device-lost' | 'not-ready' | 'too-small' | 'no-context';

/** Why a frame cannot be drawn, or null when it can. */
export function frameSkipReason(state: {
  deviceLost: boolean;
  ready: boolean;
  canvasHeight: number;
  contextConfigured: boolean;
}): SkipReason | null {
  if (state.deviceLost) return 'device-lost';
  if (!state.ready) return 'not-ready';
  if (!(state.canvasHeight >= 10)) return 'too-small';
  if (!state.contextConfigured) return 'no-context';
  return null;
}

/** How long a frame must wait to keep the interaction frame interval: 0 to draw now. Pacing
 * applies only while interacting, with a positive interval, after a frame was drawn. */
export function pacingDelay(
  nowMs: number,
  lastFrameAtMs: number | null,
  intervalMs: number | undefined,
  interacting: boolean,
): number {
  if (!interacting || !intervalMs || !(intervalMs > 0) || lastFrameAtMs === null) return 0;
  return Math.max(0, intervalMs - (nowMs - lastFrameAtMs));
}

// ---------------------------------------------------------------------------------------------
// Pick values

export const PICK_POINT_BIT = 0x80000000;
export const PICK_INSTANCE_BIT = 0x40000000;
const INSTANCE_ID_MASK = 0x3fffffff;

/** The pick value an instanced occurrence writes. */
export function instancePickValue(expressId: number): number {
  return (PICK_INSTANCE_BIT | (expressId & INSTANCE_ID_MASK)) >>> 0;
}

/** What a pick value names, for a scene that does not decode it itself. */
export function decodePickValue(
  value: number,
): { kind: 'mesh'; meshIndex: number } | { kind: 'instance' | 'point'; expressId: number } | null {
  const v = value >>> 0;
  if (v === 0) return null;
  if (v & PICK_POINT_BIT) return { kind: 'point', expressId: v & 0x7fffffff };
  if (v & PICK_INSTANCE_BIT) return { kind: 'instance', expressId: v & INSTANCE_ID_MASK };
  return { kind: 'mesh', meshIndex: v - 1 };
}

// ---------------------------------------------------------------------------------------------
// Placement, bounds and culling

/** world = rotation · p + translation, in 64-bit. */
export function placePoint(placement: ModelPlacement, p: Vec3): Vec3 {
  const r = placement.rotation;
  const t = placement.translation;
  if (!r) return [p[0] + t[0], p[1] + t[1], p[2] + t[2]];
  return [
    r[0]! * p[0] + r[4]! * p[1] + r[8]! * p[2] + t[0],
    r[1]! * p[0] + r[5]! * p[1] + r[9]! * p[2] + t[1],
    r[2]! * p[0] + r[6]! * p[1] + r[10]! * p[2] + t[2],
  ];
}

/** The world box of a model-space box under a placement (all 8 corners when rotated). */
export function placeBox(placement: ModelPlacement, box: Box3): Box3 {
  if (!placement.rotation) {
    const t = placement.translation;
    return {
      min: { x: box.min.x + t[0], y: box.min.y + t[1], z: box.min.z + t[2] },
      max: { x: box.max.x + t[0], y: box.max.y + t[1], z: box.max.z + t[2] },
    };
  }
  const lo = [Infinity, Infinity, Infinity];
  const hi = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < 8; i++) {
    const c = placePoint(placement, [
      i & 1 ? box.max.x : box.min.x,
      i & 2 ? box.max.y : box.min.y,
      i & 4 ? box.max.z : box.min.z,
    ]);
    for (let k = 0; k < 3; k++) {
      lo[k] = Math.min(lo[k]!, c[k]!);
      hi[k] = Math.max(hi[k]!, c[k]!);
    }
  }
  return { min: { x: lo[0]!, y: lo[1]!, z: lo[2]! }, max: { x: hi[0]!, y: hi[1]!, z: hi[2]! } };
}

export function boxCenter(b: Box3): Vec3 {
  return [(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2, (b.min.z + b.max.z) / 2];
}

export function boxRadius(b: Box3): number {
  return Math.hypot(b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z) / 2;
}

export function isValidBox(b: Box3 | null | undefined): b is Box3 {
  if (!b) return false;
  const v = [b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z];
  return v.every(Number.isFinite) && b.min.x <= b.max.x && b.min.y <= b.max.y && b.min.z <= b.max.z;
}

/** The six planes (a, b, c, d; inside when a·x + b·y + c·z + d ≥ 0) of a WebGPU clip matrix with
 * reversed depth, for points relative to the eye. */
export function frustumPlanes(viewProj: Mat4): Float64Array[] {
  const m = viewProj;
  const row = (r: number): [number, number, number, number] => [
    m[r]!,
    m[4 + r]!,
    m[8 + r]!,
    m[12 + r]!,
  ];
  const [r0, r1, r2, r3] = [row(0), row(1), row(2), row(3)];
  const combine = (a: number[], b: number[], s: number): Float64Array =>
    Float64Array.from([0, 1, 2, 3].map((i) => a[i]! + s * b[i]!));
  return [
    combine(r3, r0, 1), // left:  w + x ≥ 0
    combine(r3, r0, -1), // right: w − x ≥ 0
    combine(r3, r1, 1), // bottom
    combine(r3, r1, -1), // top
    Float64Array.from(r2), // far (reversed depth: z ≥ 0)
    combine(r3, r2, -1), // near: w − z ≥ 0
  ];
}

/** False only when the box (relative to the eye) lies wholly outside one frustum plane. */
export function boxInFrustum(planes: readonly Float64Array[], min: Vec3, max: Vec3): boolean {
  for (const p of planes) {
    const x = p[0]! >= 0 ? max[0] : min[0];
    const y = p[1]! >= 0 ? max[1] : min[1];
    const z = p[2]! >= 0 ? max[2] : min[2];
    if (p[0]! * x + p[1]! * y + p[2]! * z + p[3]! < 0) return false;
  }
  return true;
}

/** The radius in device pixels of a sphere at `distance`, for the projection's vertical scale
 * (proj[5]) and the canvas height; infinite when the eye is inside it. */
export function projectedRadiusPx(
  radius: number,
  distance: number,
  projYScale: number,
  heightPx: number,
  orthographic: boolean,
): number {
  if (orthographic) return radius * projYScale * heightPx * 0.5;
  if (distance <= radius) return Infinity;
  return ((radius * projYScale) / distance) * heightPx * 0.5;
}

/** Largest magnitude of a relative-to-eye delta the f32 uniforms take. */
export const MAX_EYE_DELTA = 1e9;

/** origin − eye in 64-bit, or null when it cannot be packed into f32 uniforms. */
export function eyeDelta(origin: Vec3, eye: Vec3): Vec3 | null {
  const d: Vec3 = [origin[0] - eye[0], origin[1] - eye[1], origin[2] - eye[2]];
  for (const v of d) if (!Number.isFinite(v) || Math.abs(v) > MAX_EYE_DELTA) return null;
  return d;
}

// ---------------------------------------------------------------------------------------------
// Sorting

export interface SortItem {
  distance: number;
  key: number;
}

/** Opaque drawables front to back (nearer first, so the depth test rejects hidden pixels early). */
export function sortFrontToBack<T extends SortItem>(items: T[]): T[] {
  return items.sort((a, b) => a.distance - b.distance || a.key - b.key);
}

/** Transparent drawables back to front (farther first, so blending composes correctly). */
export function sortBackToFront<T extends SortItem>(items: T[]): T[] {
  return items.sort((a, b) => b.distance - a.distance || a.key - b.key);
}

/** What a draw comes from, for the frame's order of groups. */
export type DrawGroup = 'batch' | 'instance' | 'partial';

const OPAQUE_GROUP_RANK: Record<DrawGroup, number> = { batch: 0, instance: 1, partial: 2 };
const TRANSPARENT_GROUP_RANK: Record<DrawGroup, number> = { partial: 0, instance: 1, batch: 2 };

export interface GroupedSortItem extends SortItem {
  group: DrawGroup;
}

/** Opaque draws: batches, then instances, then partial batches, each front to back. */
export function orderOpaque<T extends GroupedSortItem>(items: T[]): T[] {
  return items.sort(
    (a, b) =>
      OPAQUE_GROUP_RANK[a.group] - OPAQUE_GROUP_RANK[b.group] ||
      a.distance - b.distance ||
      a.key - b.key,
  );
}

/** Transparent draws: partial batches, then instances, then batches, each back to front. */
export function orderTransparent<T extends GroupedSortItem>(items: T[]): T[] {
  return items.sort(
    (a, b) =>
      TRANSPARENT_GROUP_RANK[a.group] - TRANSPARENT_GROUP_RANK[b.group] ||
      b.distance - a.distance ||
      a.key - b.key,
  );
}

/** Alpha below this draws on the transparent list. */
export const OPAQUE_ALPHA = 0.99;

// ---------------------------------------------------------------------------------------------
// Sections and clipping

/** Per-drawable clip flag bits. */
export const CLIP_SECTION = 1;
export const CLIP_FLIPPED = 2;
export const CLIP_BOX = 4;
export const CLIP_EXTRA = 8;

export const MAX_EXTRA_PLANES = 6;

/** A plane n·p = d with the kept side n·p − d ≤ 0. */
export interface KeptPlane {
  normal: Vec3;
  distance: number;
}

const AXIS_NORMALS: Record<SectionPlaneOption['axis'], Vec3> = {
  down: [0, 1, 0],
  front: [0, 0, 1],
  side: [1, 0, 0],
};

/** The primary section plane in world space, unflipped (the flag word carries the side), or null
 * when it is off or cannot be placed. A custom normal with a distance is taken as given; an axis
 * plane lies `position` percent across the bounds along its normal. */
export function sectionPlaneOf(
  option: SectionPlaneOption | undefined,
  bounds: Box3 | null,
): KeptPlane | null {
  if (!option?.enabled) return null;
  if (option.normal && option.distance !== undefined) {
    const n = option.normal;
    const l = Math.hypot(n[0], n[1], n[2]);
    if (!(l > 1e-9) || !Number.isFinite(option.distance)) return null;
    return { normal: [n[0] / l, n[1] / l, n[2] / l], distance: option.distance / l };
  }
  if (!isValidBox(bounds)) return null;
  const n = option.normal ?? AXIS_NORMALS[option.axis];
  const l = Math.hypot(n[0], n[1], n[2]);
  if (!(l > 1e-9)) return null;
  const u: Vec3 = [n[0] / l, n[1] / l, n[2] / l];
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < 8; i++) {
    const d =
      u[0] * (i & 1 ? bounds.max.x : bounds.min.x) +
      u[1] * (i & 2 ? bounds.max.y : bounds.min.y) +
      u[2] * (i & 4 ? bounds.max.z : bounds.min.z);
    lo = Math.min(lo, d);
    hi = Math.max(hi, d);
  }
  const pos = Math.min(100, Math.max(0, Number.isFinite(option.position) ? option.position : 50));
  return { normal: u, distance: lo + (pos / 100) * (hi - lo) };
}

/** Extra planes with their side folded in, at most MAX_EXTRA_PLANES. */
export function extraPlanesOf(planes: readonly ClipPlane[] | undefined): KeptPlane[] {
  const out: KeptPlane[] = [];
  for (const p of planes ?? []) {
    const l = Math.hypot(p.normal[0], p.normal[1], p.normal[2]);
    if (!(l > 1e-9) || !Number.isFinite(p.distance)) continue;
    const s = (p.flipped ? -1 : 1) / l;
    out.push({
      normal: [p.normal[0] * s, p.normal[1] * s, p.normal[2] * s],
      distance: p.distance * s,
    });
    if (out.length === MAX_EXTRA_PLANES) break;
  }
  return out;
}

/** The clip box when it is on and valid. */
export function clipBoxOf(option: ClipBoxOption | undefined): { min: Vec3; max: Vec3 } | null {
  if (!option?.enabled) return null;
  const v = [...option.min, ...option.max];
  if (!v.every(Number.isFinite)) return null;
  const min: Vec3 = [
    Math.min(option.min[0], option.max[0]),
    Math.min(option.min[1], option.max[1]),
    Math.min(option.min[2], option.max[2]),
  ];
  const max: Vec3 = [
    Math.max(option.min[0], option.max[0]),
    Math.max(option.min[1], option.max[1]),
    Math.max(option.min[2], option.max[2]),
  ];
  return { min, max };
}

/** The names of the six planes of a clip box, in the order minX, maxX, minY, maxY, minZ, maxZ. */
export const SECTION_BOX_PLANE_KEYS = [
  'section-box:minX',
  'section-box:maxX',
  'section-box:minY',
  'section-box:maxY',
  'section-box:minZ',
  'section-box:maxZ',
] as const;

/** The clip box as six kept planes (inside kept), keyed by SECTION_BOX_PLANE_KEYS. */
export function sectionBoxPlanes(box: { min: Vec3; max: Vec3 }): Map<string, KeptPlane> {
  const m = new Map<string, KeptPlane>();
  for (let axis = 0; axis < 3; axis++) {
    const n: [number, number, number] = [0, 0, 0];
    n[axis] = -1;
    m.set(SECTION_BOX_PLANE_KEYS[axis * 2]!, { normal: [...n], distance: -box.min[axis]! });
    n[axis] = 1;
    m.set(SECTION_BOX_PLANE_KEYS[axis * 2 + 1]!, { normal: [...n], distance: box.max[axis]! });
  }
  return m;
}

/** The flag word of a drawable under the frame's clipping. */
export function clipFlags(state: {
  section: boolean;
  flipped: boolean;
  box: boolean;
  extra: boolean;
}): number {
  return (
    (state.section ? CLIP_SECTION : 0) |
    (state.section && state.flipped ? CLIP_FLIPPED : 0) |
    (state.box ? CLIP_BOX : 0) |
    (state.extra ? CLIP_EXTRA : 0)
  );
}

/** Whether a world point survives the frame's clipping (the shaders apply the same rule). */
export function pointKept(
  p: Vec3,
  flags: number,
  section: KeptPlane | null,
  extra: readonly KeptPlane[],
  box: { min: Vec3; max: Vec3 } | null,
): boolean {
  const eps = 1e-6;
  if (flags & CLIP_SECTION && section) {
    const side = flags & CLIP_FLIPPED ? -1 : 1;
    const s =
      (section.normal[0] * p[0] +
        section.normal[1] * p[1] +
        section.normal[2] * p[2] -
        section.distance) *
      side;
    if (s > eps) return false;
  }
  if (flags & CLIP_EXTRA) {
    for (const q of extra) {
      if (q.normal[0] * p[0] + q.normal[1] * p[1] + q.normal[2] * p[2] - q.distance > eps)
        return false;
    }
  }
  if (flags & CLIP_BOX && box) {
    for (let k = 0; k < 3; k++)
      if (p[k]! < box.min[k]! - 1e-4 || p[k]! > box.max[k]! + 1e-4) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Entity ranges

export interface IndexRun {
  firstIndex: number;
  indexCount: number;
  /** True for runs of entities that must not be clipped. */
  unclipped: boolean;
}

/** Contiguous index runs of the entities that `visible` keeps, split where `unclipped` changes.
 * Adjacent ranges merge, so a batch with few exceptions still draws in few calls. */
export function indexRuns(
  ranges: readonly EntityRange[],
  visible: (id: number) => boolean,
  unclipped: (id: number) => boolean,
): IndexRun[] {
  const runs: IndexRun[] = [];
  let cur: IndexRun | null = null;
  for (const r of ranges) {
    if (r.indexCount <= 0 || !visible(r.id)) {
      cur = null;
      continue;
    }
    const u = unclipped(r.id);
    if (cur && cur.unclipped === u && cur.firstIndex + cur.indexCount === r.firstIndex) {
      cur.indexCount += r.indexCount;
    } else {
      cur = { firstIndex: r.firstIndex, indexCount: r.indexCount, unclipped: u };
      runs.push(cur);
    }
  }
  return runs;
}

/** Contiguous runs of instance indices that `keep` accepts. */
export function instanceRuns(
  count: number,
  keep: (i: number) => boolean,
): { first: number; count: number }[] {
  const runs: { first: number; count: number }[] = [];
  let start = -1;
  for (let i = 0; i <= count; i++) {
    const k = i < count && keep(i);
    if (k && start < 0) start = i;
    if (!k && start >= 0) {
      runs.push({ first: start, count: i - start });
      start = -1;
    }
  }
  return runs;
}

/** The eye of `fitToView` for a world box: centre + r × (0.5, 0.5, 1), r = 1.5 × largest extent. */
export function fitEye(bounds: Box3): { eye: Vec3; target: Vec3 } {
  const c = boxCenter(bounds);
  const ext = Math.max(
    bounds.max.x - bounds.min.x,
    bounds.max.y - bounds.min.y,
    bounds.max.z - bounds.min.z,
  );
  const r = 1.5 * ext;
  return { eye: [c[0] + r * 0.5, c[1] + r * 0.5, c[2] + r], target: c };
}
