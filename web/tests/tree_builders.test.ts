import { beforeAll, describe, expect, test, vi } from 'vitest';
import { RelationshipType } from '../src/data/model_store';
import { buildClassTree } from '../src/panels/tree/class_tree';
import {
  classAsLabel,
  elementLabel,
  elevationText,
  expectsGeometry,
  iconOf,
  isTreeElementClass,
  loadTreeSchema,
} from '../src/panels/tree/classes';
import {
  buildAssociationTree,
  buildClassificationTree,
  buildGroupTree,
  buildLayerTree,
  hasLayers,
} from '../src/panels/tree/relations';
import {
  buildSpatialTree,
  containerChain,
  defaultExpansion,
  groupFilesByTag,
} from '../src/panels/tree/spatial';
import type { TreeNode } from '../src/panels/tree/tree_types';
import { fixtureStore, smallHouse } from './model_fixture';
import { expectOpenHouseTree, fakeEdits, openHouse, withSource } from './tree_fixtures';

const A = RelationshipType.Aggregates;
const C = RelationshipType.ContainsElements;

beforeAll(() => loadTreeSchema());

const child = (node: TreeNode, label: string): TreeNode => {
  const found = node.children?.find((c) => c.label === label);
  if (!found) throw new Error(`no child "${label}" under "${node.label}"`);
  return found;
};
const labels = (node: TreeNode) => (node.children ?? []).map((c) => c.label);

