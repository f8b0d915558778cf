import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { RelationshipType } from '../src/data/model_store';
import {
  COMPOSER_ERRORS,
  composeIfcxFile,
  composeIfcxLayers,
  type ComposeOptions,
  type ComposePhase,
  type IfcxLayerInput,
  type IfcxModel,
} from '../src/viewer/ifcx/composer';
import { worldOfLocal } from '../src/data/sync/element_geometry';
import { IfcxIdentity } from '../src/viewer/ifcx/entities';
import { IfcxModelData } from '../src/viewer/ifcx/load';

// The stacks every composer is checked on; see "about" in the file.
interface FixtureLayer {
  name: string;
  file: unknown;
  repeat?: number;
  enabled?: boolean;
}
interface FixtureCase {
  name: string;
  layers: FixtureLayer[];
  elements?: { path: string; type: string }[];
  attributes?: Record<string, Record<string, unknown>>;
  typeOf?: Record<string, string>;
  error?: string;
  page?: { warnings?: string[] };
}
const STACKS = JSON.parse(
  readFileSync(resolve(__dirname, 'fixtures/ifcx/stacks.json'), 'utf8'),
) as { cases: FixtureCase[] };

const encode = (doc: unknown): Uint8Array => new TextEncoder().encode(JSON.stringify(doc));

function layersOf(c: FixtureCase): IfcxLayerInput[] {
  return c.layers.flatMap((l) =>
    Array.from({ length: l.repeat ?? 1 }, (_, i) => ({
      name: l.repeat ? `${i}-${l.name}` : l.name,
      buffer: encode(l.file),
      enabled: l.enabled ?? true,
    })),
  );
}

const quiet = (lines: string[] = []): ComposeOptions => ({ log: (l) => lines.push(l) });

/** One layer composes on its own, as the page opens it; several as a stack. */
function composeCase(c: FixtureCase, options: ComposeOptions) {
  const layers = layersOf(c);
  return layers.length === 1
    ? composeIfcxFile(layers[0]!.buffer, options)
    : composeIfcxLayers(layers, options);
}

function ok(result: ReturnType<typeof composeIfcxLayers>): IfcxModel {
  if (!result.ok) throw new Error(result.error);
  return result.model;
}

function attributesOf(model: IfcxModel, path: string): Map<string, unknown> {
  const node = model.composition.nodes.get(path);
  if (!node) throw new Error(`no node ${path}`);
  return node.attributes;
}

describe('shared IFCX stacks', () => {
  test.each(STACKS.cases.map((c) => [c.name, c] as const))('%s', (_, c) => {
    const warnings: string[] = [];
    const result = composeCase(c, quiet(warnings));
    if (c.error !== undefined) {
      expect(result).toEqual({ ok: false, error: c.error });
      return;
    }
    const model = ok(result);
    if (c.elements) {
      const got = model.entities
        .map((e) => ({ path: e.path, type: e.type }))
        .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
      expect(got).toEqual(c.elements);
    }
    for (const [path, values] of Object.entries(c.attributes ?? {})) {
      const attrs = attributesOf(model, path);
      for (const [key, value] of Object.entries(values)) {
        if (value === null) expect(attrs.has(key), `${path} ${key}`).toBe(false);
        else expect(attrs.get(key), `${path} ${key}`).toEqual(value);
      }
    }
    for (const [path, typePath] of Object.entries(c.typeOf ?? {})) {
      const element = model.pathToId.get(path)!;
      const type = model.pathToId.get(typePath)!;
      expect(model.relationships).toContainEqual(
        expect.objectContaining({
          kind: RelationshipType.DefinesByType,
          from: type,
          to: [element],
        }),
      );
    }
    if (c.page?.warnings) expect(warnings).toEqual(c.page.warnings);
  });
});

const HEADER = { ifcxVersion: 'IFCX_alpha' };
const file = (data: unknown[]): Uint8Array => encode({ header: HEADER, data });
const cls = (code: string): Record<string, unknown> => ({ 'bsi::ifc::class': { code } });

