// How long a filter over every element takes on a large building: 200,000 elements on 20
// storeys, a fifth of them parts of assemblies, each with one property set.
import { test } from 'vitest';
import { evaluateFilter } from '../src/data/filter/evaluate';
import type { FilterRule } from '../src/data/filter/rules';
import { RelationshipType } from '../src/data/model_store';
import { houseModel } from '../tests/filter_house';
import { fixtureStore, type FixtureEdge, type FixtureEntity } from '../tests/model_fixture';

const ELEMENTS = 200_000;
const STOREYS = 20;

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(1)} ${unit}`);
}

function building() {
  const entities: FixtureEntity[] = [{ id: 1, type: 'IfcProject', name: 'P' }];
  const edges: FixtureEdge[] = [];
  const storeys: number[] = [];
  for (let s = 0; s < STOREYS; s++) {
    storeys.push(10 + s);
    entities.push({ id: 10 + s, type: 'IfcBuildingStorey', name: `Level ${s}` });
  }
  edges.push({ from: 1, kind: RelationshipType.Aggregates, rel: 2, to: storeys });
  const properties: Record<number, { name: string; properties: never[] }[]> = {};
  const contained: number[][] = storeys.map(() => []);
  let id = 1000;
  let rel = 5_000_000;
  let k = 0;
  while (id < 1000 + ELEMENTS) {
    const storey = id % STOREYS;
    if (k++ % 5 === 0) {
      const parts = [id + 1, id + 2, id + 3, id + 4];
      entities.push({ id, type: 'IfcElementAssembly', name: `Assembly ${id}` });
      for (const p of parts) entities.push({ id: p, type: 'IfcMember', name: `Member ${p}` });
      edges.push({ from: id, kind: RelationshipType.Aggregates, rel: rel++, to: parts });
      contained[storey]!.push(id);
      id += 5;
    } else {
      entities.push({ id, type: id % 2 ? 'IfcWall' : 'IfcSlab', name: `Element ${id}` });
      properties[id] = [
        {
          name: 'Pset_Common',
          properties: [{ name: 'FireRating', value: `EI${id % 120}`, type: 0 }] as never[],
        },
      ];
      contained[storey]!.push(id);
      id += 1;
    }
  }
  storeys.forEach((s, i) =>
    edges.push({ from: s, kind: RelationshipType.ContainsElements, rel: rel++, to: contained[i]! }),
  );
  return fixtureStore({ entities, edges, properties });
}

test('filter benchmarks', async () => {
  const model = houseModel(building());
  const cases: [string, FilterRule[], boolean][] = [
    ['filter_name_contains_all', [{ kind: 'name', op: 'contains', value: '99' }], true],
    ['filter_type_in_walls', [{ kind: 'ifcType', values: ['IfcWall'], op: 'in' }], true],
    [
      'filter_property_eq_all',
      [{ kind: 'property', propertyName: 'FireRating', op: 'eq', value: 'EI60' }],
      true,
    ],
    ['filter_members_hierarchy', [{ kind: 'ifcType', values: ['IfcMember'], op: 'in' }], true],
    [
      'filter_storey_in_one',
      [
        { kind: 'storey', values: ['Level 3'], op: 'in' },
        { kind: 'name', op: 'contains', value: '7' },
      ],
      false,
    ],
  ];
  for (const [name, rules, hierarchy] of cases) {
    const t0 = performance.now();
    const found = await evaluateFilter([model], rules, 'AND', { respectHierarchy: hierarchy });
    report(name, performance.now() - t0);
    report(`${name}_matches`, found.length, 'elements');
  }
});
