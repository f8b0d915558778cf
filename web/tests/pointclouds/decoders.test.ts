import { describe, expect, it } from 'vitest';

import { asciiSource, detectLayout } from '../../src/data/pointclouds/ascii';
import { colourAt, lasSource } from '../../src/data/pointclouds/las';
import type { BlobLike, PointCloudSource, ScanChunk } from '../../src/data/pointclouds/types';

interface LasSpec {
  format?: number;
  recordLength?: number;
  count?: number;
  points?: {
    x: number;
    y: number;
    z: number;
    i?: number;
    c?: number;
    rgb?: [number, number, number];
  }[];
  size?: number; // cut the file here
}

// A LAS 1.2 file: scale 0.01, offset (1000, 2000, 0).
function las(spec: LasSpec): Uint8Array {
  const format = spec.format ?? 3;
  const len = spec.recordLength ?? [20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67][format] ?? 20;
  const points = spec.points ?? [];
  const bytes = new Uint8Array(227 + points.length * len);
  const v = new DataView(bytes.buffer);
  bytes.set([76, 65, 83, 70], 0);
  bytes[24] = 1;
  bytes[25] = 2;
  v.setUint16(94, 227, true);
  v.setUint32(96, 227, true);
  bytes[104] = format;
  v.setUint16(105, len, true);
  v.setUint32(107, spec.count ?? points.length, true);
  [0.01, 0.01, 0.01].forEach((s, k) => v.setFloat64(131 + 8 * k, s, true));
  [1000, 2000, 0].forEach((o, k) => v.setFloat64(155 + 8 * k, o, true));
  points.forEach((p, n) => {
    const at = 227 + n * len;
    v.setInt32(at, Math.round((p.x - 1000) / 0.01), true);
    v.setInt32(at + 4, Math.round((p.y - 2000) / 0.01), true);
    v.setInt32(at + 8, Math.round(p.z / 0.01), true);
    v.setUint16(at + 12, p.i ?? 0, true);
    if (format < 6) bytes[at + 15] = p.c ?? 0;
    else bytes[at + 16] = p.c ?? 0;
    const ca = colourAt(format);
    if (ca >= 0 && p.rgb) p.rgb.forEach((c, k) => v.setUint16(at + ca + 2 * k, c, true));
  });
  return spec.size !== undefined ? bytes.slice(0, spec.size) : bytes;
}

const blob = (bytes: Uint8Array | string): BlobLike => new Blob([bytes as BlobPart]);

async function all(source: PointCloudSource, max = 1000) {
  const header = await source.open();
  const chunks: ScanChunk[] = [];
  for (let c = await source.next(max); c; c = await source.next(max)) chunks.push(c);
  await source.close();
  return { header, chunks, points: chunks.reduce((n, c) => n + c.pointCount, 0) };
}

const lasOf = (bytes: Uint8Array, stride = 1, laz = false) =>
  lasSource({ blob: blob(bytes), label: 't.las', stride, originOffset: [1000, 2000, 0], laz });