describe('reading', () => {
  test.each([
    ['not JSON', new TextEncoder().encode('{"header":'), /^Invalid IFCX file: JSON parse error - /],
    [
      'no header',
      encode({ data: [] }),
      /^Invalid IFCX file: missing or invalid header\.ifcxVersion$/,
    ],
    [
      'version without ifcx',
      encode({ header: { ifcxVersion: '5' }, data: [] }),
      /header\.ifcxVersion$/,
    ],
  ])('%s fails a single file', (_, bytes, message) => {
    const result = composeIfcxFile(bytes, quiet());
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.error).toMatch(message);
  });

  test('a layer that fails is named in double quotes', () => {
    const layers = [
      { name: 'base.ifcx', buffer: file([]) },
      { name: 'bad.ifcx', buffer: new TextEncoder().encode('nope') },
    ];
    const result = composeIfcxLayers(layers, quiet());
    expect(result.ok).toBe(false);
    if (!result.ok)
      expect(result.error).toMatch(/^Invalid IFCX file "bad\.ifcx": JSON parse error - /);
    const header = composeIfcxLayers(
      [layers[0]!, { name: 'old.ifcx', buffer: encode({ header: {}, data: [] }) }],
      quiet(),
    );
    expect(header).toEqual({
      ok: false,
      error: 'Invalid IFCX file "old.ifcx": missing or invalid header.ifcxVersion',
    });
  });

  test('an empty layer list is refused', () => {
    expect(composeIfcxLayers([], quiet())).toEqual({ ok: false, error: COMPOSER_ERRORS.noLayers });
  });

  test('a byte-order mark and array records read like plain ones', () => {
    const text = JSON.stringify({
      header: HEADER,
      data: [['w', null, null, { ...cls('IfcWall'), 'bsi::ifc::name': 'W' }]],
    });
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(text)]);
    const model = ok(composeIfcxFile(bytes, quiet()));
    expect(model.entities.map((e) => [e.path, e.type, e.name])).toEqual([['w', 'IfcWall', 'W']]);
  });
});

