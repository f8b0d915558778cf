// Baking an assembly into one element: the parts' triangles welded, turned into model
// coordinates, and written as the element's own body in one transaction that a failure leaves
// empty.

import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  BAKE_DEFAULT_COLOR,
  areaWeightedNormals,
  mergeBakePieces,
  toModelPoints,
} from '../src/data/edit/bake';
import { PageEditStore } from '../src/data/edit/edit_store';
import { StoreEditor } from '../src/data/edit/store_editor';
import { stepIntegerValue } from '../src/data/export/step_exporter';
import { RelationshipType, type ModelStore } from '../src/data/model_store';
import type { PageModel } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import { fixtureStore } from './model_fixture';
import { pageModel } from './page_model';

const cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
});

const OH = 5;

// Assembly #50 aggregates plates #51 and #52 through #90; #7 is the model's body context.
function model(schema: string, parts = [51, 52]): PageModel {
  const store: ModelStore = fixtureStore({
    schema,
    entities: [
      { id: 7, type: 'IfcGeometricRepresentationContext', attrs: [null, 'Model', 3] },
      { id: 50, type: 'IfcElementAssembly', attrs: ['asm', OH, 'Frame'] },
      { id: 51, type: 'IfcPlate', geometry: true, attrs: ['p1', OH] },
      { id: 52, type: 'IfcPlate', geometry: true, attrs: ['p2', OH] },
      { id: 90, type: 'IfcRelAggregates', attrs: ['r', OH, null, null, 50, parts] },
    ],
    edges: parts.length
      ? [{ from: 50, kind: RelationshipType.Aggregates, rel: 90, to: parts }]
      : [],
  });
  const data = new EntityListStore(schema, []);
  Object.assign(data, { modelStore: () => store });
  return pageModel({ id: 'm1', offset: 1000, maxExpressId: 100, store: data });
}

function storeOf(m: PageModel): PageEditStore {
  const s = new PageEditStore({
    models: () => [m],
    notify: (t) => {
      throw new Error(t);
    },
  });
  cleanups.push(() => s.dispose());
  return s;
}

// Two triangles of a unit square, as two pieces that share an edge a hair apart.
const square = (): { positions: number[]; indices: number[] }[] => [
  { positions: [0, 0, 0, 1, 0, 0, 1, 0, 1], indices: [0, 1, 2] },
  { positions: [0, 0, 0, 1.00004, 0, 1.00003, 0, 0, 1], indices: [0, 1, 2] },
];
const POINTS: [number, number, number][] = [
  [0, 0, 0],
  [1, 0, 0],
  [1, 1, 0],
  [0, 1, 0],
];
const TRIANGLES = [0, 1, 2, 0, 2, 3];

describe('merging the parts', () => {
  test('welds within 0.1 mm and keeps the first colour', () => {
    const pieces = square();
    const merged = mergeBakePieces(
      [
        { ...pieces[0]!, color: [1, 0, 0, 1] },
        { ...pieces[1]!, origin: [0, 0, 0] },
      ],
      new Set(),
    )!;
    expect(merged.positions.length / 3).toBe(4);
    expect([...merged.indices]).toEqual([0, 1, 2, 0, 2, 3]);
    expect(merged.color).toEqual([1, 0, 0, 1]);
    // No two points closer than the weld step.
    for (let a = 0; a < 4; a++)
      for (let b = a + 1; b < 4; b++)
        expect(
          Math.hypot(
            ...[0, 1, 2].map((k) => merged.positions[3 * a + k]! - merged.positions[3 * b + k]!),
          ),
        ).toBeGreaterThan(1e-4);
  });

  test('takes only triangles touching a part, drops degenerate ones, and may find nothing', () => {
    const shared = {
      positions: [0, 0, 0, 1, 0, 0, 1, 0, 1, 5, 5, 5, 6, 5, 5, 6, 5, 6],
      indices: [0, 1, 2, 3, 4, 5, 0, 0, 1],
      entityIds: [51, 51, 51, 77, 77, 77],
    };
    const merged = mergeBakePieces([shared], new Set([51]))!;
    expect(merged.positions.length / 3).toBe(3);
    expect(merged.color).toEqual(BAKE_DEFAULT_COLOR);
    expect(mergeBakePieces([shared], new Set([99]))).toBeNull();
  });

  test('model coordinates: shifts added, unit scale divided, Y up turned to Z up', () => {
    const points = toModelPoints(Float64Array.from([1, 2, 3]), {
      originShift: [10, 20, 30],
      rtcOffset: [100, 200, 300],
      unitScale: 0.001,
    });
    // (1+10+100, 2+20+300, 3+30-200) mm, then (x, -z, y).
    expect(points[0]!.map((v) => Math.round(v))).toEqual([111000, 167000, 322000]);
  });

  test('area-weighted normals point along the summed face normals', () => {
    const n = areaWeightedNormals([0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 1, 2]);
    expect([...n.slice(0, 3)]).toEqual([0, 0, 1]);
  });
});

