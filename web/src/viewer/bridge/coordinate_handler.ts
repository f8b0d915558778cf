// Keeps large world coordinates out of 32-bit vertex data. A model placed kilometres from the
// origin loses millimetres in f32, so its meshes are moved by an origin shift (the centre of its
// bounds) before they reach the GPU, and the shift travels beside them in the coordinate
// information.
//
// Two limits: SHIFT_THRESHOLD, beyond which a model needs a shift, and CREDIBLE_LIMIT, beyond
// which a coordinate is taken for garbage (an unbounded curve, a unit mistake) and is neither
// counted in the bounds nor kept: such a vertex is set to (0, 0, 0).

import type { Box3, CoordinateInfo, MeshData, Point3 } from '../types';

export const SHIFT_THRESHOLD = 10_000;
export const CREDIBLE_LIMIT = 1e7;

/** What the web engine says about the frame it already applied. */
export interface EngineFrameMetadata {
  /** True when the engine applied a relative-to-centre offset, false when it said it did not. */
  rtcApplied?: boolean;
  rtcOffset?: Point3;
  rtcFrame?: number[];
  siteOrigin?: Point3;
  lengthUnitScale?: number;
}

interface Bounds {
  min: [number, number, number];
  max: [number, number, number];
}

const emptyBounds = (): Bounds => ({
  min: [Infinity, Infinity, Infinity],
  max: [-Infinity, -Infinity, -Infinity],
});
const isEmpty = (b: Bounds): boolean => !(b.min[0] <= b.max[0]);
const point = (x: number, y: number, z: number): Point3 => ({ x, y, z });
const zeroBox = (): Box3 => ({ min: point(0, 0, 0), max: point(0, 0, 0) });

function counts(x: number, y: number, z: number, limit: number): boolean {
  // NaN fails every comparison, infinities fail the limit.
  return Math.abs(x) < limit && Math.abs(y) < limit && Math.abs(z) < limit;
}

function include(b: Bounds, x: number, y: number, z: number): void {
  if (x < b.min[0]) b.min[0] = x;
  if (y < b.min[1]) b.min[1] = y;
  if (z < b.min[2]) b.min[2] = z;
  if (x > b.max[0]) b.max[0] = x;
  if (y > b.max[1]) b.max[1] = y;
  if (z > b.max[2]) b.max[2] = z;
}

function merge(into: Bounds, from: Bounds): void {
  if (isEmpty(from)) return;
  include(into, from.min[0], from.min[1], from.min[2]);
  include(into, from.max[0], from.max[1], from.max[2]);
}

function fullBounds(meshes: readonly MeshData[], limit: number): Bounds {
  const b = emptyBounds();
  for (const mesh of meshes) {
    const p = mesh.positions;
    for (let i = 0; i + 2 < p.length; i += 3) {
      const x = p[i]!,
        y = p[i + 1]!,
        z = p[i + 2]!;
      if (counts(x, y, z, limit)) include(b, x, y, z);
    }
  }
  return b;
}

/** Bounds from each mesh's first and last vertex only: cheap, and enough for a centred model. */
function fastBounds(meshes: readonly MeshData[]): Bounds {
  const b = emptyBounds();
  for (const mesh of meshes) {
    const p = mesh.positions;
    if (p.length < 3) continue;
    include(b, p[0]!, p[1]!, p[2]!);
    const last = p.length - (p.length % 3) - 3;
    include(b, p[last]!, p[last + 1]!, p[last + 2]!);
  }
  return b;
}

function credible(b: Bounds): boolean {
  return [...b.min, ...b.max].every((v) => Number.isFinite(v) && Math.abs(v) <= CREDIBLE_LIMIT);
}

const centre = (b: Bounds): [number, number, number] => [
  (b.min[0] + b.max[0]) / 2,
  (b.min[1] + b.max[1]) / 2,
  (b.min[2] + b.max[2]) / 2,
];

/** Rewrites every point as point − shift; a point that does not count becomes (0, 0, 0). */
function shiftMeshes(meshes: readonly MeshData[], shift: readonly number[], limit: number): void {
  const [sx, sy, sz] = shift as [number, number, number];
  for (const mesh of meshes) {
    const p = mesh.positions;
    for (let i = 0; i + 2 < p.length; i += 3) {
      const x = p[i]!,
        y = p[i + 1]!,
        z = p[i + 2]!;
      if (counts(x, y, z, limit)) {
        p[i] = x - sx;
        p[i + 1] = y - sy;
        p[i + 2] = z - sz;
      } else {
        p[i] = 0;
        p[i + 1] = 0;
        p[i + 2] = 0;
      }
    }
  }
}

function box(b: Bounds, shift: readonly number[] = [0, 0, 0]): Box3 {
  return {
    min: point(b.min[0] - shift[0]!, b.min[1] - shift[1]!, b.min[2] - shift[2]!),
    max: point(b.max[0] - shift[0]!, b.max[1] - shift[1]!, b.max[2] - shift[2]!),
  };
}

export class CoordinateHandler {
  private bounds = emptyBounds();
  private shift: [number, number, number] = [0, 0, 0];
  private limit = CREDIBLE_LIMIT;
  private firstBatchSeen = false;
  private useFastBounds = false;
  private fallbackCount = 0;
  private engine: EngineFrameMetadata = {};
  private readonly log: (line: string) => void;

  constructor(log: (line: string) => void = (line) => console.warn(line)) {
    this.log = log;
  }