describe('composition', () => {
  test('a null in a stronger layer removes the attribute the node would inherit', () => {
    const base = file([
      { path: 'w', inherits: { proto: 'p' }, attributes: { ...cls('IfcWall'), 'x::a': 1 } },
      { path: 'p', attributes: { 'x::a': 0, 'x::b': 2 } },
    ]);
    const top = file([{ path: 'w', attributes: { 'x::a': null, 'x::b': null } }]);
    const model = ok(
      composeIfcxLayers(
        [
          { name: 'base', buffer: base },
          { name: 'top', buffer: top },
        ],
        quiet(),
      ),
    );
    const attrs = attributesOf(model, 'w');
    expect(attrs.has('x::a')).toBe(false);
    expect(attrs.has('x::b')).toBe(false);
    expect(attributesOf(model, 'p').get('x::b')).toBe(2);
  });

  test('a single file lets the node override what it inherits, a later inheritance winning', () => {
    const model = ok(
      composeIfcxFile(
        file([
          { path: 'a', attributes: { 'x::v': 'a', 'x::only': 'a' } },
          { path: 'b', attributes: { 'x::v': 'b' } },
          { path: 'w', inherits: { '1': 'a', '2': 'b' }, attributes: cls('IfcWall') },
          { path: 'w', attributes: { 'x::only': null } },
        ]),
        quiet(),
      ),
    );
    const attrs = attributesOf(model, 'w');
    expect(attrs.get('x::v')).toBe('b');
    expect(attrs.has('x::only')).toBe(false);
  });

  test('a stronger layer can null a child, and a hierarchical path addresses a node', () => {
    const base = file([
      { path: 'site', children: { Wall: 'w', Slab: 's' }, attributes: cls('IfcSite') },
      { path: 'w', attributes: cls('IfcWall') },
      { path: 's', attributes: cls('IfcSlab') },
    ]);
    const top = file([
      { path: 'site', children: { Slab: null } },
      { path: 'site/Wall', attributes: { 'bsi::ifc::name': 'Renamed' } },
    ]);
    const model = ok(
      composeIfcxLayers(
        [
          { name: 'base', buffer: base },
          { name: 'top', buffer: top },
        ],
        quiet(),
      ),
    );
    expect([...model.composition.nodes.get('site')!.children.keys()]).toEqual(['Wall']);
    expect(model.entities.find((e) => e.path === 'w')?.name).toBe('Renamed');
    expect(model.relationships).toContainEqual(
      expect.objectContaining({
        kind: RelationshipType.ContainsElements,
        to: [model.pathToId.get('w')],
      }),
    );
  });

  test('a deleted node leaves with its subtree and its parents lose the link', () => {
    const model = ok(
      composeIfcxFile(
        file([
          { path: 'p', children: { A: 'a', B: 'b' }, attributes: cls('IfcBuildingStorey') },
          {
            path: 'a',
            children: { C: 'c' },
            attributes: { ...cls('IfcWall'), 'tessik::deleted': true },
          },
          { path: 'c', attributes: cls('IfcDoor') },
          { path: 'b', attributes: { ...cls('IfcSlab'), 'tessik::deleted': false } },
        ]),
        quiet(),
      ),
    );
    expect(model.entities.map((e) => e.path).sort()).toEqual(['b', 'p']);
    expect([...model.composition.nodes.get('p')!.children.keys()]).toEqual(['B']);
    expect(attributesOf(model, 'b').has('tessik::deleted')).toBe(false);
  });

  test('a node inheriting itself through two steps logs the cycle and keeps its own data', () => {
    const lines: string[] = [];
    const model = ok(
      composeIfcxFile(
        file([
          { path: 'a', inherits: { n: 'b' }, attributes: { ...cls('IfcWall'), 'x::a': 1 } },
          { path: 'b', inherits: { n: 'a' }, attributes: { 'x::b': 2 } },
        ]),
        quiet(lines),
      ),
    );
    expect(lines).toEqual(['[ifcx] Circular reference detected, breaking cycle at: a']);
    expect(attributesOf(model, 'a').get('x::a')).toBe(1);
    expect(attributesOf(model, 'a').get('x::b')).toBe(2);
  });

  test('inheritance deeper than ten steps in a stack is cut with its message', () => {
    const chain = Array.from({ length: 13 }, (_, i) => ({
      path: `n${String(i).padStart(2, '0')}`,
      inherits: i < 12 ? { next: `n${String(i + 1).padStart(2, '0')}` } : {},
      attributes: { [`x::v${i}`]: i },
    }));
    const lines: string[] = [];
    ok(
      composeIfcxLayers(
        [
          { name: 'a', buffer: file(chain) },
          { name: 'b', buffer: file([]) },
        ],
        quiet(lines),
      ),
    );
    expect(lines).toEqual(['Max inheritance depth exceeded at path: n11']);
  });

  test('progress names every phase in order, the stack stages included', () => {
    const phases: ComposePhase[] = [];
    ok(
      composeIfcxLayers(
        [
          { name: 'a', buffer: file([{ path: 'w', attributes: cls('IfcWall') }]) },
          { name: 'b', buffer: file([]) },
        ],
        { ...quiet(), onProgress: (p) => phases.push(p) },
      ),
    );
    expect(phases).toEqual([
      'parse',
      'compose',
      'compose-indexing',
      'compose-merging',
      'compose-inheritance',
      'compose-tree',
      'entities',
      'properties',
      'geometry',
      'hierarchy',
      'relationships',
    ]);
  });
});

