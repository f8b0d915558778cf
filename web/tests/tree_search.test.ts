import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { levelIsolation, type ActionContext } from '../src/panels/tree/actions';
import { buildClassTree } from '../src/panels/tree/class_tree';
import { loadTreeSchema } from '../src/panels/tree/classes';
import type { HostModel } from '../src/panels/tree/host';
import { flattenRows, pinnedEntries, ROW_HEIGHT, windowOf } from '../src/panels/tree/rows';
import {
  findGlobalId,
  parseHashId,
  resolveHashId,
  searchSpatial,
  searchTree,
} from '../src/panels/tree/search';
import {
  naturalCompare,
  readSort,
  readSticky,
  SortKeyCache,
  sortChildren,
} from '../src/panels/tree/sort';
import { buildSpatialTree, defaultExpansion, groupFilesByTag } from '../src/panels/tree/spatial';
import { rootNode, type TreeNode } from '../src/panels/tree/tree_types';
import { RelationshipType } from '../src/data/model_store';
import { fixtureStore, smallHouse } from './model_fixture';
import { pageModel } from './page_model';
import { openHouse } from './tree_fixtures';

beforeAll(() => loadTreeSchema());
afterEach(() => window.localStorage.clear());

const A = RelationshipType.Aggregates;
const C = RelationshipType.ContainsElements;

describe('search', () => {
  test('"#12" takes 12 as a global id when it is an element, else the first model listing it', () => {
    // Model a holds 12 only as a property set; model b has element 12.
    const a = fixtureStore({
      entities: [
        { id: 5, type: 'IfcWall', name: 'A wall' },
        { id: 12, type: 'IfcPropertySet', name: 'Pset' },
      ],
    });
    const b = fixtureStore({ entities: [{ id: 12, type: 'IfcDoor', name: 'B door' }] });
    const c = fixtureStore({ entities: [{ id: 12, type: 'IfcWindow', name: 'C window' }] });
    const models = [
      { store: a, offset: 0, fileNodeId: 'file-a' },
      { store: b, offset: 1000, fileNodeId: 'file-b' },
      { store: c, offset: 2000, fileNodeId: 'file-c' },
    ];
    expect(parseHashId('#12')).toBe(12);
    expect(parseHashId('#12a')).toBeNull();
    expect(resolveHashId(models, 12)).toBe(1012);
    expect(searchSpatial(models, '#12').matchedIds).toEqual([1012]);
    // 2012 is a global id of an element of c.
    expect(resolveHashId(models, 2012)).toBe(2012);
    // A global id of a tree element in the first model wins.
    expect(resolveHashId(models, 5)).toBe(5);
    expect(resolveHashId(models, 77)).toBeNull();
  });

  test('the spatial search matches names, classes and GlobalIds, keeping container chains', () => {
    const store = openHouse();
    const models = [{ store, offset: 0, fileNodeId: 'file-m0' }];
    const walls = searchSpatial(models, 'WALL');
    expect(walls.matchedIds).toEqual([40, 221, 268, 281]);
    for (const id of ['file-m0', 'el-18', 'el-24', 'el-31', 'el-38'])
      expect(walls.expand.has(id)).toBe(true);
    expect(searchSpatial(models, 'ifcslab').matchedIds).toEqual([189, 190]);
    // GlobalIds are matched case-sensitively.
    expect(searchSpatial(models, '3g46_wo').matchedIds).toEqual([40]);
    expect(searchSpatial(models, '3G46_WO').matchedIds).toEqual([]);
    expect(findGlobalId(models, '3g46_woBL6sugXeY5_WP6n')).toBe(40);
    // The matches show inside the tree built with the search's expansion.
    const file = buildSpatialTree(store, 'h', walls.expand, 0, 'file-m0', 'm0');
    const rows = flattenRows(rootNode('spatialroot', [file]), {
      expanded: new Set(),
      keep: walls.keep,
    });
    expect(rows.map((r) => r.node.label)).toEqual([
      'h',
      'IfcOpenHouse',
      'Site',
      'Building',
      'Building Storey',
      'South wall',
      'North wall',
      'East wall',
      'West wall',
    ]);
  });

  test("a tagged model's matches show under their tag", () => {
    const store = openHouse();
    const result = searchSpatial([{ store, offset: 0, fileNodeId: 'file-m0' }], 'south');
    const file = buildSpatialTree(store, 'h', result.expand, 0, 'file-m0', 'm0');
    const top = groupFilesByTag([{ file, tag: 'ARC', meshIds: [] }]);
    const rows = flattenRows(rootNode('spatialroot', top), {
      expanded: new Set(),
      keep: result.keep,
    });
    expect(rows.map((r) => r.node.label)).toEqual([
      'ARC',
      'h',
      'IfcOpenHouse',
      'Site',
      'Building',
      'Building Storey',
      'South wall',
      'Roof',
      'South roof',
    ]);
  });

  test('in the class view a part below another element is not a match of its own', () => {
    const store = openHouse();
    const root = buildClassTree([{ store, offset: 0 }]);
    const result = searchTree(root, 'member', null, () => '', true);
    // The top-level members match; the same members under their windows do not.
    expect([...result.matches].every((id) => !id.includes('-el-'))).toBe(true);
    expect(result.matches.size).toBe(4 * 5 + 1);
    const byHash = searchTree(root, '#40', 40, () => '', true);
    expect([...byHash.matches]).toEqual(['el-40']);
    expect(byHash.expand.has('cls-IfcWallStandardCase')).toBe(true);
  });
});

