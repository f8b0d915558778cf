import { describe, expect, test } from 'vitest';
import { evaluateFilter } from '../src/data/filter/evaluate';
import type { FilterRule } from '../src/data/filter/rules';
import type { OpenModel } from '../src/shell/host/models';
import { elementWorldCoord, viewerFilterHost } from '../src/shell/host/world_coords';
import type { Box3, SceneView } from '../src/viewer/types';
import { dataOf } from './filter_house';
import { fixtureStore, type FixtureEntity } from './model_fixture';
import { conversionRecords, type Conversion } from './map_conversion_fixture';
import { info } from './viewer_host_fakes';

// Two walls a metre cube each: #10 ten metres along local x, #11 ten metres along local −y
// (IFC axes). The scene is Y-up, so IFC (x, y, z) sits at (x, z, −y).
const CENTRES: Record<number, [number, number, number]> = {
  10: [10, 0.5, 0],
  11: [0, 0.5, 10],
};

function cube([x, y, z]: [number, number, number]): Box3 {
  return {
    min: { x: x - 0.5, y: y - 0.5, z: z - 0.5 },
    max: { x: x + 0.5, y: y + 0.5, z: z + 0.5 },
  };
}

function scene(shift: [number, number, number] = [0, 0, 0]): SceneView {
  return {
    pickGeometryRevision: 0,
    pickPieces: () => [],
    bounds: () => null,
    // The scene draws relative to the model's origin shift.
    entityBounds: (ids) => {
      const [id] = [...ids];
      const c = id === undefined ? undefined : CENTRES[id];
      return c ? cube([c[0] - shift[0], c[1] - shift[1], c[2] - shift[2]]) : null;
    },
    entityIds: () => new Set([10, 11]),
    meshCount: () => 2,
    triangleCount: () => 24,
  };
}

function model(conversion: Conversion | null): OpenModel {
  const entities: FixtureEntity[] = [
    { id: 1, type: 'IfcProject', name: 'P' },
    { id: 10, type: 'IfcWall', name: 'East' },
    { id: 11, type: 'IfcWall', name: 'South' },
  ];
  if (conversion) entities.push(...conversionRecords(conversion));
  const store = fixtureStore({ entities });
  return {
    id: 'm',
    name: 'site.ifc',
    store: dataOf(store),
    offset: 0,
    maxExpressId: 100,
    modelIndex: 0,
    fileSizeMb: 1,
    format: 'step',
    meshIds: new Set([10, 11]),
    nativeStorePath: null,
    sourcePath: null,
    ifcxLayers: [],
    modelTag: '',
    coordinateInfo: info(),
    geometryComplete: true,
  };
}

const eastOf = (value: number): FilterRule => ({
  kind: 'worldCoord',
  axis: 'E',
  op: 'gte',
  value,
});

async function selected(m: OpenModel, rule: FilterRule, view = scene()): Promise<number[]> {
  const host = viewerFilterHost({ models: () => [m], scene: () => view });
  const found = await evaluateFilter(
    [{ id: m.id, offset: m.offset, store: m.store! }],
    [rule],
    'AND',
    {
      ...host,
    },
  );
  return found.map((f) => f.expressId);
}

describe('worldCoord E in the web viewer', () => {
  test.each<[string, Conversion | null, number, number[]]>([
    ['no map conversion: the local frame', null, 5, [10]],
    ['eastings only', { eastings: 1000, northings: 2000 }, 1005, [10]],
    ['eastings below every element', { eastings: 1000, northings: 2000 }, 999, [10, 11]],
    // Turned a quarter: local −y points east, local x north.
    ['a quarter turn', { eastings: 1000, northings: 2000, abscissa: 0, ordinate: 1 }, 1005, [11]],
    // The axis pair is a direction, not a scale: the south wall stays at 1010, not 1020.
    [
      'an axis pair of length 2',
      { eastings: 1000, northings: 2000, abscissa: 0, ordinate: 2 },
      1015,
      [],
    ],
    // A scale of 2 doubles the local distances: 1020 for the east wall.
    ['scale 2', { eastings: 1000, northings: 2000, scale: 2 }, 1015, [10]],
  ])('%s', async (_label, conversion, value, expected) => {
    expect(await selected(model(conversion), eastOf(value))).toEqual(expected);
  });

  test('the model frame origin is added back to the scene coordinates', async () => {
    const m = { ...model(null), coordinateInfo: info([500, 0, 0]) };
    // Shifted by 500 m, the scene draws the walls at −490 and −500; the world has them at 10 and 0.
    expect(await selected(m, eastOf(5), scene([500, 0, 0]))).toEqual([10]);
    // On local y = 0 the northing is 0, not −0 (which the panel would print as "-0 m").
    expect(elementWorldCoord({ models: () => [m], scene: () => scene([500, 0, 0]) }, 10)).toEqual({
      E: 10,
      N: 0,
      Z: 0.5,
    });
    expect(elementWorldCoord({ models: () => [m], scene: () => scene([500, 0, 0]) }, 11)).toEqual({
      E: 0,
      N: -10,
      Z: 0.5,
    });
  });

  test('northing and height go through the conversion too, in metres of a foot-based CRS', () => {
    const m = model({ eastings: 1000, northings: 2000, height: 100, feet: true });
    const point = elementWorldCoord({ models: () => [m], scene: () => scene() }, 11)!;
    expect(point.E).toBeCloseTo(304.8, 6);
    expect(point.N).toBeCloseTo(609.6 - 10, 6);
    expect(point.Z).toBeCloseTo(30.48 + 0.5, 6);
  });

  test('an element without geometry, or of no open model, has no world coordinates', async () => {
    const m = model({ eastings: 1000, northings: 2000 });
    const source = { models: () => [m], scene: () => scene() };
    expect(elementWorldCoord(source, 1)).toBeNull();
    expect(elementWorldCoord({ ...source, models: () => [] }, 10)).toBeNull();
    expect(await selected(m, eastOf(-1e9))).toEqual([10, 11]);
  });
});
