// The renderer's point layer: scans as point assets (streamed in chunks or given whole), how
// they are drawn (colour mode, size, class mask, deviation range), their eye-dome lighting, and
// their part of the pick pass. The CPU keeps one compact copy per chunk (positions, RGBA8,
// class and intensity packed in a word, a deviation when computed) so a lost device can be
// rebuilt and deviations re-coloured without the source.

import type { Mat4 } from '../math/mat4';
import type { Vec3 } from '../math/vec3';
import type { FrameClip } from './draw_list';
import { CLIP_FLIPPED, CLIP_SECTION, MAX_EXTRA_PLANES } from './rules';
import { pointPickValue } from './scene/pick';

type XYZ = [number, number, number];

export type PointColourMode =
  'rgb' | 'height' | 'fixed' | 'classification' | 'intensity' | 'deviation';
export type PointSizeMode = 'fixed-px' | 'attenuated' | 'adaptive-world';

const MODE_INDEX: Record<PointColourMode, number> = {
  rgb: 0,
  height: 1,
  fixed: 2,
  classification: 3,
  intensity: 4,
  deviation: 5,
};
const SIZE_INDEX: Record<PointSizeMode, number> = {
  'fixed-px': 0,
  attenuated: 1,
  'adaptive-world': 2,
};

/** One chunk of points as the streaming loop delivers it. */
export interface PointChunkInput {
  /** x y z per point, relative to the asset's origin. */
  positions: Float32Array;
  /** r g b per point in 0..1. */
  colors?: Float32Array | undefined;
  intensities?: Uint16Array | undefined;
  classifications?: Uint8Array | undefined;
  pointCount: number;
}

export interface PointCloudInput extends PointChunkInput {
  expressId: number;
  modelIndex: number;
  origin?: Vec3;
}

export interface PointStreamStart {
  expressId: number;
  ifcType: 'IfcGeographicElement';
  modelIndex: number;
  origin?: Vec3;
}

export interface PointCloudOptions {
  colourMode: PointColourMode;
  /** Linear 0..1. */
  fixedColour: [number, number, number];
  sizeMode: PointSizeMode;
  /** Pixels, 1 … 20, whole. */
  pointSizePx: number;
  /** Metres, 0.001 … 0.5. */
  worldRadius: number;
  round: boolean;
  /** Eight words, bit c & 31 of word c >> 5 hides class c; null: every class shows. */
  classMask: Uint32Array | null;
  /** Metres, 0.001 … 1. */
  deviationHalfRange: number;
  /** Metres, −1 … 1. */
  deviationCentre: number;
}

export interface EdlOptions {
  enabled: boolean;
  strength: number;
  radiusPx: number;
  highQuality: boolean;
}

export const DEFAULT_POINT_OPTIONS: PointCloudOptions = {
  colourMode: 'rgb',
  fixedColour: [0xc8 / 255, 0xcc / 255, 0xd4 / 255],
  sizeMode: 'attenuated',
  pointSizePx: 6,
  worldRadius: 0.2,
  round: true,
  classMask: null,
  deviationHalfRange: 0.05,
  deviationCentre: 0,
};

