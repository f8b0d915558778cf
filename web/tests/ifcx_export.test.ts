// The IFC5 (IFCX) exporter: the document read back by the page's own IFCX reader and composer
// (tree, classes, names, properties, meshes in the model's Z-up frame), image nodes keyed by
// content and written once, the image budgets and texture refusals, the panel's IFC5 route
// rules, and a real model read back whole.

import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { blake3 } from '@noble/hashes/blake3.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { describe, expect, test } from 'vitest';
import {
  IFCX_ERRORS,
  IFCX_IMPORTS,
  IMAGE_KEY,
  exportIfcx,
  imageKey,
  uuidOfExpressId,
  uuidOfGlobalId,
  type IfcxExportOptions,
  type IfcxMesh,
} from '../src/data/export/ifcx_export';
import { ifcxRouteRefusal } from '../src/data/export/ifcx_route';
import { RelationshipType, type ModelStore, type SpatialNode } from '../src/data/model_store';
import { composeSingle } from '../src/viewer/ifcx/compose';
import { composeIfcxFile } from '../src/viewer/ifcx/composer';
import { buildIfcxMeshes } from '../src/viewer/ifcx/geometry';
import { readIfcx } from '../src/viewer/ifcx/read';
import { storeOf } from './data_parser_fixture';
import { fixtureStore, smallHouse } from './model_fixture';

const samples = resolve(process.env.QUOVIX_IFC_SAMPLES ?? join(__dirname, '../../../shared/ifc'));
const openHouse = join(samples, 'real-models', 'IfcOpenHouse_IFC4.ifc');

const fixed: Pick<IfcxExportOptions, 'now' | 'random'> = {
  now: () => 1_700_000_000_000,
  random: () => 0.5,
};

// One triangle, Y-up as the page holds it, around `origin`.
function triangle(expressId: number, color: IfcxMesh['color'] = [1, 0, 0, 1]): IfcxMesh {
  return {
    expressId,
    positions: [0, 0, 0, 1, 0, 0, 0, 2, 0],
    indices: [0, 1, 2],
    color,
    origin: [10, 0, -5],
  };
}

function readBack(content: string) {
  const read = readIfcx(new TextEncoder().encode(content));
  if (!read.ok) throw new Error(read.error);
  return composeSingle(read.records);
}

describe('node paths', () => {
  test.each([
    ['0000000000000000000000', '00000000-0000-0000-0000-000000000000'],
    ['1000000000000000000000', '40000000-0000-0000-0000-000000000000'],
    ['0000000000000000000001', '00000000-0000-0000-0000-000000000001'],
    ['3$$$$$$$$$$$$$$$$$$$$$', 'ffffffff-ffff-ffff-ffff-ffffffffffff'],
  ])('GlobalId %s is UUID %s', (globalId, uuid) => {
    expect(uuidOfGlobalId(globalId)).toBe(uuid);
  });

  test.each(['', 'P0000000000000000000P1', '00000000000000000000000', '000000000000000000000!'])(
    '%j is no GlobalId',
    (text) => expect(uuidOfGlobalId(text)).toBeNull(),
  );

  test('an entity without a GlobalId is named by its express id', () => {
    expect(uuidOfExpressId(0x1234)).toBe('00000000-0000-4000-8000-000000001234');
  });
});

