// Base quantities from meshes: the measurement (welding, closedness, orientation, cavities), the
// wall rule on a known box, and whole runs over the real edit store (spelling kept, one undo
// step, a model list that changes mid-run, models whose triangles cannot be had).

import { describe, expect, test, vi } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import { QuantityType } from '../src/data/model_store';
import { EntityListStore } from '../src/data/sync/store';
import type { PageModel } from '../src/data/sync/models';
import { computeBaseQuantities, MODEL_CHANGED, type QtoDeps } from '../src/data/quantities/compute';
import { measureMeshes, type QtoMesh } from '../src/data/quantities/measure';
import { qtoRuleFor } from '../src/data/quantities/rules';
import { nativeMeshSource } from '../src/data/quantities/sources';
import { pageModel } from './page_model';

type V = [number, number, number];

// A box from `lo` to `hi` (Y up); `flip` reverses some faces, `inward` all of them.
function box(
  lo: V,
  hi: V,
  opts: { flip?: number[]; drop?: number[]; inward?: boolean } = {},
): QtoMesh {
  const c: V[] = [];
  for (let i = 0; i < 8; i++)
    c.push([i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]]);
  // Outward-wound triangles of the six sides.
  const tris: V[] = [
    [0, 2, 1],
    [1, 2, 3], // z = lo
    [4, 5, 6],
    [5, 7, 6], // z = hi
    [0, 1, 4],
    [1, 5, 4], // y = lo
    [2, 6, 3],
    [3, 6, 7], // y = hi
    [0, 4, 2],
    [2, 4, 6], // x = lo
    [1, 3, 5],
    [3, 7, 5], // x = hi
  ];
  const out: number[] = [];
  tris.forEach((t, i) => {
    if (opts.drop?.includes(i)) return;
    const rev = (opts.flip?.includes(i) ?? false) !== (opts.inward ?? false);
    out.push(...(rev ? [t[0], t[2], t[1]] : t));
  });
  return { positions: c.flat(), indices: out };
}

const near = (v: number | undefined, want: number, rel = 1e-6) =>
  expect(Math.abs((v ?? NaN) - want)).toBeLessThanOrEqual(Math.abs(want) * rel + 1e-9);

describe('measuring meshes', () => {
  test('a box with some faces wound the wrong way is closed and has its volume', () => {
    const m = measureMeshes([box([0, 0, 0], [2, 1, 3], { flip: [0, 5, 9] })])!;
    expect(m.closed).toBe(true);
    near(m.volume!, 6);
    near(m.area, 2 * (2 + 6 + 3));
  });

  test('vertices repeated per face, off by less than the grid, are welded into one closed shell', () => {
    const whole = box([10, 0, 0], [11, 1, 1]);
    const positions: number[] = [];
    const indices: number[] = [];
    for (let t = 0; t < whole.indices.length; t++) {
      const i = whole.indices[t]!;
      // Local to the origin, with a jitter well inside the 1 mm grid.
      const jitter = (t % 3) * 0.0001;
      positions.push(
        whole.positions[3 * i]! - 10 + jitter,
        whole.positions[3 * i + 1]!,
        whole.positions[3 * i + 2]!,
      );
      indices.push(t);
    }
    const m = measureMeshes([{ positions, indices, origin: [10, 0, 0] }])!;
    expect(m.closed).toBe(true);
    expect(m.vertices.length).toBe(8 * 3);
    near(m.volume!, 1, 1e-3);
  });

  test('parts touching face to face stay closed, each its own solid', () => {
    const m = measureMeshes([
      box([0, 0, 0], [1, 1, 1]),
      box([1, 0, 0], [2, 1, 1]),
      box([0, 1, 0], [2, 2, 1]),
    ])!;
    expect(m.closed).toBe(true);
    near(m.volume!, 4);
  });

  test.each([
    ['wound outward', false],
    ['wound inward', true],
  ])('a cavity %s is subtracted', (_label, inward) => {
    const m = measureMeshes([
      box([0, 0, 0], [2, 2, 2]),
      box([0.5, 0.5, 0.5], [1.5, 1.5, 1.5], { inward }),
    ])!;
    expect(m.closed).toBe(true);
    near(m.volume!, 7);
  });

  test('two separate boxes add up, neither is a cavity of the other', () => {
    const m = measureMeshes([box([0, 0, 0], [1, 1, 1]), box([3, 0, 0], [5, 1, 1])])!;
    near(m.volume!, 3);
  });

  test('a missing face makes the mesh open; no usable triangle is no measurement', () => {
    const open = measureMeshes([box([0, 0, 0], [1, 1, 1], { drop: [2, 3] })])!;
    expect(open.closed).toBe(false);
    expect(open.volume).toBeNull();
    expect(
      measureMeshes([{ positions: [0, 0, 0, 1, 0, 0, 2, 0, 0], indices: [0, 1, 2] }]),
    ).toBeNull();
  });
});

