import { signal } from '@preact/signals';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { packColors, unpackColors, type Rgba } from '../src/data/sync/colors';
import { restrictToModels } from '../src/data/sync/filter_result';
import { GeometryIndex, parseElementTable, yUpBox } from '../src/data/sync/geometry_index';
import { toRendererAxes } from '../src/data/sync/clash_bridge';
import type { PageModel } from '../src/data/sync/models';
import { settle } from './fake_bridge';
import { pageModel } from './page_model';

afterEach(() => {
  vi.restoreAllMocks();
});

interface Row {
  id: number;
  triangles: number;
  min: [number, number, number];
  max: [number, number, number];
}

function table(rows: Row[], origin = [0, 0, 0], version = 1, n = rows.length, bytes?: number) {
  const buf = new ArrayBuffer(bytes ?? 32 + rows.length * 32);
  const v = new DataView(buf);
  v.setUint32(0, version, true);
  v.setUint32(4, n, true);
  origin.forEach((o, i) => v.setFloat64(8 + i * 8, o, true));
  rows.forEach((r, i) => {
    const at = 32 + i * 32;
    v.setUint32(at, r.id, true);
    v.setUint32(at + 4, r.triangles, true);
    [...r.min, ...r.max].forEach((x, k) => v.setFloat32(at + 8 + k * 4, x, true));
  });
  return buf;
}

describe('the element geometry table', () => {
  test.each([
    ['version 2', table([], [0, 0, 0], 2), 'unexpected element geometry table'],
    ['shorter than its header', new ArrayBuffer(31), 'unexpected element geometry table'],
    ['not binary', null, 'unexpected element geometry table'],
    ['n = 3 in 100 bytes', table([], [0, 0, 0], 1, 3, 100), 'truncated element geometry table'],
  ])('%s is refused', (_name, bytes, error) => {
    expect(parseElementTable(bytes)).toEqual({ error });
  });

  test('records are read in order, with the origin', () => {
    const parsed = parseElementTable(
      table([{ id: 7, triangles: 12, min: [1, 2, 3], max: [4, 5, 6] }], [100, 200, 300]),
    );
    if ('error' in parsed) throw new Error(parsed.error);
    expect([...parsed.table.ids]).toEqual([7]);
    expect([...parsed.table.triangles]).toEqual([12]);
    expect([...parsed.table.boxes]).toEqual([1, 2, 3, 4, 5, 6]);
    expect(parsed.table.origin).toEqual([100, 200, 300]);
  });

  test('a view into a larger buffer is read from its own start', () => {
    const inner = table([{ id: 3, triangles: 1, min: [0, 0, 0], max: [1, 1, 1] }]);
    const outer = new Uint8Array(inner.byteLength + 8);
    outer.set(new Uint8Array(inner), 8);
    const parsed = parseElementTable(outer.subarray(8));
    expect('table' in parsed && [...parsed.table.ids]).toEqual([3]);
  });

  test('a z-up box becomes y-up with y and z swapped and y negated', () => {
    expect(yUpBox([1, 2, 3], [4, 5, 6])).toEqual({ min: [1, 3, -5], max: [4, 6, -2] });
  });
});

function model(over: Partial<PageModel> = {}): PageModel {
  return pageModel({ name: 'a', meshIds: new Set([5]), offset: 1000, maxExpressId: 99, ...over });
}