describe('entities', () => {
  test.each([
    ['IfcWall', 'wallType', 'IfcWallType'],
    ['IfcWall', 'WallType', 'IfcWall'],
    ['IfcWallType', 'wallTypeType', 'IfcWallType'],
    ['IfcBuildingElementProxy', 'buildingElementProxyType', 'IfcBuildingElementProxyType'],
  ])('%s inherited under %s is typed %s', (typeClass, slot, expected) => {
    const elementClass = typeClass === 'IfcWallType' ? 'IfcWallType' : typeClass;
    const model = ok(
      composeIfcxFile(
        file([
          { path: 'e', inherits: { [slot]: 't' }, attributes: cls(elementClass) },
          { path: 't', attributes: cls(typeClass) },
        ]),
        quiet(),
      ),
    );
    const t = model.entities.find((e) => e.path === 't')!;
    expect(t.type).toBe(expected);
  });

  test('the type object gets a DefinesByType edge and is a type', () => {
    const model = ok(
      composeIfcxFile(
        file([
          { path: 'wall', inherits: { wallType: 'type' }, attributes: cls('IfcWall') },
          { path: 'type', attributes: cls('IfcWall') },
        ]),
        quiet(),
      ),
    );
    const [wall, type] = ['wall', 'type'].map((p) => model.entities.find((e) => e.path === p)!);
    expect(type!.isType).toBe(true);
    expect(wall!.isType).toBe(false);
    expect(model.relationships).toEqual([
      { id: 1, kind: RelationshipType.DefinesByType, from: type!.expressId, to: [wall!.expressId] },
    ]);
  });

  test('names follow the preference order, falling back to the child name', () => {
    const guid = '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0';
    const model = ok(
      composeIfcxFile(
        file([
          {
            path: 'st',
            children: { Left: 'a', [guid]: 'b', Door_001: 'c', Door: 'd', Named: 'e' },
            attributes: cls('IfcBuildingStorey'),
          },
          { path: 'a', attributes: cls('IfcWall') },
          { path: 'b', attributes: cls('IfcWall') },
          { path: 'c', attributes: cls('IfcDoor') },
          { path: 'd', attributes: cls('IfcDoor') },
          {
            path: 'e',
            attributes: {
              ...cls('IfcWall'),
              'bsi::ifc::prop::LongName': 'long',
              'bsi::ifc::prop::Name': { type: 'string', value: 'typed' },
            },
          },
        ]),
        quiet(),
      ),
    );
    const names = Object.fromEntries(model.entities.map((e) => [e.path, e.name]));
    expect(names).toEqual({ st: '', a: 'Left', b: '', c: 'Door', d: 'Door', e: 'typed' });
  });

  test('entities are numbered from 1 after the children they composed, materials last', () => {
    const model = ok(
      composeIfcxFile(
        file([
          { path: 'project', children: { S: 'site' }, attributes: cls('IfcProject') },
          { path: 'site', children: { W: 'wall' }, attributes: cls('IfcSite') },
          { path: 'wall', inherits: { material: 'concrete' }, attributes: cls('IfcWall') },
          { path: 'concrete', attributes: { 'bsi::ifc::material': { code: 'C30/37' } } },
        ]),
        quiet(),
      ),
    );
    expect(model.entities.map((e) => [e.expressId, e.path, e.type])).toEqual([
      [1, 'wall', 'IfcWall'],
      [2, 'site', 'IfcSite'],
      [3, 'project', 'IfcProject'],
      [4, 'concrete', 'IfcMaterial'],
    ]);
    expect(model.entities[3]!.name).toBe('C30/37');
    expect(model.relationships).toEqual(
      expect.arrayContaining([
        expect.objectContaining({ kind: RelationshipType.Aggregates, from: 3, to: [2] }),
        expect.objectContaining({ kind: RelationshipType.ContainsElements, from: 2, to: [1] }),
        expect.objectContaining({ kind: RelationshipType.AssociatesMaterial, from: 4, to: [1] }),
      ]),
    );
  });

  test('system membership gives one AssignsToGroup edge per referenced system', () => {
    const model = ok(
      composeIfcxFile(
        file([
          { path: 'heating', attributes: cls('IfcDistributionSystem') },
          { path: 'water', attributes: cls('IfcDistributionSystem') },
          {
            path: 'pipe',
            attributes: {
              ...cls('IfcPipeSegment'),
              'bsi::ifc::system::partofsystem': [
                { ref: 'heating' },
                { ref: 'water' },
                { ref: 'gone' },
              ],
            },
          },
          {
            path: 'valve',
            attributes: {
              ...cls('IfcValve'),
              'bsi::ifc::system::partofsystem': { ref: 'heating' },
            },
          },
        ]),
        quiet(),
      ),
    );
    const id = (p: string) => model.pathToId.get(p)!;
    const groups = model.relationships
      .filter((r) => r.kind === RelationshipType.AssignsToGroup)
      .map((r) => [r.from, r.to]);
    expect(groups).toEqual([
      [id('heating'), [id('pipe')]],
      [id('water'), [id('pipe')]],
      [id('heating'), [id('valve')]],
    ]);
  });

  test('a bare point-cloud node is a geographic element with geometry', () => {
    const model = ok(
      composeIfcxFile(
        file([{ path: 'scan', attributes: { 'points::array': { positions: [[0, 0, 0]] } } }]),
        quiet(),
      ),
    );
    expect(model.entities).toEqual([
      expect.objectContaining({ type: 'IfcGeographicElement', hasGeometry: true }),
    ]);
  });
});

