// A point source over an array of points, as the streaming loop's tests need it: it records how
// it was opened and closed, and offsets its positions by the origin it was given.

import type {
  PointCloudSource,
  ScanChunk,
  ScanHeader,
  Vec3d,
} from '../../src/data/pointclouds/types';

export interface FakePoint {
  p: Vec3d;
  i?: number;
  c?: number;
}

export interface FakeLog {
  opens: { stride: number; originOffset: Vec3d }[];
  closes: number;
  reads: number[];
}

export function fakeSource(
  points: FakePoint[],
  header: Partial<ScanHeader> = {},
  log: FakeLog = { opens: [], closes: 0, reads: [] },
) {
  const open = (params: { stride: number; originOffset: Vec3d }): PointCloudSource => {
    log.opens.push(params);
    let at = 0;
    const kept = points.filter((_, k) => k % params.stride === 0);
    const o = params.originOffset;
    return {
      open: async () => ({
        totalPoints: points.length,
        bbox: { min: [0, 0, 0], max: [0, 0, 0] },
        hasColor: false,
        hasClassification: points.some((p) => p.c !== undefined),
        hasIntensity: points.some((p) => p.i !== undefined),
        label: 'fake',
        ...header,
      }),
      next: async (max: number): Promise<ScanChunk | null> => {
        log.reads.push(max);
        if (at >= kept.length) return null;
        const part = kept.slice(at, at + max);
        at += part.length;
        const positions = new Float32Array(
          part.flatMap((q) => [q.p[0] - o[0], q.p[1] - o[1], q.p[2] - o[2]]),
        );
        const min: Vec3d = [Infinity, Infinity, Infinity];
        const maxv: Vec3d = [-Infinity, -Infinity, -Infinity];
        for (const q of part)
          for (let k = 0; k < 3; k++) {
            min[k] = Math.min(min[k]!, q.p[k]! - o[k]!);
            maxv[k] = Math.max(maxv[k]!, q.p[k]! - o[k]!);
          }
        return {
          positions,
          intensities: part.some((q) => q.i !== undefined)
            ? new Uint16Array(part.map((q) => q.i ?? 0))
            : undefined,
          classifications: part.some((q) => q.c !== undefined)
            ? new Uint8Array(part.map((q) => q.c ?? 0))
            : undefined,
          normals: null,
          pointCount: part.length,
          bbox: { min, max: maxv },
        };
      },
      close: async () => {
        log.closes++;
      },
    };
  };
  return { open, log };
}
