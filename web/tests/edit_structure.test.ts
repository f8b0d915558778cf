// The edit store's structural writes over one model's records: elements combined into a new
// assembly and exploded out of it again, a part promoted, and a material assigned, each read
// back from the records as the overlay leaves them.

import { afterEach, describe, expect, test } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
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

// Storey #38 holds walls #40 and #41 through #100; #200 gives #40 the material "Brick" (#300);
// "Concrete" (#301) is free. The model sits at offset 1000.
function model(id = 'm1', offset = 1000): PageModel {
  const store: ModelStore = fixtureStore({
    entities: [
      { id: 38, type: 'IfcBuildingStorey', attrs: ['s', OH] },
      { id: 40, type: 'IfcWall', geometry: true, attrs: ['a', OH, 'South'] },
      { id: 41, type: 'IfcWall', geometry: true, attrs: ['b', OH, 'North'] },
      {
        id: 100,
        type: 'IfcRelContainedInSpatialStructure',
        attrs: ['r', OH, null, null, [40, 41], 38],
      },
      { id: 200, type: 'IfcRelAssociatesMaterial', attrs: ['m', OH, null, null, [40], 300] },
      { id: 300, type: 'IfcMaterial', attrs: ['Brick', null, null] },
      { id: 301, type: 'IfcMaterial', attrs: ['Concrete', null, null] },
    ],
    edges: [
      { from: 38, kind: RelationshipType.ContainsElements, rel: 100, to: [40, 41] },
      { from: 300, kind: RelationshipType.AssociatesMaterial, rel: 200, to: [40] },
    ],
  });
  const data = new EntityListStore('IFC4', []);
  Object.assign(data, { modelStore: () => store });
  return pageModel({ id, offset, maxExpressId: 400, store: data });
}

// A refused write fails the test with its reason.
function storeOf(models: PageModel[]): PageEditStore {
  const s = new PageEditStore({
    models: () => models,
    notify: (t) => {
      throw new Error(t);
    },
  });
  cleanups.push(() => s.dispose());
  return s;
}

test('combining makes an assembly in the container and moves the elements under it', () => {
  const store = storeOf([model()]);
  const asm = store.combineIntoAssembly([1040, 1041], 'Frame')!;
  expect(asm).toBe(1401);
  const view = store.viewOf('m1')!;
  const created = view.readNewEntity(401)!;
  expect(created.type).toBe('IfcElementAssembly');
  expect(created.attributes[0]).toMatch(/^[0-3][0-9A-Za-z_$]{21}$/);
  expect(created.attributes.slice(1, 3)).toEqual([OH, 'Frame']);
  // The walls leave the storey, the assembly takes their place, and one aggregation holds them.
  expect(view.getPositionalMutationsForEntity(100).get(4)).toBe('(#401)');
  expect(view.readNewEntity(402)).toMatchObject({
    type: 'IfcRelAggregates',
    attributes: [expect.any(String), OH, null, null, '#401', ['#40', '#41']],
  });
  expect([store.reparentParent(1040), store.reparentParent(1401)]).toEqual([1401, 1038]);
  expect(store.extraChildren(1401).sort()).toEqual([1040, 1041]);
  expect(store.createdNode(1401)).toEqual({ name: 'Frame', kind: 'assembly' });
  expect([store.nameOf(1401), store.typeOf(1401)]).toEqual(['Frame', 'IfcElementAssembly']);
  expect(store.undoDepth.peek()).toBe(1);
  store.undo();
  expect([store.createdNode(1401), store.reparentParent(1040)]).toEqual([null, null]);
  expect(store.viewOf('m1')!.hasChanges()).toBe(false);
});

test('combining is refused across models and for fewer than two elements', () => {
  const store = storeOf([model(), model('m2', 5000)]);
  expect(store.combineIntoAssembly([1040, 5041])).toBeNull();
  expect(store.combineIntoAssembly([1040])).toBeNull();
  expect(store.undoDepth.peek()).toBe(0);
});

test('exploding gives the parts back to the container and removes the empty assembly', () => {
  const store = storeOf([model()]);
  const asm = store.combineIntoAssembly([1040, 1041])!;
  expect(store.explodeAssemblies([asm, 99_999_999])).toEqual({
    assemblies: 1,
    parts: 2,
    removed: 1,
    skipped: 1,
  });
  const view = store.viewOf('m1')!;
  expect(view.getPositionalMutationsForEntity(100).get(4)).toBe('(#40,#41)');
  expect(store.isDeleted(asm)).toBe(true);
  expect([store.reparentParent(1040), store.createdNode(asm)]).toEqual([1038, null]);
});