describe('stable ids', () => {
  test('switching a layer off and on again gives every path its old id', () => {
    const c = STACKS.cases.find((x) => x.name === 'added layer brings a node')!;
    const layers = layersOf(c);
    const identity = new IfcxIdentity();
    const ids = (enabled: boolean[]): Record<string, number> => {
      const model = ok(
        composeIfcxLayers(
          layers.map((l, i) => ({ ...l, enabled: enabled[i]! })),
          { ...quiet(), identity },
        ),
      );
      return Object.fromEntries(model.pathToId);
    };
    const all = ids([true, true]);
    const without = ids([true, false]);
    const again = ids([true, true]);
    expect(again).toEqual(all);
    expect(without.door).toBeUndefined();
    for (const [path, id] of Object.entries(without)) expect(all[path]).toBe(id);
  });

  test('without a shared table the ids restart from 1', () => {
    const c = STACKS.cases.find((x) => x.name === 'wall type')!;
    const a = ok(composeCase(c, quiet()));
    const b = ok(composeCase(c, quiet()));
    expect(Math.min(...a.idToPath.keys())).toBe(1);
    expect(Object.fromEntries(b.pathToId)).toEqual(Object.fromEntries(a.pathToId));
  });
});

describe('georeference', () => {
  const georef = (crs: Record<string, unknown>, conversion: Record<string, unknown> = {}) => ({
    IfcProjectedCRS: { Name: 'EPSG:25832', MapUnit: 'METRE', ...crs },
    IfcMapConversion: {
      Eastings: 500000,
      Northings: 5700000,
      OrthogonalHeight: 40,
      XAxisAbscissa: 1,
      XAxisOrdinate: 0,
      Scale: 1,
      ...conversion,
    },
  });
  const withGeoref = (...values: unknown[]) =>
    composeIfcxFile(
      file([
        { path: 'w', attributes: cls('IfcWall') },
        ...values.map((v, i) => ({ path: `g${i}`, attributes: { 'tessik::georeference::v1': v } })),
      ]),
      quiet(),
    );

  test('a valid georeference is read and carried on the model', () => {
    const model = ok(withGeoref(georef({}), georef({})));
    expect(model.georeference).toEqual({
      crsName: 'EPSG:25832',
      eastings: 500000,
      northings: 5700000,
      orthogonalHeight: 40,
      xAxisAbscissa: 1,
      xAxisOrdinate: 0,
      scale: 1,
    });
    expect(ok(withGeoref()).georeference).toBeNull();
  });

  test('the georeference places the model in world coordinates', () => {
    const data = new IfcxModelData(
      ok(withGeoref(georef({}, { XAxisAbscissa: 0, XAxisOrdinate: 1 }))),
    );
    // A quarter turn: local x points north.
    expect(worldOfLocal([10, 0, 2], data)).toEqual({ E: 500000, N: 5700010, Z: 42 });
    expect(worldOfLocal([10, 0, 2], new IfcxModelData(ok(withGeoref())))).toEqual({
      E: 10,
      N: 0,
      Z: 2,
    });
  });

  test.each([
    ['not an object', ['EPSG:25832'], 'Invalid IFCX georeference.'],
    [
      'a CRS in feet',
      [georef({ Name: 'EPSG:3857', MapUnit: 'FOOT' })],
      'Invalid IFCX projected CRS.',
    ],
    ['a CRS without an EPSG code', [georef({ Name: 'ETRS89' })], 'Invalid IFCX projected CRS.'],
    ['a text easting', [georef({}, { Eastings: '5' })], 'Invalid IFCX georeference coordinate.'],
    ['a zero scale', [georef({}, { Scale: 0 })], 'Invalid IFCX map conversion.'],
    [
      'a zero axis',
      [georef({}, { XAxisAbscissa: 0, XAxisOrdinate: 1e-13 })],
      'Invalid IFCX map conversion.',
    ],
    [
      'two that disagree',
      [georef({}), georef({}, { Eastings: 1 })],
      'IFCX contains conflicting model georeferences.',
    ],
  ])('%s fails the load', (_, values, error) => {
    expect(withGeoref(...values)).toEqual({ ok: false, error });
  });
});

