// The compact entity index: lookups by id over its sorted columns, the later of two records with
// one id, the cache of materialised references, the membership bitset `has` moves to, the range
// check of the build and its turns of the event loop.

import { describe, expect, test, vi } from 'vitest';
import type { EntityIndex, EntityRef } from '../src/data/model_store';
import {
  buildCompactEntityIndex,
  COMPACT_INDEX_RANGE_ERROR,
  CompactEntityIndex,
} from '../src/data/parser/compact_index';
import { scanIfcEntities } from '../src/data/parser/step_scan';

function ref(
  expressId: number,
  type = 'IFCWALL',
  byteOffset = expressId * 10,
  byteLength = 9,
): EntityRef {
  return { expressId, type, byteOffset, byteLength, lineNumber: 1 };
}

function refs(ids: number[]): EntityRef[] {
  return ids.map((id) => ref(id));
}

describe('lookups', () => {
  test('get, has, getType and getByteRange answer present and absent ids', async () => {
    const index = await buildCompactEntityIndex([
      ref(30, 'IFCSLAB', 300, 12),
      ref(10, 'IFCWALL', 100, 11),
      ref(20, 'IFCWALL', 200, 10),
    ]);
    expect(index.get(10)).toEqual({
      expressId: 10,
      type: 'IFCWALL',
      byteOffset: 100,
      byteLength: 11,
      lineNumber: 0,
    });
    expect(index.getType(30)).toBe('IFCSLAB');
    expect(index.getByteRange(20)).toEqual({ byteOffset: 200, byteLength: 10 });
    for (const absent of [0, 5, 15, 31, -1, 10.5, Number.NaN]) {
      expect(index.get(absent)).toBeUndefined();
      expect(index.has(absent)).toBe(false);
      expect(index.getType(absent)).toBeUndefined();
      expect(index.getByteRange(absent)).toBeUndefined();
    }
    expect([10, 20, 30].map((id) => index.has(id))).toEqual([true, true, true]);
    expect(index.size).toBe(3);
    expect(index.maxExpressId).toBe(30);
  });

  test('two records with the same id: the later one is the answer', async () => {
    const bytes = new TextEncoder().encode(
      "#2=IFCX();\n#1=IFCA('first');\n#1=IFCB('second');\n#1=IFCC();\n",
    );
    const scan = await scanIfcEntities(bytes, { disableWorkerScan: true });
    const index = await buildCompactEntityIndex(scan.entityRefs);
    expect(index.getType(1)).toBe('IFCC');
    expect(index.get(1)?.byteOffset).toBe(bytes.length - '#1=IFCC();\n'.length);
    expect(index.size).toBe(2);
    expect([...index.keys()]).toEqual([1, 2]);
    // Ascending input too: the last of the run of equal ids.
    const ascending = await buildCompactEntityIndex([
      ref(1, 'IFCA'),
      ref(1, 'IFCB'),
      ref(2),
      ref(2, 'IFCD'),
    ]);
    expect([ascending.getType(1), ascending.getType(2)]).toEqual(['IFCB', 'IFCD']);
  });

  test('iteration walks the ids in order, one entry per id', async () => {
    const index = await buildCompactEntityIndex([
      ref(5, 'IFCA'),
      ref(1, 'IFCB'),
      ref(5, 'IFCC'),
      ref(3, 'IFCD'),
    ]);
    expect([...index].map(([id, r]) => [id, r.type])).toEqual([
      [1, 'IFCB'],
      [3, 'IFCD'],
      [5, 'IFCC'],
    ]);
    expect([...index.keys()]).toEqual([1, 3, 5]);
    expect([...index.values()].map((r) => r.expressId)).toEqual([1, 3, 5]);
    const seen: number[] = [];
    index.forEach((r, id) => {
      expect(r.expressId).toBe(id);
      seen.push(id);
    });
    expect(seen).toEqual([1, 3, 5]);
  });

  test('an empty index', async () => {
    const index = await buildCompactEntityIndex([]);
    expect([index.size, index.maxExpressId, [...index].length]).toEqual([0, 0, 0]);
    expect(index.get(1)).toBeUndefined();
    for (let i = 0; i < 300; i++) expect(index.has(i)).toBe(false);
  });

  test("stands wherever a store's byId does", async () => {
    const byId: EntityIndex['byId'] = await buildCompactEntityIndex(refs([1, 2]));
    expect([byId.size, byId.has(2), byId.get(1)?.expressId]).toEqual([2, true, 1]);
  });
});