describe('baking in the edit store', () => {
  test.each([
    ['IFC2X3', 'IfcFace', 2, 'SurfaceModel'],
    ['IFC4', 'IfcTriangulatedFaceSet', 1, 'Tessellation'],
  ])(
    '%s writes %s x%d, the class, the placement and the body; the parts go',
    (schema, item, count, rep) => {
      const m = model(schema);
      const store = storeOf(m);
      store.setProperty(1051, 'Pset_Test', 'A', 1, 0);
      expect(store.undoDepth.peek()).toBe(1);
      expect(store.bakeAssembly(1050, 'IfcColumn', POINTS, TRIANGLES)).toBe(true);
      const view = store.viewOf('m1')!;
      const created = view.readNewEntities();
      expect(created.filter((e) => e.type === item)).toHaveLength(count);
      const shapeRep = created.find((e) => e.type === 'IfcShapeRepresentation')!;
      expect(shapeRep.attributes).toEqual(['#7', 'Body', rep, [expect.stringMatching(/^#\d+$/)]]);
      const placement = created.find((e) => e.type === 'IfcLocalPlacement')!;
      const shape = created.find((e) => e.type === 'IfcProductDefinitionShape')!;
      const slots = view.getPositionalMutationsForEntity(50);
      expect([slots.get(5), slots.get(6)]).toEqual([
        `#${placement.expressId}`,
        `#${shape.expressId}`,
      ]);
      expect(view.getEntityTypeMutation(50)?.newType).toBe('IfcColumn');
      expect([90, 51, 52].map((id) => view.isDeleted(id))).toEqual([true, true, true]);
      if (schema === 'IFC4') {
        const faceSet = created.find((e) => e.type === 'IfcTriangulatedFaceSet')!;
        // Written as STEP integers, as the schema's face indices are.
        expect(faceSet.attributes[3]).toEqual(
          [
            [1, 2, 3],
            [1, 3, 4],
          ].map((t) => t.map(stepIntegerValue)),
        );
      }
      // A bake cannot be undone: the history before it goes too.
      expect([store.undoDepth.peek(), store.undo()]).toEqual([0, false]);
    },
  );

  test('an element without parts is refused and nothing changes', () => {
    const store = storeOf(model('IFC4', []));
    expect(store.bakeAssembly(1050, 'IfcColumn', POINTS, TRIANGLES)).toBe(false);
    expect(store.viewOf('m1')!.hasChanges()).toBe(false);
    expect(store.assemblyParts(1050)).toEqual([]);
  });

  test('a failure after the first entity leaves the overlay empty', () => {
    const store = storeOf(model('IFC4'));
    expect(store.assemblyParts(1050)).toEqual([1051, 1052]);
    const real = StoreEditor.prototype.addEntity;
    let calls = 0;
    const spy = vi.spyOn(StoreEditor.prototype, 'addEntity').mockImplementation(function (
      this: StoreEditor,
      ...args
    ) {
      if (++calls === 2) throw new Error('disk full');
      return real.apply(this, args);
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(store.bakeAssembly(1050, 'IfcColumn', POINTS, TRIANGLES)).toBe(false);
    spy.mockRestore();
    expect(warn).toHaveBeenCalledWith(
      '[bake] failed to build overlay entities:',
      expect.any(Error),
    );
    warn.mockRestore();
    const view = store.viewOf('m1')!;
    expect([view.getNewEntityCount(), view.hasChanges(), view.isDeleted(51)]).toEqual([
      0,
      false,
      false,
    ]);
  });
});
