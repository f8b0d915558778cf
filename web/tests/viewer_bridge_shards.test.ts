import { describe, expect, test } from 'vitest';
import { decodeInstancedShard, expandInstances } from '../src/viewer/bridge/instanced_shard';
import { decodePackedShard } from '../src/viewer/bridge/packed_shard';
import type { DecodedInstancedShard } from '../src/viewer/types';
import { CUBE, packInstanced, packShard, packValues, TRIANGLE, withWord } from './shards';

function decodeError(payload: unknown): string {
  const r = decodePackedShard(payload, 0, 1);
  if (r.ok) throw new Error('the shard was accepted');
  return r.error;
}

function instancedError(payload: unknown): string {
  const r = decodeInstancedShard(payload);
  if (r.ok) throw new Error('the blob was accepted');
  return r.error;
}

function decoded(payload: ArrayBuffer): DecodedInstancedShard {
  const r = decodeInstancedShard(payload);
  if (!r.ok) throw new Error(r.error);
  return r.shard;
}

const TWO = [
  {
    expressId: 40,
    positions: [0, 1, 2, 3, 4, 5, 6, 7, 8],
    normals: [0, 1, 0, 0, 1, 0, 0, 1, 0],
    indices: [0, 1, 2],
    color: [1, 0.5, 0.25, 0.75] as [number, number, number, number],
  },
  {
    expressId: 41,
    positions: [9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20],
    normals: [0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1],
    indices: [0, 1, 2, 0, 2, 3],
  },
];

describe('packed shard decoder', () => {
  test('meshes are views into the shard buffer, with their values, progress and telemetry', () => {
    const shard = packValues(TWO, 128, 400);
    const r = decodePackedShard(shard, 12.5, 3);
    if (!r.ok) throw new Error(r.error);
    const [a, b] = r.batch.meshes;
    expect(a!.positions.buffer).toBe(shard);
    expect(b!.indices.buffer).toBe(shard);
    expect(a!.expressId).toBe(40);
    expect(Array.from(a!.positions)).toEqual(TWO[0]!.positions);
    expect(Array.from(b!.positions)).toEqual(TWO[1]!.positions);
    expect(Array.from(b!.normals)).toEqual(TWO[1]!.normals);
    expect(Array.from(b!.indices)).toEqual([0, 1, 2, 0, 2, 3]);
    expect(a!.color).toEqual([1, 0.5, 0.25, 0.75]);
    expect(r.batch.progress).toEqual({ processed: 128, total: 400, currentType: 'cached' });
    expect(r.batch.nativeTelemetry).toEqual({
      batchSequence: 3,
      payloadKind: 'packed-cache-shard',
      meshCount: 2,
      positionsLen: 21,
      normalsLen: 21,
      indicesLen: 9,
      chunkReadyTimeMs: 0,
      packTimeMs: 0,
      emitTimeMs: 0,
      emittedTimeMs: 0,
      jsReceivedTimeMs: 12.5,
    });
  });

  test.each([
    ['a whole byte array uses its buffer', (s: ArrayBuffer) => new Uint8Array(s), true],
    [
      'a byte array inside a larger buffer is copied (and so aligned)',
      (s: ArrayBuffer) => {
        const outer = new Uint8Array(s.byteLength + 3);
        outer.set(new Uint8Array(s), 1);
        return outer.subarray(1, 1 + s.byteLength);
      },
      false,
    ],
    [
      'a plain array of numbers is copied',
      (s: ArrayBuffer) => Array.from(new Uint8Array(s)),
      false,
    ],
  ])('%s', (_what, wrap, sameBuffer) => {
    const shard = packValues(TWO);
    const payload = wrap(shard);
    const r = decodePackedShard(payload, 0, 1);
    if (!r.ok) throw new Error(r.error);
    expect(r.batch.meshes[0]!.positions.buffer === shard).toBe(sameBuffer);
    expect(Array.from(r.batch.meshes[1]!.positions)).toEqual(TWO[1]!.positions);
  });

  const shard = packShard([CUBE, CUBE]);
  test.each([
    ['text', 'abc', 'Unsupported packed geometry shard payload: string'],
    ['an array of non-numbers', ['a'], 'Unsupported packed geometry shard payload: array'],
    [
      'shorter than the header',
      shard.slice(0, 31),
      'Packed geometry cache shard too small for header',
    ],
    [
      'a magic other than 0x49464342',
      withWord(shard, 0, 0x49464343),
      'Invalid packed geometry cache shard magic',
    ],
    ['version 2', withWord(shard, 1, 2), 'Unsupported packed geometry cache shard version: 2'],
    [
      'one byte short of its announced length',
      shard.slice(0, shard.byteLength - 1),
      `Packed geometry cache shard truncated: have ${shard.byteLength - 1}, need ${shard.byteLength}`,
    ],
    [
      'a mesh whose normals run past their pool',
      withWord(shard, 8 + 11 + 3, 30), // mesh 1: normals offset 30 + 24 > 48
      'Packed geometry cache shard mesh 1 pool offset out of bounds',
    ],
  ])('refuses %s', (_what, payload, text) => {
    expect(decodeError(payload)).toBe(text);
  });
});