describe('the reference cache', () => {
  test('a cached reference is served again; the oldest of more than 1,024 is evicted', async () => {
    const index = await buildCompactEntityIndex(
      refs(Array.from({ length: 2_000 }, (_, i) => i + 1)),
    );
    const first = index.get(1);
    expect(index.get(1)).toBe(first);
    const two = index.get(2);
    for (let id = 3; id <= 1_024; id++) index.get(id);
    // 1,024 held; asking for 1 again makes it the newest, so 2 goes when 1,025 comes.
    expect(index.get(1)).toBe(first);
    index.get(1_025);
    expect(index.get(1)).toBe(first);
    const twoAgain = index.get(2);
    expect(twoAgain).not.toBe(two);
    expect(twoAgain).toEqual(two);
  });

  test('clearCache forgets the references, not the records', async () => {
    const index = await buildCompactEntityIndex(refs([1]));
    const first = index.get(1);
    index.clearCache();
    expect(index.get(1)).not.toBe(first);
    expect(index.get(1)).toEqual(first);
  });
});

describe('the membership bitset', () => {
  async function asked(index: CompactEntityIndex, calls: number, probe: number): Promise<void> {
    for (let i = 0; i < calls; i++) index.has(probe);
  }

  // Built from columns: 4,194,304 records allow a largest id of 64 × 4,194,304 = 268,435,456.
  function ids(count: number, last: number): Uint32Array {
    const column = new Uint32Array(count + 1);
    for (let i = 0; i < count; i++) column[i] = i + 1;
    column[count] = last;
    return column;
  }
  test.each([
    { name: 'dense ids', ids: Uint32Array.of(1, 2, 3, 64, 65, 255), bitset: true },
    { name: 'the largest id at 64 × the records', ids: Uint32Array.of(1, 128), bitset: true },
    { name: 'the largest id above 64 × the records', ids: Uint32Array.of(1, 129), bitset: false },
    { name: 'the largest id at 268,435,456', ids: ids(4_194_303, 268_435_456), bitset: true },
    { name: 'the largest id above 268,435,456', ids: ids(4_194_303, 268_435_457), bitset: false },
  ])(
    '$name: bitset $bitset from the 256th call, same answers either way',
    async ({ ids, bitset }) => {
      const n = ids.length;
      const index = new CompactEntityIndex({
        ids,
        byteOffsets: new Uint32Array(n),
        byteLengths: new Uint32Array(n),
        typeIndices: new Uint16Array(n),
        types: ['IFCX'],
      });
      const max = index.maxExpressId;
      const probes = [
        0,
        1,
        2,
        3,
        4,
        63,
        64,
        65,
        66,
        128,
        129,
        254,
        255,
        256,
        max - 1,
        max,
        max + 1,
        -1,
        1.5,
      ];
      const expected = probes.map((p) => ids.includes(p));
      await asked(index, 254, 0);
      expect(index.usesBitset).toBe(false);
      index.has(0); // the 255th call
      expect(index.usesBitset).toBe(false);
      index.has(0); // the 256th
      expect(index.usesBitset).toBe(bitset);
      expect(probes.map((p) => index.has(p))).toEqual(expected);
    },
  );

  test('an allocation that fails leaves has on binary search for good', async () => {
    const index = await buildCompactEntityIndex(refs([1, 2, 3]));
    const Real = Uint32Array;
    vi.stubGlobal(
      'Uint32Array',
      new Proxy(Real, {
        construct() {
          throw new RangeError('Array buffer allocation failed');
        },
      }),
    );
    try {
      await asked(index, 256, 2);
    } finally {
      vi.unstubAllGlobals();
    }
    await asked(index, 300, 2);
    expect(index.usesBitset).toBe(false);
    expect([index.has(2), index.has(4)]).toEqual([true, false]);
  });
});