describe('sorting', () => {
  const el = (label: string, id: number, extra: Partial<TreeNode> = {}): TreeNode => ({
    id: `el-${id}`,
    label,
    icon: 'square',
    kind: 'IfcWall',
    leaf: true,
    hasChildren: false,
    elementId: id,
    ...extra,
  });
  const keys = () => new SortKeyCache((gid) => `T${100 - gid}`);

  test('natural number order by name, reversed for Z → A', () => {
    const kids = [el('Wall 10', 1), el('wall 2', 2), el('Wall 1', 3)];
    const names = (list: readonly TreeNode[]) => list.map((n) => n.label);
    expect(names(sortChildren(kids, { key: 'name', dir: 'asc' }, keys()))).toEqual([
      'Wall 1',
      'wall 2',
      'Wall 10',
    ]);
    expect(names(sortChildren(kids, { key: 'name', dir: 'desc' }, keys()))).toEqual([
      'Wall 10',
      'wall 2',
      'Wall 1',
    ]);
    expect(names(sortChildren(kids, { key: 'tag', dir: 'asc' }, keys()))).toEqual([
      'Wall 1',
      'wall 2',
      'Wall 10',
    ]);
    expect(naturalCompare('a9', 'a10')).toBeLessThan(0);
  });

  test('a node whose children include a spatial container keeps its order', () => {
    const kids = [el('Zeta', 1), el('Alpha', 2, { spatial: true, kind: 'IfcSpace' })];
    expect(sortChildren(kids, { key: 'name', dir: 'asc' }, keys())).toBe(kids);
    expect(sortChildren(kids.slice(0, 1), { key: 'name', dir: 'asc' }, keys())).toHaveLength(1);
  });

  test.each([
    [null, { key: 'default', dir: 'asc' }],
    ['{"key":"name","dir":"desc"}', { key: 'name', dir: 'desc' }],
    ['{"key":"size","dir":"desc"}', { key: 'default', dir: 'asc' }],
    ['not json', { key: 'default', dir: 'asc' }],
    ['[1]', { key: 'default', dir: 'asc' }],
  ])('stored sort %j reads as %j', (stored, sort) => {
    if (stored !== null) window.localStorage.setItem('norvel:tree-sort', stored);
    expect(readSort()).toEqual(sort);
  });

  test.each([
    [null, true],
    ['false', false],
    ['true', true],
    ['0', true],
  ])('pinned hierarchy stored %j is %s', (stored, on) => {
    if (stored !== null) window.localStorage.setItem('norvel:tree-sticky-enabled', stored);
    expect(readSticky()).toBe(on);
  });
});