describe('the spatial view', () => {
  test('the house sample shows its breakdown as the tree must show it', () => {
    expectOpenHouseTree(openHouse());
    expectOpenHouseTree(openHouse(), 2_000_000);
  });

  test('the house opens to its storey, which shows its elevation and count, collapsed', () => {
    const store = openHouse();
    const expanded = defaultExpansion(store, 0, 'file-m0');
    expect([...expanded].sort()).toEqual(['el-18', 'el-24', 'el-31', 'file-m0']);
    const file = buildSpatialTree(store, 'IfcOpenHouse_IFC4.ifc', expanded, 0, 'file-m0', 'm0');
    expect(file).toMatchObject({ kind: 'File', icon: 'inventory_2', modelId: 'm0', count: 13 });
    const project = child(file, 'IfcOpenHouse');
    const storey = child(child(child(project, 'Site'), 'Building'), 'Building Storey');
    expect(storey).toMatchObject({
      elev: '0.000 m',
      count: 13,
      hasChildren: true,
      icon: 'layers',
      elementId: 38,
    });
    expect(storey.children).toBeUndefined();
  });

  test('the expanded storey lists its 13 elements, the roof its slabs, each window five parts', () => {
    const store = openHouse();
    const expanded = new Set([
      ...defaultExpansion(store, 0, 'file-m0'),
      'el-38',
      'el-188',
      'el-2511',
      'el-2594',
      'el-2667',
      'el-2740',
      'el-2813',
    ]);
    const file = buildSpatialTree(store, 'house', expanded, 0, 'file-m0', 'm0');
    const storey = child(
      child(child(child(file, 'IfcOpenHouse'), 'Site'), 'Building'),
      'Building Storey',
    );
    expect(storey.children).toHaveLength(13);
    expect(labels(child(storey, 'Roof'))).toEqual(['South roof', 'North roof']);
    const windows = storey.children!.filter((c) => c.kind === 'IfcWindow');
    expect(windows).toHaveLength(5);
    for (const w of windows) {
      expect(w).toMatchObject({ label: 'Window', count: 5, leaf: false });
      expect(w.children).toHaveLength(5);
    }
    expect(child(storey, 'South wall')).toMatchObject({
      id: 'el-40',
      classLabel: 'WallStandardCase',
      leaf: true,
      icon: 'square',
    });
  });

  test('a model without a project shows a File row without children', () => {
    const store = fixtureStore({ entities: [{ id: 5, type: 'IfcWall', name: 'Loose' }] });
    const file = buildSpatialTree(store, 'x', new Set(['file-m1']), 0, 'file-m1', 'm1');
    expect(file.hasChildren).toBe(false);
    expect(file.count).toBe(0);
    expect(file.children ?? []).toEqual([]);
  });

  test('an element aggregated into an assembly is listed under the assembly only', () => {
    const store = fixtureStore({
      entities: [
        { id: 1, type: 'IfcProject', name: 'P' },
        { id: 2, type: 'IfcBuildingStorey', name: 'L1' },
        { id: 3, type: 'IfcElementAssembly', name: 'Truss' },
        { id: 4, type: 'IfcBeam', name: 'Chord' },
      ],
      edges: [
        { from: 1, kind: A, rel: 10, to: [2] },
        { from: 2, kind: C, rel: 11, to: [3, 4] },
        { from: 3, kind: A, rel: 12, to: [4] },
      ],
    });
    const file = buildSpatialTree(store, 'x', new Set(['f', 'el-1', 'el-2', 'el-3']), 0, 'f', 'm');
    const storey = child(child(file, 'P'), 'L1');
    expect(labels(storey)).toEqual(['Truss']);
    expect(labels(child(storey, 'Truss'))).toEqual(['Chord']);
  });

  test('edits: a deleted element leaves every view, a renamed or retyped one shows the change', () => {
    const store = smallHouse();
    const offset = 1000;
    const edits = fakeEdits({
      deleted: [offset + 11],
      names: { [offset + 10]: 'Renamed wall' },
      types: { [offset + 10]: 'IfcCurtainWall' },
    });
    const expanded = new Set(['f', 'el-1001', 'el-1002', 'el-1003', 'el-1004']);
    const file = buildSpatialTree(store, 'x', expanded, offset, 'f', 'm', edits);
    const storey = child(child(child(child(file, 'House'), 'Site'), 'Building'), 'Ground');
    expect(labels(storey)).toEqual(['Renamed wall', 'Roof']);
    expect(child(storey, 'Renamed wall')).toMatchObject({
      kind: 'IfcCurtainWall',
      classLabel: 'CurtainWall',
    });
    expect(storey.count).toBe(2);
    const classes = buildClassTree([{ store, offset }], edits);
    const ids = (n: TreeNode): string[] => [n.id, ...(n.children ?? []).flatMap(ids)];
    expect(ids(classes)).not.toContain('el-1011');
    expect(labels(child(classes, 'CurtainWall'))).toEqual(['Renamed wall']);
  });

  test('an element an edit moved away leaves its container; the new parent lists it', () => {
    const store = smallHouse();
    const edits = fakeEdits({ movedAway: [11], extra: { 20: [11] } });
    const file = buildSpatialTree(
      store,
      'x',
      new Set(['f', 'el-1', 'el-2', 'el-3', 'el-4', 'el-20']),
      0,
      'f',
      'm',
      edits,
    );
    const storey = child(child(child(child(file, 'House'), 'Site'), 'Building'), 'Ground');
    expect(labels(storey)).toEqual(['South wall', 'Roof']);
    expect(labels(child(storey, 'Roof'))).toEqual(['South roof', 'North roof', 'North wall']);
  });

  test('counts: direct non-spatial children plus the spatial children, cycles counted 0', () => {
    const store = fixtureStore({
      entities: [
        { id: 1, type: 'IfcProject', name: 'P' },
        { id: 2, type: 'IfcBuilding', name: 'B' },
        { id: 3, type: 'IfcBuildingStorey', name: 'L1' },
        { id: 4, type: 'IfcBuildingStorey', name: 'L2' },
        { id: 5, type: 'IfcSpace', name: 'Room' },
        { id: 10, type: 'IfcWall' },
        { id: 11, type: 'IfcWall' },
        { id: 12, type: 'IfcSlab' },
        { id: 13, type: 'IfcFurniture' },
        { id: 14, type: 'IfcColumn' },
      ],
      edges: [
        { from: 1, kind: A, rel: 20, to: [2] },
        { from: 2, kind: A, rel: 21, to: [3, 4] },
        { from: 2, kind: C, rel: 22, to: [14] },
        { from: 3, kind: C, rel: 23, to: [10, 11] },
        { from: 4, kind: C, rel: 24, to: [12] },
        { from: 4, kind: A, rel: 25, to: [5] },
        { from: 5, kind: C, rel: 26, to: [13] },
        // A cycle back to the building.
        { from: 5, kind: A, rel: 27, to: [2] },
      ],
    });
    const file = buildSpatialTree(store, 'x', new Set(['f', 'el-1', 'el-2']), 0, 'f', 'm');
    const building = child(child(file, 'P'), 'B');
    expect(file.count).toBe(5);
    expect(building.count).toBe(5);
    expect(child(building, 'L1').count).toBe(2);
    expect(child(building, 'L2').count).toBe(2);
  });

  test('aggregations that loop or name a node twice list each node once, under its first parent', () => {
    // P → Site → B → L1 (walls 10, 11), the file's own breakdown; each case adds edges to it.
    const entities = [
      { id: 1, type: 'IfcProject', name: 'P' },
      { id: 2, type: 'IfcSite', name: 'Site' },
      { id: 3, type: 'IfcBuilding', name: 'B' },
      { id: 4, type: 'IfcBuildingStorey', name: 'L1' },
      { id: 10, type: 'IfcWall', name: 'W1' },
      { id: 11, type: 'IfcWall', name: 'W2' },
    ];
    const base = [
      { from: 1, kind: A, rel: 20, to: [2] },
      { from: 2, kind: A, rel: 21, to: [3] },
      { from: 3, kind: A, rel: 22, to: [4] },
      { from: 4, kind: C, rel: 23, to: [10, 11] },
    ];
    const whole = ['P', 'P/Site', 'P/Site/B', 'P/Site/B/L1', 'P/Site/B/L1/W1', 'P/Site/B/L1/W2'];
    const wholeChain = ['f', 'el-1', 'el-2', 'el-3', 'el-4'];
    interface Shown {
      paths: string[];
      siteCount: number;
      chain: string[]; // revealing the second wall
    }
    const asFiled: Shown = { paths: whole, siteCount: 2, chain: wholeChain };
    const cases: { name: string; extra: typeof base; warned: boolean; extraFirst?: Shown }[] = [
      { name: 'no extra edge', extra: [], warned: false },
      {
        name: 'the storey aggregates the building',
        extra: [{ from: 4, kind: A, rel: 30, to: [3] }],
        warned: true,
      },
      {
        name: 'the building aggregates the site',
        extra: [{ from: 3, kind: A, rel: 30, to: [2] }],
        warned: true,
      },
      {
        name: 'the building aggregates itself',
        extra: [{ from: 3, kind: A, rel: 30, to: [3] }],
        warned: true,
      },
      {
        name: 'the storey contains the project',
        extra: [{ from: 4, kind: C, rel: 30, to: [1] }],
        warned: false,
      },
      // Not a loop: the building has a second parent, the project; filed first, it comes first.
      {
        name: 'the project also aggregates the building',
        extra: [{ from: 1, kind: A, rel: 19, to: [3] }],
        warned: false,
        extraFirst: {
          paths: ['P', 'P/B', 'P/B/L1', 'P/B/L1/W1', 'P/B/L1/W2', 'P/Site'],
          siteCount: 0,
          chain: ['f', 'el-1', 'el-3', 'el-4'],
        },
      },
    ];
    // The extra relationship filed after the breakdown, and before it.
    for (const c of cases)
      for (const first of [false, true]) {
        const name = `${c.name}${first ? ', filed first' : ''}`;
        const want = (first && c.extraFirst) || asFiled;
        const edges = first ? [...c.extra, ...base] : [...base, ...c.extra];
        const store = fixtureStore({ entities, edges });
        const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
        const expanded = new Set(['f', ...entities.map((e) => `el-${e.id}`)]);
        const paths: string[] = [];
        const walk = (n: TreeNode, at: string) => {
          for (const k of n.children ?? []) {
            const here = at ? `${at}/${k.label}` : k.label;
            paths.push(here);
            walk(k, here);
          }
        };
        const file = buildSpatialTree(store, 'x', expanded, 0, 'f', 'm');
        walk(file, '');
        expect(paths, name).toEqual(want.paths);
        expect(file.count, name).toBe(2);
        expect(child(child(file, 'P'), 'Site').count, name).toBe(want.siteCount);
        // Said once per model, not at every rebuild.
        buildSpatialTree(store, 'x', expanded, 0, 'f', 'm');
        expect(warn.mock.calls.length, name).toBe(c.warned ? 1 : 0);
        if (c.warned) expect(String(warn.mock.calls[0]![0]), name).toContain('listed once');
        warn.mockRestore();
        // Revealing the second wall opens the nodes the tree shows above it.
        expect(containerChain(store, 11, 0, 'f'), name).toEqual(want.chain);
      }
  });

  test('IFC5 roots: parentless spatial nodes and elements, the file counting each', () => {
    const store = fixtureStore({
      schema: 'IFC5',
      entities: [
        { id: 1, type: 'IfcBuilding', name: 'Hall' },
        { id: 2, type: 'IfcWall', name: 'Inner' },
        { id: 3, type: 'IfcWall', name: 'Free' },
        { id: 4, type: 'IfcPropertySet', name: 'Pset' },
      ],
      edges: [{ from: 1, kind: C, rel: 9, to: [2] }],
    });
    const file = buildSpatialTree(store, 'x', new Set(['f']), 0, 'f', 'm');
    expect(labels(file)).toEqual(['Hall', 'Free']);
    expect(file.count).toBe(2);
  });

  test('the container chain runs from the file to the nearest container', () => {
    expect(containerChain(openHouse(), 2541, 0, 'file-m0')).toEqual([
      'file-m0',
      'el-18',
      'el-24',
      'el-31',
      'el-38',
      'el-2511',
    ]);
  });

  test('files group under their trimmed tag in order of first appearance', () => {
    const file = (id: string, count: number): TreeNode => ({
      id: `file-${id}`,
      label: id,
      icon: 'inventory_2',
      kind: 'File',
      leaf: false,
      hasChildren: true,
      count,
    });
    const top = groupFilesByTag([
      { file: file('a', 3), tag: ' ARC ', meshIds: [1, 2] },
      { file: file('b', 4), tag: '', meshIds: [5] },
      { file: file('c', 5), tag: 'MEP', meshIds: [7] },
      { file: file('d', 6), tag: 'ARC', meshIds: [9] },
    ]);
    expect(top.map((n) => n.id)).toEqual(['tag-ARC', 'file-b', 'tag-MEP']);
    expect(top[0]).toMatchObject({ kind: 'Tag', count: 9, groupIds: [1, 2, 9], icon: 'label' });
    expect(top[0]!.children!.map((n) => n.id)).toEqual(['file-a', 'file-d']);
  });
});

