// The tools' own logic over plain data: the spatial tree within its node budget and depth, and
// IDS documents authored from a tool's arguments.

import { describe, expect, it } from 'vitest';
import {
  TREE_NODE_BUDGET,
  authorIds,
  walkSpatialTrees,
  type SpatialNode,
} from '../src/panels/assistant/query';
import type { Json } from '../src/panels/assistant/schema';
import { aggregate, type AggregateTarget } from '../src/panels/assistant/query';
import { aggregateTargetsOf, spatialNodeOf } from '../src/shell/automation/native_host';
import { issue044 } from './properties_fixture';

let nextId = 1;
function node(
  kind: string,
  name: string,
  children: SpatialNode[] = [],
  elements: number[] = [],
): SpatialNode {
  return { id: nextId++, kind, type: 'Ifc' + kind, name, elements, children };
}

function count(tree: Json): number {
  const t = tree as { children?: Json[] };
  return 1 + (t.children ?? []).reduce<number>((n, c) => n + count(c), 0);
}

function house(spaces: number): SpatialNode {
  const rooms = Array.from({ length: spaces }, (_, i) => node('Space', `Room ${i}`));
  return node('Project', 'P', [
    node('Site', 'S', [node('Building', 'B', [node('BuildingStorey', 'L0', rooms, [7, 8])])]),
  ]);
}

describe('the spatial tree', () => {
  it('stops at 300 nodes and counts what it left out', () => {
    const reply = walkSpatialTrees([{ name: 'big.ifc', root: house(600) }]) as {
      models: { tree: Json }[];
      note: string;
    };
    expect(count(reply.models[0]!.tree)).toBe(TREE_NODE_BUDGET);
    // Project, site, building and storey take 4 of the 300: 296 spaces listed, 304 left out.
    expect(reply.note).toBe('304 node(s) left out by the depth/size cap.');
    const storey = (reply.models[0]!.tree as any).children[0].children[0].children[0] as {
      childrenNotListed: number;
      elementCount: number;
    };
    expect(storey.childrenNotListed).toBe(304);
    expect(storey.elementCount).toBe(2);
  });

  it('shares the budget between models and lists those without a hierarchy', () => {
    const reply = walkSpatialTrees([
      { name: 'a.ifc', root: house(290) },
      { name: 'plain.glb', root: null },
      { name: 'b.ifc', root: house(10) },
    ]) as { models: { model: string; tree: Json }[]; withoutHierarchy: string[]; note: string };
    expect(reply.models.map((m) => m.model)).toEqual(['a.ifc', 'b.ifc']);
    expect(reply.models.reduce((n, m) => n + count(m.tree), 0)).toBe(TREE_NODE_BUDGET);
    expect(reply.withoutHierarchy).toEqual(['plain.glb']);
    expect(reply.note).toBe('8 node(s) left out by the depth/size cap.'); // b: 4 + 2 of its 10 rooms
  });

  it('takes a store tree with global ids', () => {
    const store = {
      expressId: 1,
      type: 'IfcProject',
      name: 'P',
      elements: [],
      children: [
        {
          expressId: 5,
          type: 'IfcBuildingStorey',
          name: 'L0',
          longName: 'Ground',
          elevation: 0,
          elements: [9],
          children: [],
        },
      ],
    };
    const tree = walkSpatialTrees([{ name: 'm', root: spatialNodeOf(store, 1000) }]) as any;
    expect(tree.models[0].tree).toEqual({
      id: 1001,
      type: 'IfcProject',
      name: 'P',
      children: [
        {
          id: 1005,
          type: 'IfcBuildingStorey',
          name: 'L0',
          longName: 'Ground',
          elevation: 0,
          elementCount: 1,
        },
      ],
    });
  });

  it('lists children only down to maxDepth and element ids only when asked', () => {
    const small = house(3);
    const shallow = walkSpatialTrees([{ name: 'h', root: small }], { maxDepth: 2 }) as any;
    const building = shallow.models[0].tree.children[0].children[0];
    expect(building.children).toBeUndefined();
    expect(building.childrenNotListed).toBe(1);
    expect(shallow.note).toBe('1 node(s) left out by the depth/size cap.');
    for (const maxDepth of [0, -1, undefined]) {
      const all = walkSpatialTrees([{ name: 'h', root: small }], { maxDepth }) as any;
      expect(count(all.models[0].tree)).toBe(7);
      expect(all.note).toBeUndefined();
    }
    const withIds = walkSpatialTrees([{ name: 'h', root: small }], {
      includeElements: true,
    }) as any;
    expect(withIds.models[0].tree.children[0].children[0].children[0].elements).toEqual([7, 8]);
    const lean = walkSpatialTrees([{ name: 'h', root: small }]) as any;
    expect(lean.models[0].tree.children[0].children[0].children[0].elements).toBeUndefined();
  });
});

