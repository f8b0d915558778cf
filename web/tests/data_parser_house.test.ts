// The IfcOpenHouse sample parsed in the page against the natively opened one: the same spatial
// tree, class tree and group tree, and the same property sets of a wall read on demand.

import { readFileSync } from 'node:fs';
import { beforeAll, expect, test, vi } from 'vitest';
import { readUntilStable } from '../src/data/native_reader/cache';
import type { ModelStore } from '../src/data/model_store';
import { buildClassTree } from '../src/panels/tree/class_tree';
import { loadTreeSchema } from '../src/panels/tree/classes';
import { buildGroupTree } from '../src/panels/tree/relations';
import { buildSpatialTree, defaultExpansion } from '../src/panels/tree/spatial';
import type { TreeNode } from '../src/panels/tree/tree_types';
import { storeOf } from './data_parser_fixture';
import { REAL_MODELS, haveRealModels, openNativeFixture } from './house_fixture';
import { expectOpenHouseTree } from './tree_fixtures';

beforeAll(() => loadTreeSchema());

const FILE = 'file-house';

// The whole spatial tree: every node that has children opened.
function fullTree(store: ModelStore): TreeNode {
  const open = defaultExpansion(store, 0, FILE);
  for (;;) {
    const tree = buildSpatialTree(store, 'IfcOpenHouse_IFC4.ifc', open, 0, FILE, 'house');
    const before = open.size;
    const walk = (n: TreeNode) => {
      if (n.hasChildren) open.add(n.id);
      n.children?.forEach(walk);
    };
    walk(tree);
    if (open.size === before) return tree;
  }
}

function pageHouse(): Promise<ModelStore> {
  return storeOf(new Uint8Array(readFileSync(`${REAL_MODELS}/IfcOpenHouse_IFC4.ifc`)));
}

test.skipIf(!haveRealModels)(
  'the page-built tree of the house equals the one of the native store',
  async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const page = await pageHouse();
    const native = await openNativeFixture('IfcOpenHouse_IFC4');
    try {
      expectOpenHouseTree(page);
      expect(fullTree(page)).toEqual(fullTree(native.store));
      const models = (store: ModelStore) => [{ store, offset: 0, modelId: 'house' }];
      expect(buildClassTree(models(page))).toEqual(buildClassTree(models(native.store)));
      expect(buildGroupTree(models(page))).toEqual(buildGroupTree(models(native.store)));
      expect(page.lengthUnitScale).toBe(native.store.lengthUnitScale);
      expect(page.onDemandMaterialMap?.get(40)).toEqual(native.store.onDemandMaterialMap?.get(40));
      expect(page.spatialHierarchy?.storeyElevations).toEqual(
        native.store.spatialHierarchy?.storeyElevations,
      );
    } finally {
      native.close();
    }
  },
);

test.skipIf(!haveRealModels)(
  'a wall’s properties, quantities and materials read on demand equal the native store’s',
  async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const name = 'ISSUE_044_test_IFCCOMPOSITEPROFILEDEF';
    const page = await storeOf(new Uint8Array(readFileSync(`${REAL_MODELS}/${name}.ifc`)));
    const native = await openNativeFixture(name);
    try {
      const wall = 280;
      const sets = await readUntilStable([native.store], () => ({
        properties: native.store.getProperties?.(wall),
        quantities: native.store.getQuantities?.(wall),
      }));
      const own = page.getProperties(wall);
      expect(own.length).toBeGreaterThan(0);
      expect(own).toEqual(sets.properties);
      expect(page.getQuantities(wall)).toEqual(sets.quantities);
      expect(page.onDemandMaterialMap.get(wall)).toEqual(
        native.store.onDemandMaterialMap?.get(wall),
      );
    } finally {
      native.close();
    }
  },
);