  /** Forgets everything: the next model starts afresh. The engine's metadata goes too. */
  reset(): void {
    this.bounds = emptyBounds();
    this.shift = [0, 0, 0];
    this.limit = CREDIBLE_LIMIT;
    this.firstBatchSeen = false;
    this.useFastBounds = false;
    this.fallbackCount = 0;
    this.engine = {};
  }

  /** Records what the engine reported about its frame; read by the next batch and the info. */
  setEngineMetadata(metadata: EngineFrameMetadata): void {
    this.engine = { ...this.engine, ...metadata };
  }

  /** Whole-set processing: the bounds and the shift from all meshes at once. */
  processMeshes(meshes: readonly MeshData[]): CoordinateInfo {
    const b = fullBounds(meshes, CREDIBLE_LIMIT);
    if (isEmpty(b)) {
      this.log('[CoordinateHandler] No valid coordinates found in geometry');
      return this.zeroInfo();
    }
    const large = [...b.min, ...b.max].some((v) => Math.abs(v) > SHIFT_THRESHOLD);
    const shift = large ? centre(b) : ([0, 0, 0] as [number, number, number]);
    shiftMeshes(meshes, shift, CREDIBLE_LIMIT);
    return this.withEngine({
      originShift: point(...shift),
      originalBounds: box(b),
      shiftedBounds: box(b, shift),
      hasLargeCoordinates: large,
      boundsRecoveryFallbackCount: 0,
    });
  }

  /** Incremental processing: one batch of a model whose shift is fixed by its first batch. */
  processMeshesIncremental(meshes: readonly MeshData[]): void {
    if (!this.firstBatchSeen) {
      this.firstBatchSeen = true;
      const rtc = this.engine.rtcApplied;
      this.limit = rtc === true ? SHIFT_THRESHOLD : CREDIBLE_LIMIT;
      let b = fullBounds(meshes, this.limit);
      if (!isEmpty(b)) {
        const c = centre(b);
        const extent = Math.max(b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]);
        const needsShift = Math.hypot(...c) > SHIFT_THRESHOLD || extent > SHIFT_THRESHOLD;
        const centred = rtc === true || mostlyNearOrigin(meshes);
        if (centred) {
          this.limit = SHIFT_THRESHOLD;
          b = fullBounds(meshes, this.limit);
        } else if (needsShift) {
          this.shift = c;
        }
        const smallBounds = [...b.min, ...b.max].every((v) => Math.abs(v) < SHIFT_THRESHOLD);
        const zeroShift = this.shift.every((v) => v === 0);
        this.useFastBounds = centred || (rtc === false && !needsShift && smallBounds && zeroShift);
        merge(this.bounds, b);
      }
      // A first batch without a single valid point fixes nothing: the next one decides.
      if (isEmpty(b)) this.firstBatchSeen = false;
    } else {
      merge(this.bounds, this.batchBounds(meshes));
    }
    shiftMeshes(meshes, this.shift, this.limit);
  }

  /** Trusted incremental processing: the native side already shifted the data, so only the
   * bounds move; no vertex is touched. */
  processMeshesIncrementalTrusted(meshes: readonly MeshData[]): void {
    const b = fastBounds(meshes);
    if (credible(b)) merge(this.bounds, b);
    else merge(this.bounds, fullBounds(meshes, CREDIBLE_LIMIT));
  }

  /** The information as it stands now; all zero before any valid bound. */
  getCurrentCoordinateInfo(): CoordinateInfo {
    if (isEmpty(this.bounds)) return this.zeroInfo();
    return this.withEngine({
      originShift: point(...this.shift),
      originalBounds: box(this.bounds),
      shiftedBounds: box(this.bounds, this.shift),
      hasLargeCoordinates: this.shift.some((v) => v !== 0),
      boundsRecoveryFallbackCount: this.fallbackCount,
    });
  }

  getFinalCoordinateInfo(): CoordinateInfo {
    return this.getCurrentCoordinateInfo();
  }

  private batchBounds(meshes: readonly MeshData[]): Bounds {
    if (!this.useFastBounds) return fullBounds(meshes, this.limit);
    const fast = fastBounds(meshes);
    if (isEmpty(fast) || credible(fast)) return fast;
    this.fallbackCount++;
    return fullBounds(meshes, this.limit);
  }

  private zeroInfo(): CoordinateInfo {
    return this.withEngine({
      originShift: point(0, 0, 0),
      originalBounds: zeroBox(),
      shiftedBounds: zeroBox(),
      hasLargeCoordinates: false,
      boundsRecoveryFallbackCount: this.fallbackCount,
    });
  }

  private withEngine(info: CoordinateInfo): CoordinateInfo {
    const { siteOrigin, rtcOffset, rtcFrame, lengthUnitScale } = this.engine;
    if (siteOrigin) info.siteOrigin = { ...siteOrigin };
    if (rtcOffset) info.rtcOffset = { ...rtcOffset };
    if (rtcFrame) info.rtcFrame = [...rtcFrame];
    if (lengthUnitScale !== undefined) info.lengthUnitScale = lengthUnitScale;
    return info;
  }
}

/** More than half of the meshes start with a vertex within the shift threshold. */
function mostlyNearOrigin(meshes: readonly MeshData[]): boolean {
  let near = 0;
  for (const mesh of meshes) {
    const p = mesh.positions;
    if (p.length < 3) continue;
    const largest = Math.max(Math.abs(p[0]!), Math.abs(p[1]!), Math.abs(p[2]!));
    if (largest < SHIFT_THRESHOLD) near++;
  }
  return near * 2 > meshes.length;
}
