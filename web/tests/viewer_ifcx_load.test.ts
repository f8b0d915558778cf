import { describe, expect, test } from 'vitest';
import { PropertyValueType, QuantityType, RelationshipType } from '../src/data/model_store';
import { IFCX_RELATIONSHIP_ID_BASE } from '../src/viewer/ifcx/store';
import { composeIfcxFile } from '../src/viewer/ifcx/composer';
import { IfcxIdentity } from '../src/viewer/ifcx/entities';
import { looksLikeIfcx, prepareIfcx } from '../src/viewer/ifcx/load';
import { namespaceLabel, readIfcxSets } from '../src/viewer/ifcx/properties';

const HEADER = { ifcxVersion: 'ifcx_alpha' };
const file = (data: unknown[]): Uint8Array =>
  new TextEncoder().encode(JSON.stringify({ header: HEADER, data }));
const cls = (code: string): Record<string, unknown> => ({ 'bsi::ifc::class': { code } });
const quad = {
  points: [
    [0, 0, 0],
    [1, 0, 0],
    [1, 1, 0],
    [0, 1, 0],
  ],
  faceVertexIndices: [0, 1, 2, 3],
  faceVertexCounts: [4],
};
const translate = (x: number, y: number, z: number) => ({
  transform: [
    [1, 0, 0, 0],
    [0, 1, 0, 0],
    [0, 0, 1, 0],
    [x, y, z, 1],
  ],
});

const layer = (name: string, data: unknown[], enabled = true) => ({
  name,
  buffer: file(data),
  enabled,
});

describe('meshes', () => {
  test('a mesh below an entity is placed, turned Y-up, coloured by the nearest node and owned by the entity', () => {
    const result = prepareIfcx([
      layer('a.ifcx', [
        {
          path: 'storey',
          children: { Wall: 'wall' },
          attributes: {
            ...cls('IfcBuildingStorey'),
            'usd::xformop': translate(10, 0, 0),
            'bsi::ifc::presentation::diffuseColor': [1, 0, 0],
          },
        },
        { path: 'wall', children: { Body: 'body' }, attributes: cls('IfcWall') },
        {
          path: 'body',
          attributes: {
            'usd::usdgeom::mesh': quad,
            'usd::xformop': translate(0, 0, 3),
            'bsi::ifc::presentation::opacity': 0.5,
          },
        },
      ]),
    ]);
    if (!result.ok) throw new Error('composition failed');
    const { meshes, data, coordinateInfo } = result.value;
    expect(meshes).toHaveLength(1);
    const [m] = meshes;
    const wallId = data.model.pathToId.get('wall')!;
    expect(m!.expressId).toBe(wallId);
    expect(m!.ifcType).toBe('IfcWall');
    expect(m!.color).toEqual([1, 0, 0, 0.5]);
    // The quad fans into two triangles; IFC (x, y, z) becomes (x, z, -y).
    expect(m!.indices.length).toBe(6);
    expect([...m!.positions.slice(0, 9)]).toEqual([10, 3, 0, 11, 3, 0, 11, 3, -1]);
    expect([...m!.normals.slice(0, 3)]).toEqual([0, 1, 0]);
    expect(coordinateInfo.originalBounds).toEqual({
      min: { x: 10, y: 3, z: -1 },
      max: { x: 11, y: 3, z: 0 },
    });
    expect(data.entity(wallId)?.hasGeometry).toBe(true);
  });

  test('an invisible subtree draws nothing, so the file counts as a layer', () => {
    const result = prepareIfcx([
      layer('a.ifcx', [
        {
          path: 'w',
          attributes: {
            ...cls('IfcWall'),
            'usd::usdgeom::visibility': { visibility: 'invisible' },
            'usd::usdgeom::mesh': quad,
          },
        },
      ]),
    ]);
    expect(result.ok).toBe(true);
    const hidden = prepareIfcx([
      layer('a.ifcx', [
        {
          path: 'w',
          attributes: {
            ...cls('IfcWall'),
            'usd::usdgeom::visibility': 'invisible',
            'usd::usdgeom::mesh': quad,
          },
        },
      ]),
    ]);
    expect(hidden).toEqual({ ok: false, overlayOnly: true });
  });

  test.each([
    ['an index past the points', { points: [[0, 0, 0]], faceVertexIndices: [0, 1, 2] }],
    ['counts that do not use every index', { ...quad, faceVertexCounts: [3] }],
    ['points that are not triples', { points: [[0, 0]], faceVertexIndices: [] }],
  ])('a mesh with %s fails the load with its path', (_, mesh) => {
    const result = prepareIfcx([
      layer('a.ifcx', [
        { path: 'w', attributes: { ...cls('IfcWall'), 'usd::usdgeom::mesh': mesh } },
      ]),
    ]);
    expect(result).toEqual({
      ok: false,
      overlayOnly: false,
      error: 'Imported geometry: invalid usd::usdgeom::mesh at w',
    });
  });

  test('a property-only file is a layer; over a base file it composes', () => {
    const overlay = layer('props.ifcx', [{ path: 'w', attributes: { 'example::status': 'new' } }]);
    expect(prepareIfcx([overlay])).toEqual({ ok: false, overlayOnly: true });
    const base = layer('base.ifcx', [
      { path: 'w', attributes: { ...cls('IfcWall'), 'usd::usdgeom::mesh': quad } },
    ]);
    const both = prepareIfcx([base, overlay]);
    expect(both.ok).toBe(true);
  });
});

