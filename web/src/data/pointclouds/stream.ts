// The one loop every point-cloud source goes through: it thins scans above the memory budget by
// a uniform stride, picks an origin near the data so positions keep their precision in f32,
// turns chunks Y-up, brings intensities to 16 bits and reports progress and statistics.

import {
  bboxIsFinite,
  emptyBbox,
  type PointCloudSource,
  type ScanBbox,
  type ScanChunk,
  type ScanHeader,
  type Vec3d,
} from './types';

export const DEFAULT_MAX_POINTS_IN_MEMORY = 25_000_000;
export const DEFAULT_CHUNK_SIZE = 200_000;
/** Formats other than these are refused above 4 GiB unless the caller lifts the limit. */
export const UNLIMITED_SIZE_FORMATS = ['e57', 'ply', 'las'];
export const DEFAULT_MAX_FILE_SIZE = 4 * 1024 ** 3;
const INTENSITY_DEPTHS = [255, 1023, 2047, 4095, 16383, 65535];

export interface StreamProgress {
  percent: number;
  /** Set on the report after the open. */
  stride?: number;
  originOffset?: Vec3d;
}

export interface StreamOptions {
  /** Opens the source with a stride and origin; called again when they change and the source
   * cannot reopen itself. */
  open: (params: { stride: number; originOffset: Vec3d }) => PointCloudSource;
  append: (chunk: ScanChunk) => void;
  format: string;
  fileSize?: number;
  maxPointsInMemory?: number;
  chunkSize?: number;
  /** Infinity lifts the limit (native sessions). */
  maxFileSize?: number;
  originOffset?: Vec3d;
  onProgress?: (progress: StreamProgress) => void;
  signal?: AbortSignal;
}

export interface StreamResult {
  pointCount: number;
  declaredCount: number;
  stride: number;
  originOffset: Vec3d;
  bbox: ScanBbox;
  hasClassification: boolean;
  hasIntensity: boolean;
  /** Points per class, when any class was seen. */
  classHistogram?: Uint32Array | undefined;
}

const megabytes = (bytes: number) => Math.round(bytes / 1e6);

function checkPositive(name: string, value: number): void {
  if (!(value > 0) || !Number.isFinite(value)) {
    throw new Error(
      name === 'maxPointsInMemory'
        ? 'streamPointCloud: maxPointsInMemory must be a positive finite number'
        : `streamPointCloud: chunkSize must be a positive finite number (got ${value})`,
    );
  }
}

/** The smallest usual bit depth that holds `max`. */
export function intensityDepth(max: number): number {
  return INTENSITY_DEPTHS.find((d) => max <= d) ?? 65535;
}

/** Scales intensities in place from `depth` to 16 bits, rounded and capped. */
export function scaleIntensities(values: Uint16Array, depth: number): void {
  if (depth === 65535) return;
  const f = 65535 / depth;
  for (let i = 0; i < values.length; i++) values[i] = Math.min(65535, Math.round(values[i]! * f));
}

/** (x, y, z) becomes (x, z, -y), in place, and so does the bbox. */
export function turnYUp(chunk: ScanChunk): void {
  const p = chunk.positions;
  for (let i = 0; i + 2 < p.length; i += 3) {
    const y = p[i + 1]!;
    p[i + 1] = p[i + 2]!;
    p[i + 2] = -y;
  }
  chunk.bbox = turnBboxYUp(chunk.bbox);
}

export function turnBboxYUp(b: ScanBbox): ScanBbox {
  return { min: [b.min[0], b.min[2], -b.max[1]], max: [b.max[0], b.max[2], -b.min[1]] };
}

/** Points 0, s, 2s ... with their attributes: ceil(n / s) points. */
export function strideChunk(chunk: ScanChunk, s: number): ScanChunk {
  if (s <= 1) return chunk;
  const n = Math.ceil(chunk.pointCount / s);
  const positions = new Float32Array(n * 3);
  const colors = chunk.colors ? new Float32Array(n * 3) : undefined;
  const intensities = chunk.intensities ? new Uint16Array(n) : undefined;
  const classifications = chunk.classifications ? new Uint8Array(n) : undefined;
  for (let k = 0, i = 0; k < n; k++, i += s) {
    positions.set(chunk.positions.subarray(3 * i, 3 * i + 3), 3 * k);
    colors?.set(chunk.colors!.subarray(3 * i, 3 * i + 3), 3 * k);
    if (intensities) intensities[k] = chunk.intensities![i]!;
    if (classifications) classifications[k] = chunk.classifications![i]!;
  }
  return { ...chunk, positions, colors, intensities, classifications, pointCount: n };
}