describe('labels and classes', () => {
  test.each([
    ['IfcBuildingElementProxy', '', 'Building Element Proxy', undefined],
    ['IfcWallStandardCase', 'South wall', 'South wall', 'WallStandardCase'],
    ['IfcBuildingStorey', '  ', 'Building Storey', undefined],
    ['IfcSite', '', 'Site', undefined],
  ])('%s named %j shows %j with class %j', (type, name, label, classLabel) => {
    expect(elementLabel(name, type)).toEqual({ label, classLabel });
  });

  test.each([
    [0, '0.000 m'],
    [3.5, '3.500 m'],
    [-0.1234, '-0.123 m'],
    [12.3456, '12.346 m'],
  ])('elevation %d reads %s', (m, text) => {
    expect(elevationText(m)).toBe(text);
  });

  test('icons follow the class table, everything else is "widgets"', () => {
    expect(iconOf('IfcWallStandardCase')).toBe('square');
    expect(iconOf('IFCSTAIRFLIGHT')).toBe('stairs');
    expect(iconOf('IfcBuildingStorey')).toBe('layers');
    expect(iconOf('IfcTendon')).toBe('widgets');
    expect(classAsLabel('IfcFlowTerminal')).toBe('Flow Terminal');
  });

  test('tree elements: IfcElement subtypes, annotations, spaces; by name for unknown schemas', () => {
    const ifc4 = fixtureStore({ entities: [] });
    const ifc5 = fixtureStore({ schema: 'IFC5', entities: [] });
    expect(isTreeElementClass(ifc4, 'IfcWindow')).toBe(true);
    expect(isTreeElementClass(ifc4, 'IfcAnnotation')).toBe(true);
    expect(isTreeElementClass(ifc4, 'IfcSpace')).toBe(true);
    expect(isTreeElementClass(ifc4, 'IfcPropertySet')).toBe(false);
    expect(isTreeElementClass(ifc4, 'IfcBuildingStorey')).toBe(false);
    // A class of a newer schema in an IFC4 model, and any class of an IFC5 model.
    expect(isTreeElementClass(ifc4, 'IfcCourse')).toBe(true);
    expect(isTreeElementClass(ifc5, 'IfcWall')).toBe(true);
    expect(expectsGeometry(ifc4, 'IfcWall')).toBe(true);
    expect(expectsGeometry(ifc4, 'IfcOpeningElement')).toBe(false);
    expect(expectsGeometry(ifc4, 'IfcElementAssembly')).toBe(false);
  });
});

