import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { describe, expect, it } from 'vitest';

import { MALFORMED_NATIVE_CHUNK, readScn1, scn1Length } from '../../src/data/pointclouds/scn1';

// The bodies in scn1/ are written by the desktop's chunk encoder (its chunk test checks they are
// still what it writes); the points follow the same rule as there.
const GOLDEN = resolve(__dirname, 'scn1');

function expected(flags: number, n: number) {
  const f = Math.fround;
  const idx = Array.from({ length: n }, (_, i) => i);
  return {
    positions: idx.flatMap((i) => [f(0.25 * i - 1), f(100 + i), f(-0.125 * i)]),
    colors: flags & 1 ? idx.flatMap((i) => [f(i / 8), 0.5, f(1 - i / 8)]) : undefined,
    intensities: flags & 2 ? idx.map((i) => 1000 * i + 7) : undefined,
    classes: flags & 4 ? idx.map((i) => i % 19) : undefined,
    min: n ? [-1, 100, -0.125 * (n - 1)] : [Infinity, Infinity, Infinity],
    max: n ? [0.25 * (n - 1) - 1, 100 + n - 1, -0] : [-Infinity, -Infinity, -Infinity],
  };
}

describe('readScn1', () => {
  it('decodes the native encoder bodies equal, every flag set, odd and even counts', () => {
    for (const flags of [0, 1, 2, 4, 7]) {
      for (const n of [0, 1, 4, 5]) {
        const bytes = new Uint8Array(readFileSync(resolve(GOLDEN, `flags${flags}_n${n}.bin`)));
        const chunk = readScn1(bytes)!;
        const want = expected(flags, n);
        const what = `flags ${flags}, ${n} points`;
        expect(chunk.pointCount, what).toBe(n);
        expect(Array.from(chunk.positions), what).toEqual(want.positions);
        expect(chunk.colors && Array.from(chunk.colors), what).toEqual(want.colors);
        expect(chunk.intensities && Array.from(chunk.intensities), what).toEqual(want.intensities);
        expect(chunk.classifications && Array.from(chunk.classifications), what).toEqual(
          want.classes,
        );
        expect(chunk.bbox.min, what).toEqual(want.min);
        expect(chunk.bbox.max[0], what).toBe(want.max[0]);
        expect(chunk.bbox.max[1], what).toBe(want.max[1]);
        expect(bytes.byteLength, what).toBe(scn1Length(n, flags));
      }
    }
  });

  it('reads a body at an unaligned offset of a larger buffer', () => {
    const body = new Uint8Array(readFileSync(resolve(GOLDEN, 'flags7_n5.bin')));
    const big = new Uint8Array(body.byteLength + 3);
    big.set(body, 1);
    const chunk = readScn1(big.subarray(1, 1 + body.byteLength))!;
    expect(Array.from(chunk.classifications!)).toEqual([0, 1, 2, 3, 4]);
  });

  it('ends the stream on an empty body', () => {
    expect(readScn1(new ArrayBuffer(0))).toBeNull();
  });

  it('refuses short, foreign and mis-sized bodies', () => {
    const good = new Uint8Array(readFileSync(resolve(GOLDEN, 'flags7_n5.bin')));
    const wrongMagic = good.slice();
    wrongMagic[0]! ^= 0xff;
    const countTooLarge = good.slice();
    new DataView(countTooLarge.buffer).setUint32(4, 1_000_000_000, true);
    const unknownFlag = good.slice();
    new DataView(unknownFlag.buffer).setUint32(8, 7 | 8, true);
    const cases: [string, Uint8Array][] = [
      ['59 bytes', good.slice(0, 59)],
      ['a wrong magic', wrongMagic],
      ['a count the body cannot hold', countTooLarge],
      ['one byte cut', good.slice(0, good.byteLength - 1)],
      ['one byte more', new Uint8Array([...good, 0])],
      ['an unknown flag', unknownFlag],
    ];
    for (const [what, bytes] of cases)
      expect(() => readScn1(bytes), what).toThrow(MALFORMED_NATIVE_CHUNK);
  });
});