test('a promoted part goes to its assembly\u2019s parent alone', () => {
  const store = storeOf([model()]);
  const asm = store.combineIntoAssembly([1040, 1041])!;
  expect(store.promoteChild(1041)).toBe(true);
  const view = store.viewOf('m1')!;
  expect(view.getPositionalMutationsForEntity(402).get(5)).toBe('(#40)');
  expect(view.getPositionalMutationsForEntity(100).get(4)).toBe('(#401,#41)');
  expect([store.reparentParent(1041), store.reparentParent(1040)]).toEqual([1038, asm]);
  expect(store.promoteChild(1038)).toBe(false);
});

test('assigning a material replaces what held the element, then rewrites its own record', () => {
  const store = storeOf([model()]);
  expect(store.assignableMaterials('m1')).toEqual([
    { id: 300, label: 'Brick' },
    { id: 301, label: 'Concrete' },
  ]);
  expect(store.assignMaterial(1040, 301)).toBe(true);
  const view = store.viewOf('m1')!;
  // The old relationship held only this wall: it goes.
  expect(view.isDeleted(200)).toBe(true);
  expect(view.readNewEntity(401)).toMatchObject({
    type: 'IfcRelAssociatesMaterial',
    attributes: [expect.any(String), OH, null, null, ['#40'], '#301'],
  });
  expect([store.assignedMaterialDef(1040), store.materialReassigned(1040)]).toEqual([301, true]);
  expect(store.materialNamesOverride(1040)).toEqual(['Concrete']);
  store.assignMaterial(1040, 300);
  expect(view.getPositionalMutationsForEntity(401).get(5)).toBe('#300');
  expect(view.getNewEntityCount()).toBe(1);
  expect(store.materialNamesOverride(1040)).toEqual(['Brick']);
});

describe('a placement shift written into the records', () => {
  // #10 is the top placement (at #12 = (1, 2, 3), default axes); #20 hangs under it.
  function placed(extra: { id: number; type: string; attrs: unknown[] }[] = []): PageModel {
    const store = fixtureStore({
      entities: [
        { id: 10, type: 'IfcLocalPlacement', attrs: [null, 11] },
        { id: 11, type: 'IfcAxis2Placement3D', attrs: [12, null, null] },
        { id: 12, type: 'IfcCartesianPoint', attrs: [[1, 2, 3]] },
        { id: 20, type: 'IfcLocalPlacement', attrs: [10, 11] },
        ...extra,
      ],
    });
    const data = new EntityListStore('IFC4', []);
    Object.assign(data, { modelStore: () => store });
    return pageModel({ id: 'm1', offset: 1000, maxExpressId: 400, store: data });
  }
  const shift = { tx: 10, ty: 0, tz: 0, rx: 0, ry: 0, rz: 90 };

  test('the top placement gets new axes: the shift after the placement it had', () => {
    const store = storeOf([placed()]);
    expect(store.writePlacementShift('m1', shift)).toBe(true);
    const view = store.viewOf('m1')!;
    // Rotated 90° about Z, (1, 2, 3) is (-2, 1, 3); moved by 10 along X, (8, 1, 3).
    expect(view.readNewEntities().map((e) => [e.expressId, e.type, e.attributes])).toEqual([
      [401, 'IfcCartesianPoint', [[8, 1, 3]]],
      [402, 'IfcDirection', [[0, 0, 1]]],
      [403, 'IfcDirection', [[0, 1, 0]]],
      [404, 'IfcAxis2Placement3D', ['#401', '#402', '#403']],
    ]);
    expect(view.getPositionalMutationsForEntity(10).get(1)).toBe('#404');
    // The placement under it moves with it and is left alone.
    expect(view.getPositionalMutationsForEntity(20).size).toBe(0);
  });

  test('a model without placements gets one on its site; an unreadable one is refused', () => {
    const noPlacement = fixtureStore({ entities: [{ id: 3, type: 'IfcSite', attrs: [] }] });
    const data = new EntityListStore('IFC4', []);
    Object.assign(data, { modelStore: () => noPlacement });
    const bare = storeOf([pageModel({ id: 'm1', offset: 0, maxExpressId: 50, store: data })]);
    expect(bare.writePlacementShift('m1', shift)).toBe(true);
    const view = bare.viewOf('m1')!;
    expect(view.readNewEntity(55)).toMatchObject({
      type: 'IfcLocalPlacement',
      attributes: [null, '#54'],
    });
    expect(view.getPositionalMutationsForEntity(3).get(5)).toBe('#55');

    const notices: string[] = [];
    const broken = new PageEditStore({
      models: () => [placed([{ id: 12, type: 'IfcCartesianPoint', attrs: ['x'] }])],
      notify: (t) => notices.push(t),
    });
    cleanups.push(() => broken.dispose());
    expect(broken.writePlacementShift('m1', shift)).toBe(false);
    expect(notices).toEqual(['Cannot shift model: IFC placement entity #12 is unreadable']);
  });
});