describe('rows', () => {
  const houseRows = () => {
    const store = openHouse();
    const expanded = new Set([...defaultExpansion(store, 0, 'file-m0'), 'el-38']);
    const file = buildSpatialTree(store, 'house.ifc', expanded, 0, 'file-m0', 'm0');
    return { store, rows: flattenRows(rootNode('spatialroot', [file]), { expanded }) };
  };

  test('only rows in view and 8 on either side are rendered, 600 px assumed', () => {
    expect(windowOf(1000, 0, 600)).toEqual({ start: 0, end: 27 });
    expect(windowOf(1000, 100 * ROW_HEIGHT, 600)).toEqual({ start: 92, end: 127 });
    expect(windowOf(10, 0, 600)).toEqual({ start: 0, end: 10 });
  });

  test('the pinned line folds the lone project, site and building into the file entry', () => {
    const { store, rows } = houseRows();
    expect(rows.map((r) => r.depth).slice(0, 6)).toEqual([0, 1, 2, 3, 4, 5]);
    const only = (row: (typeof rows)[number]) =>
      store.getEntitiesByType(row.node.kind).length === 1;
    const pinned = pinnedEntries(rows, 8 * ROW_HEIGHT, only);
    expect(pinned.map((e) => rows[e.index]!.node.label)).toEqual(['house.ifc', 'Building Storey']);
    expect(pinned[0]!.crumbs.map((i) => rows[i]!.node.label)).toEqual([
      'IfcOpenHouse',
      'Site',
      'Building',
    ]);
    // Not folded when the building is not the only one of its class.
    const unfolded = pinnedEntries(rows, 8 * ROW_HEIGHT, (row) => row.node.kind !== 'IfcBuilding');
    expect(unfolded.map((e) => rows[e.index]!.node.label)).toEqual([
      'house.ifc',
      'Building',
      'Building Storey',
    ]);
    expect(pinnedEntries(rows, 0, only)).toEqual([]);
  });

  test('at most five pinned entries, the file first', () => {
    // A chain of nested assemblies nine deep.
    const entities = [{ id: 1, type: 'IfcProject', name: 'P' }];
    const edges = [];
    for (let i = 2; i <= 10; i++) {
      entities.push({ id: i, type: 'IfcElementAssembly', name: `A${i}` });
      edges.push({ from: i - 1, kind: i === 2 ? C : A, rel: 100 + i, to: [i] });
    }
    entities.push({ id: 11, type: 'IfcBeam', name: 'Leaf' });
    edges.push({ from: 10, kind: A, rel: 111, to: [11] });
    const store = fixtureStore({ entities, edges });
    const expanded = new Set(['f', ...entities.map((e) => `el-${e.id}`)]);
    const file = buildSpatialTree(store, 'deep', expanded, 0, 'f', 'm');
    const rows = flattenRows(rootNode('spatialroot', [file]), { expanded });
    const pinned = pinnedEntries(rows, 11 * ROW_HEIGHT, () => false);
    expect(pinned).toHaveLength(5);
    expect(rows[pinned[0]!.index]!.node.kind).toBe('File');
  });
});

describe('storey isolation', () => {
  test('a named storey isolates the storeys of that name in every model', () => {
    const host = (id: string, offset: number): HostModel => ({
      model: pageModel({ id, offset }),
      store: smallHouse(),
      fileNodeId: `file-${id}`,
    });
    const models = [host('a', 0), host('b', 2_000_000)];
    const ctx: ActionContext = {
      models,
      rows: [],
      expanded: new Set(),
      setExpanded: () => {},
      openProperties: () => {},
    };
    const storey: TreeNode = {
      id: 'el-4',
      label: 'Ground',
      classLabel: 'BuildingStorey',
      icon: 'layers',
      kind: 'IfcBuildingStorey',
      leaf: false,
      hasChildren: true,
      elementId: 4,
      spatial: true,
    };
    const { key, ids } = levelIsolation(ctx, storey);
    expect(key).toBe('storey:Ground');
    expect(ids.sort((x, y) => x - y)).toEqual([
      10, 11, 20, 21, 22, 2_000_010, 2_000_011, 2_000_020, 2_000_021, 2_000_022,
    ]);
  });
});