describe('instanced shard decoder', () => {
  test('reads templates and occurrences of the base record', () => {
    const blob = packInstanced(
      [{ ...TRIANGLE, origin: [1e6, 2, 3] }],
      [
        { template: 0, entityId: 70, color: [1, 0, 0, 1] },
        { template: 0, entityId: 71, transform: [1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1] },
      ],
    );
    const shard = decoded(blob);
    expect(shard.version).toBe(1);
    expect(shard.templates).toHaveLength(1);
    expect(shard.templates[0]!.origin).toEqual([1e6, 2, 3]);
    expect(Array.from(shard.templates[0]!.indices)).toEqual([0, 1, 2]);
    expect(shard.instances.map((i) => i.entityId)).toEqual([70, 71]);
    expect(shard.instances[0]!.color).toEqual([1, 0, 0, 1]);
    expect([...shard.instances[1]!.transform].filter((_, k) => k % 4 === 3)).toEqual([5, 6, 7, 1]);
    expect(shard.instances[0]!.itemId).toBeUndefined();
  });

  test('reads the item id from a stride of 92 and the material from 100; 0 and NaN mean none', () => {
    const blob = packInstanced(
      [TRIANGLE],
      [
        { template: 0, entityId: 1, itemId: 9, metallic: 0.25, roughness: 0.5 },
        { template: 0, entityId: 2 },
      ],
      { version: 3, stride: 100 },
    );
    const [first, second] = decoded(blob).instances;
    expect(first).toMatchObject({ itemId: 9, metallic: 0.25, roughness: 0.5 });
    expect(second!.itemId).toBeUndefined();
    expect(second!.metallic).toBeUndefined();
    expect(second!.roughness).toBeUndefined();
  });

  test('a version 2 blob with stride 0 reads 88-byte records', () => {
    const blob = packInstanced([TRIANGLE], [{ template: 0, entityId: 5 }], {
      version: 2,
      stride: 88,
    });
    new DataView(blob).setUint32(28, 0, true);
    expect(decoded(blob).instances[0]!.entityId).toBe(5);
  });

  const good = packInstanced([TRIANGLE, TRIANGLE], [{ template: 1, entityId: 3 }]);
  const word = (blob: ArrayBuffer, index: number, value: number) => withWord(blob, index, value);
  test.each([
    ['shorter than the header', good.slice(0, 31), 'Instanced shard too small for header'],
    ['a foreign magic', word(good, 0, 0x49464342), 'Invalid instanced shard magic'],
    ['version 0', word(good, 1, 0), 'Unsupported instanced shard version: 0'],
    [
      'a stride below the base record',
      word(word(good, 1, 2), 7, 84),
      'Instanced shard instance stride 84 is below the 88-byte base record',
    ],
    [
      'a stride that is not a multiple of 4',
      word(word(good, 1, 2), 7, 90),
      'Instanced shard instance stride 90 is not a multiple of 4',
    ],
    [
      'one byte short',
      good.slice(0, good.byteLength - 1),
      `Instanced shard truncated: have ${good.byteLength - 1}, need ${good.byteLength}`,
    ],
    [
      'a template whose indices run past their pool',
      word(good, 8 + 12 + 4, 5), // template 1: indices offset 5 + 3 > 6
      'Instanced shard template 1 pool offset out of bounds',
    ],
    [
      'an instance of a missing template',
      word(good, (32 + 96) / 4, 2),
      'Instanced shard instance 0 references missing template 2 (have 2)',
    ],
  ])('refuses %s', (_what, payload, text) => {
    expect(instancedError(payload)).toBe(text);
  });
});