describe('the class view', () => {
  test('classes by count with assemblies last, type groups first by count, leaves as group ids', () => {
    const store = fixtureStore({
      entities: [
        { id: 1, type: 'IfcElementAssembly', name: 'A1' },
        { id: 2, type: 'IfcElementAssembly', name: 'A2' },
        { id: 3, type: 'IfcElementAssembly', name: 'A3' },
        { id: 4, type: 'IfcBeam', name: 'B1' },
        { id: 5, type: 'IfcBeam', name: 'B2', objectType: 'HEA' },
        { id: 6, type: 'IfcColumn', name: 'C1', objectType: 'X' },
        { id: 7, type: 'IfcColumn', name: 'C2', objectType: 'Y' },
        { id: 8, type: 'IfcColumn', name: 'C3', objectType: 'Y' },
        { id: 9, type: 'IfcColumn', name: 'C4' },
      ],
      edges: [{ from: 1, kind: A, rel: 20, to: [4] }],
    });
    const root = buildClassTree([{ store, offset: 100 }]);
    expect(root.id).toBe('classroot');
    expect(root.count).toBe(3);
    expect(root.children!.map((c) => [c.label, c.count])).toEqual([
      ['Column', 4],
      ['Beam', 2],
      ['ElementAssembly', 3],
    ]);
    const column = root.children![0]!;
    expect(column.children!.map((c) => c.label)).toEqual(['Y', 'X', 'C4']);
    expect(column.children![0]).toMatchObject({
      id: 'cls-IfcColumn-typ-Y',
      kind: 'TypeGroup',
      count: 2,
      groupIds: [107, 108],
    });
    const assemblies = root.children![2]!;
    expect(assemblies.children![0]).toMatchObject({ id: 'el-101', count: 1, leaf: false });
    expect(assemblies.children![0]!.children![0]!.id).toBe('el-101-el-104');
    expect(assemblies.groupIds).toEqual([104, 102, 103]);
  });
});