const WALL = box([0, 0, 0], [4, 3, 0.2]);

describe('the wall rule', () => {
  test.each([
    ['IFC4', 'NetFootprintArea'],
    ['IFC4X3', 'NetFootPrintArea'],
  ])('a closed 4 x 0.2 x 3 m wall in %s', (schema, footprint) => {
    const values = qtoRuleFor('IfcWallStandardCase')!.values(measureMeshes([WALL])!, schema);
    const got = Object.fromEntries(values.map((v) => [v.name, v.value]));
    expect(Object.keys(got).sort()).toEqual(
      ['Height', 'Length', 'NetSideArea', 'NetVolume', 'Width', footprint].sort(),
    );
    near(got['Height'], 3);
    near(got['Length'], 4);
    near(got['Width'], 0.2);
    near(got['NetSideArea'], 12);
    near(got['NetVolume'], 2.4);
    near(got[footprint], 0.8);
  });

  test('a wall turned in plan measures the same', () => {
    const turned = WALL.positions.length;
    const a = Math.PI / 5;
    const p = [...(WALL.positions as number[])];
    for (let i = 0; i < turned; i += 3) {
      const [x, z] = [p[i]!, p[i + 2]!];
      p[i] = Math.cos(a) * x - Math.sin(a) * z;
      p[i + 2] = Math.sin(a) * x + Math.cos(a) * z;
    }
    const values = qtoRuleFor('IfcWall')!.values(
      measureMeshes([{ ...WALL, positions: p }])!,
      'IFC4',
    );
    const got = Object.fromEntries(values.map((v) => [v.name, v.value]));
    near(got['Length'], 4, 1e-3);
    near(got['Width'], 0.2, 1e-3);
    near(got['NetSideArea'], 12, 1e-3);
  });

  test('classes without a rule, and type objects, get none', () => {
    expect(qtoRuleFor('IfcWallType')).toBeNull();
    expect(qtoRuleFor('IfcFurniture')).toBeNull();
    expect(qtoRuleFor('IFCBEAMSTANDARDCASE')?.set).toBe('Qto_BeamBaseQuantities');
  });
});

// Walls 1 (closed), 2 (open), 3 (no triangles), a furniture 4.
function scene(schema = 'IFC4') {
  const store = new EntityListStore(schema, [
    { expressId: 1, type: 'IfcWall', name: 'closed', globalId: 'a', hasGeometry: true },
    { expressId: 2, type: 'IfcWall', name: 'open', globalId: 'b', hasGeometry: true },
    { expressId: 3, type: 'IfcWall', name: 'none', globalId: 'c', hasGeometry: true },
    { expressId: 4, type: 'IfcFurniture', name: 'chair', globalId: 'd', hasGeometry: true },
  ]);
  const model = pageModel({ id: 'm', store, maxExpressId: 100 });
  const meshes = new Map<number, QtoMesh[]>([
    [1, [WALL]],
    [2, [box([0, 0, 0], [4, 3, 0.2], { drop: [6, 7] })]],
    [4, [box([0, 0, 0], [1, 1, 1])]],
  ]);
  const edits = new PageEditStore({ models: () => [model], notify: () => {} });
  let models: PageModel[] = [model];
  const deps: QtoDeps = {
    models: () => models,
    meshes: async () => meshes,
    store: edits,
    yieldToPage: async () => {},
  };
  return { model, edits, deps, setModels: (m: PageModel[]) => (models = m) };
}

const names = (edits: PageEditStore, id: number) =>
  (edits.quantitiesFor(id) ?? [])
    .flatMap((s) => s.quantities.map((q) => `${s.name}.${q.name}`))
    .sort();

