import { describe, expect, test } from 'vitest';
import { readPackedShard } from '../src/viewer/packed_shard';
import { setLocale, tf } from '../src/translations';
import { CUBE, packShard, withWord } from './shards';

function problem(payload: unknown): string {
  const r = readPackedShard(payload);
  if (r.ok) throw new Error('the shard was accepted');
  return tf(r.problem.key, r.problem.values);
}

describe('packed shard reader', () => {
  test('an empty shard is its 32-byte header and holds nothing', () => {
    const empty = packShard([], 5, 9);
    expect(empty.byteLength).toBe(32);
    expect(readPackedShard(empty)).toEqual({
      ok: true,
      counts: { meshes: 0, vertices: 0, triangles: 0, processed: 5, total: 9 },
    });
  });

  test('a shard of exactly its computed length is counted per mesh', () => {
    const mesh = { expressId: 9, positions: 10, indices: 7 }; // counts that do not divide by 3
    const shard = packShard([CUBE, mesh], 128, 400);
    expect(shard.byteLength).toBe(32 + 44 * 2 + 4 * (34 + 34 + 43));
    expect(readPackedShard(shard)).toEqual({
      ok: true,
      counts: { meshes: 2, vertices: 8 + 3, triangles: 12 + 2, processed: 128, total: 400 },
    });
  });

  test('a view into a larger buffer is read at its own offset', () => {
    const shard = new Uint8Array(packShard([CUBE]));
    const outer = new Uint8Array(shard.byteLength + 12);
    outer.set(shard, 8);
    const r = readPackedShard(outer.subarray(8, 8 + shard.byteLength));
    expect(r.ok && r.counts.triangles).toBe(12);
  });

  const shard = packShard([CUBE, CUBE]);
  test.each([
    ['not bytes', null, 'Unsupported packed geometry shard payload: null'],
    [
      'shorter than the header',
      shard.slice(0, 31),
      'Packed geometry cache shard too small for header',
    ],
    [
      'a foreign magic',
      withWord(shard, 0, 0x42434649),
      'Invalid packed geometry cache shard magic',
    ],
    ['version 2', withWord(shard, 1, 2), 'Unsupported packed geometry cache shard version: 2'],
    [
      'one byte short of its length',
      shard.slice(0, shard.byteLength - 1),
      `Packed geometry cache shard truncated: have ${shard.byteLength - 1}, need ${shard.byteLength}`,
    ],
    [
      'a header claiming a larger pool',
      withWord(shard, 5, 1000),
      `Packed geometry cache shard truncated: have ${shard.byteLength}, need ${shard.byteLength + 4 * (1000 - 72)}`,
    ],
    [
      'a mesh whose positions run past the pool',
      withWord(shard, 8 + 11 + 1, 25), // mesh 1: offset 25 + 24 > 48
      'Packed geometry cache shard mesh 1 pool offset out of bounds',
    ],
    [
      'a mesh whose indices run past the pool',
      withWord(shard, 8 + 6, 73), // mesh 0: 0 + 73 > 72
      'Packed geometry cache shard mesh 0 pool offset out of bounds',
    ],
  ])('refuses %s', (_what, payload, text) => {
    expect(problem(payload)).toBe(text);
  });

  test('a refusal reads in the user language', () => {
    setLocale('de');
    try {
      expect(problem(withWord(shard, 1, 3))).toBe(
        'Nicht unterstützte Version eines Geometrie-Teilstücks: 3',
      );
    } finally {
      setLocale('en');
    }
  });
});