describe('document', () => {
  const house = smallHouse();

  test('the spatial tree, classes, names and meshes read back through the page reader', () => {
    const { content, stats } = exportIfcx(house, {
      ...fixed,
      meshes: [triangle(10), triangle(10, [0, 1, 0, 0.5])],
    });
    const doc = JSON.parse(content);
    expect(doc.header).toEqual({
      id: 'ifcx_1700000000000_iiiiiii',
      ifcxVersion: 'ifcx_alpha',
      dataVersion: '1.0.0',
      author: 'tessik',
      timestamp: '2023-11-14T22:13:20.000Z',
    });
    expect(doc.imports.map((i: { uri: string }) => i.uri)).toEqual([
      IFCX_IMPORTS.core,
      IFCX_IMPORTS.properties,
      IFCX_IMPORTS.usd,
    ]);
    expect(content).toContain('\n  "header": {');
    const c = readBack(content);
    const root = c.nodes.get(uuidOfExpressId(0))!;
    expect([...root.children.keys()]).toEqual(['House']);
    const path = (id: number) => uuidOfExpressId(id);
    const names = (id: number) => [...c.nodes.get(path(id))!.children.keys()];
    expect(names(1)).toEqual(['Site']);
    expect(names(4)).toEqual(['South wall', 'North wall', 'Roof']);
    expect(names(20)).toEqual(['South roof', 'North roof']);
    const wall = c.nodes.get(path(10))!;
    expect(wall.attributes.get('bsi::ifc::class')).toMatchObject({ code: 'IfcWall' });
    expect(wall.attributes.get('bsi::ifc::prop::Name')).toBe('South wall');
    // Both meshes of the wall are one USD mesh in the first mesh's colour, opaque.
    expect(wall.attributes.get('bsi::ifc::presentation::diffuseColor')).toEqual([1, 0, 0]);
    expect(wall.attributes.has('bsi::ifc::presentation::opacity')).toBe(false);
    const mesh = wall.attributes.get('usd::usdgeom::mesh') as {
      points: number[][];
      faceVertexIndices: number[];
    };
    // Y-up (x, y, z) + origin goes back to Z-up (x, -z, y).
    expect(mesh.points.slice(0, 3)).toEqual([
      [10, 5, 0],
      [11, 5, 0],
      [10, 5, 2],
    ]);
    expect(mesh.faceVertexIndices).toEqual([0, 1, 2, 3, 4, 5]);
    // The first node and the nine entities.
    expect(stats).toMatchObject({ nodeCount: 10, meshCount: 1, skippedCount: 0 });
    expect(stats.fileSize).toBe(new TextEncoder().encode(content).length);
    // The page's geometry builder draws it.
    const drawn = buildIfcxMeshes(c, (p) => (p === path(10) ? { id: 10, type: 'IfcWall' } : null));
    expect(drawn.ok && drawn.meshes.map((m) => m.expressId)).toEqual([10]);
  });

  test('deleted and hidden elements are skipped, spatial containers stay', () => {
    const { content, stats } = exportIfcx(house, {
      ...fixed,
      deletedIds: new Set([11]),
      visibleOnly: true,
      hiddenIds: new Set([21, 4]),
    });
    const c = readBack(content);
    expect([...c.nodes.get(uuidOfExpressId(4))!.children.keys()]).toEqual(['South wall', 'Roof']);
    expect([...c.nodes.get(uuidOfExpressId(20))!.children.keys()]).toEqual(['North roof']);
    expect(stats.skippedCount).toBe(2);
    // Without visible only, hidden ids do not count.
    expect(exportIfcx(house, { ...fixed, hiddenIds: new Set([21]) }).stats.skippedCount).toBe(0);
  });

  test('a space lists its boundaries, each naming its element', () => {
    const store = fixtureStore({
      entities: [
        { id: 1, type: 'IfcProject', name: 'P' },
        { id: 2, type: 'IfcSpace', name: 'Room' },
        { id: 3, type: 'IfcWall', name: 'W' },
        { id: 4, type: 'IfcWall', name: 'Gone' },
        { id: 30, type: 'IfcRelSpaceBoundary', globalId: '0000000000000000000030' },
        { id: 31, type: 'IfcRelSpaceBoundary' },
      ],
      edges: [
        { from: 1, kind: RelationshipType.Aggregates, rel: 10, to: [2] },
        { from: 2, kind: RelationshipType.ContainsElements, rel: 11, to: [3, 4] },
        { from: 2, kind: RelationshipType.SpaceBoundary, rel: 30, to: [3] },
        { from: 2, kind: RelationshipType.SpaceBoundary, rel: 31, to: [4] },
      ],
    });
    const c = readBack(exportIfcx(store, { ...fixed, deletedIds: new Set([4]) }).content);
    const room = c.nodes.get(uuidOfExpressId(2))!;
    const boundary = uuidOfGlobalId('0000000000000000000030')!;
    // The boundary of the deleted wall is left out with it.
    expect([...room.children.entries()]).toEqual([
      ['W', uuidOfExpressId(3)],
      ['b30', boundary],
    ]);
    expect(c.nodes.get(boundary)!.attributes.get('bsi::ifc::spaceBoundary')).toEqual({
      relatedelement: { ref: uuidOfExpressId(3) },
    });
  });

  test('an isolation keeps only its elements', () => {
    const { content } = exportIfcx(house, {
      ...fixed,
      visibleOnly: true,
      isolatedIds: new Set([10]),
    });
    const c = readBack(content);
    expect([...c.nodes.get(uuidOfExpressId(4))!.children.keys()]).toEqual(['South wall']);
  });

  function withProperties(): ModelStore {
    return fixtureStore({
      entities: [
        { id: 1, type: 'IfcProject', globalId: '0000000000000000000001' },
        { id: 2, type: 'IfcBuildingStorey', name: 'L1', globalId: '0000000000000000000002' },
        { id: 3, type: 'IfcUnclassified', name: 'Thing' },
        { id: 4, type: 'IfcWall', name: 'Loose wall' },
        { id: 5, type: 'IfcMaterial', name: 'Oak' },
      ],
      edges: [
        { from: 1, kind: RelationshipType.Aggregates, rel: 10, to: [2] },
        { from: 2, kind: RelationshipType.ContainsElements, rel: 11, to: [3] },
        { from: 5, kind: RelationshipType.AssociatesMaterial, rel: 12, to: [3] },
      ],
      properties: {
        3: [
          {
            name: 'Pset_A',
            properties: [
              { name: 'FireRating', value: 'REI60', type: 0 },
              { name: 'IsExternal', value: '.T.', type: 3 },
            ],
          },
          { name: 'Pset_B', properties: [{ name: 'FireRating', value: 'REI90', type: 0 }] },
          { name: 'Custom', properties: [{ name: 'Note', value: 'x', type: 0 }] },
        ],
      },
    });
  }

  test('properties, collisions, unknown sets, the material and the unclassified class', () => {
    const { content, stats } = exportIfcx(withProperties(), {
      ...fixed,
      knownProperty: (set) => set.startsWith('Pset_'),
    });
    const c = readBack(content);
    const root = c.nodes.get(uuidOfExpressId(0))!;
    // A GlobalId gives the path; no project name gives "Project".
    expect(root.children.get('Project')).toBe('00000000-0000-0000-0000-000000000001');
    const thing = c.nodes.get(uuidOfExpressId(3))!;
    expect(thing.attributes.get('bsi::ifc::class')).toMatchObject({ code: 'IfcElement' });
    expect(thing.attributes.get('bsi::ifc::prop::FireRating')).toBe('REI60');
    expect(thing.attributes.get('bsi::ifc::prop::IsExternal')).toBe(true);
    expect(thing.attributes.has('bsi::ifc::prop::Note')).toBe(false);
    expect(thing.attributes.get('bsi::ifc::material')).toEqual({ code: 'Oak' });
    expect(stats).toMatchObject({
      propertyCount: 2,
      propertyCollisions: 1,
      unrepresentedPropertySets: 2,
    });
    // The loose wall is outside the tree: only written when the tree restriction is off, as a root.
    expect(c.nodes.has(uuidOfExpressId(4))).toBe(false);
    const all = readBack(
      exportIfcx(withProperties(), { ...fixed, onlyTreeEntities: false }).content,
    );
    expect(all.nodes.get(uuidOfExpressId(0))!.children.get('Loose wall')).toBe(uuidOfExpressId(4));
  });
});