describe('relationship views', () => {
  const shape = () =>
    withSource(
      fixtureStore({
        entities: [
          { id: 10, type: 'IfcWall', name: 'W1' },
          { id: 11, type: 'IfcWall', name: 'W2', attrs: ['g', null, 'W2', null, null, null, 40] },
          { id: 12, type: 'IfcSlab', name: 'S1', attrs: ['g', null, 'S1', null, null, null, 41] },
          {
            id: 20,
            type: 'IfcRelAssociatesDocument',
            attrs: ['g', null, null, null, [10, 11], 21],
          },
          { id: 21, type: 'IfcDocumentReference', attrs: ['http://x', 'D-1', null] },
          { id: 22, type: 'IfcRelAssociatesDocument', attrs: ['g', null, null, null, [12], 23] },
          {
            id: 23,
            type: 'IfcDocumentInformation',
            attrs: ['DOC-7', 'Spec book', null, null, null, null, null, 'C'],
          },
          { id: 24, type: 'IfcRelAssociatesDocument', attrs: ['g', null, null, null, [], 21] },
          { id: 25, type: 'IfcRelAssociatesApproval', attrs: ['g', null, null, null, [10], 26] },
          { id: 26, type: 'IfcApproval', attrs: ['A-1', 'Fire check', null, null, 'Approved'] },
          {
            id: 30,
            type: 'IfcRelAssignsToGroup',
            attrs: ['g', null, null, null, [10, 12], null, 31],
          },
          { id: 31, type: 'IfcZone', name: '', attrs: ['g', null, null] },
          { id: 40, type: 'IfcProductDefinitionShape', attrs: [null, null, [42]] },
          { id: 41, type: 'IfcProductDefinitionShape', attrs: [null, null, [43]] },
          { id: 42, type: 'IfcShapeRepresentation', attrs: [] },
          { id: 43, type: 'IfcShapeRepresentation', attrs: [] },
          { id: 50, type: 'IfcPresentationLayerAssignment', attrs: ['Walls', null, [42]] },
          { id: 51, type: 'IfcPresentationLayerAssignment', attrs: [null, null, [43]] },
          { id: 52, type: 'IfcPresentationLayerAssignment', attrs: ['Empty', null, [99]] },
          {
            id: 60,
            type: 'IfcRelAssociatesClassification',
            attrs: ['g', null, null, null, [10], 61],
          },
          { id: 61, type: 'IfcClassificationReference', attrs: [null, '21.22', 'Walls', 62] },
          { id: 62, type: 'IfcClassificationReference', attrs: [null, '21', 'Structure', 63] },
          { id: 63, type: 'IfcClassification', attrs: ['src', '1', null, 'NL-SfB'] },
          {
            id: 64,
            type: 'IfcRelAssociatesClassification',
            attrs: ['g', null, null, null, [12], 62],
          },
        ],
      }),
    );

  test('documents and approvals become groups of the elements they are associated with', () => {
    const root = buildAssociationTree([{ store: shape(), offset: 0 }]);
    expect(root.count).toBe(3);
    expect(root.children!.map((c) => c.id)).toEqual(['assoc-documents', 'assoc-approvals']);
    const [docs, approvals] = root.children!;
    expect(docs!.children!.map((d) => [d.id, d.label, d.classLabel, d.elev])).toEqual([
      ['assoc-doc-0-20', 'D-1', 'DocumentReference', undefined],
      ['assoc-doc-0-22', 'Spec book', 'DocumentInformation', 'C'],
    ]);
    expect(docs!.children![0]!.groupIds).toEqual([10, 11]);
    expect(docs!.children![0]!.children![0]!.id).toBe('assoc-doc-0-20-el-10');
    expect(approvals!.children![0]).toMatchObject({ label: 'Fire check', elev: 'Approved' });
  });

  test('an IFC2X3 approval reads its name and status from their IFC2X3 places', () => {
    const store = withSource(
      fixtureStore({
        schema: 'IFC2X3',
        entities: [
          { id: 10, type: 'IfcWall', name: 'W1' },
          { id: 25, type: 'IfcRelAssociatesApproval', attrs: ['g', null, null, null, [10], 26] },
          { id: 26, type: 'IfcApproval', attrs: [null, null, 'Pending', null, null, null, 'A-9'] },
        ],
      }),
    );
    const root = buildAssociationTree([{ store, offset: 0 }]);
    expect(root.children![0]!.children![0]).toMatchObject({ label: 'A-9', elev: 'Pending' });
  });

  test('a store without source bytes lists no associations', () => {
    const root = buildAssociationTree([{ store: smallHouse(), offset: 0 }]);
    expect(root.children).toEqual([]);
  });

  test('groups are labelled by name, else by class', () => {
    const root = buildGroupTree([{ store: shape(), offset: 5 }]);
    expect(root.children![0]).toMatchObject({
      id: 'group-5-30',
      label: 'Zone',
      classLabel: 'Zone',
      icon: 'crop_free',
      elementId: 36,
      groupIds: [15, 17],
    });
  });

  test('layers list the elements whose representations they assign; empty ones drop', () => {
    const store = shape();
    expect(hasLayers(store)).toBe(true);
    expect(hasLayers(smallHouse())).toBe(false);
    const root = buildLayerTree([{ store, offset: 0 }]);
    expect(root.children!.map((c) => [c.label, c.groupIds])).toEqual([
      ['Walls', [11]],
      ['Layer #51', [12]],
    ]);
  });

  test('classifications nest under their sources, counts summing up from the leaves', () => {
    const root = buildClassificationTree([{ store: shape(), offset: 0 }]);
    expect(root.children!.map((c) => c.label)).toEqual(['NL-SfB']);
    const system = root.children![0]!;
    expect(system).toMatchObject({ icon: 'account_tree', count: 2 });
    const structure = system.children![0]!;
    expect(structure).toMatchObject({ label: '21 — Structure', icon: 'label', count: 2 });
    expect(structure.children!.map((c) => c.label)).toEqual(['21.22 — Walls', 'S1']);
    expect(structure.children![0]!.groupIds).toEqual([10]);
  });
});