describe('the geometry index', () => {
  test('a table replaces the mesh ids and gives bounds, world coordinates and triangles', async () => {
    const models = signal([model()]);
    const fetch = vi.fn(async () =>
      table(
        [
          { id: 7, triangles: 12, min: [0, 0, 0], max: [2, 4, 6] },
          { id: 8, triangles: 3, min: [1, 1, 1], max: [1, 1, 1] },
        ],
        [10, 20, 30],
      ),
    );
    const index = new GeometryIndex(models, fetch);
    index.accept([{ id: 1, state: 'ready', path: '/m/a.ifc', revision: 3 }]);
    expect(index.complete.value).toBe(false);
    await settle();
    expect(fetch).toHaveBeenCalledWith(1);
    expect([...models.value[0]!.meshIds]).toEqual([1007, 1008]);
    expect(models.value[0]!.geometryComplete).toBe(true);
    expect(index.elementBounds(1007)).toEqual({ min: [0, 0, -4], max: [2, 6, -0] });
    expect(index.worldCoordinates(1007)).toEqual({ E: 11, N: 22, Z: 33 });
    expect(index.triangleCount(1008)).toBe(3);
    expect(index.elementBounds(1009)).toBeNull();
    expect(index.modelCoordinates(models.value[0]!)).toMatchObject({
      box: { min: [10, 30, -24], max: [12, 36, -20] },
      origin: [10, 30, -20],
      originShift: [0, 0, 0],
      hasLargeCoordinates: false,
    });

    // Another ready model still pending: no triangle counts for the rules.
    index.accept([
      { id: 1, state: 'ready', path: '/m/a.ifc', revision: 3 },
      { id: 2, state: 'loading', path: '/m/b.ifc', revision: 0 },
    ]);
    expect(index.triangleCount(1008)).toBeNull();
    expect(fetch).toHaveBeenCalledTimes(1);

    // A new revision drops the table and asks again.
    index.accept([{ id: 1, state: 'ready', path: '/m/a.ifc', revision: 4 }]);
    expect(index.elementBounds(1007)).toBeNull();
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  test('a reply for an outdated request is dropped; a failure is logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const replies: ((b: ArrayBuffer) => void)[] = [];
    const index = new GeometryIndex(
      signal([model()]),
      () => new Promise<ArrayBuffer>((r) => replies.push(r)),
    );
    index.accept([{ id: 1, state: 'ready', path: '/m/a.ifc', revision: 1 }]);
    index.accept([{ id: 1, state: 'ready', path: '/m/a.ifc', revision: 2 }]);
    expect(replies).toHaveLength(2);
    replies[1]!(table([{ id: 9, triangles: 1, min: [0, 0, 0], max: [1, 1, 1] }]));
    await settle();
    replies[0]!(table([{ id: 7, triangles: 1, min: [0, 0, 0], max: [1, 1, 1] }]));
    await settle();
    expect(index.elementBounds(1009)).not.toBeNull();
    expect(index.elementBounds(1007)).toBeNull();

    index.accept([{ id: 1, state: 'ready', path: '/m/other.ifc', revision: 2 }]);
    replies[2]!(table([], [0, 0, 0], 2));
    await settle();
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[native-geometry] model 1: element geometry not loaded',
    ]);
  });
});

describe('colours', () => {
  const map = (entries: [number, Rgba][]) => new Map(entries);

  test('colours differing only in alpha make one group', () => {
    expect(
      packColors(
        map([
          [1, [1, 0, 0, 1]],
          [2, [1, 0, 0, 0.2]],
          [3, [0, 0.5, 1, 1]],
        ]),
      ),
    ).toEqual([
      [0xff0000, [1, 2]],
      [0x0080ff, [3]],
    ]);
  });

  test('channels are clamped, an empty map is null, and unpacking is opaque', () => {
    expect(packColors(new Map())).toBeNull();
    expect(packColors(map([[4, [2, -1, Number.NaN, 1]]]))).toEqual([[0xff0000, [4]]]);
    expect(unpackColors([[0x336699, [1, 2]], 'junk', [1, 'x']])).toEqual(
      map([
        [1, [0x33 / 255, 0x66 / 255, 0x99 / 255, 1]],
        [2, [0x33 / 255, 0x66 / 255, 0x99 / 255, 1]],
      ]),
    );
  });
});

describe('filter results and the clash bridge', () => {
  test('a followed result keeps only ids inside loaded models', () => {
    const models = [
      model({ offset: 0, maxExpressId: 10 }),
      model({ offset: 1_000_011, maxExpressId: 5 }),
    ];
    expect(restrictToModels([0, 10, 11, 1_000_011, 1_000_016, 1_000_017], models)).toEqual([
      0, 10, 1_000_011, 1_000_016,
    ]);
  });

  test('page axes go to the renderer as (x, −z, y)', () => {
    expect(toRendererAxes([1, 2, 3])).toEqual([1, -3, 2]);
  });
});