describe('instance expansion', () => {
  function expand(transform: number[], origin: [number, number, number] = [0, 0, 0]) {
    const r = expandInstances(
      decoded(
        packInstanced(
          [{ ...TRIANGLE, origin }],
          [{ template: 0, entityId: 12, color: [0, 1, 0, 1], transform }],
        ),
      ),
    );
    if (!r.ok) throw new Error(r.error);
    return r.meshes[0]!;
  }
  const round = (a: ArrayLike<number>) => Array.from(a, (v) => Math.round(v * 1e6) / 1e6 + 0);

  test('turns the template by the 3×3 part and puts the translation into the origin', () => {
    // A quarter turn about z, then a move to (100, 200, 300); the template sits at (1, 0, 0).
    const mesh = expand([0, -1, 0, 100, 1, 0, 0, 200, 0, 0, 1, 300, 0, 0, 0, 1], [1, 0, 0]);
    expect(mesh.expressId).toBe(12);
    expect(mesh.color).toEqual([0, 1, 0, 1]);
    expect(round(mesh.positions)).toEqual([0, 0, 0, 0, 1, 0, -1, 0, 0]);
    expect(round(mesh.normals)).toEqual([0, 0, 1, 0, 0, 1, 0, 0, 1]);
    expect(Array.from(mesh.indices)).toEqual([0, 1, 2]);
    expect(mesh.origin).toEqual([100, 201, 300]);
  });

  test('a mirroring transform swaps the winding and keeps the normals outward', () => {
    const mesh = expand([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1]);
    expect(Array.from(mesh.indices)).toEqual([0, 2, 1]);
    expect(round(mesh.normals)).toEqual([0, 0, -1, 0, 0, -1, 0, 0, -1]);
  });

  test('normals of a non-uniform scale go through the inverse transpose and stay unit length', () => {
    const template = {
      positions: [0, 0, 0, 1, 0, 0, 0, 1, 0],
      normals: Array(3).fill([1, 1, 0]).flat(),
      indices: [0, 1, 2],
    };
    const r = expandInstances(
      decoded(
        packInstanced(
          [template],
          [
            {
              template: 0,
              entityId: 1,
              transform: [2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1],
            },
          ],
        ),
      ),
    );
    if (!r.ok) throw new Error(r.error);
    // (1, 1, 0) under diag(1/2, 1, 1), normalised: (1, 2, 0) / √5.
    expect(round(r.meshes[0]!.normals.subarray(0, 3))).toEqual(
      round([1 / Math.sqrt(5), 2 / Math.sqrt(5), 0]),
    );
    expect(round(r.meshes[0]!.positions.subarray(3, 6))).toEqual([2, 0, 0]);
  });

  test('a singular transform fails', () => {
    const r = expandInstances(
      decoded(
        packInstanced(
          [TRIANGLE],
          [
            {
              template: 0,
              entityId: 1,
              transform: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1],
            },
          ],
        ),
      ),
    );
    expect(r).toEqual({ ok: false, error: 'Native instance has a singular transform' });
  });

  test('every occurrence gets its own copy of the template', () => {
    const shard = decoded(
      packInstanced(
        [TRIANGLE],
        [
          { template: 0, entityId: 1 },
          { template: 0, entityId: 2 },
        ],
      ),
    );
    const r = expandInstances(shard);
    if (!r.ok) throw new Error(r.error);
    r.meshes[0]!.positions[0] = 99;
    expect(r.meshes[1]!.positions[0]).toBe(0);
    expect(shard.templates[0]!.positions[0]).toBe(0);
  });
});