describe('textures', () => {
  const house = smallHouse();
  const image = (fill: number, w = 2, h = 2) => ({
    width: w,
    height: h,
    rgba: new Uint8Array(w * h * 4).fill(fill),
  });
  const textured = (
    id: number,
    img: ReturnType<typeof image> | { width: number; height: number; rgba: null },
    uvs?: number[],
  ): IfcxMesh => ({
    ...triangle(id),
    texture: { image: img, uvs: uvs ?? [0, 0, 1, 0, 0, 1] },
  });

  test('one image used by two meshes is one node; appearances are children of the element', () => {
    const img = image(200);
    const { content, stats } = exportIfcx(house, {
      ...fixed,
      meshes: [textured(10, img), textured(10, image(200)), textured(11, image(7))],
    });
    const doc = JSON.parse(content);
    const imageNodes = doc.data.filter((n: { path: string }) => n.path.startsWith('tessik-image-'));
    expect(imageNodes).toHaveLength(2);
    const key = `rgba-2x2-${bytesToHex(blake3(img.rgba))}`;
    expect(imageKey(img)).toBe(key);
    const first = doc.data.find((n: { path: string }) => n.path === `tessik-image-${key}`);
    expect(first.attributes[IMAGE_KEY]).toEqual({
      width: 2,
      height: 2,
      rgba: btoa(String.fromCharCode(...img.rgba)),
    });
    expect(Object.keys(doc.schemas)).toEqual(['tessik::appearance::v1', 'tessik::image::v1']);
    const c = readBack(content);
    const wall = c.nodes.get(uuidOfExpressId(10))!;
    expect([...wall.children.entries()].filter(([n]) => n.startsWith('Appearance'))).toEqual([
      ['Appearance 1', 'tessik-mesh-1'],
      ['Appearance 2', 'tessik-mesh-2'],
    ]);
    const fragment = c.nodes.get('tessik-mesh-2')!;
    expect(fragment.attributes.get('tessik::appearance::v1')).toMatchObject({
      image: { ref: `tessik-image-${key}` },
    });
    expect(stats.meshCount).toBe(3);
  });

  test('an original image enters the key and is written alongside', () => {
    const data = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    const img = { ...image(1), original: { mimeType: 'image/png' as const, data } };
    expect(imageKey(img)).toBe(`${bytesToHex(blake3(data))}-2x2-${bytesToHex(blake3(img.rgba))}`);
    const doc = JSON.parse(exportIfcx(house, { ...fixed, meshes: [textured(10, img)] }).content);
    const node = doc.data.find((n: { path: string }) => n.path.startsWith('tessik-image-'));
    expect(node.attributes[IMAGE_KEY].original).toEqual({
      mimeType: 'image/png',
      data: 'iVBORw==',
    });
  });

  test.each([
    [
      'a 20,000 × 20,000 texture',
      textured(10, { width: 20_000, height: 20_000, rgba: null }),
      IFCX_ERRORS.imageBudget,
    ],
    [
      'a zero-width texture',
      textured(10, { width: 0, height: 4, rgba: null }),
      IFCX_ERRORS.imageBudget,
    ],
    [
      'an unloaded image',
      textured(10, { width: 4, height: 4, rgba: null }),
      IFCX_ERRORS.unresolved,
    ],
    ['a UV pair short', textured(10, image(1), [0, 0, 1, 0]), IFCX_ERRORS.uvs],
    ['a NaN UV', textured(10, image(1), [0, 0, 1, Number.NaN, 0, 1]), IFCX_ERRORS.uvs],
  ])('%s is refused', (_name, mesh, message) => {
    expect(() => exportIfcx(house, { ...fixed, meshes: [mesh] })).toThrow(message);
  });

  test('images of one file together stay within the file budget', () => {
    // 16,384 × 8,192 is exactly one image's budget; with any other image the file is over.
    const full = { width: 16_384, height: 8_192, rgba: new Uint8Array(16_384 * 8_192 * 4) };
    expect(() =>
      exportIfcx(house, { ...fixed, meshes: [textured(10, image(1, 1, 1)), textured(11, full)] }),
    ).toThrow(IFCX_ERRORS.fileBudget);
    // Two equal small images count once.
    expect(() =>
      exportIfcx(house, { ...fixed, meshes: [textured(10, image(3)), textured(11, image(3))] }),
    ).not.toThrow();
  });
});