describe('IDS authoring', () => {
  it('builds specifications and requirements with their ids and defaults', () => {
    const doc = authorIds(
      {
        title: 'Walls',
        specifications: [
          {
            entity: 'IfcWall',
            requirements: [
              { propertySet: 'Pset_WallCommon', baseName: 'FireRating', value: 'REI60' },
            ],
          },
        ],
      },
      '2027-01-02',
    ) as any;
    expect(doc.info).toEqual({
      title: 'Walls',
      author: '',
      description: '',
      date: '2027-01-02',
      version: '1.0',
    });
    expect(doc.specifications).toEqual([
      {
        id: 'spec-0',
        name: 'Specification 1',
        description: '',
        ifcVersions: ['IFC4'],
        applicability: [{ facet: 'entity', name: 'IFCWALL' }],
        requirements: [
          {
            id: 'req-0-0',
            facet: 'property',
            optionality: 'required',
            propertySet: 'Pset_WallCommon',
            baseName: 'FireRating',
            value: { simpleValue: 'REI60' },
          },
        ],
        minOccurs: 1,
        maxOccurs: 'unbounded',
      },
    ]);
    expect(authorIds({ title: 'x', specifications: [] }, '2027-01-02')).toEqual({
      error: 'No specifications provided.',
    });
    expect(authorIds({ title: 'x' }, '2027-01-02')).toEqual({
      error: 'No specifications provided.',
    });
  });

  it('keeps known versions, drops incomplete requirements and picks the value form', () => {
    const doc = authorIds(
      {
        specifications: [
          {
            name: 'Doors',
            entity: 'ifcdoor',
            predefinedType: 'door',
            ifcVersions: ['ifc2x3', 'IFC5', 'IFC4X3_ADD2'],
            requirements: [
              { propertySet: 'Pset_DoorCommon' }, // no baseName: dropped
              { facet: 'attribute', valuePattern: 'D-.*', optionality: 'optional' },
              { facet: 'material', valueEnum: ['Oak', '', 'Ash'] },
              { facet: 'entity' }, // nothing to name: dropped
              { facet: 'partOf', parentEntity: 'IfcBuildingStorey', optionality: 'prohibited' },
            ],
          },
        ],
      },
      '2027-01-02',
    ) as any;
    const spec = doc.specifications[0];
    expect(doc.info.title).toBe('New IDS');
    expect(spec.ifcVersions).toEqual(['IFC2X3', 'IFC4X3_ADD2']);
    expect(spec.applicability).toEqual([
      { facet: 'entity', name: 'IFCDOOR', predefinedType: 'DOOR' },
    ]);
    expect(spec.requirements).toEqual([
      {
        id: 'req-0-1',
        facet: 'attribute',
        optionality: 'optional',
        attributeName: 'Name',
        value: { pattern: 'D-.*' },
      },
      {
        id: 'req-0-2',
        facet: 'material',
        optionality: 'required',
        value: { enumeration: ['Oak', 'Ash'] },
      },
      {
        id: 'req-0-4',
        facet: 'partOf',
        optionality: 'prohibited',
        relation: 'IfcRelContainedInSpatialStructure',
        parentEntity: 'IFCBUILDINGSTOREY',
      },
    ]);
  });
});