/** The data's centre, when the header gives six finite values that are not all zero. */
function headerCentre(h: ScanHeader): Vec3d | null {
  const all = [...h.bbox.min, ...h.bbox.max];
  if (!all.every(Number.isFinite) || all.every((v) => v === 0)) return null;
  return [0, 1, 2].map((i) => (h.bbox.min[i]! + h.bbox.max[i]!) / 2) as Vec3d;
}

function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw new Error('aborted');
}

export async function streamPointCloud(o: StreamOptions): Promise<StreamResult> {
  const maxPoints = o.maxPointsInMemory ?? DEFAULT_MAX_POINTS_IN_MEMORY;
  const chunkSize = o.chunkSize ?? DEFAULT_CHUNK_SIZE;
  checkPositive('maxPointsInMemory', maxPoints);
  checkPositive('chunkSize', chunkSize);
  const maxFileSize =
    o.maxFileSize ?? (UNLIMITED_SIZE_FORMATS.includes(o.format) ? Infinity : DEFAULT_MAX_FILE_SIZE);
  if (o.fileSize !== undefined && o.fileSize > maxFileSize) {
    throw new Error(
      `Point cloud rejected: file is ${megabytes(o.fileSize)} MB, exceeds maxFileSize ${megabytes(maxFileSize)} MB`,
    );
  }

  const given = o.originOffset;
  let origin: Vec3d = given ?? [0, 0, 0];
  let source = o.open({ stride: 1, originOffset: origin });
  try {
    throwIfAborted(o.signal);
    let header = await source.open();
    const declared = header.totalPoints;
    const stride = Math.max(1, Math.ceil(declared / maxPoints));
    let consumed = false;
    let originChanged = false;
    if (!given && declared > 0) {
      let found = headerCentre(header);
      if (!found) {
        const first = await source.next(1);
        consumed = first !== null;
        const p = first?.positions;
        if (p && p.length >= 3 && [p[0], p[1], p[2]].every(Number.isFinite))
          found = [p[0]! + origin[0], p[1]! + origin[1], p[2]! + origin[2]];
      }
      if (found) {
        origin = found;
        originChanged = true;
      }
    }
    if (stride > 1 || consumed || originChanged) {
      const params = { stride, originOffset: origin };
      if (source.reopen) {
        header = await source.reopen(params);
      } else {
        await source.close();
        source = o.open(params);
        header = await source.open();
      }
    }
    o.onProgress?.({ percent: 5, stride, originOffset: origin });

    const total = declared / stride;
    const histogram = new Uint32Array(256);
    let sawClass = false;
    let sawIntensity = false;
    let depth: number | null = null;
    const bbox = emptyBbox();
    let read = 0;
    for (;;) {
      throwIfAborted(o.signal);
      const chunk = await source.next(chunkSize);
      if (!chunk) break;
      if (chunk.intensities) {
        sawIntensity = true;
        if (depth === null) {
          let max = 0;
          for (const v of chunk.intensities) if (v > max) max = v;
          if (max > 0) depth = intensityDepth(max);
        }
        if (depth !== null) scaleIntensities(chunk.intensities, depth);
      }
      turnYUp(chunk);
      o.append(chunk);
      read += chunk.pointCount;
      if (chunk.classifications) {
        sawClass = true;
        for (const c of chunk.classifications) histogram[c]!++;
      }
      for (let i = 0; i < 3; i++) {
        bbox.min[i] = Math.min(bbox.min[i]!, chunk.bbox.min[i]!);
        bbox.max[i] = Math.max(bbox.max[i]!, chunk.bbox.max[i]!);
      }
      o.onProgress?.({
        percent: total > 0 ? Math.min(99, Math.round((read / total) * 100)) : 50,
      });
    }
    return {
      pointCount: read,
      declaredCount: declared,
      stride,
      originOffset: origin,
      bbox: bboxIsFinite(bbox) ? bbox : turnBboxYUp(header.bbox),
      hasClassification: header.hasClassification || sawClass,
      hasIntensity: header.hasIntensity || sawIntensity,
      classHistogram: sawClass ? histogram : undefined,
    };
  } finally {
    await source.close().catch(() => {});
  }
}

/** The log line of a finished scan. */
export function scanLogLine(name: string, r: StreamResult): string {
  const strided = r.stride > 1 ? ` (every ${r.stride}th of ${r.declaredCount})` : '';
  return `[scan] ${name}: ${r.pointCount} points${strided}`;
}