export const DEFAULT_EDL: EdlOptions = {
  enabled: false,
  strength: 1,
  radiusPx: 1,
  highQuality: true,
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const finiteOr = (v: number | undefined, fallback: number) =>
  v !== undefined && Number.isFinite(v) ? v : fallback;

/** `current` with the given settings applied, each kept within its range. */
export function resolvePointOptions(
  o: Partial<PointCloudOptions>,
  current: PointCloudOptions,
): PointCloudOptions {
  const mask = o.classMask === undefined ? current.classMask : o.classMask;
  return {
    colourMode: o.colourMode && o.colourMode in MODE_INDEX ? o.colourMode : current.colourMode,
    fixedColour:
      o.fixedColour && o.fixedColour.length === 3 && o.fixedColour.every(Number.isFinite)
        ? [
            clamp(o.fixedColour[0], 0, 1),
            clamp(o.fixedColour[1], 0, 1),
            clamp(o.fixedColour[2], 0, 1),
          ]
        : current.fixedColour,
    sizeMode: o.sizeMode && o.sizeMode in SIZE_INDEX ? o.sizeMode : current.sizeMode,
    pointSizePx: clamp(Math.round(finiteOr(o.pointSizePx, current.pointSizePx)), 1, 20),
    worldRadius: clamp(finiteOr(o.worldRadius, current.worldRadius), 0.001, 0.5),
    round: o.round ?? current.round,
    classMask: mask && mask.length === 8 ? new Uint32Array(mask) : null,
    deviationHalfRange: clamp(finiteOr(o.deviationHalfRange, current.deviationHalfRange), 0.001, 1),
    deviationCentre: clamp(finiteOr(o.deviationCentre, current.deviationCentre), -1, 1),
  };
}

/** `current` with the given eye-dome settings: strength within 0 … 3, radius within 1 … 4 px. */
export function resolveEdlOptions(o: Partial<EdlOptions>, current: EdlOptions): EdlOptions {
  return {
    enabled: o.enabled ?? current.enabled,
    strength: clamp(finiteOr(o.strength, current.strength), 0, 3),
    radiusPx: clamp(finiteOr(o.radiusPx, current.radiusPx), 1, 4),
    highQuality: o.highQuality ?? current.highQuality,
  };
}

/** The colour mode an asset is drawn in: a mode whose data the asset lacks shows it in rgb,
 * and rgb without colours shows height. */
export function effectiveMode(
  mode: PointColourMode,
  asset: { hasColor: boolean; hasClassification: boolean; hasIntensity: boolean },
): PointColourMode {
  let m = mode;
  if (
    (m === 'classification' && !asset.hasClassification) ||
    (m === 'intensity' && !asset.hasIntensity)
  )
    m = 'rgb';
  if (m === 'rgb' && !asset.hasColor) m = 'height';
  return m;
}

/** Per-point record in the GPU's vertex buffer: position f32×3, colour RGBA8. */
export const POINT_STRIDE = 16;
/** Second buffer per chunk: class (bits 0-7) and intensity (bits 16-31), deviation f32. */
export const POINT_ATTR_STRIDE = 8;

export interface PointChunk {
  count: number;
  /** Interleaved position and colour, POINT_STRIDE bytes per point. */
  vertices: ArrayBuffer;
  /** Class, intensity and deviation, POINT_ATTR_STRIDE bytes per point. */
  attributes: ArrayBuffer;
  /** Bumped when the attributes change (deviations computed). */
  revision: number;
}

export interface PointAsset {
  readonly handle: number;
  readonly expressId: number;
  readonly modelIndex: number;
  origin: Vec3;
  readonly chunks: PointChunk[];
  pointCount: number;
  /** Relative to the origin; +/-Infinity while empty. */
  min: XYZ;
  max: XYZ;
  hasColor: boolean;
  hasClassification: boolean;
  hasIntensity: boolean;
  hasDeviations: boolean;
  streaming: boolean;
}

/** Packs one chunk; non-finite positions stay in the buffer and the shader drops them. */
export function packChunk(c: PointChunkInput): PointChunk {
  const n = Math.max(0, Math.min(c.pointCount, Math.floor(c.positions.length / 3)));
  const vertices = new ArrayBuffer(n * POINT_STRIDE);
  const vf = new Float32Array(vertices);
  const vb = new Uint8Array(vertices);
  const attributes = new ArrayBuffer(n * POINT_ATTR_STRIDE);
  const au = new Uint32Array(attributes);
  const af = new Float32Array(attributes);
  const colours = c.colors && c.colors.length >= 3 * n ? c.colors : null;
  const classes = c.classifications && c.classifications.length >= n ? c.classifications : null;
  const intensities = c.intensities && c.intensities.length >= n ? c.intensities : null;
  for (let i = 0; i < n; i++) {
    vf[4 * i] = c.positions[3 * i]!;
    vf[4 * i + 1] = c.positions[3 * i + 1]!;
    vf[4 * i + 2] = c.positions[3 * i + 2]!;
    const o = 16 * i + 12;
    if (colours) {
      vb[o] = Math.round(clamp(colours[3 * i]!, 0, 1) * 255);
      vb[o + 1] = Math.round(clamp(colours[3 * i + 1]!, 0, 1) * 255);
      vb[o + 2] = Math.round(clamp(colours[3 * i + 2]!, 0, 1) * 255);
    } else {
      vb[o] = vb[o + 1] = vb[o + 2] = 255;
    }
    vb[o + 3] = 255;
    au[2 * i] = ((classes ? classes[i]! : 0) | ((intensities ? intensities[i]! : 0) << 16)) >>> 0;
    af[2 * i + 1] = NaN;
  }
  return { count: n, vertices, attributes, revision: 0 };
}

/** The point assets of one renderer, without the GPU: handles, streams and bounds. */
export class PointCloudStore {
  private readonly assets = new Map<number, PointAsset>();
  private nextHandle = 1;
  /** Bumped on every change a frame must see. */
  revision = 0;

  list(): readonly PointAsset[] {
    return [...this.assets.values()];
  }

  get(handle: number): PointAsset | undefined {
    return this.assets.get(handle);
  }

  begin(o: PointStreamStart | PointCloudInput): number {
    const handle = this.nextHandle++;
    this.assets.set(handle, {
      handle,
      expressId: o.expressId,
      modelIndex: o.modelIndex,
      origin: o.origin ? [...o.origin] : [0, 0, 0],
      chunks: [],
      pointCount: 0,
      min: [Infinity, Infinity, Infinity],
      max: [-Infinity, -Infinity, -Infinity],
      hasColor: false,
      hasClassification: false,
      hasIntensity: false,
      hasDeviations: false,
      streaming: true,
    });
    this.revision++;
    return handle;
  }

  /** False for an unknown or ended stream. */
  append(handle: number, chunk: PointChunkInput): boolean {
    const a = this.assets.get(handle);
    if (!a || !a.streaming) return false;
    const packed = packChunk(chunk);
    if (packed.count === 0) return true;
    a.chunks.push(packed);
    a.pointCount += packed.count;
    if (chunk.colors) a.hasColor = true;
    if (chunk.classifications) a.hasClassification = true;
    if (chunk.intensities) a.hasIntensity = true;
    const p = chunk.positions;
    for (let i = 0; i < packed.count; i++) {
      const x = p[3 * i]!;
      const y = p[3 * i + 1]!;
      const z = p[3 * i + 2]!;
      if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(z)) continue;
      if (x < a.min[0]) a.min[0] = x;
      if (y < a.min[1]) a.min[1] = y;
      if (z < a.min[2]) a.min[2] = z;
      if (x > a.max[0]) a.max[0] = x;
      if (y > a.max[1]) a.max[1] = y;
      if (z > a.max[2]) a.max[2] = z;
    }
    this.revision++;
    return true;
  }

  end(handle: number): void {
    const a = this.assets.get(handle);
    if (a) a.streaming = false;
  }

  add(clouds: readonly PointCloudInput[]): number[] {
    return clouds.map((c) => {
      const h = this.begin(c);
      this.append(h, c);
      this.end(h);
      return h;
    });
  }

  remove(handle: number): boolean {
    const gone = this.assets.delete(handle);
    if (gone) this.revision++;
    return gone;
  }

  clear(): void {
    if (this.assets.size > 0) this.revision++;
    this.assets.clear();
  }

  setOrigin(handle: number, origin: Vec3): void {
    const a = this.assets.get(handle);
    if (!a) return;
    a.origin = [...origin];
    this.revision++;
  }

  /** Per-point deviations in metres, in the order the points came (NaN: none). False when the
   * count does not match the asset's points. */
  setDeviations(handle: number, values: Float32Array | null): boolean {
    const a = this.assets.get(handle);
    if (!a) return false;
    if (values && values.length !== a.pointCount) return false;
    let at = 0;
    for (const c of a.chunks) {
      const af = new Float32Array(c.attributes);
      for (let i = 0; i < c.count; i++) af[2 * i + 1] = values ? values[at + i]! : NaN;
      at += c.count;
      c.revision++;
    }
    a.hasDeviations = values !== null;
    this.revision++;
    return true;
  }

  /** World bounds of every asset with points, or null. */
  bounds(): { min: XYZ; max: XYZ } | null {
    let out: { min: XYZ; max: XYZ } | null = null;
    for (const a of this.assets.values()) {
      if (!(a.max[0] >= a.min[0])) continue;
      const min: XYZ = [a.min[0] + a.origin[0], a.min[1] + a.origin[1], a.min[2] + a.origin[2]];
      const max: XYZ = [a.max[0] + a.origin[0], a.max[1] + a.origin[1], a.max[2] + a.origin[2]];
      if (!out) out = { min, max };
      else
        for (let k = 0; k < 3; k++) {
          out.min[k] = Math.min(out.min[k]!, min[k]!);
          out.max[k] = Math.max(out.max[k]!, max[k]!);
        }
    }
    return out;
  }

  pointCount(): number {
    let n = 0;
    for (const a of this.assets.values()) n += a.pointCount;
    return n;
  }
}

