import { describe, expect, it } from 'vitest';

import {
  intensityDepth,
  scaleIntensities,
  scanLogLine,
  streamPointCloud,
  strideChunk,
  type StreamProgress,
} from '../../src/data/pointclouds/stream';
import type { ScanChunk } from '../../src/data/pointclouds/types';
import { fakeSource, type FakePoint } from './fake_source';

const pts = (n: number, f: (k: number) => FakePoint = (k) => ({ p: [k, 2 * k, 3 * k] })) =>
  Array.from({ length: n }, (_, k) => f(k));

async function run(
  points: FakePoint[],
  extra: Partial<Parameters<typeof streamPointCloud>[0]> = {},
  header = {},
) {
  const src = fakeSource(points, header);
  const chunks: ScanChunk[] = [];
  const progress: StreamProgress[] = [];
  const result = await streamPointCloud({
    open: src.open,
    append: (c) => chunks.push(c),
    format: 'xyz',
    onProgress: (p) => progress.push(p),
    ...extra,
  });
  return { result, chunks, progress, log: src.log };
}

describe('streamPointCloud', () => {
  it('thins a declared 60,000,000 points by 3 and says so in the log line', async () => {
    const { result, log } = await run(
      pts(9),
      {},
      { totalPoints: 60_000_000, bbox: { min: [1, 1, 1], max: [3, 3, 3] } },
    );
    expect(result.stride).toBe(3);
    expect(log.opens.map((o) => o.stride)).toEqual([1, 3]);
    expect(result.pointCount).toBe(3);
    expect(scanLogLine('big.las', result)).toBe('[scan] big.las: 3 points (every 3th of 60000000)');
    expect(scanLogLine('small.las', { ...result, stride: 1 })).toBe('[scan] small.las: 3 points');
  });

  it('takes the origin from the bbox centre, else from the first point', async () => {
    const centred = await run(pts(4), {}, { bbox: { min: [10, 20, 30], max: [12, 24, 36] } });
    expect(centred.result.originOffset).toEqual([11, 22, 33]);
    expect(centred.log.opens[1]!.originOffset).toEqual([11, 22, 33]);

    // An all-zero bbox says nothing: the first point (5, 6, 7) is the origin, and the stream is
    // opened again so that point is not lost.
    const first = await run(pts(3, (k) => ({ p: [5 + k, 6, 7] })));
    expect(first.result.originOffset).toEqual([5, 6, 7]);
    expect(first.log.opens.length).toBe(2);
    expect(first.result.pointCount).toBe(3);
    expect(Array.from(first.chunks[0]!.positions.subarray(0, 3))).toEqual([0, 0, -0]);

    // A given origin is kept, and nothing is opened twice.
    const given = await run(
      pts(3),
      { originOffset: [1, 1, 1] },
      { bbox: { min: [10, 20, 30], max: [12, 24, 36] } },
    );
    expect(given.result.originOffset).toEqual([1, 1, 1]);
    expect(given.log.opens.length).toBe(1);
  });

  it('turns positions and the bbox Y-up', async () => {
    const { chunks, result } = await run([{ p: [1, 2, 3] }, { p: [4, -5, 6] }], {
      originOffset: [0, 0, 0],
    });
    expect(Array.from(chunks[0]!.positions)).toEqual([1, 3, -2, 4, 6, 5]);
    expect(result.bbox).toEqual({ min: [1, 3, -2], max: [4, 6, 5] });
  });

  it('brings intensities to 16 bits from the first chunk that has any', async () => {
    const cases = [
      { max: 200, expectScale: 257 },
      { max: 1000, expectScale: 65535 / 1023 },
      { max: 4000, expectScale: 65535 / 4095 },
      { max: 65535, expectScale: 1 },
    ];
    for (const c of cases) {
      const { chunks } = await run(
        [
          { p: [0, 0, 0], i: 0 },
          { p: [1, 1, 1], i: c.max },
          { p: [2, 2, 2], i: 1 },
        ],
        {
          originOffset: [0, 0, 0],
        },
      );
      const got = Array.from(chunks[0]!.intensities!);
      expect(got, `max ${c.max}`).toEqual([
        0,
        Math.min(65535, Math.round(c.max * c.expectScale)),
        Math.round(c.expectScale),
      ]);
    }
    // A later chunk keeps the first one's depth.
    const { chunks } = await run(
      [
        { p: [0, 0, 0], i: 100 },
        { p: [1, 1, 1], i: 300 },
      ],
      {
        originOffset: [0, 0, 0],
        chunkSize: 1,
      },
    );
    expect(chunks[1]!.intensities![0]).toBe(65535);
    expect(intensityDepth(256)).toBe(1023);
    const v = new Uint16Array([255, 65535]);
    scaleIntensities(v, 255);
    expect(Array.from(v)).toEqual([65535, 65535]);
  });

  it('refuses non-positive limits with their texts', async () => {
    await expect(run(pts(1), { maxPointsInMemory: 0 })).rejects.toThrow(
      'streamPointCloud: maxPointsInMemory must be a positive finite number',
    );
    await expect(run(pts(1), { chunkSize: -5 })).rejects.toThrow(
      'streamPointCloud: chunkSize must be a positive finite number (got -5)',
    );
    await expect(run(pts(1), { chunkSize: Infinity })).rejects.toThrow('(got Infinity)');
  });

  it('rejects files above the size limit before opening them', async () => {
    const src = fakeSource(pts(1));
    await expect(
      streamPointCloud({ open: src.open, append: () => {}, format: 'xyz', fileSize: 5e9 }),
    ).rejects.toThrow('Point cloud rejected: file is 5000 MB, exceeds maxFileSize 4295 MB');
    expect(src.log.opens.length).toBe(0);
    // LAS has no limit by default; a native session lifts it for any format.
    await expect(run(pts(1), { format: 'las', fileSize: 5e9 })).resolves.toBeTruthy();
    await expect(run(pts(1), { fileSize: 5e9, maxFileSize: Infinity })).resolves.toBeTruthy();
  });

  it('reports progress, a class histogram, and closes the source once', async () => {
    const { result, progress, log } = await run(
      pts(10, (k) => ({ p: [k, 0, 0], c: k % 3 })),
      {
        originOffset: [0, 0, 0],
        chunkSize: 4,
      },
    );
    expect(progress[0]).toEqual({ percent: 5, stride: 1, originOffset: [0, 0, 0] });
    expect(progress.slice(1).map((p) => p.percent)).toEqual([40, 80, 99]);
    expect(Array.from(result.classHistogram!.subarray(0, 4))).toEqual([4, 3, 3, 0]);
    expect(log.closes).toBe(1);
    const none = await run(pts(2), { originOffset: [0, 0, 0] }, { totalPoints: 0 });
    expect(none.progress.slice(1).map((p) => p.percent)).toEqual([50]);
    expect(none.result.classHistogram).toBeUndefined();
  });

  it('stops with "aborted" and closes the source', async () => {
    const ac = new AbortController();
    const src = fakeSource(pts(10));
    const p = streamPointCloud({
      open: src.open,
      append: () => ac.abort(),
      format: 'xyz',
      chunkSize: 2,
      originOffset: [0, 0, 0],
      signal: ac.signal,
    });
    await expect(p).rejects.toThrow('aborted');
    expect(src.log.closes).toBe(1);
  });
});

describe('strideChunk', () => {
  it('keeps points 0, s, 2s with their attributes', () => {
    const c: ScanChunk = {
      positions: new Float32Array([0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4]),
      intensities: new Uint16Array([10, 11, 12, 13, 14]),
      normals: null,
      pointCount: 5,
      bbox: { min: [0, 0, 0], max: [4, 4, 4] },
    };
    const s = strideChunk(c, 2);
    expect(s.pointCount).toBe(3);
    expect(Array.from(s.positions)).toEqual([0, 0, 0, 2, 2, 2, 4, 4, 4]);
    expect(Array.from(s.intensities!)).toEqual([10, 12, 14]);
    expect(strideChunk(c, 1)).toBe(c);
  });
});