describe('switching and reordering layers', () => {
  const base = layer('base.ifcx', [
    { path: 'site', children: { A: 'a' }, attributes: cls('IfcSite') },
    {
      path: 'a',
      attributes: { ...cls('IfcWall'), 'usd::usdgeom::mesh': quad, 'example::colour': 'grey' },
    },
  ]);
  const red = layer('red.ifcx', [{ path: 'a', attributes: { 'example::colour': 'red' } }]);
  const blue = layer('blue.ifcx', [
    { path: 'a', attributes: { 'example::colour': 'blue' } },
    { path: 'site', children: { B: 'b' } },
    { path: 'b', attributes: { ...cls('IfcSlab'), 'usd::usdgeom::mesh': quad } },
  ]);

  async function colourOf(layers: ReturnType<typeof layer>[], identity: IfcxIdentity) {
    const result = prepareIfcx(layers, { identity });
    if (!result.ok) throw new Error('composition failed');
    const { data } = result.value;
    const id = data.model.pathToId.get('a')!;
    const sets = await data.propertySets(id);
    return {
      colour: sets.find((s) => s.name === 'Example')?.values.colour,
      ids: Object.fromEntries(data.model.pathToId),
    };
  }

  test('the last enabled layer wins, and ids hold through every change', async () => {
    const identity = new IfcxIdentity();
    const first = await colourOf([base, red, blue], identity);
    expect(first.colour).toBe('blue');
    const reordered = await colourOf([base, blue, red], identity);
    expect(reordered.colour).toBe('red');
    const off = await colourOf([base, { ...blue, enabled: false }, red], identity);
    expect(off.colour).toBe('red');
    expect(off.ids.b).toBeUndefined();
    const on = await colourOf([base, blue, red], identity);
    expect(on.ids).toEqual(reordered.ids);
    expect(on.ids).toEqual(first.ids);
  });

  test('with every layer disabled the stack is refused', () => {
    expect(
      prepareIfcx([
        { ...base, enabled: false },
        { ...red, enabled: false },
      ]),
    ).toEqual({
      ok: false,
      overlayOnly: false,
      error: 'Enable at least one IFCX layer (maximum 64 files)',
    });
  });
});

describe('properties and quantities', () => {
  test('attributes group into sets by v5a set or namespace; sizes become quantities', () => {
    const composed = composeIfcxFile(
      file([
        {
          path: 'w',
          attributes: {
            ...cls('IfcWall'),
            'usd::usdgeom::mesh': quad,
            'bsi::ifc::v5a::Pset_WallCommon::FireRating': 'REI60',
            'bsi::ifc::prop::FireRating': 'REI60',
            'bsi::ifc::prop::IsExternal': true,
            'bsi::ifc::v5a::Qto_WallBaseQuantities::NetVolume': 2.5,
            'example::nested::Height': { type: 'real', value: 3, unit: 'm' },
            'example::tags': ['a', 'b'],
            'bsi::ifc::material': { code: 'Concrete', uri: 'https://example.org/c' },
            'tessik::classifications': [
              { code: '21.22', system: 'NL-SfB' },
              { code: 'EF_25', system: 'Uniclass' },
              { code: 'EF_30', system: 'Uniclass' },
            ],
            'tessik::internal': 1,
          },
        },
      ]),
      { log: () => {} },
    );
    if (!composed.ok) throw new Error(composed.error);
    const node = composed.model.composition.nodes.get('w')!;
    const { properties, quantities } = readIfcxSets(node, 'IfcWall');
    expect(Object.fromEntries(properties.map((s) => [s.name, s.values]))).toEqual({
      Pset_WallCommon: { FireRating: 'REI60' },
      'IFC Properties': { IsExternal: true },
      Example: { tags: '["a","b"]' },
      Material: { Material: 'Concrete', Uri: 'https://example.org/c' },
      'Classification - NL-SfB': { Code: '21.22' },
      'Classification - Uniclass - EF_25': { Code: 'EF_25' },
      'Classification - Uniclass - EF_30': { Code: 'EF_30' },
    });
    expect(Object.fromEntries(quantities.map((s) => [s.name, s.values]))).toEqual({
      Qto_WallBaseQuantities: { NetVolume: 2.5, Height: 3 },
    });
  });

  test.each([
    ['bsi::ifc::prop', 'IFC Properties'],
    ['bsi::ifc::prop::extra', 'IFC Properties - extra'],
    ['bsi::ifc', 'IFC'],
    ['usd::usdgeom', 'Geometry'],
    ['usd::physics', 'USD - physics'],
    ['acme::structural', 'Acme Structural'],
  ])('namespace %s is shown as %s', (namespace, label) => {
    expect(namespaceLabel(namespace)).toBe(label);
  });
});

