import { describe, expect, it } from 'vitest';

import { lzfDecompress, plyPcdSource } from '../../src/data/pointclouds/ply_pcd';
import type { PointCloudSource, ScanChunk } from '../../src/data/pointclouds/types';

const enc = (t: string) => new TextEncoder().encode(t);
const cat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.byteLength, 0));
  let at = 0;
  for (const p of parts) (out.set(p, at), (at += p.byteLength));
  return out;
};

async function all(source: PointCloudSource, max = 1000) {
  const header = await source.open();
  const chunks: ScanChunk[] = [];
  for (let c = await source.next(max); c; c = await source.next(max)) chunks.push(c);
  return { header, chunks };
}
const src = (bytes: Uint8Array | string, format: 'ply' | 'pcd', stride = 1) =>
  plyPcdSource({
    blob: new Blob([typeof bytes === 'string' ? bytes : (bytes as BlobPart)]),
    label: 't',
    format,
    stride,
    originOffset: [0, 0, 0],
  });

// Three points (k, 2k, 3k), colour (10k, 20k, 30k) as bytes, in PLY's binary form.
function plyBinary(little: boolean): Uint8Array {
  const header = enc(
    `ply\nformat binary_${little ? 'little' : 'big'}_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty double z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n`,
  );
  const body = new Uint8Array(3 * 19);
  const v = new DataView(body.buffer);
  for (let k = 0; k < 3; k++) {
    v.setFloat32(19 * k, k, little);
    v.setFloat32(19 * k + 4, 2 * k, little);
    v.setFloat64(19 * k + 8, 3 * k, little);
    body.set([10 * k, 20 * k, 30 * k], 19 * k + 16);
  }
  return cat(header, body);
}

// LZF with literal runs only, which every decoder must read.
function lzfLiterals(data: Uint8Array): Uint8Array {
  const out: number[] = [];
  for (let i = 0; i < data.length; i += 32) {
    const run = data.subarray(i, i + 32);
    out.push(run.length - 1, ...run);
  }
  return new Uint8Array(out);
}

describe('PLY in the page', () => {
  it('reads binary of either byte order and ascii alike', async () => {
    const ascii =
      'ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n0 0 0 0 0 0\n1 2 3 10 20 30\n2 4 6 20 40 60\n';
    for (const [what, bytes] of [
      ['little-endian', plyBinary(true)],
      ['big-endian', plyBinary(false)],
      ['ascii', enc(ascii)],
    ] as const) {
      const { header, chunks } = await all(src(bytes, 'ply'));
      expect(header.totalPoints, what).toBe(3);
      expect(Array.from(chunks[0]!.positions), what).toEqual([0, 0, 0, 1, 2, 3, 2, 4, 6]);
      expect(chunks[0]!.colors![3], what).toBeCloseTo(10 / 255, 6);
    }
  });

  it('keeps every stride-th vertex', async () => {
    const { chunks } = await all(src(plyBinary(true), 'ply', 2));
    expect(Array.from(chunks[0]!.positions)).toEqual([0, 0, 0, 2, 4, 6]);
  });

  it('names what is wrong', async () => {
    const cases: [string, string][] = [
      [
        'ply\nformat ascii 1.0\nelement face 1\nelement vertex 1\nproperty float x\nend_header\n',
        'PLY: the vertex element must come first',
      ],
      [
        'ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n1 2\n',
        'PLY: vertex has no property z',
      ],
      [
        'ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n1 2 q\n',
        'PLY: row 1: property z is not a number',
      ],
      [
        'ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n',
        'PLY: header has no end within',
      ],
      [
        'ply\nformat binary_little_endian 1.0\nelement vertex 1000000000\nproperty float x\nproperty float y\nproperty float z\nend_header\n',
        'PLY: 1000000000 points need 12000000000 bytes, 0 present',
      ],
    ];
    for (const [text, message] of cases) {
      const s = src(text, 'ply');
      await expect(
        (async () => {
          await s.open();
          await s.next(10);
        })(),
        text,
      ).rejects.toThrow(message);
    }
  });
});

