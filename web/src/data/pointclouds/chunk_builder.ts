// Collects decoded points into a chunk sized for what is actually there: positions less the
// origin, the bbox of finite positions, and the attributes the file carries.

import { emptyBbox, type ScanChunk, type Vec3d } from './types';

export class ChunkBuilder {
  readonly positions: Float32Array;
  readonly colors?: Float32Array;
  readonly intensities?: Uint16Array;
  readonly classifications?: Uint8Array;
  readonly bbox = emptyBbox();
  count = 0;

  constructor(
    readonly capacity: number,
    readonly origin: Vec3d,
    has: { color?: boolean; intensity?: boolean; classification?: boolean },
  ) {
    this.positions = new Float32Array(capacity * 3);
    if (has.color) this.colors = new Float32Array(capacity * 3);
    if (has.intensity) this.intensities = new Uint16Array(capacity);
    if (has.classification) this.classifications = new Uint8Array(capacity);
  }

  get full(): boolean {
    return this.count >= this.capacity;
  }

  /** Adds a point in file coordinates; returns its index for the attributes. */
  push(x: number, y: number, z: number): number {
    const i = this.count++;
    const rx = x - this.origin[0];
    const ry = y - this.origin[1];
    const rz = z - this.origin[2];
    this.positions[3 * i] = rx;
    this.positions[3 * i + 1] = ry;
    this.positions[3 * i + 2] = rz;
    if (Number.isFinite(rx) && Number.isFinite(ry) && Number.isFinite(rz)) {
      const b = this.bbox;
      if (rx < b.min[0]) b.min[0] = rx;
      if (ry < b.min[1]) b.min[1] = ry;
      if (rz < b.min[2]) b.min[2] = rz;
      if (rx > b.max[0]) b.max[0] = rx;
      if (ry > b.max[1]) b.max[1] = ry;
      if (rz > b.max[2]) b.max[2] = rz;
    }
    return i;
  }

  finish(): ScanChunk | null {
    const n = this.count;
    if (n === 0) return null;
    const cut = <T extends Float32Array | Uint16Array | Uint8Array>(a: T | undefined, k: number) =>
      a && (a.length === n * k ? a : (a.slice(0, n * k) as T));
    return {
      positions: cut(this.positions, 3)!,
      colors: cut(this.colors, 3),
      intensities: cut(this.intensities, 1),
      classifications: cut(this.classifications, 1),
      normals: null,
      pointCount: n,
      bbox: this.bbox,
    };
  }
}