describe('content detection', () => {
  test.each([
    ['JSON text', new TextEncoder().encode('  \n{"header":{}}'), true],
    ['a byte-order mark before JSON', new Uint8Array([0xef, 0xbb, 0xbf, 0x7b]), true],
    ['STEP text', new TextEncoder().encode('ISO-10303-21;'), false],
    ['a GLB container', new Uint8Array([0x67, 0x6c, 0x54, 0x46, 0x7b]), false],
  ])('%s', (_, bytes, expected) => {
    expect(looksLikeIfcx(bytes)).toBe(expected);
  });
});

describe('the model store', () => {
  test('panels read entities, typed sets, raised relationship ids and the hierarchy', () => {
    const result = prepareIfcx([
      layer('a.ifcx', [
        { path: 'project', children: { Storey: 'storey' }, attributes: cls('IfcProject') },
        { path: 'storey', children: { Wall: 'wall' }, attributes: cls('IfcBuildingStorey') },
        {
          path: 'wall',
          inherits: { wallType: 'type' },
          attributes: {
            ...cls('IfcWall'),
            'usd::usdgeom::mesh': quad,
            'bsi::ifc::prop::Description': 'outer leaf',
            'bsi::ifc::v5a::Qto_WallBaseQuantities::GrossArea': 12.5,
            'bsi::ifc::v5a::Qto_WallBaseQuantities::Elements': 3,
            'example::layers': 2,
            'example::ratio': 0.5,
          },
        },
        { path: 'type', attributes: { ...cls('IfcWall'), 'bsi::ifc::name': 'W-1' } },
      ]),
    ]);
    if (!result.ok) throw new Error('composition failed');
    const data = result.value.data;
    const store = data.modelStore();
    const id = (p: string) => data.model.pathToId.get(p)!;
    expect(store.schemaVersion).toBe('IFC5');
    expect(store.getEntitiesByType('ifcwalltype')).toEqual([id('type')]);
    expect(store.entities.getDescription(id('wall'))).toBe('outer leaf');
    expect(store.entities.getExpressIdByGlobalId('wall')).toBe(id('wall'));
    expect(store.entities.isType(id('type'))).toBe(true);
    expect(
      store.relationships.inverse.getTargets(id('wall'), RelationshipType.DefinesByType),
    ).toEqual([id('type')]);
    const [rel] = store.relationships.getRelationshipsBetween(id('storey'), id('wall'));
    expect(rel!.relationshipId).toBeGreaterThan(IFCX_RELATIONSHIP_ID_BASE);
    expect(rel!.type).toBe(RelationshipType.ContainsElements);
    expect(store.quantities.getForEntity(id('wall'))).toEqual([
      {
        name: 'Qto_WallBaseQuantities',
        quantities: [
          { name: 'GrossArea', value: 12.5, type: QuantityType.Area },
          { name: 'Elements', value: 3, type: QuantityType.Length },
        ],
      },
    ]);
    expect(store.properties.getForEntity(id('wall'))).toContainEqual({
      name: 'Example',
      properties: [
        { name: 'layers', value: 2, type: PropertyValueType.Integer },
        { name: 'ratio', value: 0.5, type: PropertyValueType.Real },
      ],
    });
    expect(store.spatialHierarchy?.byStorey.get(id('storey'))).toEqual([id('wall')]);
  });
});