describe('a base-quantity run', () => {
  test('writes the closed wall in full, the open one its Height and Length, as one undo step', async () => {
    const { edits, deps } = scene();
    try {
      const before = edits.undoDepth.peek();
      const out = await computeBaseQuantities([1, 2, 3, 4], false, deps);
      expect(out).toMatchObject({
        ok: true,
        report: { elements: 2, values: 8, classNotSupported: 1, noGeometry: 1, openMesh: 1 },
      });
      expect(names(edits, 2)).toEqual([
        'Qto_WallBaseQuantities.Height',
        'Qto_WallBaseQuantities.Length',
      ]);
      expect(names(edits, 1)).toHaveLength(6);
      expect(edits.quantitiesFor(3)).toBeNull();
      expect(edits.undoDepth.peek()).toBe(before + 1);
      const totals = out.ok ? out.report.totals.get('Qto_WallBaseQuantities')! : null;
      // Heights and widths are not summed; lengths are.
      expect(totals?.has('Height')).toBe(false);
      near(totals?.get('Length'), 8);
      expect(edits.undo()).toBe(true);
      expect(edits.quantitiesFor(1)).toBeNull();
    } finally {
      edits.dispose();
    }
  });

  test('an existing "netvolume" keeps its spelling, and its value unless overwriting', async () => {
    const { edits, deps } = scene();
    try {
      edits.setQuantity(1, 'Qto_WallBaseQuantities', 'netvolume', 9, QuantityType.Volume);
      await computeBaseQuantities([1], false, deps);
      const vol = () =>
        edits.quantitiesFor(1)![0]!.quantities.filter((q) => q.name.toLowerCase() === 'netvolume');
      expect(vol()).toEqual([expect.objectContaining({ name: 'netvolume', value: 9 })]);
      await computeBaseQuantities([1], true, deps);
      expect(vol()).toHaveLength(1);
      expect(vol()[0]!.name).toBe('netvolume');
      near(vol()[0]!.value, 2.4);
    } finally {
      edits.dispose();
    }
  });

  test('a model added mid-run fails the run and writes nothing', async () => {
    const { edits, deps, model, setModels } = scene();
    try {
      const later = pageModel({ id: 'late', offset: 1000 });
      let reads = 0;
      const out = await computeBaseQuantities([1, 2], false, {
        ...deps,
        meshes: async (...a) => {
          setModels([model, later]);
          reads++;
          return deps.meshes(...a);
        },
      });
      expect(reads).toBe(1);
      expect(out).toEqual({ ok: false, error: MODEL_CHANGED });
      expect(edits.quantitiesFor(1)).toBeNull();
    } finally {
      edits.dispose();
    }
  });

  test('a write spread over page tasks is still one undo step; models changing then undo it', async () => {
    const { edits, deps, model, setModels } = scene();
    try {
      // Every clock read is 50 ms later, so the run yields before every element and value.
      let clock = 0;
      let yields = 0;
      const slow = { ...deps, now: () => (clock += 50), yieldToPage: async () => void yields++ };
      const out = await computeBaseQuantities([1, 2], false, slow);
      expect(out).toMatchObject({ ok: true, report: { values: 8 } });
      expect(yields).toBeGreaterThanOrEqual(8);
      expect(edits.undoDepth.peek()).toBe(1);
      expect(edits.undo()).toBe(true);
      expect(edits.quantitiesFor(1)).toBeNull();

      // The models change while the values are being written: none of them stays.
      let n = 0;
      const out2 = await computeBaseQuantities([1, 2], false, {
        ...slow,
        yieldToPage: async () => {
          if (++n === 5) setModels([model, pageModel({ id: 'late', offset: 1000 })]);
        },
      });
      expect(out2).toEqual({ ok: false, error: MODEL_CHANGED });
      expect(edits.quantitiesFor(1) ?? []).toEqual([]);
      expect(edits.quantitiesFor(2) ?? []).toEqual([]);
    } finally {
      edits.dispose();
    }
  });

  test('triangles the desktop cannot give count as no geometry, and no zero is written', async () => {
    const { edits, deps } = scene();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      const failing = nativeMeshSource(async () => {
        throw new Error('model not open');
      });
      const out = await computeBaseQuantities([1, 2, 3], false, { ...deps, meshes: failing });
      expect(out).toMatchObject({ ok: true, report: { values: 0, noGeometry: 3 } });
      expect(edits.undoDepth.peek()).toBe(0);
      expect(edits.quantitiesFor(1)).toBeNull();
    } finally {
      edits.dispose();
    }
  });

  test('the native source asks for the model file and reads the triangles it answers', async () => {
    const fetch = vi.fn(
      async () =>
        new Map([
          [
            1,
            {
              positions: Float32Array.from(WALL.positions as number[]),
              indices: Uint32Array.from(WALL.indices as number[]),
            },
          ],
        ]),
    );
    const { model } = scene();
    const got = await nativeMeshSource(fetch)({ ...model, sourcePath: '/m/w.ifc' }, [1, 2]);
    expect(fetch).toHaveBeenCalledWith({
      path: '/m/w.ifc',
      originShift: [0, 0, 0],
      include: [1, 2],
    });
    expect(got?.get(1)?.[0]?.indices).toHaveLength(36);
  });
});
