// What every point-cloud source delivers: a header at open, then chunks of positions already
// less the origin offset, with the attributes the file carries.

export type Vec3d = [number, number, number];

export interface ScanBbox {
  min: Vec3d;
  max: Vec3d;
}

export interface ScanChunk {
  /** x y z per point, f32, relative to the source's origin offset. */
  positions: Float32Array;
  /** r g b per point in 0..1. */
  colors?: Float32Array | undefined;
  intensities?: Uint16Array | undefined;
  classifications?: Uint8Array | undefined;
  /** No source here carries normals. */
  normals: null;
  pointCount: number;
  /** Of the finite positions; +/-Infinity while there is none. */
  bbox: ScanBbox;
}

export interface ScanHeader {
  totalPoints: number;
  bbox: ScanBbox;
  hasColor: boolean;
  hasClassification: boolean;
  hasIntensity: boolean;
  label: string;
}

export interface ReopenOptions {
  stride: number;
  originOffset: Vec3d;
}

export interface PointCloudSource {
  open(): Promise<ScanHeader>;
  /** The next chunk of at most `maxPoints` points; null at the end. */
  next(maxPoints: number): Promise<ScanChunk | null>;
  reopen?(options: ReopenOptions): Promise<ScanHeader>;
  close(): Promise<void>;
}

export type ScanFormat = 'las' | 'laz' | 'e57' | 'pts' | 'xyz' | 'ply' | 'pcd';

/** What a decoder reads: a Blob, or anything that slices and reads like one. */
export interface BlobLike {
  readonly size: number;
  slice(start?: number, end?: number): BlobLike;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export function emptyBbox(): ScanBbox {
  return { min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity] };
}

export function bboxIsFinite(b: ScanBbox): boolean {
  return [...b.min, ...b.max].every(Number.isFinite) && b.min[0] <= b.max[0];
}
