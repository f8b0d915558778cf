// The spatial hierarchy of page-parsed files: contained spaces, elements in two storeys,
// aggregation cycles and storey elevations, built from small STEP files.

import { afterEach, expect, test, vi } from 'vitest';
import type { SpatialHierarchy, SpatialNode } from '../src/data/model_store';
import { MM_PROJECT, stepFile, storeOf } from './data_parser_fixture';

afterEach(() => vi.restoreAllMocks());

const SITE_AND_BUILDING = [
  ...MM_PROJECT,
  "#10=IFCSITE('2kZtyzTGj5pBvkPiovnHTM',$,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);",
  "#11=IFCBUILDING('1Lj6xqbbz0gOHbeyCtbmOa',$,'Building',$,$,$,$,$,.ELEMENT.,$,$,$);",
  "#13=IFCRELAGGREGATES('3NdqTNqsT0RBfm2ve8S6K5',$,$,$,#1,(#10));",
  "#14=IFCRELAGGREGATES('1YU8yP1cj3JvGNgl8xLmIs',$,$,$,#10,(#11));",
];

async function hierarchyOf(records: string[]): Promise<SpatialHierarchy> {
  const store = await storeOf(stepFile([...SITE_AND_BUILDING, ...records]));
  if (!store.spatialHierarchy) throw new Error('no hierarchy');
  return store.spatialHierarchy;
}

function find(node: SpatialNode, id: number): SpatialNode | null {
  if (node.expressId === id) return node;
  for (const c of node.children) {
    const hit = find(c, id);
    if (hit) return hit;
  }
  return null;
}

const storey = (id: number, name: string, tail: string) =>
  `#${id}=IFCBUILDINGSTOREY('0QtbD3Qaz5V8NIWO8hqo${id}',$,'${name}',$,$,${tail});`;

test('a space contained in a storey is the storey’s child', async () => {
  const h = await hierarchyOf([
    storey(20, 'Ground', '$,$,$,.ELEMENT.,0.'),
    "#15=IFCRELAGGREGATES('2ZlTl_ctr7afJ6oHBqY2qP',$,$,$,#11,(#20));",
    "#30=IFCSPACE('1_Fz4mKx9D4AfaE3pGLr30',$,'101',$,$,$,$,'Office',.ELEMENT.,.INTERNAL.,$);",
    "#31=IFCWALL('1wKt3rtiPCYQ0PVRXTSpcl',$,'W',$,$,$,$,$,$);",
    "#32=IFCRELCONTAINEDINSPATIALSTRUCTURE('0iqvQyKdPEf8F9m4DxIiT9',$,$,$,(#30,#31),#20);",
  ]);
  const ground = find(h.project, 20);
  expect(ground?.children.map((c) => [c.expressId, c.name, c.longName])).toEqual([
    [30, '101', 'Office'],
  ]);
  expect(ground?.elements).toEqual([31]);
  expect(h.elementToStorey.get(30)).toBe(20);
  expect(h.getPath(31).map((n) => n.expressId)).toEqual([1, 10, 11, 20]);
});

test('an element contained in two storeys is under both and ambiguous', async () => {
  const h = await hierarchyOf([
    storey(20, 'Ground', '$,$,$,.ELEMENT.,0.'),
    storey(21, 'First', '$,$,$,.ELEMENT.,3000.'),
    "#15=IFCRELAGGREGATES('2ZlTl_ctr7afJ6oHBqY2qP',$,$,$,#11,(#21,#20));",
    "#31=IFCCOLUMN('1wKt3rtiPCYQ0PVRXTSpcl',$,'C',$,$,$,$,$,$);",
    "#32=IFCRELCONTAINEDINSPATIALSTRUCTURE('0iqvQyKdPEf8F9m4DxIiT9',$,$,$,(#31),#21);",
    "#33=IFCRELCONTAINEDINSPATIALSTRUCTURE('1iqvQyKdPEf8F9m4DxIiT9',$,$,$,(#31),#20);",
  ]);
  expect(h.byStorey.get(20)).toEqual([31]);
  expect(h.byStorey.get(21)).toEqual([31]);
  expect(h.ambiguousStorey.has(31)).toBe(true);
  // The first declared containment that reaches a reachable storey wins.
  expect(h.elementToStorey.get(31)).toBe(21);
  expect(h.storeyElevations.get(21)).toBeCloseTo(3, 12);
  expect(h.getStoreyByElevation(2.5)).toBe(21);
  expect(h.getStoreyByElevation(1.5)).toBeNull();
});

test('an aggregation cycle keeps a parent that does not close it', async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const h = await hierarchyOf([
    storey(20, 'A', '$,$,$,.ELEMENT.,0.'),
    storey(21, 'B', '$,$,$,.ELEMENT.,0.'),
    // B aggregates A before the building does: A → B → A would close a cycle.
    "#15=IFCRELAGGREGATES('2ZlTl_ctr7afJ6oHBqY2qP',$,$,$,#21,(#20));",
    "#16=IFCRELAGGREGATES('3ZlTl_ctr7afJ6oHBqY2qP',$,$,$,#20,(#21));",
    "#17=IFCRELAGGREGATES('4ZlTl_ctr7afJ6oHBqY2qP',$,$,$,#11,(#20));",
  ]);
  const a = find(h.project, 20);
  expect(find(h.project, 11)?.children.map((c) => c.expressId)).toEqual([20]);
  expect(a?.children.map((c) => c.expressId)).toEqual([21]);
  expect(h.reachableSpatialNodes.has(21)).toBe(true);
  expect(warn).toHaveBeenCalledWith(
    '[SpatialHierarchy] Ignored 1 aggregation back-edge cycle(s): #20 kept parent #11, not #21 ' +
      '(each would have closed a cycle back through #20)',
  );
});

test.each([
  ['its Elevation', '#40,$,$,.ELEMENT.,1200.', 1.2],
  ['its placement z without an Elevation', '#40,$,$,.ELEMENT.,$', 2.5],
  ['its placement z when the record stops before Elevation', '#40,$,$,.ELEMENT.', 2.5],
  ['0 for a two-dimensional placement', '#44,$,$,.ELEMENT.,$', 0],
])('a storey takes %s, in metres', async (_label, tail, metres) => {
  const h = await hierarchyOf([
    storey(20, 'Ground', tail),
    "#15=IFCRELAGGREGATES('2ZlTl_ctr7afJ6oHBqY2qP',$,$,$,#11,(#20));",
    '#40=IFCLOCALPLACEMENT($,#41);',
    '#41=IFCAXIS2PLACEMENT3D(#42,$,$);',
    '#42=IFCCARTESIANPOINT((0.,0.,2500.));',
    '#44=IFCLOCALPLACEMENT($,#45);',
    '#45=IFCAXIS2PLACEMENT2D(#46,$);',
    '#46=IFCCARTESIANPOINT((10.,20.));',
  ]);
  expect(h.storeyElevations.get(20)).toBeCloseTo(metres, 12);
  expect(find(h.project, 20)?.elevation).toBeCloseTo(metres, 12);
});
