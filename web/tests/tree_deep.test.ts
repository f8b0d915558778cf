import { beforeAll, describe, expect, test } from 'vitest';
import { RelationshipType } from '../src/data/model_store';
import { loadTreeSchema } from '../src/panels/tree/classes';
import { flattenRows } from '../src/panels/tree/rows';
import { searchSpatial } from '../src/panels/tree/search';
import {
  buildSpatialTree,
  containerChain,
  defaultExpansion,
  TREE_DEPTH_CAP,
} from '../src/panels/tree/spatial';
import { DEPTH_NOTICE, type TreeNode } from '../src/panels/tree/tree_types';
import { fixtureStore, type FixtureEntity } from './model_fixture';

const A = RelationshipType.Aggregates;
const C = RelationshipType.ContainsElements;

beforeAll(() => loadTreeSchema());

// A project over a storey over a chain of `depth` nested aggregates of one class.
function deepStore(depth: number, type: string) {
  const entities: FixtureEntity[] = [
    { id: 1, type: 'IfcProject', name: 'P' },
    { id: 2, type: 'IfcBuilding', name: 'B' },
    { id: 3, type: 'IfcBuildingStorey', name: 'L' },
  ];
  const edges: {
    from: number;
    kind: (typeof RelationshipType)[keyof typeof RelationshipType];
    rel: number;
    to: number[];
  }[] = [
    { from: 1, kind: A, rel: 900_001, to: [2] },
    { from: 2, kind: A, rel: 900_002, to: [3] },
  ];
  for (let i = 0; i < depth; i++) {
    const id = 100 + i;
    entities.push({ id, type, name: `n${i}` });
    if (i === 0)
      edges.push({ from: 3, kind: type.includes('Space') ? A : C, rel: 900_003, to: [id] });
    else edges.push({ from: id - 1, kind: A, rel: 1_000_000 + i, to: [id] });
  }
  // One wall in the innermost space: the counts must reach it through every level.
  if (type === 'IfcSpace') {
    entities.push({ id: 99, type: 'IfcWall', name: 'deep wall' });
    edges.push({ from: 100 + depth - 1, kind: C, rel: 900_004, to: [99] });
  }
  return { store: fixtureStore({ entities, edges }), last: 100 + depth - 1 };
}

const depthOf = (root: TreeNode): number => {
  let d = 0;
  const stack: [TreeNode, number][] = [[root, 0]];
  while (stack.length > 0) {
    const [n, k] = stack.pop()!;
    d = Math.max(d, k);
    for (const c of n.children ?? []) stack.push([c, k + 1]);
  }
  return d;
};

describe('a breakdown nested 20,000 levels deep', () => {
  const cases = [
    { name: 'spaces aggregating spaces', type: 'IfcSpace' },
    { name: 'assemblies aggregating assemblies', type: 'IfcElementAssembly' },
  ];
  test.each(cases)(
    '$name: the tree builds, capped with a notice, and every walk ends',
    ({ type }) => {
      const depth = 20_000;
      const { store, last } = deepStore(depth, type);
      const all = new Set<string>(['f']);
      for (let i = 1; i < 100 + depth; i++) all.add(`el-${i}`);
      const file = buildSpatialTree(store, 'deep.ifc', all, 0, 'f', 'm');
      expect(file.count).toBe(1);
      const rows = flattenRows({ ...file, children: [file] } as TreeNode, { expanded: all });
      expect(rows.length).toBeGreaterThan(TREE_DEPTH_CAP);
      expect(rows.length).toBeLessThan(TREE_DEPTH_CAP + 20);
      expect(depthOf(file)).toBeLessThanOrEqual(TREE_DEPTH_CAP + 5);
      const notice = rows.filter((r) => r.node.kind === DEPTH_NOTICE);
      expect(notice).toHaveLength(1);
      expect(defaultExpansion(store, 0, 'f').size).toBeGreaterThan(0);
      const chain = containerChain(store, last, 0, 'f');
      expect(chain.length).toBeGreaterThan(depth);
      // Searching the innermost node opens the whole chain; the rows still stop at the cap.
      const found = searchSpatial([{ store, offset: 0, fileNodeId: 'f' }], `n${depth - 1}`);
      expect([...found.matches]).toEqual([`el-${last}`]);
      const searched = buildSpatialTree(store, 'deep.ifc', found.expand, 0, 'f', 'm');
      const shown = flattenRows({ ...searched, children: [searched] } as TreeNode, {
        expanded: found.expand,
        keep: found.keep,
      });
      expect(shown.length).toBeLessThan(TREE_DEPTH_CAP + 20);
      expect(shown.filter((r) => r.node.kind === DEPTH_NOTICE)).toHaveLength(1);
    },
  );
});