describe('aggregation', () => {
  const wall = (id: number) => aggregateTargetsOf(issue044(), [id])[0]!;

  it('sums a quantity across sets, in SI, on the ISSUE_044 wall', () => {
    const reply = aggregate([wall(280)], { value: 'NetVolume' }) as any;
    expect(reply.groupBy).toBe('none');
    expect(reply.value).toBe('NetVolume');
    expect(reply.total).toBe(0.249);
    expect(reply.rows).toEqual([
      { group: 'all', count: 1, withValue: 1, sum: 0.249, avg: 0.249, min: 0.249, max: 0.249 },
    ]);
    expect(
      aggregate([wall(280)], { value: 'netvolume', valueSet: 'BaseQuantities' }),
    ).toMatchObject({ total: 0.249 });
    expect(aggregate([], { value: 'NetVolume' })).toEqual({
      totalCount: 0,
      note: 'Nothing matched.',
    });
  });

  it('uses a close key only when nothing rivals it, else lists the candidates', () => {
    // Alone, "Volume" resolves to NetVolume (73, no rival).
    const resolved = aggregate([wall(280)], { value: 'Volume' }) as any;
    expect(resolved.resolvedValue).toBe('BaseQuantities.NetVolume');
    expect(resolved.total).toBe(0.249);
    expect(resolved.note).toContain(
      'matched it to "BaseQuantities.NetVolume", which 1 of 1 elements carry',
    );
    // With GrossVolume and "Volume brique" beside it, as in the whole file, it is not confident.
    const brick: AggregateTarget = {
      type: 'IfcWall',
      quantities: [
        { set: 'BaseQuantities', name: 'GrossVolume', value: 0.3 },
        { set: 'Quantités', name: 'Volume brique', value: 0.0066 },
      ],
      properties: [],
    };
    const unsure = aggregate([wall(280), brick], { value: 'Volume' }) as any;
    expect(unsure.total).toBeUndefined();
    expect(unsure.totalCount).toBe(2);
    expect(unsure.candidates.map((c: { key: string }) => c.key)).toEqual([
      'BaseQuantities.NetVolume',
      'BaseQuantities.GrossVolume',
      'Quantités.Volume brique',
    ]);
    expect(unsure.note).toContain('No element carries a numeric "Volume".');
    const nothing = aggregate([wall(280)], { value: 'Colour', valueSet: 'Pset_X' }) as any;
    expect(nothing.note).toContain('"Colour" in set "Pset_X", and nothing similar exists either.');
  });

  it('needs the property to group by', () => {
    expect(aggregate([wall(280)], { groupBy: 'property' })).toEqual({
      error: 'groupProperty is required when groupBy is "property".',
    });
  });

  it('groups by storey, material and property, with the fallbacks for what is missing', () => {
    const t = (over: Partial<AggregateTarget>): AggregateTarget => ({
      type: 'IfcWall',
      quantities: [{ set: 'Qto_WallBaseQuantities', name: 'NetVolume', value: 1 }],
      properties: [],
      ...over,
    });
    const targets = [
      t({
        storey: 'Level 1',
        materials: ['Brick', 'Plaster'],
        properties: [{ set: 'Pset_WallCommon', name: 'FireRating', value: 'REI60' }],
      }),
      t({
        storey: 'Level 1',
        materials: ['Concrete'],
        properties: [
          { set: 'Pset_WallCommon', name: 'FireRating', value: '' },
          { set: 'Other', name: 'FireRating', value: 'REI30' },
        ],
      }),
      t({
        storey: null,
        materials: [],
        quantities: [
          { set: 'Qto_WallBaseQuantities', name: 'NetVolume', value: 2 },
          { set: 'Qto_X', name: 'FireRating', value: 90 },
        ],
      }),
    ];
    const groups = (args: { [key: string]: Json }) =>
      (aggregate(targets, { value: 'NetVolume', ...args }) as any).rows.map(
        (r: { group: string; count: number; sum: number }) => [r.group, r.count, r.sum],
      );
    const cases: [{ [key: string]: Json }, [string, number, number][]][] = [
      // Equal sums keep the order the groups were met in.
      [
        { groupBy: 'storey' },
        [
          ['Level 1', 2, 2],
          ['(no storey)', 1, 2],
        ],
      ],
      [
        { groupBy: 'material' },
        [
          ['(no material)', 1, 2],
          ['Brick', 1, 1],
          ['Concrete', 1, 1],
        ],
      ],
      // An empty value is passed over; a quantity of that name is filed by its number.
      [
        { groupBy: 'property', groupProperty: 'firerating' },
        [
          ['90', 1, 2],
          ['REI60', 1, 1],
          ['REI30', 1, 1],
        ],
      ],
      [
        { groupBy: 'property', groupProperty: 'FireRating', groupPset: 'Pset_WallCommon' },
        [
          ['(not set)', 2, 3],
          ['REI60', 1, 1],
        ],
      ],
      [{ groupBy: 'nonsense' }, [['all', 3, 4]]],
    ];
    for (const [args, rows] of cases) expect(groups(args), JSON.stringify(args)).toEqual(rows);
  });

  it('groups by type and counts without a value', () => {
    const slab: AggregateTarget = { type: 'IfcSlab', quantities: [], properties: [] };
    expect(aggregate([wall(280), slab, slab], { groupBy: 'ifcType' })).toEqual({
      groupBy: 'ifcType',
      total: 3,
      groupCount: 2,
      rows: [
        { group: 'IfcSlab', count: 2 },
        { group: 'IfcWall', count: 1 },
      ],
    });
  });
});