describe('spatial hierarchy', () => {
  const building = file([
    {
      path: 'project',
      children: { Site: 'site' },
      attributes: { ...cls('IfcProject'), 'bsi::ifc::name': 'P' },
    },
    { path: 'site', children: { Building: 'bldg' }, attributes: cls('IfcSite') },
    { path: 'bldg', children: { Ground: 'g', First: 'f' }, attributes: cls('IfcBuilding') },
    {
      path: 'g',
      children: { Wall: 'wall', Room: 'room' },
      attributes: {
        ...cls('IfcBuildingStorey'),
        'bsi::ifc::prop::LongName': ' Ground floor ',
        'usd::xformop': {
          transform: [
            [1, 0, 0, 0],
            [0, 1, 0, 0],
            [0, 0, 1, 0],
            [0, 0, 0.2, 1],
          ],
        },
      },
    },
    { path: 'f', attributes: { ...cls('IfcBuildingStorey'), 'bsi::ifc::prop::Elevation': 3 } },
    // The wall's opening is below it; the group node in between is no entity.
    { path: 'wall', children: { Parts: 'group' }, attributes: cls('IfcWall') },
    { path: 'group', children: { Opening: 'opening' } },
    { path: 'opening', attributes: cls('IfcOpeningElement') },
    { path: 'room', children: { Desk: 'desk', B: 'boundary' }, attributes: cls('IfcSpace') },
    { path: 'desk', attributes: cls('IfcFurnishingElement') },
    {
      path: 'boundary',
      attributes: {
        ...cls('IfcRelSpaceBoundary'),
        'bsi::ifc::spaceBoundary': { relatedelement: { ref: 'wall' } },
      },
    },
  ]);

  test('spatial children nest, other entities become elements of their storey, building and site', () => {
    const model = ok(composeIfcxFile(building, quiet()));
    const id = (p: string) => model.pathToId.get(p)!;
    const h = model.spatialHierarchy;
    const storeys = h.project.children[0]!.children[0]!.children;
    expect(h.project).toMatchObject({ name: 'P', type: 'IfcProject' });
    expect(storeys.map((s) => [s.name, s.longName, s.elevation])).toEqual([
      // The long name is also the first name found; the trimmed one differs from it.
      [' Ground floor ', 'Ground floor', 0.2],
      ['First', undefined, 3],
    ]);
    expect(storeys[0]!.elements).toEqual([id('wall'), id('opening')]);
    expect(storeys[0]!.children[0]!.elements).toEqual([id('desk'), id('wall')]);
    expect(h.byStorey.get(id('g'))).toEqual(
      expect.arrayContaining([id('wall'), id('opening'), id('desk')]),
    );
    expect(h.bySite.get(id('site'))).toContain(id('desk'));
    expect(h.bySpace.get(id('room'))).toEqual([id('desk'), id('wall')]);
    expect(h.elementToStorey.get(id('room'))).toBe(id('g'));
    expect(h.getContainingSpace(id('desk'))).toBe(id('room'));
    expect(h.getStoreyByElevation(2.5)).toBe(id('f'));
    expect(h.getStoreyByElevation(1.5)).toBeNull();
    expect(h.getPath(id('desk')).map((n) => n.type)).toEqual([
      'IfcProject',
      'IfcSite',
      'IfcBuilding',
      'IfcBuildingStorey',
      'IfcSpace',
    ]);
  });

  test('a file without an IfcProject has the "Unknown Project" hierarchy', () => {
    const model = ok(composeIfcxFile(file([{ path: 'w', attributes: cls('IfcWall') }]), quiet()));
    expect(model.spatialHierarchy.project).toEqual({
      expressId: 0,
      type: 'IfcProject',
      name: 'Unknown Project',
      children: [],
      elements: [],
    });
  });
});