describe('LAS in the page', () => {
  it('reads positions less the origin, intensities, classes and colours', async () => {
    const bytes = las({
      format: 3,
      points: [
        { x: 1001.5, y: 2002.25, z: 3, i: 77, c: 6, rgb: [65535, 0, 32768] },
        { x: 999, y: 1999, z: -1, i: 5, c: 2 + 32, rgb: [0, 65535, 0] },
      ],
    });
    const { header, chunks } = await all(lasOf(bytes));
    expect(header.totalPoints).toBe(2);
    const c = chunks[0]!;
    expect(Array.from(c.positions)).toEqual([1.5, 2.25, 3, -1, -1, -1]);
    expect(Array.from(c.intensities!)).toEqual([77, 5]);
    expect(Array.from(c.classifications!)).toEqual([6, 2]); // the low five bits
    expect(c.colors![0]).toBe(1);
    expect(c.colors![2]).toBeCloseTo(32768 / 65535, 6);
    expect(c.bbox).toEqual({ min: [-1, -1, -1], max: [1.5, 2.25, 3] });
  });

  it('reads 8-bit colours in 16-bit fields at full brightness', async () => {
    const bytes = las({ format: 2, points: [{ x: 1000, y: 2000, z: 0, rgb: [255, 128, 0] }] });
    const { chunks } = await all(lasOf(bytes));
    expect(Array.from(chunks[0]!.colors!)).toEqual([1, Math.fround(128 / 255), 0]);
  });

  it('keeps every stride-th record across chunk boundaries', async () => {
    const points = Array.from({ length: 10 }, (_, k) => ({ x: 1000 + k, y: 2000, z: 0 }));
    const { chunks, points: n } = await all(lasOf(las({ format: 0, points }), 3), 2);
    expect(n).toBe(4);
    expect(chunks.flatMap((c) => Array.from(c.positions).filter((_, i) => i % 3 === 0))).toEqual([
      0, 3, 6, 9,
    ]);
  });

  // Records over several read windows (and the colour sample before them), kept at strides
  // that make the skip carry from one window into the next.
  it.each([1, 3, 7])(
    'reads a file of several read windows at stride %i as record by record',
    async (stride) => {
      const n = 600_011;
      const points = Array.from({ length: n }, (_, k) => ({
        x: 1000 + (k % 1000) * 0.01,
        y: 2000 - (k % 777) * 0.01,
        z: (k % 313) * 0.01,
        i: k & 0xffff,
        c: k % 23,
        rgb: [k & 0xffff, (k * 7) & 0xffff, 65535 - (k & 0xffff)] as [number, number, number],
      }));
      const { chunks, points: got } = await all(lasOf(las({ format: 3, points }), stride), 65_537);
      expect(got).toBe(Math.ceil(n / stride));
      let j = 0;
      const bad: string[] = [];
      for (const c of chunks)
        for (let i = 0; i < c.pointCount; i++, j++) {
          const p = points[j * stride]!;
          const want = [p.x - 1000, p.y - 2000, p.z];
          for (let k = 0; k < 3; k++)
            if (Math.abs(c.positions[3 * i + k]! - want[k]!) > 1e-4) bad.push(`${j} pos`);
          if (c.intensities![i] !== p.i) bad.push(`${j} intensity`);
          if (c.classifications![i] !== p.c) bad.push(`${j} class`);
          if (Math.abs(c.colors![3 * i + 1]! - p.rgb[1] / 65535) > 1e-6) bad.push(`${j} colour`);
        }
      expect(bad.slice(0, 5)).toEqual([]);
      const min = chunks.reduce((m, c) => Math.min(m, c.bbox.min[2]), Infinity);
      const max = chunks.reduce((m, c) => Math.max(m, c.bbox.max[2]), -Infinity);
      expect(min).toBeCloseTo(0, 6);
      expect(max).toBeCloseTo(3.12, 4);
    },
  );

  it('names damaged headers', async () => {
    const cases: [string, Uint8Array, string][] = [
      ['a short file', las({}).slice(0, 100), 'LAS: header truncated'],
      ['format 11', las({ format: 11, recordLength: 40 }), 'LAS: unsupported point data format 11'],
      [
        'a short record',
        las({ format: 3, recordLength: 20 }),
        'LAS: header point-record length (20) smaller than format 3 baseline (34)',
      ],
      [
        'no magic',
        (() => {
          const b = las({});
          b[0] = 88;
          return b;
        })(),
        'LAS: bad magic (expected "LASF")',
      ],
    ];
    for (const [what, bytes, text] of cases)
      await expect(lasOf(bytes).open(), what).rejects.toThrow(text);
  });

  it('refuses a count the bytes cannot hold before reserving for it', async () => {
    const bytes = las({ format: 0, count: 1_000_000_000, points: [{ x: 1000, y: 2000, z: 0 }] });
    expect(bytes.byteLength).toBeLessThan(1024);
    await expect(lasOf(bytes).open()).rejects.toThrow(
      'LAS: file truncated (1 of 1000000000 point records present)',
    );
  });
});

describe('PTS and XYZ in the page', () => {
  const text = (t: string, format: 'pts' | 'xyz' = 'xyz', stride = 1) =>
    asciiSource({ blob: blob(t), label: 't', format, stride, originOffset: [0, 0, 0] });

  it('skips a count line, comments and short rows', async () => {
    const { header, chunks } = await all(text('1000\n# note\n// more\n1 2 3\n4 5\n7 8 9\n'));
    expect(header.totalPoints).toBe(2);
    expect(Array.from(chunks[0]!.positions)).toEqual([1, 2, 3, 7, 8, 9]);
  });

  it('lays out columns by their number', () => {
    const cases: [string, 'pts' | 'xyz', number, number][] = [
      ['1 2 3\n', 'xyz', -1, -1],
      ['1 2 3 9\n', 'xyz', 3, -1],
      ['1 2 3 9 9 9\n', 'xyz', -1, 3],
      ['1 2 3 5 9 9 9\n', 'pts', 3, 4],
      ['1 2 3 9 9 9 0 0 1\n', 'pts', -1, 3],
      ['1 2 3 5 9 9 9 0 0 1\n', 'pts', 3, 4],
      ['1 2 3 4 5\n', 'xyz', -1, -1],
    ];
    for (const [t, f, i, c] of cases) {
      const l = detectLayout(t, f);
      expect([l.intensity, l.colour], t).toEqual([i, c]);
    }
  });

  it('scales intensities and colours by what the first rows hold', async () => {
    const { chunks } = await all(text('0 0 0 1000 255 0 0\n1 1 1 500 0 0 0\n', 'pts'));
    expect(Array.from(chunks[0]!.intensities!)).toEqual([65535, Math.round(500 * (65535 / 1000))]);
    expect(Array.from(chunks[0]!.colors!.subarray(0, 3))).toEqual([1, 0, 0]);
    const small = await all(text('0 0 0 1\n1 1 1 0.5\n'));
    expect(Array.from(small.chunks[0]!.intensities!)).toEqual([65535, 32768]);
  });

  it('refuses text that is no point data', async () => {
    for (const [t, f] of [
      ['hello world\nprose\n', 'xyz'],
      ['1 2 3 4 5\n', 'pts'],
      ['', 'xyz'],
    ] as const)
      await expect(text(t, f).open(), t).rejects.toThrow(
        `${f.toUpperCase()}: file does not look like ASCII point data`,
      );
  });

  it('keeps every stride-th row', async () => {
    const rows = Array.from({ length: 7 }, (_, k) => `${k} 0 0`).join('\n');
    const { chunks, points } = await all(text(rows, 'xyz', 3));
    expect(points).toBe(3);
    expect(Array.from(chunks[0]!.positions).filter((_, i) => i % 3 === 0)).toEqual([0, 3, 6]);
  });
});
