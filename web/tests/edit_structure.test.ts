// The edit store's structural writes over one model's records: elements combined into a new
// assembly and exploded out of it again, a part promoted, and a material assigned, each read
// back from the records as the overlay leaves them.

import { afterEach, expect, test } from 'vitest';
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