describe('PCD in the page', () => {
  const header = (data: string, points = 3) =>
    `# a comment\nVERSION .7\nFIELDS x y z rgb intensity\nSIZE 4 4 4 4 2\nTYPE F F F U U\nCOUNT 1 1 1 1 1\nWIDTH ${points}\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS ${points}\nDATA ${data}\n`;
  const columns = () => {
    // Column-major: all x, all y, all z, all rgb, all intensities.
    const b = new Uint8Array(3 * 18);
    const v = new DataView(b.buffer);
    for (let k = 0; k < 3; k++) {
      v.setFloat32(4 * k, k, true);
      v.setFloat32(12 + 4 * k, 2 * k, true);
      v.setFloat32(24 + 4 * k, 3 * k, true);
      v.setUint32(36 + 4 * k, 0xff0080, true);
      v.setUint16(48 + 2 * k, 1000 * k, true);
    }
    return b;
  };
  const rows = () => {
    const b = new Uint8Array(3 * 18);
    const v = new DataView(b.buffer);
    for (let k = 0; k < 3; k++) {
      v.setFloat32(18 * k, k, true);
      v.setFloat32(18 * k + 4, 2 * k, true);
      v.setFloat32(18 * k + 8, 3 * k, true);
      v.setUint32(18 * k + 12, 0xff0080, true);
      v.setUint16(18 * k + 16, 1000 * k, true);
    }
    return b;
  };
  const compressed = (plain: Uint8Array, declared = plain.byteLength) => {
    const packed = lzfLiterals(plain);
    const sizes = new Uint8Array(8);
    new DataView(sizes.buffer).setUint32(0, packed.byteLength, true);
    new DataView(sizes.buffer).setUint32(4, declared, true);
    return cat(enc(header('binary_compressed')), sizes, packed);
  };

  it('reads ascii, binary and binary_compressed alike', async () => {
    const ascii = header('ascii') + '0 0 0 16711808 0\n1 2 3 16711808 1000\n2 4 6 16711808 2000\n';
    for (const [what, bytes] of [
      ['ascii', enc(ascii)],
      ['binary', cat(enc(header('binary')), rows())],
      ['binary_compressed', compressed(columns())],
    ] as const) {
      const { header: h, chunks } = await all(src(bytes, 'pcd'));
      expect(h.totalPoints, what).toBe(3);
      const c = chunks[0]!;
      expect(Array.from(c.positions), what).toEqual([0, 0, 0, 1, 2, 3, 2, 4, 6]);
      expect(Array.from(c.colors!.subarray(0, 3)), what).toEqual([1, 0, Math.fround(128 / 255)]);
      expect(Array.from(c.intensities!), what).toEqual([0, 1000, 2000]);
    }
  });

  it('refuses a compressed body whose size is not what the fields need, or more than it can make', async () => {
    await expect(src(compressed(columns(), 53), 'pcd').open()).rejects.toThrow(
      'PCD: compressed body declares 53 bytes, the fields need 54',
    );
    const huge = header('binary_compressed', 100_000_000);
    const sizes = new Uint8Array(8);
    new DataView(sizes.buffer).setUint32(0, 2, true);
    new DataView(sizes.buffer).setUint32(4, 1_800_000_000, true);
    await expect(src(cat(enc(huge), sizes, new Uint8Array([0, 0])), 'pcd').open()).rejects.toThrow(
      'PCD: compressed body of 2 bytes cannot make 1800000000',
    );
  });

  it('checks SIZE, TYPE and COUNT against FIELDS', async () => {
    const bad = 'FIELDS x y z\nSIZE 4 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 2 3\n';
    await expect(src(bad, 'pcd').open()).rejects.toThrow(
      'PCD: SIZE, TYPE and COUNT must list one entry per field',
    );
    const noZ = 'FIELDS x y\nSIZE 4 4\nTYPE F F\nCOUNT 1 1\nPOINTS 1\nDATA ascii\n1 2\n';
    await expect(src(noZ, 'pcd').open()).rejects.toThrow('PCD: FIELDS has no z');
  });
});

describe('LZF', () => {
  it('reads literal runs and back references, and refuses damage', () => {
    // "abcabcabc": literal "abc", then a reference of 6 bytes one period back.
    const packed = new Uint8Array([2, 97, 98, 99, (4 << 5) | 0, 2]);
    expect(new TextDecoder().decode(lzfDecompress(packed, 9))).toBe('abcabcabc');
    expect(() => lzfDecompress(packed, 10)).toThrow('PCD: compressed data is damaged');
    expect(() => lzfDecompress(new Uint8Array([(1 << 5) | 0, 5]), 3)).toThrow(
      'PCD: compressed data is damaged',
    );
  });
});
