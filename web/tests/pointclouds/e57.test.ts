// E57 samples beside the checkout (QUOVIX_SHARED_DIR names them for a checkout elsewhere): the
// page reads them as the desktop's reader does.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { describe, expect, it } from 'vitest';

import { e57Source } from '../../src/data/pointclouds/e57';
import type { ScanChunk } from '../../src/data/pointclouds/types';

const DIR = resolve(
  process.env.QUOVIX_SHARED_DIR ?? resolve(__dirname, '../../../../shared'),
  'pointclouds/e57',
);
const have = existsSync(resolve(DIR, 'ColouredCubeFloat.e57'));

async function read(name: string, stride = 1) {
  const s = e57Source({
    blob: new Blob([readFileSync(resolve(DIR, name))]),
    label: name,
    stride,
    originOffset: [0, 0, 0],
  });
  const header = await s.open();
  const chunks: ScanChunk[] = [];
  for (let c = await s.next(100_000); c; c = await s.next(100_000)) chunks.push(c);
  return { header, chunks, points: chunks.reduce((n, c) => n + c.pointCount, 0) };
}

describe.skipIf(!have)('E57 in the page', () => {
  it("reads ColouredCubeFloat.e57's 7,680 coloured points", async () => {
    const { header, points, chunks } = await read('ColouredCubeFloat.e57');
    expect(points).toBe(7680);
    expect(header.totalPoints).toBe(7680);
    expect(header.hasColor).toBe(true);
    const colours = Array.from(chunks[0]!.colors!);
    expect(colours.every((c) => c >= 0 && c <= 1)).toBe(true);
    expect(Math.max(...colours)).toBeGreaterThan(0.5);
  });

  it('reads the scaled-integer bunny with finite positions, and thins it by a stride', async () => {
    const all = await read('bunnyInt32.e57');
    // The desktop's reader: 30,571 records, none outside these bounds.
    expect(all.points).toBeGreaterThan(1000);
    expect(all.points).toBeLessThanOrEqual(30_571);
    const lo = [-9.4689e-2, 4.0011e-2, -6.1873e-2];
    const hi = [6.1009e-2, 1.87321e-1, 5.8799e-2];
    for (const c of all.chunks)
      for (let a = 0; a < 3; a++) {
        expect(c.bbox.min[a]).toBeGreaterThanOrEqual(lo[a]! - 1e-6);
        expect(c.bbox.max[a]).toBeLessThanOrEqual(hi[a]! + 1e-6);
      }
    const third = await read('bunnyInt32.e57', 3);
    expect(third.points).toBe(Math.ceil(all.points / 3));
  });

  it('names files without scans and damaged ones', async () => {
    await expect(read('empty.e57')).rejects.toThrow('E57: file contains no Data3D scans');
    const cut = readFileSync(resolve(DIR, 'ColouredCubeFloat.e57')).subarray(0, 500);
    const s = e57Source({
      blob: new Blob([cut]),
      label: 'cut',
      stride: 1,
      originOffset: [0, 0, 0],
    });
    await expect(s.open()).rejects.toThrow('E57: file is shorter than one page');
  });
});