describe('IFC5 route rules', () => {
  const ifc4 = { schemaVersion: 'IFC4' };
  const ifcx = { schemaVersion: 'IFC5' };
  test.each([
    ['IFC5', [ifc4], null],
    ['IFC5', [ifcx], null],
    ['IFC5', [ifc4, ifc4], 'IFC5 export supports one model. Choose a single model.'],
    ['IFC5', [ifcx, ifc4], 'IFC5 export supports one model. Choose a single model.'],
    ['IFC4', [ifcx], 'An IFC5 source cannot currently be exported as IFC STEP.'],
    ['', [ifcx], 'An IFC5 source cannot currently be exported as IFC STEP.'],
    ['IFC2X3', [ifc4, ifcx], 'An IFC5 source cannot currently be exported as IFC STEP.'],
    ['IFC4X3', [ifc4, { schemaVersion: 'IFC2X3' }], null],
  ])('target %j with %j', (target, candidates, text) => {
    expect(ifcxRouteRefusal(target, candidates)?.text ?? null).toBe(text);
  });

  test('refusals carry the panel code and reason', () => {
    expect(ifcxRouteRefusal('IFC5', [ifc4, ifc4])).toEqual({
      code: 'export:ifc5-merge',
      text: 'IFC5 export supports one model. Choose a single model.',
      reason: 'ifc5-merge',
    });
    expect(ifcxRouteRefusal('IFC4', [ifcx])).toMatchObject({
      code: 'export:ifcx-step',
      reason: 'ifcx-step',
    });
  });
});

