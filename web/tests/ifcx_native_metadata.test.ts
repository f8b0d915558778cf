import { describe, expect, test } from 'vitest';
import { IfcxModelData } from '../src/viewer/ifcx/load';
import { ifcxModelFromMetadata } from '../src/viewer/ifcx/native_metadata';

// What `native_ifcx_metadata` answers for the IFCX test document: composed attributes, the
// inherited FireRating included, and the native reader's own express ids.
const META = {
  entities: [
    {
      expressId: 1,
      path: 'project',
      type: 'IfcProject',
      name: 'IFCX release project',
      globalId: 'project',
      hasGeometry: false,
      elevation: null,
      attributes: {},
    },
    {
      expressId: 2,
      path: 'storey',
      type: 'IfcBuildingStorey',
      name: 'Level 0',
      globalId: 'storey',
      hasGeometry: false,
      elevation: 0,
      attributes: {},
    },
    {
      expressId: 7,
      path: 'wall-a',
      type: 'IfcWall',
      name: 'Стена А',
      globalId: 'wall-a',
      hasGeometry: true,
      elevation: null,
      attributes: {
        'bsi::ifc::prop::Name': 'Стена А',
        'bsi::ifc::v5a::Pset_WallCommon::FireRating': '60',
      },
    },
  ],
  edges: [
    { from: 1, to: 2, kind: 2 },
    { from: 2, to: 7, kind: 1 },
  ],
};

describe('an IFCX model the native viewer opened', () => {
  test('keeps the native ids and shows the inherited property', async () => {
    const model = ifcxModelFromMetadata(META, 2900);
    expect(model).not.toBeNull();
    const data = new IfcxModelData(model!);
    expect(data.entity(7)?.name).toBe('Стена А');
    const store = data.modelStore();
    expect(store.getEntity(7)).not.toBeNull();
    expect(store.entities.getTypeName(7)?.toUpperCase()).toBe('IFCWALL');
    const sets = await data.propertySets(7);
    const common = sets.find((s) => s.name === 'Pset_WallCommon');
    expect(common).toBeDefined();
    expect(JSON.stringify(common!.values.FireRating)).toContain('60');
  });

  test('a reply without entities gives no model', () => {
    expect(ifcxModelFromMetadata({ entities: [] }, 0)).toBeNull();
    expect(ifcxModelFromMetadata(null, 0)).toBeNull();
    expect(ifcxModelFromMetadata({ entities: [{ expressId: 0, path: 'x' }] }, 0)).toBeNull();
  });
});
