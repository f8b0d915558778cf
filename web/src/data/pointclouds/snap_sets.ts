// The open scans' snap indexes as the measure tool's ray cast searches them: each with its
// scan's express id and the matrix that places its origin-relative points in the viewer's frame.

import { signal } from '@preact/signals';
import type { PointCloudSpatialIndex } from './spatial_index';

export interface ScanSnapSet {
  expressId: number;
  modelIndex: number;
  index: PointCloudSpatialIndex;
  /** Column-major; null for the identity. */
  model: Float64Array | null;
}

export const scanSnapSets = signal<readonly ScanSnapSet[]>([]);

/** A translation by `t` as a column-major matrix. */
export function translation(t: readonly [number, number, number]): Float64Array {
  const m = new Float64Array(16);
  m[0] = m[5] = m[10] = m[15] = 1;
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  return m;
}