describe.runIf(existsSync(openHouse))('a real model', () => {
  test('IfcOpenHouse read back by the page composer: the same tree entities and storey contents', async () => {
    const store = await storeOf(new Uint8Array(readFileSync(openHouse)));
    const { content, stats } = exportIfcx(store, fixed);
    const composed = composeIfcxFile(new TextEncoder().encode(content));
    if (!composed.ok) throw new Error(composed.error);
    const model = composed.model;
    // Every entity of the source's spatial tree, by class.
    const source = new Map<string, number>();
    const walk = (node: SpatialNode) => {
      const add = (type: string) => source.set(type, (source.get(type) ?? 0) + 1);
      add(store.entities.getTypeName(node.expressId));
      for (const id of node.elements) {
        const stack = [id];
        while (stack.length) {
          const e = stack.pop()!;
          add(store.entities.getTypeName(e));
          stack.push(...store.relationships.forward.getTargets(e, RelationshipType.Aggregates));
        }
      }
      node.children.forEach(walk);
    };
    walk(store.spatialHierarchy!.project);
    const read = new Map<string, number>();
    for (const e of model.entities)
      if (e.type !== 'IfcMaterial') read.set(e.type, (read.get(e.type) ?? 0) + 1);
    expect(read).toEqual(source);
    expect(stats.nodeCount).toBe([...source.values()].reduce((a, b) => a + b, 0) + 1);
    // Each spatial node lists exactly its spatial children and contained elements, by path.
    const pathOf = (id: number) =>
      uuidOfGlobalId(store.entities.getGlobalId(id)) ?? uuidOfExpressId(id);
    const check = (node: SpatialNode) => {
      const written = model.composition.nodes.get(pathOf(node.expressId))!;
      const expected = [...node.children.map((c) => c.expressId), ...node.elements].map(pathOf);
      expect([...written.children.values()].sort()).toEqual(expected.sort());
      node.children.forEach(check);
    };
    check(store.spatialHierarchy!.project);
  });
});