/** Bytes of one asset's uniform block (see `Points` in the shader). */
export const POINT_UNIFORM_BYTES = 368;

export interface PointView {
  viewProj: Mat4;
  eye: Vec3;
  /** Target size in device pixels. */
  width: number;
  height: number;
  /** Pixels per world unit at distance 1 (perspective) or everywhere (orthographic). */
  pixelsPerUnit: number;
  /** Device pixels per CSS pixel. */
  ratio: number;
  /** Clip-space window applied after the projection: x' = x·sx + w·tx (the pick's pixel). */
  window?: { sx: number; sy: number; tx: number; ty: number };
  /** The frame's section planes and clip box (world space); points on a cut side are dropped,
   * by the rule the meshes' shaders apply. */
  clip?: FrameClip;
  /** Ids exempt from the section: a scan among them draws uncut. */
  sectionExcludedIds?: ReadonlySet<number> | undefined;
}

/** The uniform block of one asset in one view. */
export function pointUniform(
  asset: PointAsset,
  view: PointView,
  o: PointCloudOptions,
  out: ArrayBuffer = new ArrayBuffer(POINT_UNIFORM_BYTES),
): ArrayBuffer {
  const f = new Float32Array(out);
  const u = new Uint32Array(out);
  for (let i = 0; i < 16; i++) f[i] = view.viewProj[i]!;
  f[16] = asset.origin[0] - view.eye[0];
  f[17] = asset.origin[1] - view.eye[1];
  f[18] = asset.origin[2] - view.eye[2];
  f[19] = 0;
  f[20] = view.width;
  f[21] = view.height;
  f[22] = view.pixelsPerUnit;
  f[23] = view.ratio;
  f[24] = o.pointSizePx * view.ratio;
  f[25] = o.worldRadius;
  f[26] = SIZE_INDEX[o.sizeMode];
  f[27] = o.round ? 1 : 0;
  f[28] = o.fixedColour[0];
  f[29] = o.fixedColour[1];
  f[30] = o.fixedColour[2];
  f[31] = MODE_INDEX[effectiveMode(o.colourMode, asset)];
  const finite = asset.max[1] >= asset.min[1];
  f[32] = finite ? asset.min[1] : 0;
  f[33] = finite ? asset.max[1] : 1;
  f[34] = o.deviationHalfRange;
  f[35] = o.deviationCentre;
  const w = view.window ?? { sx: 1, sy: 1, tx: 0, ty: 0 };
  f[36] = w.sx;
  f[37] = w.sy;
  f[38] = w.tx;
  f[39] = w.ty;
  u[40] = pointPickValue(asset.expressId);
  u[41] = u[42] = u[43] = 0;
  for (let k = 0; k < 8; k++) u[44 + k] = o.classMask ? o.classMask[k]! : 0;
  writePointClip(f, u, view, asset.expressId);
  return out;
}