describe('building', () => {
  test.each([
    { name: 'a negative offset', bad: ref(1, 'IFCX', -1, 5) },
    { name: 'an offset above u32', bad: ref(1, 'IFCX', 4_294_967_296, 5) },
    { name: 'a fractional length', bad: ref(1, 'IFCX', 0, 2.5) },
    { name: 'a length above u32', bad: ref(1, 'IFCX', 0, 4_294_967_296) },
  ])('$name stops the build', async ({ bad }) => {
    await expect(buildCompactEntityIndex([ref(0), bad])).rejects.toThrow(COMPACT_INDEX_RANGE_ERROR);
    expect(COMPACT_INDEX_RANGE_ERROR).toBe(
      'Compact entity index byte offset/length must fit uint32',
    );
  });

  test('the largest offset and length u32 holds are taken', async () => {
    const index = await buildCompactEntityIndex([ref(1, 'IFCX', 4_294_967_295, 4_294_967_295)]);
    expect(index.getByteRange(1)).toEqual({ byteOffset: 4_294_967_295, byteLength: 4_294_967_295 });
  });

  test('the ascending check gives the event loop a turn once 50 ms have passed', async () => {
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 1));
    const timer = vi.spyOn(globalThis, 'setTimeout');
    // 1 ms per look at the clock, and the clock is looked at every 8,192 references: 50 ms pass
    // only with many looks, so a long input yields and a short one does not.
    await buildCompactEntityIndex(refs(Array.from({ length: 8_191 }, (_, i) => i)));
    expect(timer).not.toHaveBeenCalled();
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 30));
    await buildCompactEntityIndex(refs(Array.from({ length: 8_192 * 4 }, (_, i) => i)));
    expect(timer.mock.calls.filter(([, delay]) => delay === 0).length).toBeGreaterThan(0);
  });

  test('columns, type numbering and the memory estimate', async () => {
    const index = await buildCompactEntityIndex([
      ref(3, 'IFCSLAB', 30, 3),
      ref(1, 'IFCWALL', 10, 1),
      ref(2, 'IFCSLAB', 20, 2),
    ]);
    const columns = index.getColumns();
    expect(columns.ids).toEqual(Uint32Array.of(1, 2, 3));
    expect(columns.byteOffsets).toEqual(Uint32Array.of(10, 20, 30));
    expect(columns.byteLengths).toEqual(Uint32Array.of(1, 2, 3));
    // Numbered in order of first appearance (after the sort by id).
    expect(columns.types).toEqual(['IFCWALL', 'IFCSLAB']);
    expect(columns.typeIndices).toEqual(Uint16Array.of(0, 1, 1));
    columns.types.push('IFCMUTATED');
    expect(index.getColumns().types).toEqual(['IFCWALL', 'IFCSLAB']);
    // 3 × (4 + 4 + 4 + 2) bytes of columns and 2 × 14 characters.
    expect(index.estimateMemoryBytes()).toBe(42 + 28);
  });

  test('more than 65,536 distinct types still number correctly', async () => {
    const many = Array.from({ length: 70_000 }, (_, i) => ref(i + 1, `IFCT${i}`));
    const index = await buildCompactEntityIndex(many);
    expect([index.getType(1), index.getType(65_537), index.getType(70_000)]).toEqual([
      'IFCT0',
      'IFCT65536',
      'IFCT69999',
    ]);
  });
});