/** The clip part of the uniform (words 52 on), relative to the eye as the positions are. */
function writePointClip(f: Float32Array, u: Uint32Array, view: PointView, expressId: number) {
  f.fill(0, 52, 92);
  const clip = view.clip;
  if (!clip || clip.flags === 0 || view.sectionExcludedIds?.has(expressId)) return;
  const e = view.eye;
  const plane = (at: number, n: Vec3, d: number) => {
    f[at] = n[0];
    f[at + 1] = n[1];
    f[at + 2] = n[2];
    f[at + 3] = d - (n[0] * e[0] + n[1] * e[1] + n[2] * e[2]);
  };
  const extra = clip.extra.slice(0, MAX_EXTRA_PLANES);
  u[52] = clip.section ? clip.flags : clip.flags & ~(CLIP_SECTION | CLIP_FLIPPED);
  u[53] = extra.length;
  if (clip.section) plane(56, clip.section.normal, clip.section.distance);
  if (clip.box) {
    for (let k = 0; k < 3; k++) {
      f[60 + k] = clip.box.min[k]! - e[k]!;
      f[64 + k] = clip.box.max[k]! - e[k]!;
    }
  }
  extra.forEach((p, i) => plane(68 + 4 * i, p.normal, p.distance));
}

/** The deviation ramp the shader draws, for tests and legends: blue below the range, green at
 * its centre, red above; grey without a value. */
export function deviationRamp(
  value: number,
  halfRange: number,
  centre: number,
): [number, number, number] {
  if (!Number.isFinite(value)) return [0.6, 0.6, 0.6];
  const t = clamp((value - centre) / halfRange, -1, 1);
  return t < 0 ? [0, 1 + t, -t] : [t, 1 - t, 0];
}

/** True when class `c` is hidden by `mask`. */
export function classMasked(mask: Uint32Array | null, c: number): boolean {
  if (!mask) return false;
  return ((mask[c >> 5]! >>> (c & 31)) & 1) === 1;
}
